#pragma once
// What the route files of the fake IM service share: the HTTPS fake that serves them, the
// accounts and sessions, the key service, and the way a notice reaches a device (a publish
// on the real broker). A route file is one class that installs a group of routes; the
// service makes every route file once (FakeImService::makeRouteFiles), so the in-process
// service and vm_fake_service serve the same routes.

#include <functional>
#include <string>

namespace velmora::test {

class FakeImAccounts;
class FakeKeyService;
class FakeService;

struct FakeImContext {
    // Publishes payload on a broker topic; called from the fake service's threads, after
    // the route released its locks.
    using Publish = std::function<void(const std::string &topic, const std::string &payload)>;

    FakeService &service;
    std::string baseUrl;      // where the service is reached: "https://127.0.0.1:<port>"
    std::string accountIdKey; // the 24-byte key of the account-id cipher
    FakeImAccounts &accounts;
    FakeKeyService *keys = nullptr; // none: virtual groups get placeholder keys
    Publish publish;                // none: no notices
};

class FakeRouteFile {
public:
    virtual ~FakeRouteFile() = default;
    // Adds the file's routes to the service; routes added later take precedence.
    virtual void install() = 0;
};

} // namespace velmora::test
