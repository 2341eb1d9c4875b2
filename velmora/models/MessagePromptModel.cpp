/*
 * Keeps a tray icon from login to logout or quit and alerts the user to new messages through it.
 * An arriving message starts a timer that swaps two icons; a click on the icon or its message, the
 * window becoming active, logout or quit ends that through stopFlashing(). The window reports its
 * state through two slots, and onMessageArrived() judges by the last values reported. Both flags
 * start false, so until then a message counts as unseen.
 */
#include "models/MessagePromptModel.h"

#include "app/AppSettings.h"
#include "app/AppSignals.h"
#include "app/EnvironmentService.h"
#include "media/MediaPlayerService.h"
#include "util/base/SensitiveCategory.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFont>
#include <QLoggingCategory>
#include <QMenu>

namespace velmora {

MessagePromptModel::MessagePromptModel(QObject *parent)
    : QObject(parent), m_appIcon(QStringLiteral(":/appicon/velmora.ico")), m_flashIcon(QStringLiteral(":/vm_logo.png"))
{
    m_flashTimer.setInterval(500);
    connect(&m_flashTimer, &QTimer::timeout, this, &MessagePromptModel::onFlashIcon);
    connect(AppSignals::instance(), &AppSignals::appLogin, this, &MessagePromptModel::onAppLogin);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &MessagePromptModel::onAppLogout);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &MessagePromptModel::onAppQuit);
}

// Defined here, where QMenu is a complete type; the header only declares it, and the unique_ptr
// needs the full type to delete it.
MessagePromptModel::~MessagePromptModel() = default;

void MessagePromptModel::onAppLogin(int64_t)
{
    // Dropping the earlier connection keeps a second login without a logout from handling each
    // message twice. Before the first login the handle is empty and this does nothing.
    disconnect(m_arrivals);
    m_arrivals = connect(AppSignals::instance(), &AppSignals::messageArrived, this, &MessagePromptModel::onMessageArrived);
    m_tray = std::make_unique<QSystemTrayIcon>(m_appIcon);
    m_menu = std::make_unique<QMenu>();
    QFont font(QStringLiteral("Microsoft YaHei"));
    // The product is cut to whole pixels: a scaling of 1.25 gives 15, and 1.3 gives 15.6, so also
    // 15.
    font.setPixelSize(int(12 * EnvironmentService::instance()->dpiScaling()));
    m_menu->setFont(font);
    QAction *quit = m_menu->addAction(tr("Quit"));
    connect(quit, &QAction::triggered, this, &MessagePromptModel::onQuitClick);
    // The tray icon does not take ownership of the menu, hence the separate m_menu.
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, &MessagePromptModel::onIconActivated);
    connect(m_tray.get(), &QSystemTrayIcon::messageClicked, this, &MessagePromptModel::onMessageAlertClick);
    m_tray->setToolTip(tr("Velmora"));
    m_tray->show();
}

void MessagePromptModel::onAppLogout()
{
    disconnect(m_arrivals);
    stopFlashing();
    closeSystemTray();
    emit trigger();
}

void MessagePromptModel::onAppQuit()
{
    qDebug() << "quit";
    stopFlashing();
    closeSystemTray();
}

void MessagePromptModel::closeSystemTray()
{
    qDebug() << "close SystemTray";
    // The tray goes first because it refers to the menu.
    m_tray.reset();
    m_menu.reset();
}

void MessagePromptModel::stopFlashing()
{
    if (!m_flashing)
        return;
    m_flashing = false;
    m_flashTimer.stop();
    if (m_tray)
        m_tray->setIcon(m_appIcon);
}

void MessagePromptModel::onFlashIcon()
{
    if (!m_tray)
        return;
    // The pointer's position is polled here, on the timer's ticks, so isShowMessage is refreshed
    // only while the icon flashes.
    m_isShowMessage = m_tray->geometry().contains(QCursor::pos());
    emit isShowMessageChanged();
    m_tray->setIcon(m_showingFlashIcon ? m_appIcon : m_flashIcon);
    m_showingFlashIcon = !m_showingFlashIcon;
}

void MessagePromptModel::onMessageArrived()
{
    // A queued arrival posted before logout can still be delivered after the disconnect, when the
    // tray is gone.
    if (!m_tray) {
        qDebug() << "Already logout";
        return;
    }
    qDebug() << "Window active state:" << m_windowActive;
    if (m_windowActive && m_windowVisible)
        return;
    // Starting a running QTimer restarts its interval, so without this check messages arriving
    // less than 500 ms apart would keep putting off the next icon swap.
    if (!m_flashing) {
        m_flashing = true;
        m_flashTimer.start();
    }
    if (!AppSettings::instance()->muted()) {
        if (m_sound.isEmpty())
            m_sound = QUrl::fromLocalFile(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("bongo.ogg")));
        qCDebug(sensitiveCategory) << "New message alert media path:" << m_sound;
        MediaPlayerService::instance()->playAudio(m_sound);
    }
    if (m_windowVisible)
        emit messageWarn(0);
}

bool MessagePromptModel::isTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MessagePromptModel::onIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a single or double click counts; a context click, which opens the menu, must not raise
    // the window.
    if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Trigger)
        return;
    qDebug() << "active window";
    emit trigger();
    stopFlashing();
}

void MessagePromptModel::onMessageAlertClick()
{
    emit trigger();
    stopFlashing();
}

void MessagePromptModel::onWindowActiveChanged(bool active)
{
    qDebug() << "Window active:" << active;
    // Compared before m_windowActive is updated, so that only the change from inactive to active
    // stops the flashing.
    if (!m_windowActive && active && m_flashing)
        stopFlashing();
    m_windowActive = active;
}

void MessagePromptModel::onWindowVisibleChanged(bool visible)
{
    qDebug() << "Window visible:" << visible;
    m_windowVisible = visible;
}

void MessagePromptModel::onQuitClick()
{
    QCoreApplication::quit();
}

} // namespace velmora
