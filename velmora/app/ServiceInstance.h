#pragma once
// The one instance of a service that owns threads: made on first use (thread-safe) and
// never freed, so instance() never hands out a freed object. Its stop() is registered to
// run when the application object goes: the service's threads stop and are joined while Qt
// is still whole, and the object stays for callers that come late.
//
// The service's instance() returns keptServiceInstance<Service>(); a private constructor
// befriends it.

#include <QCoreApplication>

namespace velmora {

template <typename Service>
Service *keptServiceInstance()
{
    static Service *const service = [] {
        auto *created = new Service;
        qAddPostRoutine([] { keptServiceInstance<Service>()->stop(); });
        return created;
    }();
    return service;
}

} // namespace velmora
