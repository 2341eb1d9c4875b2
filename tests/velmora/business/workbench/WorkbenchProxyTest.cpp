// The workbench proxy driving the scripted stand-in of the workbench program, against the
// fake service over TLS with real SQLCipher files: command line and input lines, the
// authorisation requests as the child writes them (together, split, refused, confirmed),
// the child's end at logout, its restart, and a missing program.

#include "LogCapture.h"
#include "ProxyMessages.h"
#include "ScriptedWorkbenchCue.h"
#include "WorkbenchFixture.h"

#include "app/AppDirectories.h"
#include "business/workbench/WorkbenchProxy.h"

#include <QJsonArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QTranslator>

#include <csignal>
#include <future>
#include <map>

namespace velmora::test {
namespace {

// How long a child may take to quit once its input has ended before it is terminated. It has to
// stay below kWaitMs, within which the logout test expects a stubborn child to be gone.
constexpr int kQuitWaitMs = 1000;

// Text that is not a JSON object gives an empty object, so a broken line fails the comparison that
// follows and does not stop the test.
QJsonObject parsed(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Starts each test with alice signed in and two apps stored, and reads the child's side of the
// exchange from the events it leaves in the log directory.
class WorkbenchProxyTest : public WorkbenchFixture {
protected:
    void SetUp() override
    {
        WorkbenchFixture::SetUp();
        signInAlice();
        store->setApps(kEnterprise, QJsonArray{appJson("a1", "记账", "key-1"), appJson("a2", "审批", "key-2")});
        fetchApps(kEnterprise);
        // The apps must be stored before a child can ask for codes, or its requests would be
        // refused as naming unknown apps. A failure here skips the test body.
        ASSERT_TRUE(waitUntil([&] { return appsUpdated.count() == 1; }, kWaitMs));
        proxy = std::make_unique<WorkbenchProxy>(scriptedWorkbenchProgram(), service, kQuitWaitMs);
    }
    void TearDown() override
    {
        // Requests under way finish while the proxy still exists to take their results.
        drainHttpThreads();
        proxy.reset();
    }

    // open() to its callback's answer.
    bool open(const QString &appId, const QString &name = QStringLiteral("plain"))
    {
        // The wait below blocks this thread without running its event loop, so the answer must
        // come from within open() or from another thread. No answer within kWaitMs counts as
        // false.
        std::promise<bool> answer;
        proxy->open(QString::number(kEnterprise), appId, name, "https://icons/" + appId, "https://apps/" + appId, false,
                    [&answer](bool ok) { answer.set_value(ok); });
        // Taking the future after the call is fine, as the promise keeps an answer that was
        // already given.
        auto future = answer.get_future();
        return future.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready && future.get();
    }

    QList<QJsonObject> events(const char *event) { return scriptedEvents(logDir(), QString::fromLatin1(event)); }
    // The answers the child read so far: sequence -> data.
    std::map<int, QJsonObject> answers()
    {
        std::map<int, QJsonObject> found;
        for (const QJsonObject &line : events("line")) {
            const QJsonObject message = parsed(line.value("text").toString());
            // Later open commands reach the child as input lines too; they have no "response" and
            // are passed over. An answer without a numeric sequence lands under -1, where no
            // expected map has an entry.
            if (message.value("response") == "auth")
                found[message.value("sequence").toInt(-1)] = message.value("data").toObject();
        }
        return found;
    }
    bool waitForAnswers(size_t count)
    {
        // Counts distinct sequences, so a second answer to the same request does not help to reach
        // the number.
        return waitUntil([&] { return answers().size() >= count; }, kWaitMs);
    }
    // Signal 0 delivers nothing and just checks that the process exists. A child that has exited
    // but was not reaped still counts as alive, so false means it was reaped too.
    static bool alive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }

    std::unique_ptr<WorkbenchProxy> proxy;
};

// The same kind of command travels by two routes: as the second program argument when a child has
// to be started, and as a line of input when one is running.
TEST_F(WorkbenchProxyTest, FirstOpenIsTheCommandLineAndLaterOnesAreInputLines)
{
    ASSERT_TRUE(open("a1", "记账"));
    // open() may answer before the child has written its start event, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return events("start").size() == 1; }, kWaitMs));
    const QJsonArray args = events("start").front().value("args").toArray();
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0].toString(), logDir());
    const QJsonObject expected{{"command", "open"},
                               {"data", QJsonObject{{"enterpriseId", "501"},
                                                    {"appId", "a1"},
                                                    {"name", "记账"},
                                                    {"icon", "https://icons/a1"},
                                                    {"url", "https://apps/a1"},
                                                    {"authorized", false}}}};
    EXPECT_EQ(parsed(args[1].toString()), expected);
    EXPECT_TRUE(proxy->running());

    ASSERT_TRUE(open("a2"));
    ASSERT_TRUE(waitUntil([&] { return events("line").size() == 1; }, kWaitMs));
    const QString line = events("line").front().value("text").toString();
    // The values sent contain no spaces themselves, so a space could come only from the
    // formatting.
    EXPECT_FALSE(line.contains(' ')) << "compact JSON";
    EXPECT_EQ(parsed(line).value("data").toObject().value("appId"), "a2");
    // Still one start: the second open went to the running child.
    EXPECT_EQ(events("start").size(), 1);
}

// Four requests, numbered 0 to 3 across two cues, must get four answers matched by sequence. 0 and
// 3 are allowed; 1 carries the key of another app and 2 lacks confirmation.
TEST_F(WorkbenchProxyTest, EveryRequestIsAnsweredWithItsOwnSequenceAndOnlyForItsOwnAuthorisedApp)
{
    service->authorizeApp(kEnterprise, "a1");
    const QString entId = QString::number(kEnterprise);
    // Two in one write: an authorised app with its key, and another app's key.
    const QJsonArray together{requestData("a1", "key-1", entId, false), requestData("a1", "key-2", entId, true)};
    // The script for the child travels in the app's name, so an ordinary open() is enough to set
    // it off.
    ASSERT_TRUE(open("a1", scriptedCue(together, "together")));
    // The first pair is answered before the second is sent, which fixes codes[0] to sequence 0 and
    // codes[1] to sequence 3.
    ASSERT_TRUE(waitForAnswers(2));
    // Split across writes: a2 not authorised and not confirmed, then confirmed.
    const QJsonArray split{requestData("a2", "key-2", entId, false), requestData("a2", "key-2", entId, true)};
    ASSERT_TRUE(open("a2", scriptedCue(split, "split")));
    ASSERT_TRUE(open("a2")); // the next line lets the child write the second halves
    ASSERT_TRUE(waitForAnswers(4));

    const std::vector<std::string> codes = store->issuedCodes();
    ASSERT_EQ(codes.size(), 2u) << "the server is asked only for the allowed requests";
    const std::map<int, QJsonObject> expected{
        {0, {{"result", true}, {"auth_code", QString::fromStdString(codes[0])}}},
        {1, {{"result", false}, {"auth_code", ""}}},
        {2, {{"result", false}, {"auth_code", ""}}},
        {3, {{"result", true}, {"auth_code", QString::fromStdString(codes[1])}}},
    };
    EXPECT_EQ(answers(), expected);
    EXPECT_TRUE(service->authorizedApp(kEnterprise, "a2"));
    EXPECT_EQ(authorized.count(), 2) << "a1 by the test, a2 by the confirmed request";
}

TEST_F(WorkbenchProxyTest, AnEnterpriseIdThatIsNotTextReadsAsEnterpriseZero)
{
    // An enterprise id given as a number reads as enterprise 0, where a1 is not stored.
    QJsonObject numeric = requestData("a1", "key-1", "", true);
    // Replaces the text id with a number. App, key and confirmation are all in order, so the id is
    // the one thing that can cause the refusal.
    numeric.insert("enterprise_id", kEnterprise);
    ASSERT_TRUE(open("a1", scriptedCue(QJsonArray{numeric}, "each")));
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers().at(0).value("result"), false);
    EXPECT_TRUE(store->issuedCodes().empty());
}

// Three logouts in a row: with a child that quits when its input ends, with one that ignores it,
// and with none. The first must pass without any "terminate" in the log, so the log is captured
// before the signal.
TEST_F(WorkbenchProxyTest, LogoutEndsTheChildThroughEndOfInputOrTerminatesItAfterTheBound)
{
    ASSERT_TRUE(open("a1"));
    ASSERT_TRUE(waitUntil([&] { return events("start").size() == 1; }, kWaitMs));
    LogCapture log;
    emit AppSignals::instance()->appLogout();
    ASSERT_TRUE(waitUntil([&] { return !proxy->running(); }, kWaitMs));
    EXPECT_EQ(events("end").size(), 1);
    EXPECT_FALSE(alive(events("start").front().value("pid").toVariant().toLongLong()));
    EXPECT_FALSE(log.contains(QStringLiteral("terminate")));

    // One that ignores the end of its input.
    ASSERT_TRUE(open("a1", scriptedCue({}, "each", true)));
    // Waits for the second start so that the pid read next belongs to the new child and not to the
    // one already gone.
    ASSERT_TRUE(waitUntil([&] { return events("start").size() == 2; }, kWaitMs));
    const qint64 stubborn = events("start").back().value("pid").toVariant().toLongLong();
    emit AppSignals::instance()->appLogout();
    // This wait includes the full kQuitWaitMs that the proxy grants before it terminates the
    // child.
    ASSERT_TRUE(waitUntil([&] { return !proxy->running(); }, kWaitMs));
    EXPECT_EQ(events("end").size(), 2) << "its input was closed first";
    EXPECT_TRUE(log.contains(QStringLiteral("Workbench did not quit at the end of its input")));
    EXPECT_FALSE(alive(stubborn));

    // Logout without a child only logs.
    emit AppSignals::instance()->appLogout();
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("Handle logout for workbench proxy")); }, kWaitMs));
    EXPECT_EQ(events("start").size(), 2);
}

TEST_F(WorkbenchProxyTest, AChildThatExitedIsStartedAgainByTheNextOpen)
{
    ASSERT_TRUE(open("a1", scriptedCue({}, "each", false, true)));
    // Both conditions are needed: the child writes its exit event while it is still alive, and an
    // open before the proxy has noticed the end could go to the old child's input.
    ASSERT_TRUE(waitUntil([&] { return events("exit").size() == 1 && !proxy->running(); }, kWaitMs));
    ASSERT_TRUE(open("a2"));
    ASSERT_TRUE(waitUntil([&] { return events("start").size() == 2; }, kWaitMs));
    EXPECT_EQ(parsed(events("start").back().value("args").toArray()[1].toString()).value("data").toObject().value("appId"),
              "a2");
    // The second open has to arrive as the command line of the new child, not as an input line.
    EXPECT_TRUE(events("line").isEmpty());
}

TEST_F(WorkbenchProxyTest, AMissingProgramAnswersFalseAtOnce)
{
    WorkbenchProxy missing(logDir() + QStringLiteral("/no-such-workbench"), service);
    // Both start at the opposite of what is expected, so a callback that never ran cannot pass.
    bool answered = false;
    bool result = true;
    missing.open("501", "a1", "n", "i", "u", false, [&](bool ok) {
        answered = true;
        result = ok;
    });
    EXPECT_TRUE(answered) << "before open returns";
    EXPECT_FALSE(result);
    EXPECT_FALSE(missing.running());
}

// Needs no fixture, as the title comes from the installed translation and not from a proxy object.
TEST(WorkbenchTitleTest, TheTitleLookedForIsTheOneTheProgramShows)
{
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral(":/langs/zh-CN.qm")));
    QCoreApplication::installTranslator(&catalogue);
    // An EXPECT, so that a mismatch still reaches the removal below and the local translator does
    // not stay installed for later tests.
    EXPECT_EQ(WorkbenchProxy::windowTitle(), QStringLiteral("哈布鲁克维尔莫拉工作台"));
    QCoreApplication::removeTranslator(&catalogue);
}

} // namespace
} // namespace velmora::test
