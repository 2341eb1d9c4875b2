#pragma once
// The second half of start-up, on the GUI thread once logging, translation and crash dumps
// are in place and before the event loop runs: it relays the single-instance greeting to
// AppSignals, applies the autostart setting, starts the crypto worker and MQTT threads,
// registers the types that cross threads and the QML types, creates the service
// singletons in their fixed order, the application tick, the models the screens bind to
// and the QML engine with its context properties, then loads the first screen.
//
// The object owns the tick and the engine for the whole run; main destroys it first at
// shutdown, and it destroys the engine before the tick. The models are children of the
// application object and go with it; the services are singletons that stop their threads
// when the event loop quits. Programs that use it link vm_qml directly (the screens and
// their style).
//
// Nothing here fails: an autostart entry that cannot be made is only logged, and so is a
// first screen that does not load (the event loop then runs without a window).

#include "app/AppTick.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QQmlApplicationEngine;

namespace velmora {

class EmojiManageProvider;

// Registers std::string, std::vector<std::string> and int64_t with the meta-type system,
// logging each id in the sensitive category.
void registerMetaTypes();

class ServiceWiring {
public:
    struct Options {
        // Tests shorten the tick so that time-outs come within a test's time.
        int tickIntervalMs = AppTick::IntervalMs;
        // False for a headless engine: no autostart entry, no QML types, models or engine.
        bool screens = true;
        QUrl firstScreen = QUrl(QStringLiteral("qrc:/main.qml"));
        // Sees each context property's name as it is set, then the first screen's URL as
        // it is loaded.
        std::function<void(const QString &)> trace;
    };

    ServiceWiring();
    explicit ServiceWiring(Options options);
    ~ServiceWiring();

    ServiceWiring(const ServiceWiring &) = delete;
    ServiceWiring &operator=(const ServiceWiring &) = delete;

    // Null without screens.
    QQmlApplicationEngine *engine() const { return m_engine.get(); }

private:
    void startServices();
    void buildScreens();
    void loadOnSignIn();
    void publish(const char *name, QObject *object);

    Options m_options;
    std::unique_ptr<AppTick> m_tick;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    EmojiManageProvider *m_emojiProvider = nullptr; // owned by the engine
};

} // namespace velmora
