// Names of any length from a member of a group, as the program meets them: velmora itself
// signed in against the fake IM service on a private X server, and the group's owner a
// headless peer that renames the group to 1 MB and gives their own card a remark of 1 MB,
// then writes. The window keeps answering (its GUI thread's beat and a frame through its
// render thread, each within a bound far below what laying such a name out took), keys
// typed show, and each place draws a bounded line of the name.

#include "ChildLink.h"
#include "FakeImRoutes.h"
#include "FakeService.h"
#include "JourneyClient.h"
#include "JourneyFixture.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "StaffFakeService.h"
#include "TestBedChecks.h"
#include "XvfbServer.h"

#include "business/proto/MessageSignal.pb.h"

#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = JourneyClient::kWaitMs;
const QString kMainWindow = QStringLiteral("MainWindow.qml");
constexpr int kMegabyte = 1024 * 1024;
// Far above what a frame or a beat of an answering window takes on a loaded machine (tens to
// a few hundred ms, the time waited for a processor not counted), below what laying out a
// name of 1 MB took: 3 s for the notice and over 30 s for three author lines here, 4 to
// 105 s on a slower machine.
constexpr int kAnswerBoundMs = 2000;

class NamesJourney : public JourneyFixture {
protected:
    NamesJourney() : JourneyFixture(2) {}

    static void SetUpTestSuite() { startDisplay(1280, 1024, "test_velmora_names_journey"); }
    static void TearDownTestSuite() { stopDisplay(); }

    // The window answers: a frame through the render thread, and no stall of the GUI thread
    // since the last look.
    void expectAnswering(JourneyClient &client, const char *after)
    {
        SCOPED_TRACE(after);
        const int frame = client.frameMs(kMainWindow);
        EXPECT_GE(frame, 0) << client.error().toStdString();
        EXPECT_LT(frame, kAnswerBoundMs);
        const int stall = client.longestStallMs();
        EXPECT_GE(stall, 0);
        EXPECT_LT(stall, kAnswerBoundMs);
        RecordProperty(std::string(after) + "FrameMs", frame);
        RecordProperty(std::string(after) + "StallMs", stall);
    }
};

// 1 MB of UTF-8 in words of Latin letters and ideographs of a single reading each (a name's
// pinyin columns list every combination of its characters' readings); a place shows its
// first 128 characters and "…".
const QString kHuge = QStringLiteral("Velmora 名字 team ").repeated(kMegabyte / 20);
const QString kShown = kHuge.left(128) + QChar(0x2026);

TEST_F(NamesJourney, AMemberNamingTheGroupAndThemselvesAtOneMegabyteLeavesTheWindowAnswering)
{
    namespace proto = velmora::proto;
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const int64_t aliceId = service.account(1).id;
    const int64_t bobId = service.account(2).id;
    const QString groupName = QStringLiteral("Plain Group");
    const int64_t group = service.fake().imRoutes().createGroup(bobId, groupName.toStdString(), {bobId, aliceId});
    ASSERT_GT(group, 0);
    const std::unique_ptr<ChildLink> bob = signedInPeer(service.fake(), 2, QStringLiteral("peer-2"));
    ASSERT_TRUE(bob);
    const auto call = [&](const QJsonObject &command, const char *answer) { return answeredCall(*bob, command, answer); };
    const auto update = [&](const std::function<void(proto::GroupContext &)> &change) {
        proto::MessageContent content;
        proto::GroupContext *ctx = content.mutable_group_context();
        ctx->set_group_id(group);
        ctx->set_operate_type(proto::GroupContext::GroupOperateType(4));
        ctx->mutable_operator_contact()->set_account_id(bobId);
        ctx->mutable_operator_contact()->set_nick_name("Bob");
        change(*ctx);
        const QByteArray bytes = QByteArray::fromStdString(content.SerializeAsString()).toBase64();
        call({{"cmd", "sendControl"}, {"group", double(group)}, {"controlType", 1}, {"content", QString::fromLatin1(bytes)}},
             "sent");
    };

    const QString first = QStringLiteral("Before the names 1");
    call({{"cmd", "sendText"}, {"group", double(group)}, {"text", first}}, "sent");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "name"}, {"textIs", groupName}})) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"text", first}, {"under", "allMessageList"}}).isNull()) << alice.tail();
    ASSERT_GE(alice.longestStallMs(), 0) << alice.tail();

    // The group renamed to 1 MB: the notice, the title and the conversation list draw an
    // excerpt.
    update([&](proto::GroupContext &ctx) {
        ctx.set_update_type(0);
        ctx.set_name(kHuge.toStdString());
    });
    ASSERT_FALSE(HasFailure());
    // As soon as the notice is there: laying the name out would hold the render thread now.
    const QString notice = QStringLiteral("Bob将群名称修改为");
    ASSERT_FALSE(alice.waitItem({{"objectName", "tipText"}, {"under", "allMessageList"}, {"drawnText", notice}}).isNull())
        << alice.tail();
    expectAnswering(alice, "rename");
    EXPECT_FALSE(
        alice.find({{"objectName", "tipText"}, {"under", "allMessageList"}, {"drawnText", notice + kShown}}).isEmpty())
        << alice.tail();
    EXPECT_FALSE(alice.waitItem({{"objectName", "talkto"}, {"textIs", kShown}}).isNull()) << alice.tail();
    EXPECT_FALSE(alice.waitItem({{"objectName", "name"}, {"textIs", kShown}}).isNull()) << alice.tail();

    // Bob's own card given a remark of 1 MB, then three texts: each author line draws the
    // excerpt.
    update([&](proto::GroupContext &ctx) {
        ctx.set_update_type(5);
        proto::Contact *card = ctx.add_members();
        card->set_account_id(bobId);
        card->set_nick_name("Bob");
        card->set_remark_name(kHuge.toStdString());
    });
    for (int i = 0; i < 3; ++i) {
        const QJsonObject sent = call(
            {{"cmd", "sendText"}, {"group", double(group)}, {"text", QStringLiteral("Under a long name %1").arg(i)}},
            "sent");
        ASSERT_EQ(sent.value("event"), QLatin1String("sent"));
    }
    ASSERT_FALSE(alice.waitItem({{"text", QStringLiteral("Under a long name 2")}, {"under", "allMessageList"}}).isNull())
        << alice.tail();
    expectAnswering(alice, "remark");
    ASSERT_TRUE(waitUntil(
        [&] { return alice.find({{"objectName", "authorName"}, {"textIs", kShown}}).size() >= 3; }, kWaitMs))
        << alice.tail();
    for (const ScreenItem &author : alice.find({{"objectName", "authorName"}, {"textIs", kShown}}))
        EXPECT_EQ(author.placementFault(), QString()) << "an author line runs out of its window";

    // Keys typed into the composer show at once.
    ASSERT_TRUE(alice.clickItem({{"objectName", "messageField"}})) << alice.tail();
    ASSERT_TRUE(alice.type(QStringLiteral("typed")));
    EXPECT_FALSE(alice.waitItem({{"objectName", "messageField"}, {"text", "typed"}}, kAnswerBoundMs).isNull())
        << alice.tail();
    shot(QStringLiteral("long-names"));
    expectAnswering(alice, "typing");
}

} // namespace
