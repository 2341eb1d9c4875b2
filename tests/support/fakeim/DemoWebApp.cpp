/*
 * Runs a small web app with its own HTTP server and registers it in the fake app store, to
 * exercise sign-in from an embedded page. Once loaded, the page asks its host for authorization
 * through window.WebPage and receives the result in responseFromVM. It sends the code to /signin,
 * which compares it with the codes the store has issued and returns the text the page shows. The
 * service passed in, and its store routes, must outlive this object's server, because the sign-in
 * handler keeps a pointer to the store.
 */
#include "DemoWebApp.h"

#include "AppStoreRoutes.h"
#include "FakeImService.h"
#include "FakeImServiceMode.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <algorithm>

namespace velmora::test {

namespace {

// The page sends this key and the store entry carries it; if the two differed, the store would
// refuse to issue a code.
constexpr char kAppKey[] = "demo-app-key";

// The page; %1 is its title, %2 the app key.
const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%1</title>
<style>body { font-family: sans-serif; margin: 48px; color: #212121; } #state { font-size: 18px; }</style>
<script>
var query = new URLSearchParams(location.search);
function show(text) { document.getElementById("state").textContent = text; }
window.responseFromVM = function (answer) {
    if (answer.vm_platform_error_code !== 0) {
        show("未获得授权");
        return;
    }
    var signIn = new XMLHttpRequest();
    signIn.open("GET", "/signin?code=" + encodeURIComponent(answer.vm_platform_result));
    signIn.onload = function () { show(signIn.responseText); };
    signIn.send();
};
window.addEventListener("load", function () {
    show("正在请求授权…");
    window.WebPage.requestToVM(JSON.stringify({
        vm_platform_action: "vm_platform_action_auth",
        vm_platform_app_key: "%2",
        vm_platform_enterprise_id: query.get("vm_platform_enterprise_id")
    }));
});
</script></head>
<body><h1>%1</h1><p id="state"></p></body>
</html>
)";

std::string codeOf(const FakeRequest &request)
{
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(request.queryValue("code"))).toStdString();
}

} // namespace

DemoWebApp::DemoWebApp(FakeImService &service, int64_t enterpriseId, std::string name)
    : m_service(service)
    , m_enterpriseId(enterpriseId)
    , m_name(std::move(name))
{
}

bool DemoWebApp::start()
{
    // Without the store routes there is nothing to register with or to check codes against, so
    // start() fails before it changes anything.
    auto *store = m_service.routeFile<AppStoreRoutes>();
    if (!store)
        return false;
    // Escaped because the name is placed in the page's markup, where a "<" or "&" would otherwise
    // be read as HTML.
    const QString title = QString::fromStdString(m_name).toHtmlEscaped();
    // Both values go into a single arg() call, which substitutes in one pass. With chained calls,
    // a title containing "%2" would have the app key put into it.
    m_page.on("GET", "/", FakeResponse::ok(QString::fromUtf8(kPage).arg(title, QLatin1String(kAppKey)).toStdString(),
                                           "text/html; charset=utf-8"));
    // The back end takes only a code the store issued, as a real one would ask the service.
    m_page.on("GET", "/signin", [store](const FakeRequest &request) {
        // Fetched on each request, so codes issued after start() count. A code is not used up:
        // sending it twice succeeds twice.
        const std::vector<std::string> issued = store->issuedCodes();
        if (std::find(issued.cbegin(), issued.cend(), codeOf(request)) == issued.cend())
        {
            FakeResponse refused = FakeResponse::ok("授权码无效", "text/plain; charset=utf-8");
            refused.status = 403;
            return refused;
        }
        return FakeResponse::ok("已登录", "text/plain; charset=utf-8");
    });
    // The page server has to be running before the store entry is written, since that entry
    // carries its address. If it fails, neither the icon nor the app is registered.
    if (!m_page.start())
        return false;

    const std::string icon = std::string("/apps/") + kAppId + ".png";
    // The icon is served by the fake IM service, not by the page's server, so the entry holds a
    // path without a host, while home_page is a full address.
    m_service.http().on("GET", icon, FakeResponse::ok(logoPng(QColor(0x2F, 0x80, 0xED)), "image/png"));
    // Replaces the enterprise's whole app list; apps set for it earlier are gone.
    store->setApps(m_enterpriseId, QJsonArray{QJsonObject{{"id", kAppId},
                                                          {"name", QString::fromStdString(m_name)},
                                                          {"publisher", "Velmora demo"},
                                                          {"type", "web"},
                                                          {"frequent", true},
                                                          {"icon", QString::fromStdString(icon)},
                                                          {"app_key", kAppKey},
                                                          {"version_code", 1},
                                                          {"home_page", QString::fromStdString(homePage())},
                                                          {"category_id", "demo"},
                                                          {"category_name", "办公"}}});
    return true;
}

std::string DemoWebApp::homePage() const
{
    return m_page.baseUrl() + "/";
}

// Read from the page server's request log, so refused codes and repeats are included.
std::vector<std::string> DemoWebApp::receivedCodes() const
{
    std::vector<std::string> codes;
    for (const FakeRequest &request : m_page.requests()) {
        if (request.path == "/signin")
            codes.push_back(codeOf(request));
    }
    return codes;
}

} // namespace velmora::test
