// A large enterprise's sign-in, headless, on the program's real services and conversation
// list: the fake IM service (vm_fake_service, a process of its own, with its broker) holds
// 200 accounts, an address book of STAFF people and GROUPS groups of all 200 accounts,
// created by account 2, so that account 1 finds a creation notice of each in its mailbox.
// This process runs the program's engine without its screens (ServiceWiring through the
// headless client) with a DialogListModel on the dialog service, as the main window has,
// and signs account 1 in on the password road.
//
// Reported, from the moment the account is announced (AppSignals::accountLogin, which the
// sign-in's answer brings):
//   logged_ms   until LOGGED, when the program shows its main window;
//   list_ms     until the conversation list holds every group's conversation; the message
//               engine pulls only once the silence after the sign-in (MessageService::
//               kSilenceMs after appLogin) is over: list_after_silence_ms counts from there;
//   stall_ms    the GUI thread's longest stall: the longest gap between two turns of its
//               event loop, seen by a 1 ms timer, from the announcement until the list is
//               whole, and when it began (stall_began_ms); stall_before_ms the longest
//               between the click and the announcement (the sign-in's answer);
//   rss_mb      the resident size once the list is whole, and its peak (hwm_mb).
//
//   bench_sign_in_scale                      both sizes, 100 x 10,000 and 1,000 x 100,000,
//                                            each in a process of its own, with the load
//   bench_sign_in_scale GROUPS STAFF         one sign-in, one JSON line

#include "JsonLink.h"
#include "PeerLaunch.h"
#include "SignalWait.h"

#include "EngineClient.h"
#include "app/AppSignals.h"
#include "business/addressbook/AddressBookService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/MessageService.h"
#include "models/DialogListModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace velmora;

constexpr int kAccounts = 200;
constexpr int kWaitMs = 600000;

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The longest gap between two timeouts of a 1 ms timer on the calling thread's loop.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (now - m_lastNs > m_longestNs) {
                m_longestNs = now - m_lastNs;
                m_longestEndNs = now;
            }
            m_lastNs = now;
        });
    }
    void start()
    {
        m_clock.start();
        restart();
        m_timer.start();
    }
    // Forgets the stalls so far.
    void restart()
    {
        m_lastNs = m_clock.nsecsElapsed();
        m_longestNs = 0;
        m_longestEndNs = 0;
    }
    double longestMs() const { return double(m_longestNs) / 1e6; }
    // When the longest stall began, in ns after start().
    qint64 longestStartNs() const { return m_longestEndNs - m_longestNs; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
    qint64 m_longestEndNs = 0;
};

int fail(const char *what)
{
    std::printf("{\"error\":\"%s\"}\n", what);
    std::fflush(stdout);
    std::_Exit(1);
}

// One sign-in with groups groups and staff people; prints its figures as one JSON line.
int signInOnce(int groups, int staff)
{
    test::FakeServiceProcess service(kAccounts, {QStringLiteral("--address-book"), QString::number(staff),
                                                 QStringLiteral("--address-book-seed"), QStringLiteral("120")});
    if (!service.ready(kWaitMs))
        return fail("the fake service does not start");
    QJsonArray members;
    for (int n = 1; n <= kAccounts; ++n)
        members.append(double(service.account(n).id));
    for (int g = 0; g < groups; ++g) {
        service.command({{"cmd", "createGroup"}, {"owner", double(service.account(2).id)},
                         {"name", QStringLiteral("team %1").arg(g)}, {"members", members}});
    }
    if (!test::waitUntil([&] { return service.count(QStringLiteral("groupCreated")) >= groups; }, kWaitMs))
        return fail("the groups are not made");
    if (!test::EngineClient::prepareProcess(service.server()))
        return fail("the server settings are not written");

    QElapsedTimer clock;
    std::atomic<qint64> announcedNs{-1};
    qint64 loggedNs = -1;
    qint64 listNs = -1;
    std::atomic<qint64> appLoginNs{-1};
    std::atomic<qint64> groupsNs{-1};
    std::atomic<qint64> bookNs{-1};
    // Each the first time, from whichever thread emits it.
    const auto stamp = [&clock](std::atomic<qint64> &at) {
        qint64 none = -1;
        at.compare_exchange_strong(none, clock.nsecsElapsed());
    };
    StallProbe stalls;
    double stallBeforeMs = 0;
    // Announced in this (the GUI) thread: the stalls before it belong to the sign-in's
    // answer, the later ones to the lists and the conversations. Heard before the engine
    // exists, so before every receiver of the announcement: what those do in this thread,
    // in the same turn, counts as a stall after it.
    QObject::connect(AppSignals::instance(), &AppSignals::accountLogin, [&](int64_t) {
        if (announcedNs.load() < 0) {
            stallBeforeMs = stalls.longestMs();
            stalls.restart();
        }
        stamp(announcedNs);
    });
    test::EngineClient client;
    DialogListModel list(DialogService::instance());
    QObject::connect(AppSignals::instance(), &AppSignals::appLogin, [&](int64_t) { stamp(appLoginNs); });
    QObject::connect(ChatGroupService::instance(), &ChatGroupService::groupListUpdated, [&] { stamp(groupsNs); });
    QObject::connect(AddressBookService::instance(), &AddressBookService::addressBookUpdated, [&] { stamp(bookNs); });
    bool failed = false;
    QObject::connect(&client, &test::EngineClient::event, [&](const QJsonObject &event) {
        if (event.value("event") != "loginState")
            return;
        if (loggedNs < 0 && event.value("state") == "LOGGED")
            loggedNs = clock.nsecsElapsed();
        failed = failed || event.value("state") == "FAILED";
    });
    // Every group's conversation and the user's own.
    QObject::connect(&list, &QAbstractItemModel::rowsInserted, [&] {
        if (listNs < 0 && list.rowCount() >= groups + 1)
            listNs = clock.nsecsElapsed();
    });
    const test::FakeAccount &user = service.account(1);
    clock.start();
    stalls.start();
    client.handle({{"cmd", "signIn"}, {"mobile", QString::fromStdString(user.mobile)},
                   {"password", QString::fromStdString(user.password)}});
    if (!test::waitUntil([&] { return failed || (loggedNs >= 0 && listNs >= 0); }, kWaitMs) || failed)
        return fail("the sign-in or the list does not complete");
    const double stallMs = stalls.longestMs();
    const qint64 announced = announcedNs.load();
    const QJsonObject figures{
        {"groups", groups},
        {"staff", staff},
        {"click_to_logged_ms", double(loggedNs) / 1e6},
        {"group_list_ms", double(groupsNs.load() - announced) / 1e6},
        {"address_book_ms", double(bookNs.load() - announced) / 1e6},
        {"logged_ms", double(loggedNs - announced) / 1e6},
        {"list_ms", double(listNs - announced) / 1e6},
        {"list_after_silence_ms", double(listNs - appLoginNs.load()) / 1e6 - MessageService::kSilenceMs},
        {"stall_before_ms", stallBeforeMs},
        {"stall_ms", stallMs},
        {"stall_began_ms", double(stalls.longestStartNs() - announced) / 1e6},
        {"rss_mb", statusMb("VmRSS:")},
        {"hwm_mb", statusMb("VmHWM:")},
    };
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    // The engine's orderly stop is not measured: the fake service goes, and the process ends.
    service.finish(30000);
    std::_Exit(0);
}

QString uptime()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? QString::fromLatin1(load.readAll()).trimmed() : QString();
}

// Runs this program for one size; its JSON line, or an empty object.
QJsonObject runSize(const QString &self, int groups, int staff)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QString::number(groups), QString::number(staff)});
    if (!child.waitForFinished(kWaitMs * 2))
        child.kill();
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains("groups") || o.contains("error"))
            return o;
    }
    return {};
}

int runBothSizes(const QString &self)
{
    std::printf("load before: %s\n", qPrintable(uptime()));
    const QJsonObject small = runSize(self, 100, 10000);
    std::printf("%s\n", QJsonDocument(small).toJson(QJsonDocument::Compact).constData());
    std::printf("load between: %s\n", qPrintable(uptime()));
    const QJsonObject large = runSize(self, 1000, 100000);
    std::printf("%s\n", QJsonDocument(large).toJson(QJsonDocument::Compact).constData());
    std::printf("load after: %s\n", qPrintable(uptime()));
    for (const char *phase :
         {"group_list_ms", "address_book_ms", "logged_ms", "list_ms", "list_after_silence_ms", "stall_before_ms",
          "stall_ms", "rss_mb"}) {
        const double a = small.value(phase).toDouble();
        const double b = large.value(phase).toDouble();
        std::printf("%-10s %10.1f %10.1f  x%.1f\n", phase, a, b, a > 0 ? b / a : 0.0);
    }
    return small.contains("groups") && large.contains("groups") ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 1) {
        QCoreApplication app(argc, argv);
        return runBothSizes(QCoreApplication::applicationFilePath());
    }
    // A private home, so the benchmark never writes into the user's data; no screens.
    QTemporaryDir home;
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        setenv(name, home.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Harbrook"));
    // As in the program: no debug lines, no personal data in the log.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelmora.sensitive=false"));
    const int groups = argc > 1 ? std::atoi(argv[1]) : 100;
    const int staff = argc > 2 ? std::atoi(argv[2]) : 10000;
    return signInOnce(groups, staff);
}
