#pragma once

// The fixture of the journey programs: velmora itself started once or more against the fake
// IM service with shared staff, each in a profile of its own, on one private X server that
// the program's suite starts (startDisplay in its SetUpTestSuite). Each journey fails on any
// QML warning its programs printed and on any conversation row they read stale (their check
// of kept rows is on), and keeps its screenshots in the screenshot folder under
// its name and a step number.
//
// Header only: the program's path (VELMORA_PROGRAM) and the probe's folder
// (VM_SCREENPROBE_FOLDER) are definitions of the test program that includes it; the
// screenshot folder is ScreenshotFolder's. The test's thread owns everything; failures are
// gtest's.

#include "JourneyClient.h"
#include "PeerLaunch.h"
#include "ScreenshotFolder.h"
#include "ScreenshotSetup.h"
#include "SignalWait.h"
#include "StaffFakeService.h"
#include "XvfbServer.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::test {

class JourneyFixture : public ::testing::Test {
protected:
    explicit JourneyFixture(int accounts = 3)
        : service(accounts)
    {
    }

    // The X server of the program's journeys and the application whose screen grabs show it.
    static void startDisplay(int width, int height, const char *programName)
    {
        display = new XvfbServer(width, height);
        prepareScreenshots(*display, QDir::tempPath());
        static int argc = 1;
        static std::string name;
        name = programName;
        static char *argv[] = {name.data(), nullptr};
        app = new QGuiApplication(argc, argv);
    }

    static void stopDisplay()
    {
        delete app;
        app = nullptr;
        delete display;
        display = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(display && display->ok());
        ASSERT_TRUE(service.start()) << service.fake().error();
    }

    // Every program of the journey printed no QML warning, and read no conversation row kept
    // past a change it was told of.
    void TearDown() override
    {
        for (const auto &client : clients) {
            EXPECT_EQ(client->qmlWarnings(), QStringList()) << "QML warnings of a program";
            EXPECT_EQ(client->logLines().filter(QStringLiteral("Kept row differs")), QStringList())
                << "stale rows of a program";
        }
    }

    // A velmora for the n-th account, up to its probe's first answer; at the journey's scale,
    // when it has one.
    JourneyClient &start(int n, const QProcessEnvironment &environment = QProcessEnvironment())
    {
        const QString name = QStringLiteral("velmora-%1").arg(n);
        QProcessEnvironment scaled = environment;
        if (!scale.isEmpty())
            scaled.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        clients.push_back(std::make_unique<JourneyClient>(QStringLiteral(VELMORA_PROGRAM),
                                                          QStringLiteral(VM_SCREENPROBE_FOLDER), service.server(), name,
                                                          scaled));
        JourneyClient &client = *clients.back();
        EXPECT_TRUE(client.ready()) << client.tail();
        return client;
    }

    // Starts a velmora for the n-th account and signs it in on the password road.
    JourneyClient &signedIn(int n, const QProcessEnvironment &environment = QProcessEnvironment())
    {
        JourneyClient &client = start(n, environment);
        const FakeAccount &account = service.account(n);
        EXPECT_TRUE(client.signInByPassword(StaffFakeService::localNumber(account),
                                            QString::fromStdString(account.password)))
            << client.tail();
        return client;
    }

    // The whole screen, kept under the journey's name and the step's. The probe sees items
    // as they are made: the frame that draws them comes a moment later.
    void shot(const QString &step)
    {
        waitUntil([] { return false; }, 500);
        keep(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), step);
    }

    // A picture of the journey, kept in the screenshot folder as a step of it.
    void keep(const QImage &image, const QString &step)
    {
        const QString folder = screenshotFolder(QStringLiteral("journey"));
        // A parameterised test's name holds a "/", which is no folder here.
        const QString test = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                 .replace(QLatin1Char('/'), QLatin1Char('-'));
        image.save(QStringLiteral("%1/%2-%3-%4.png").arg(folder, test).arg(++steps, 2, 10, QLatin1Char('0')).arg(step));
    }

    // Opens the conversation with the account through the search box: its number, then
    // the hit. The hits come from a pool thread.
    void openChatBySearch(JourneyClient &client, const FakeAccount &other)
    {
        ASSERT_TRUE(client.clickItem({{"objectName", "searchText"}})) << client.tail();
        ASSERT_TRUE(client.type(StaffFakeService::localNumber(other)));
        ASSERT_TRUE(client.clickItem({{"objectName", "hitArea"}})) << client.tail();
        ASSERT_FALSE(client.waitItem({{"objectName", "talkto"}, {"text", QString::fromStdString(other.nickName)}}).isNull())
            << client.tail();
    }

    // Account 1's headless client (kept in *sender) sends the file at path to account 2,
    // whose window opens the conversation and shows the file's bubble under the name shown;
    // that bubble's menu area. A failed step fails the test.
    void receiveFileFromAccountOne(JourneyClient &receiver, const QString &path, const QString &shown,
                                   std::unique_ptr<ChildLink> *sender, ScreenItem *bubble)
    {
        const FakeAccount &from = service.account(1);
        *sender = startSignedInClient(service.server(), from, QStringLiteral("engine-1"));
        ASSERT_TRUE(*sender);
        (*sender)->command({{"cmd", "sendFile"}, {"to", double(service.account(2).id)}, {"path", path}});
        ASSERT_TRUE(receiver.clickItem({{"objectName", "name"}, {"text", QString::fromStdString(from.nickName)}}))
            << receiver.tail();
        *bubble = receiver.waitItem({{"objectName", "bubbleMenuArea"}});
        ASSERT_FALSE(receiver.waitItem({{"text", shown}, {"under", "allMessageList"}}).isNull()) << receiver.tail();
    }

    static inline XvfbServer *display = nullptr;
    static inline QGuiApplication *app = nullptr;
    // The scale factor of the programs' screens (Qt's QT_SCALE_FACTOR), empty for none;
    // set before the journey starts them.
    QString scale;
    StaffFakeService service;
    std::vector<std::unique_ptr<JourneyClient>> clients;
    int steps = 0;
};

} // namespace velmora::test
