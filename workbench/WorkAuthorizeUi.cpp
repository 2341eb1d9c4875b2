/*
 * Lays out a frameless dialog of fixed size in three areas, each placed by pixel coordinates
 * within a white frame, and paints the shadow around that frame itself. The constructor has to
 * build the areas before it calls setApp(), which writes to a label created in buildContent(). The
 * icon arrives through AppIcon's signal and replaces the default picture. Each button ends the
 * dialog through done() with its own result code, and that code is how the answer gets out.
 */
#include "WorkAuthorizeUi.h"

#include "AppIcon.h"

#include "util/WindowTranslucency.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The size goes into %1 and the colour into %2: 14 and #212121 give a 14-pixel font in dark grey.
QLabel *textLabel(const QString &name, const QString &text, int pixelSize, const QString &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setStyleSheet(QStringLiteral("font: %1px \"Microsoft YaHei\"; color: %2;").arg(pixelSize).arg(color));
    return label;
}

QPushButton *dialogButton(const QString &name, const QString &text, const QString &styleSheet, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedSize(88, 32);
    button->setStyleSheet(styleSheet);
    // Enter must not answer the question: only a click or Space on a button does.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The main window is its parent, so that the window manager keeps the dialog with that window
// (its transient parent) rather than with Qt's hidden leader window.
WorkAuthorizeUi::WorkAuthorizeUi(const QString &name, const QString &iconUrl, QWidget *mainWindow)
    : QDialog(mainWindow, Qt::FramelessWindowHint | Qt::Dialog)
    , m_icon(new AppIcon(this))
{
    setObjectName(QStringLiteral("work_authorize_ui"));
    // As the main window: translucent only where the display shows it, else the shadow is
    // painted on an opaque margin rather than on black.
    if (WindowTranslucency::available())
        setAttribute(Qt::WA_TranslucentBackground);
    // done() then deletes the dialog as well, so a caller has to keep the returned result and not
    // read it from the object afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(348, 390);

    // White under the content only: the ten pixels around it hold the painted shadow.
    auto *frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setStyleSheet(QStringLiteral("#frame {background-color: #FFFFFF;}"));
    // 348 - 2 * 10 = 328 and 390 - 2 * 10 = 370, the same rectangle that paintEvent() fills; a new
    // size or margin has to be applied in both places.
    frame->setGeometry(10, 10, 328, 370);
    buildHeader(frame);
    buildContent(frame);
    buildButtons(frame);

    // rect() already has its final size from setFixedSize(); its centre (173, 194), subtracted
    // from the main window's centre, gives the dialog's top-left corner. Without a main window the
    // position is left to the system.
    if (mainWindow)
        move(mainWindow->frameGeometry().center() - rect().center());
    setApp(name, iconUrl);
}

void WorkAuthorizeUi::buildHeader(QWidget *frame)
{
    auto *header = new QWidget(frame);
    header->setObjectName(QStringLiteral("headerFrame"));
    header->setGeometry(0, 0, 329, 24);
    auto *close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeBtn"));
    close->setFixedSize(40, 24);
    close->setIcon(QIcon(QStringLiteral(":/images/close-window.svg")));
    close->setStyleSheet(QStringLiteral("QToolButton {border: none;}"
                                        "QToolButton:hover {background-color: #F5222D;}"
                                        "QToolButton:pressed {background-color: #000000;}"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(close);
    // Connected by hand. The slot names also fit the pattern of Qt's connectSlotsByName() for
    // these object names, so calling that as well would run each slot twice per click.
    connect(close, &QToolButton::clicked, this, &WorkAuthorizeUi::on_closeBtn_clicked);
}

void WorkAuthorizeUi::buildContent(QWidget *frame)
{
    auto *area = new QWidget(frame);
    area->setObjectName(QStringLiteral("verticalLayoutWidget"));
    area->setGeometry(0, 20, 331, 261);
    auto *column = new QVBoxLayout(area);
    column->setObjectName(QStringLiteral("contentLayout"));
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_appImg = new QLabel(area);
    m_appImg->setObjectName(QStringLiteral("appImg_label"));
    m_appImg->setMinimumSize(AppIcon::kSize, AppIcon::kSize);
    m_appImg->setAlignment(Qt::AlignCenter);
    // Stays in place for as long as no IconReady signal brings another picture.
    m_appImg->setPixmap(QIcon(QStringLiteral(":/images/benchDefaultIcon.svg")).pixmap(AppIcon::kSize, AppIcon::kSize));
    m_appName = textLabel(QStringLiteral("appName_label"), QString(), 14, QStringLiteral("#212121"), area);
    m_appName->setMinimumHeight(20);

    const QString dark = QStringLiteral("#212121");
    column->addWidget(textLabel(QStringLiteral("title_label"), QStringLiteral("应用授权"), 14, dark, area), 0, Qt::AlignCenter);
    column->addSpacing(36);
    column->addWidget(m_appImg, 0, Qt::AlignCenter);
    column->addSpacing(9);
    column->addWidget(m_appName, 0, Qt::AlignCenter);
    column->addSpacing(6);
    column->addWidget(textLabel(QStringLiteral("content_label1"), QStringLiteral("登录后该应用将获取以下授权"), 14, dark, area),
                      0, Qt::AlignCenter);
    column->addSpacing(3);
    column->addWidget(textLabel(QStringLiteral("content_label2"), QStringLiteral("获得你的公开信息(昵称，头像等)"), 12,
                                QStringLiteral("#B2B2B2"), area),
                      0, Qt::AlignCenter);
    column->addSpacing(30);
}

void WorkAuthorizeUi::buildButtons(QWidget *frame)
{
    auto *area = new QWidget(frame);
    area->setObjectName(QStringLiteral("horizontalLayoutWidget_2"));
    area->setGeometry(0, 280, 331, 91);
    auto *cancel = dialogButton(QStringLiteral("cancelBtn"), QStringLiteral("暂不授权"),
                                QStringLiteral("QPushButton {font: 14px \"Microsoft YaHei\"; color: #212121;"
                                               " background-color: #FFFFFF; border: 1px solid #E5E5E5; border-radius: 8px;}"
                                               "QPushButton:hover {background-color: #E5E5E5; border: none;}"),
                                area);
    auto *authorize = dialogButton(QStringLiteral("authorizeBtn"), QStringLiteral("授权并登录"),
                                   QStringLiteral("QPushButton {font: 14px \"Microsoft YaHei\"; color: #FFFFFF;"
                                                  " background-color: #FA8C16; border: none; border-radius: 8px;}"
                                                  "QPushButton:hover {background-color: #D46B08;}"),
                                   area);
    auto *row = new QHBoxLayout(area);
    row->setObjectName(QStringLiteral("buttonLayout"));
    // 331 - 62 - 63 leaves 206 pixels for two 88-pixel buttons, so the gap between them is 30; 91
    // - 51 leaves 40 for their height of 32.
    row->setContentsMargins(62, 0, 63, 51);
    row->addWidget(cancel);
    row->addStretch();
    row->addWidget(authorize);
    connect(cancel, &QPushButton::clicked, this, &WorkAuthorizeUi::on_cancelBtn_clicked);
    connect(authorize, &QPushButton::clicked, this, &WorkAuthorizeUi::on_authorizeBtn_clicked);
}

void WorkAuthorizeUi::setApp(const QString &name, const QString &iconUrl)
{
    m_appName->setText(name);
    // Unique, so that calling setApp() again does not make onIconReady() run twice per icon, and
    // made before load() so that no signal is missed.
    connect(m_icon, &AppIcon::IconReady, this, &WorkAuthorizeUi::onIconReady, Qt::UniqueConnection);
    qDebug() << "icon url:" << iconUrl;
    if (iconUrl.isEmpty())
        return;
    m_icon->load(iconUrl);
}

void WorkAuthorizeUi::on_authorizeBtn_clicked()
{
    done(Authorized);
}

void WorkAuthorizeUi::on_cancelBtn_clicked()
{
    // For QDialog the value 2 is neither accepted nor rejected, so only finished() is emitted. It
    // is also non-zero, so a caller has to compare with Authorized rather than test the result for
    // truth.
    done(NotNow);
}

void WorkAuthorizeUi::on_closeBtn_clicked()
{
    done(Closed);
}

void WorkAuthorizeUi::onIconReady(const QPixmap &pix)
{
    m_appImg->setPixmap(pix);
}

void WorkAuthorizeUi::paintEvent(QPaintEvent *)
{
    static const int kAlphas[] = {80, 70, 60, 50, 40, 30, 20, 10, 5, 5};
    QPainter painter(this);
    painter.fillRect(QRect(10, 10, width() - 20, height() - 20), Qt::white);
    painter.setBrush(Qt::NoBrush);
    // Ring i starts at 9 - i and is 2 * i wider and higher, so each ring lies one pixel outside
    // the one before: i = 0 starts at (9, 9) with 328 by 370, i = 9 at (0, 0) with 346 by 388. The
    // alphas fall from 80 to 5, which fades the shadow outwards.
    for (int i = 0; i < 10; ++i) {
        painter.setPen(QColor(92, 93, 95, kAlphas[i]));
        const QRect outline(9 - i, 9 - i, width() - 20 + 2 * i, height() - 20 + 2 * i);
        const int radius = i == 5 ? 0 : 2;
        painter.drawRoundedRect(outline, radius, radius);
    }
}

} // namespace velmora
