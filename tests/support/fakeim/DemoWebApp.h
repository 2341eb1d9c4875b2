#pragma once
// The demo enterprise's one web app for the workbench: its record in the service's app store
// (its icon served by the service) and its page, served over plain HTTP on loopback by a fake
// of its own, apart from the service's routes (the workbench's web engine trusts no test CA).
// As it loads, the page asks velmora through the workbench for a sign-on code and hands the
// code to its own back end (GET /signin?code=...), which accepts only a code the app store
// issued; the page shows the answer.
//
// Owned and driven by one thread; the page's routes run on its fake's threads. start()
// reports failure by false.

#include "FakeService.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

class FakeImService;

class DemoWebApp {
public:
    static constexpr char kAppId[] = "demo-app";

    DemoWebApp(FakeImService &service, int64_t enterpriseId, std::string name);

    // Serves the page and puts the app into the enterprise's store.
    bool start();
    // The page's address, "http://127.0.0.1:<port>/".
    std::string homePage() const;
    // The codes the page's back end was given, in order.
    std::vector<std::string> receivedCodes() const;

private:
    FakeImService &m_service;
    const int64_t m_enterpriseId;
    const std::string m_name;
    FakeService m_page;
};

} // namespace velmora::test
