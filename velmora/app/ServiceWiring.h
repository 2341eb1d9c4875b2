#pragma once
// The second half of start-up, on the GUI thread once logging, translation and crash dumps
// are in place and before the event loop runs: it applies the autostart setting, starts the
// crypto worker and MQTT threads, creates the service singletons in their fixed order and
// the sign-in controller (VmLogin, which lives in this thread), and creates the application
// tick, which HTTP time-outs and date changes count on.
//
// The object owns what it creates for the whole run; main destroys it first at shutdown.
// Nothing here fails: an autostart entry that cannot be made is only logged.

#include "app/AppTick.h"

#include <memory>

namespace velmora {

class ServiceWiring {
public:
    // Tests shorten the tick so that time-outs come within a test's time.
    explicit ServiceWiring(int tickIntervalMs = AppTick::IntervalMs);
    ~ServiceWiring();

    ServiceWiring(const ServiceWiring &) = delete;
    ServiceWiring &operator=(const ServiceWiring &) = delete;

private:
    std::unique_ptr<AppTick> m_tick;
};

} // namespace velmora
