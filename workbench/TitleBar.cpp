/*
 * Turns clicks on the title bar into state changes of the window it is given. The maximise picture
 * has no state of its own: it is derived from isMaximized(), after a button click and again on
 * each WindowStateChange event the filter sees, so a double click or a change made by the window
 * manager updates it too. The close button quits the whole application rather than closing just
 * the window.
 */
#include "TitleBar.h"

#include "ImageButton.h"
#include "TitleControl.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>

namespace velmora {

namespace {

const QSize kButtonSize(40, 24);

QPixmap titlePicture(const QString &path)
{
    return QIcon(path).pixmap(QSize(8, 8));
}

ImageButton *titleButton(const QString &path, const QString &hoverColor, QWidget *parent)
{
    auto *button = new ImageButton(titlePicture(path), QPixmap(), QStringLiteral("transparent"), hoverColor, parent);
    button->setFixedSize(kButtonSize);
    return button;
}

} // namespace

TitleBar::TitleBar(QWidget *window, QWidget *parent)
    : QWidget(parent)
    , m_window(window)
    , m_titleControl(new TitleControl(this))
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    auto *minButton = titleButton(QStringLiteral(":/images/minimize-window.svg"), QStringLiteral("#E5E5E5"), this);
    m_maxButton = titleButton(QStringLiteral(":/images/maximize-window.svg"), QStringLiteral("#E5E5E5"), this);
    m_closeButton = titleButton(QStringLiteral(":/images/close-window.svg"), QStringLiteral("#F5222D"), this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch of 1 gives the title area all the width beyond the three 40-pixel buttons: a
    // 600-pixel bar leaves it 480.
    layout->addWidget(m_titleControl, 1);
    for (ImageButton *button : {minButton, m_maxButton, m_closeButton})
        layout->addWidget(button, 0, Qt::AlignRight);

    connect(minButton, &ImageButton::clicked, this, &TitleBar::onMinButtonClicked);
    connect(m_maxButton, &ImageButton::clicked, this, &TitleBar::onMaxButtonClicked);
    connect(m_closeButton, &ImageButton::clicked, qApp, &QApplication::quit);
    connect(m_titleControl, &TitleControl::doubleClicked, this, &TitleBar::toggleMaximized);
    // Installed last, because the filter uses m_maxButton, which has no value until it is assigned
    // above.
    m_window->installEventFilter(this);
}

void TitleBar::onMinButtonClicked()
{
    m_window->showMinimized();
}

void TitleBar::onMaxButtonClicked()
{
    toggleMaximized();
    updateMaxButton();
}

void TitleBar::onCloseButtonClicked()
{
    QApplication::quit();
}

void TitleBar::toggleMaximized()
{
    if (m_window->isMaximized())
        m_window->showNormal();
    else
        m_window->showMaximized();
}

// The picture shows what the next click will do, not the present state: a maximised window gets
// the restore picture.
void TitleBar::updateMaxButton()
{
    const QString path = m_window->isMaximized() ? QStringLiteral(":/images/normalize-window.svg")
                                                 : QStringLiteral(":/images/maximize-window.svg");
    m_maxButton->setPixmaps(titlePicture(path), QPixmap());
}

bool TitleBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WindowStateChange)
        updateMaxButton();
    // The event is passed on, not consumed, so the window still handles its own state change.
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
