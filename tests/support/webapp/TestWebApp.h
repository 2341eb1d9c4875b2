#pragma once
// A test web app on loopback for the workbench: one page, "/app.html", served over plain
// HTTP by a FakeService on a free port, whose query says what the page does:
//   mode=ask    asks for authorisation with app key "key" for enterprise "ask_ent"
//               (default: its "vm_platform_enterprise_id")
//   mode=early  asks twice, with keys FIRST-<try> and SECOND-<try>, and reports
//               "early-down" with the try's number when the bridge was not up yet;
//               otherwise ("early-up") it reloads itself with the next "try"
//   mode=hop    goes on to the page at the URL "next"
//   mode=open   opens "/app.html?mode=idle&app=popup" in a new window
//   mode=idle   only reports that it loaded
// "app" labels the page's reports. Every page reports "loaded" once its script ran, and
// each answer it gets as "answer" with the answer's JSON text, on GET /report.

#include "FakeService.h"

#include <QList>
#include <QMap>
#include <QString>

namespace velmora::test {

class TestWebApp {
public:
    struct Report {
        QString app;
        QString kind;  // "loaded" or "answer"
        QString value; // the mode, or the answer's JSON text
    };

    // Starts serving. Check ok().
    TestWebApp();

    bool ok() const { return m_ok; }
    FakeService &service() { return m_service; }

    // The page URL with the enterprise as "vm_platform_enterprise_id" and the other
    // parameters in the query.
    QString pageUrl(const QString &enterpriseId, const QMap<QString, QString> &params) const;

    QList<Report> reports() const;
    // Waits, bounded, for a report of that app and kind; its value, or a null string.
    QString waitForReport(const QString &app, const QString &kind, int timeoutMs = 60000) const;
    // How many times the page was fetched with that parameter value in its query.
    int pageFetches(const QString &name, const QString &value) const;

private:
    FakeService m_service;
    bool m_ok = false;
};

} // namespace velmora::test
