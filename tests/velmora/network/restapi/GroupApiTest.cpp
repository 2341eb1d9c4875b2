// Group-operate calls: the control message goes out as it was built, the resulting
// GroupContext comes back, and replies without one give the default context.

#include "RestApiTestSupport.h"
#include "network/HttpController.h"
#include "network/restapi/GroupApi.h"

using namespace velmora;
using namespace velmora::test;

namespace {

// Leaves the content unset so that callers decide on it: controlMessage adds a serialized group,
// while the reply tests send the signal bare or with damaged content.
proto::MessageSignal groupSignal()
{
    proto::MessageSignal signal;
    signal.set_type(proto::MessageSignal::GROUP);
    signal.set_control_type(proto::MessageSignal::CONTROL);
    signal.set_cipher_text_type(proto::MessageSignal::PLAIN);
    signal.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
    signal.set_message_id("op-1");
    return signal;
}

// Serializes twice: the group goes into a MessageContent, whose bytes become the signal's content,
// and the signal is then serialized as the request body. Members 11 and 12 are added for every
// operation, which is where the two members expected by the create test come from.
std::string controlMessage(proto::GroupContext::GroupOperateType operation, const std::string &name)
{
    proto::MessageContent content;
    // Returns a pointer into content, which keeps ownership, so the setters below fill the message
    // that is serialized a few lines later.
    proto::GroupContext *group = content.mutable_group_context();
    group->set_operate_type(operation);
    group->set_name(name);
    group->add_members()->set_account_id(11);
    group->add_members()->set_account_id(12);
    proto::MessageSignal signal = groupSignal();
    signal.set_content(content.SerializeAsString());
    return signal.SerializeAsString();
}

using GroupDelivery = Delivery<const HttpApiResult &, const proto::GroupContext &>;
using Group2Delivery = Delivery<bool, const proto::GroupContext &>;

} // namespace

// Adds nothing to the base; gtest takes the suite name from the fixture class, so these tests need
// one of their own.
class GroupApi : public RestApiTest {};

// Registers no reply, so the routes installed by SetUp answer. The request carries no group id,
// which means that 5000 can only come from the reply.
TEST_F(GroupApi, CreateSendsTheControlMessageAndReturnsTheNewGroup)
{
    const std::string body = controlMessage(proto::GroupContext::GROUP_CREATE, "Team");
    auto delivery = GroupDelivery::make();
    operateGroup(QByteArray::fromStdString(body), delivery->callback());
    // Must be fatal: reading a delivery that never arrived would throw from the vector's at().
    ASSERT_TRUE(delivery->wait());

    const HttpApiResult result = delivery->get<0>();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.error, QNetworkReply::NoError);
    const proto::GroupContext group = delivery->get<1>();
    EXPECT_EQ(group.group_id(), 5000);
    EXPECT_EQ(group.name(), "Team");
    EXPECT_EQ(group.members_size(), 2);
    // The name was recorded inside the callback, so it tells where the callback ran and not where
    // this test runs.
    EXPECT_EQ(delivery->threadName(), "HTTP Control Thread");

    const auto requests = received("PUT", "/v1/groups/operate");
    ASSERT_EQ(requests.size(), 1u);
    // Compares the raw bytes, so a body that was parsed and serialized anew with any difference
    // would fail.
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
    ASSERT_EQ(routes().groupOperations().size(), 1u);
    EXPECT_EQ(routes().groupOperations()[0].operate_type(), proto::GroupContext::GROUP_CREATE);
}

TEST_F(GroupApi, RenameThroughTheFlagVariant)
{
    auto delivery = Group2Delivery::make();
    operateGroup2(QByteArray::fromStdString(controlMessage(proto::GroupContext::GROUP_UPDATE, "New name")),
                  delivery->callback());
    ASSERT_TRUE(delivery->wait());
    EXPECT_TRUE(delivery->get<0>());
    EXPECT_EQ(delivery->get<1>().name(), "New name");
    EXPECT_EQ(delivery->get<1>().operate_type(), proto::GroupContext::GROUP_UPDATE);
}

// Replies without a group give the default context; a body that is no signal fails the
// operation with it.
TEST_F(GroupApi, RepliesWithoutAGroupGiveTheDefaultContext)
{
    const proto::MessageSignal withoutContent = groupSignal();
    // The ok column follows protobuf parsing. Zero bytes are a valid message with every field
    // absent, hence true. In the last body each byte has its continuation bit set, so the first
    // tag never ends and parsing fails.
    const struct {
        const char *name;
        std::string body;
        bool ok;
    } bodies[] = {
        {"empty body", std::string(), true},
        {"signal without content", withoutContent.SerializeAsString(), true},
        {"body that is no signal", std::string("\xff\xff\xff", 3), false},
    };
    for (const auto &[name, body, ok] : bodies) {
        SCOPED_TRACE(name);
        // Registers a new reply for the same route on each pass, and relies on the latest
        // registration being the one that answers.
        fake().on("PUT", "/v1/groups/operate", FakeResponse::ok(body));
        auto delivery = Group2Delivery::make();
        operateGroup2(QByteArray::fromStdString(controlMessage(proto::GroupContext::GROUP_QUIT, "")),
                      delivery->callback());
        ASSERT_TRUE(delivery->wait());
        EXPECT_EQ(delivery->get<0>(), ok);
        // Protobuf messages have no equality operator; comparing the serialized forms shows any
        // field that was set.
        EXPECT_EQ(delivery->get<1>().SerializeAsString(), proto::GroupContext().SerializeAsString());
    }
}

TEST_F(GroupApi, ContentThatStopsParsingIsUsedAsFarAsItWasRead)
{
    // The outer signal stays well formed and only its content is damaged. The last field announces
    // 9 bytes but just "ab" follows. The literal is split before "ab" because the hex escape would
    // otherwise take both letters as further digits.
    proto::MessageSignal signal = groupSignal();
    // group_context {group_id: 7}, then a field whose length runs past the end.
    signal.set_content(std::string("\x12\x02\x08\x07\x1a\x09" "ab", 8));
    fake().on("PUT", "/v1/groups/operate", FakeResponse::ok(signal.SerializeAsString()));
    auto delivery = GroupDelivery::make();
    operateGroup(QByteArray::fromStdString(controlMessage(proto::GroupContext::GROUP_INVITE, "")),
                 delivery->callback());
    ASSERT_TRUE(delivery->wait());
    EXPECT_EQ(delivery->get<0>().status, 200);
    EXPECT_EQ(delivery->get<1>().group_id(), 7);
}

TEST_F(GroupApi, HttpErrorReachesTheCallerWithStatusAndBody)
{
    // Has to exist before the call, since the message checked at the end is logged while the reply
    // is handled.
    LogCapture log;
    fake().on("PUT", "/v1/groups/operate", FakeResponse::codedError(403, 2101, "not the owner"));
    auto delivery = GroupDelivery::make();
    operateGroup(QByteArray::fromStdString(controlMessage(proto::GroupContext::GROUP_ADD_MEMBERS, "")),
                 delivery->callback());
    ASSERT_TRUE(delivery->wait());
    const HttpApiResult result = delivery->get<0>();
    EXPECT_EQ(result.status, 403);
    EXPECT_NE(result.error, QNetworkReply::NoError);
    // The error body is still delivered with a failed status, so a caller can read the server's
    // own code, 2101, beside the HTTP status 403.
    EXPECT_EQ(result.payload.toJsonObject().value("code").toInt(), 2101);
    EXPECT_FALSE(delivery->get<1>().has_group_id());
    EXPECT_TRUE(log.contains("Fail to operate group"));
}

TEST_F(GroupApi, WithoutAccessTokenTheFlagVariantReportsFalse)
{
    // Drops the tokens that SetUp stored; the next test's SetUp stores them again.
    HttpController::instance()->logout();
    auto delivery = Group2Delivery::make();
    operateGroup2(QByteArray::fromStdString(controlMessage(proto::GroupContext::GROUP_DESTROY, "")),
                  delivery->callback());
    // Even without a request the callback has to run, or a caller would wait forever. The request
    // count of 0 below shows that the failure was decided before anything was sent.
    ASSERT_TRUE(delivery->wait());
    EXPECT_FALSE(delivery->get<0>());
    EXPECT_EQ(fake().requestCount(), 0u);
}
