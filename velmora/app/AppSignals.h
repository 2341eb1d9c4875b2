#pragma once
// The application-wide signal bus: login and logout, sync payloads pushed over MQTT,
// prompts for the user, message arrival, the 5-second tick and the change of date.
// Services, models and screens meet here without knowing each other. Signals may be
// emitted from any thread; receivers connect automatically and get them on their own.
// accountLogin and appLogout move the sign-in generation on (SignInGeneration.h) before
// any receiver runs.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>

namespace velmora {

class AppSignals : public QObject {
    Q_OBJECT
public:
    static AppSignals *instance();

signals:
    void instanceStarted();
    void accountLogin(int64_t account);
    void appLogin(int64_t account);
    void appLogout();
    void messageSync(QByteArray array);
    void peerLogout();
    void friendSync(QByteArray array);
    void configSync(QByteArray array);
    void accountSync(QByteArray array);
    void prompt(QString title, QString prompt, bool modal = false);
    void messageArrived();
    void peerOnlineStatus(bool flag);
    void tick();
    void dateChanged();
    void appUpdated();

private:
    AppSignals();
};

} // namespace velmora
