#pragma once
// The tray icon and the new-message alert ("messagePromptModel"). While a user is signed
// in it owns a system-tray icon with a "Quit" menu. A message that arrives while the main
// window is not both visible and active flashes the icon (every 500 ms), plays the
// new-message sound "bongo.ogg" from the program's folder unless muted, and, when the
// window is visible, asks the screens for a window alert (messageWarn). Activating the
// icon, clicking its message or activating the window stops the flashing; trigger() asks
// the screens to raise the main window.
//
// Thread: the GUI thread only; it needs a QApplication. messageArrived reaches it queued
// from the conversation service. No failure path: a missing sound is the player's concern.

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <memory>

class QMenu;

namespace velmora {

class MessagePromptModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShowMessage READ isShowMessage NOTIFY isShowMessageChanged)
public:
    explicit MessagePromptModel(QObject *parent = nullptr);
    ~MessagePromptModel() override;

    bool isShowMessage() const { return m_isShowMessage; }
    // The tray icon while signed in, else null; and whether it flashes.
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }
    bool isFlashing() const { return m_flashing; }
    // Whether the desktop shows tray icons now: without one, a hidden window could not be
    // brought back, so the screens minimise it instead.
    Q_INVOKABLE bool isTrayAvailable() const;

signals:
    void trigger();
    void messageWarn(int msc);
    void isShowMessageChanged();

public slots:
    void onAppLogin(int64_t user);
    void onAppLogout();
    void onFlashIcon();
    void onIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onMessageArrived();
    void onAppQuit();
    void onWindowActiveChanged(bool active);
    void onWindowVisibleChanged(bool visible);
    void onMessageAlertClick();
    void onQuitClick();
    void closeSystemTray();

private:
    void stopFlashing();

    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    QTimer m_flashTimer;
    QIcon m_appIcon;
    QIcon m_flashIcon;
    QUrl m_sound;
    QMetaObject::Connection m_arrivals;
    bool m_flashing = false;
    bool m_showingFlashIcon = false;
    bool m_isShowMessage = false;
    bool m_windowActive = false;
    bool m_windowVisible = false;
};

} // namespace velmora
