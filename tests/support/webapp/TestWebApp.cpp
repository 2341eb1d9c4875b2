/*
 * Serves one scripted page and learns what it did from the requests it makes. The page reads its
 * mode and label from its query and sends each event as a GET to /report. The service records the
 * requests, and reports(), waitForReport() and pageFetches() work their results out from that
 * record on each call; no separate list of reports is kept.
 */
#include "TestWebApp.h"

#include "SignalWait.h"

#include <QUrl>
#include <QUrlQuery>

namespace velmora::test {

namespace {

// The page asks through window.WebPage.requestToVM() and gets answers through
// window.responseFromVM(). In mode early it looks at window.channel before asking; while the
// bridge is up and the try is below 30, it reloads with the next try, so tries that start at 0 end
// at 30 at the latest. Labels and values are URI-encoded because they travel in a query.
const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
var query = new URLSearchParams(location.search);
var label = query.get("app") || "";
function report(kind, value) {
    var xhr = new XMLHttpRequest();
    xhr.open("GET", "/report?app=" + encodeURIComponent(label) + "&kind=" + kind
             + "&value=" + encodeURIComponent(value));
    xhr.send();
}
window.responseFromVM = function (answer) { report("answer", JSON.stringify(answer)); };
function ask(key) {
    window.WebPage.requestToVM(JSON.stringify({
        vm_platform_action: "vm_platform_action_auth",
        vm_platform_app_key: key,
        vm_platform_enterprise_id: query.get("ask_ent") || query.get("vm_platform_enterprise_id")
    }));
}
var mode = query.get("mode") || "idle";
if (mode === "ask")
    ask(query.get("key"));
if (mode === "early") {
    // Whether the bridge is already up when the page's script runs is a race; the page
    // tries again until it wins, and says which try that was.
    var attempt = Number(query.get("try") || "0");
    var up = !!window.channel;
    ask("FIRST-" + attempt);
    ask("SECOND-" + attempt);
    report(up ? "early-up" : "early-down", String(attempt));
    if (up && attempt < 30) {
        query.set("try", String(attempt + 1));
        location.search = query.toString();
    }
}
if (mode === "hop")
    location.href = query.get("next");
if (mode === "open")
    window.open("/app.html?mode=idle&app=popup");
report("loaded", mode);
</script></head>
<body><input type="file" id="upload" style="position: fixed; left: 0; top: 0; width: 100%; height: 100%"></body>
</html>
)";

QUrlQuery queryOf(const FakeRequest &request)
{
    // The target is parsed because it still carries the query, which path does not.
    return QUrlQuery(QUrl(QString::fromStdString(request.target)));
}

} // namespace

TestWebApp::TestWebApp()
{
    m_service.on("GET", "/app.html", FakeResponse::ok(kPage, "text/html; charset=utf-8"));
    m_service.on("GET", "/report", FakeResponse::ok("", "text/plain"));
    m_ok = m_service.start();
}

QString TestWebApp::pageUrl(const QString &enterpriseId, const QMap<QString, QString> &params) const
{
    QUrlQuery query;
    // Encoding the value first keeps a nested URL, such as "next", in one parameter: a&b becomes
    // a%26b, where a bare & would start another parameter.
    for (auto it = params.begin(); it != params.end(); ++it)
        query.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    query.addQueryItem(QStringLiteral("vm_platform_enterprise_id"), enterpriseId);
    QUrl url(QString::fromStdString(m_service.baseUrl()) + QStringLiteral("/app.html"));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QList<TestWebApp::Report> TestWebApp::reports() const
{
    QList<Report> out;
    for (const FakeRequest &request : m_service.requests()) {
        if (request.path != "/report")
            continue;
        const QUrlQuery query = queryOf(request);
        out.append({query.queryItemValue(QStringLiteral("app"), QUrl::FullyDecoded),
                    query.queryItemValue(QStringLiteral("kind"), QUrl::FullyDecoded),
                    query.queryItemValue(QStringLiteral("value"), QUrl::FullyDecoded)});
    }
    return out;
}

QString TestWebApp::waitForReport(const QString &app, const QString &kind, int timeoutMs) const
{
    QString value;
    const bool found = waitUntil(
        [&] {
            for (const Report &report : reports()) {
                if (report.app == app && report.kind == kind) {
                    // A null string means that the wait timed out, so a report with an empty value
                    // is returned as empty but not null.
                    value = report.value.isNull() ? QStringLiteral("") : report.value;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found ? value : QString();
}

int TestWebApp::pageFetches(const QString &name, const QString &value) const
{
    int count = 0;
    for (const FakeRequest &request : m_service.requests()) {
        // An absent parameter reads as empty, so an empty value also counts the fetches without
        // it.
        if (request.path == "/app.html" && queryOf(request).queryItemValue(name, QUrl::FullyDecoded) == value)
            ++count;
    }
    return count;
}

} // namespace velmora::test
