// Message calls against the fake IM routes: request bytes, paging, send receipts,
// acknowledgements and virtual groups, with the odd replies the server can give.

#include "RestApiTestSupport.h"
#include "network/HttpController.h"
#include "network/restapi/MessageApi.h"

#include <QJsonDocument>

using namespace velmora;
using namespace velmora::test;

namespace {

// Gives the same bytes for the same id, which lets the tests build the expected body a second time
// instead of keeping the first one.
std::string envelope(const std::string &messageId)
{
    proto::MessageSignal signal;
    signal.set_type(proto::MessageSignal::P2P);
    signal.set_control_type(proto::MessageSignal::NORMAL);
    signal.set_cipher_text_type(proto::MessageSignal::CIPHER_1);
    signal.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
    signal.set_source_id(7);
    signal.set_target_id(42);
    signal.set_message_id(messageId);
    // The length is passed because the text starts with a zero byte and would otherwise be read as
    // empty: 3 raw bytes, a space and 6 letters make 10.
    signal.set_content(std::string("\x00\x01\xfe secret", 10));
    return signal.SerializeAsString();
}

// The same bytes in the type the calls take; the conversion goes by length, so the zero byte in
// the content survives.
QByteArray envelopeBytes(const std::string &messageId)
{
    return QByteArray::fromStdString(envelope(messageId));
}

using PullDelivery = Delivery<bool, proto::MessageSignalList>;
using SendDelivery = Delivery<bool, MessageSendResponse>;

} // namespace

// Gives the message tests their own suite name; the routes and the signed-in token come from the
// base.
class MessageApi : public RestApiTest {};

// With 45 envelopes and pages of 20 the pages hold 20, 20 and 5. The pointer moves from 0 to 20,
// 40 and 45, and the third page reports nothing left.
TEST_F(MessageApi, PullsPageByPageUntilNothingIsLeft)
{
    for (int i = 0; i < 45; ++i)
        routes().queueEnvelope(envelope("m" + std::to_string(i)));

    std::vector<std::string> pulled;
    qint64 pointer = 0;
    // Three pages are enough; the bound of five keeps a pointer that fails to advance from looping
    // without end, and the checks after the loop then report it.
    for (int page = 0; page < 5; ++page) {
        auto delivery = PullDelivery::make();
        pullMessages(pointer, 20, delivery->callback());
        ASSERT_TRUE(delivery->wait());
        ASSERT_TRUE(delivery->get<0>());
        EXPECT_EQ(delivery->threadName(), "HTTP Control Thread");
        const proto::MessageSignalList list = delivery->get<1>();
        for (const std::string &bytes : list.envelopes()) {
            proto::MessageSignal signal;
            ASSERT_TRUE(signal.ParseFromString(bytes));
            pulled.push_back(signal.message_id());
        }
        // The next page starts where the reply says reading stopped, not at a position counted
        // here.
        pointer = static_cast<qint64>(list.read_pointer());
        if (list.unpulled_count() == 0)
            break;
    }
    ASSERT_EQ(pulled.size(), 45u);
    // Size, first and last id together catch a page that was skipped or pulled twice.
    EXPECT_EQ(pulled.front(), "m0");
    EXPECT_EQ(pulled.back(), "m44");
    EXPECT_EQ(pointer, 45);

    const auto pulls = fake().requests();
    ASSERT_EQ(pulls.size(), 3u);
    EXPECT_EQ(pulls[0].target, "/v1/messages/pull/0/20");
    EXPECT_EQ(pulls[1].target, "/v1/messages/pull/20/20");
    EXPECT_EQ(pulls[2].target, "/v1/messages/pull/40/20");
    EXPECT_EQ(pulls[0].method, "POST");
    EXPECT_EQ(pulls[0].header("Content-Type"), "application/octet-stream");
    // A POST without a body still has to state its length.
    EXPECT_EQ(pulls[0].header("Content-Length"), "0");
    EXPECT_EQ(pulls[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
    // A search from the back that may start no later than position 0 is a prefix test: it gives 0
    // on a match and npos otherwise.
    EXPECT_EQ(pulls[0].header("User-Agent").rfind("VMPC/", 0), 0u);
    EXPECT_TRUE(pulls[0].body.empty());
}

// Zero bytes parse as a list with every field absent. The call asks from pointer 3 but gets read
// pointer 0, so the request's pointer is not filled in; a caller that stored this value would
// start over.
TEST_F(MessageApi, PullWithAnEmptyBodyIsAnEmptyPage)
{
    fake().on("POST", "/v1/messages/pull/*", FakeResponse::empty(200));
    auto delivery = PullDelivery::make();
    pullMessages(3, 20, delivery->callback());
    ASSERT_TRUE(delivery->wait());
    EXPECT_TRUE(delivery->get<0>());
    const auto list = delivery->get<1>();
    EXPECT_EQ(list.envelopes_size(), 0);
    EXPECT_EQ(list.unpulled_count(), 0u);
    EXPECT_EQ(list.read_pointer(), 0u);
}

TEST_F(MessageApi, SendsToPeerAndGroupWithTheEnvelopeAsBody)
{
    auto toPeer = SendDelivery::make();
    auto toGroup = SendDelivery::make();
    // Both calls are started before either is waited for. Each has its own delivery, so the
    // answers may arrive in any order.
    sendMessageToPeer(42, envelopeBytes("peer-msg"), toPeer->callback());
    sendMessageToGroup(42, envelopeBytes("group-msg"), toGroup->callback());
    ASSERT_TRUE(toPeer->wait());
    ASSERT_TRUE(toGroup->wait());

    for (const auto &delivery : {toPeer, toGroup}) {
        EXPECT_TRUE(delivery->get<0>());
        const MessageSendResponse response = delivery->get<1>();
        EXPECT_EQ(response.result, 1);
        EXPECT_EQ(response.message, "success");
        EXPECT_GT(response.time, 1700000000000LL);
        EXPECT_FALSE(response.workId.isEmpty());
    }
    // The same target id goes to different paths, and each body is checked on its own path, so
    // swapped routes would show.
    const auto peer = received("PUT", "/v1/messages/42");
    const auto group = received("PUT", "/v1/groups/send/42");
    ASSERT_EQ(peer.size(), 1u);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(peer[0].body, envelope("peer-msg"));
    EXPECT_EQ(group[0].body, envelope("group-msg"));
    EXPECT_EQ(peer[0].header("Content-Type"), "application/octet-stream");

    const auto stored = routes().sentMessages();
    ASSERT_EQ(stored.size(), 2u);
    // Both sends use target 42, so this holds whichever of them was stored first.
    EXPECT_EQ(stored[0].targetId, 42);
}

// The first value is true in every case, because it follows the HTTP status 200 and not the body.
// Fields that are absent or of the wrong type are left at zero or empty.
TEST_F(MessageApi, SendReplyFieldsAreReadAsTheServerGivesThem)
{
    struct Case {
        const char *body;
        qint32 result;
        const char *message;
        qint64 time;
        const char *workId;
    };
    // Times lose their fraction towards zero: 1700000000123.9 becomes 1700000000123 and -12.9
    // becomes -12, where rounding down would give -13. A time given as a string, or one beyond 64
    // bits such as 1e30, becomes 0. An array and text that is not JSON leave every field at its
    // default.
    const Case cases[] = {
        {R"({"result":5,"message":"x"})", 5, "x", 0, ""},
        {R"({"result":0,"map":{"time":1700000000123.9,"workId":"77"}})", 0, "", 1700000000123, "77"},
        {R"({"map":{"time":-12.9}})", 0, "", -12, ""},
        {R"({"map":{"time":"1700000000123"}})", 0, "", 0, ""},
        {R"({"map":{"time":1e30}})", 0, "", 0, ""},
        {R"([1,2,3])", 0, "", 0, ""},
        {R"(not json)", 0, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        fake().on("PUT", "/v1/messages/*", FakeResponse::json(200, c.body));
        auto delivery = SendDelivery::make();
        sendMessageToPeer(9, envelopeBytes("m"), delivery->callback());
        ASSERT_TRUE(delivery->wait());
        EXPECT_TRUE(delivery->get<0>());
        const MessageSendResponse response = delivery->get<1>();
        EXPECT_EQ(response.result, c.result);
        EXPECT_EQ(response.message, QString::fromLatin1(c.message));
        EXPECT_EQ(response.time, c.time);
        EXPECT_EQ(response.workId, QString::fromLatin1(c.workId));
    }
}

TEST_F(MessageApi, AcknowledgesWithTheReceiptAsBody)
{
    auto delivery = Delivery<bool>::make();
    ackMessages(envelopeBytes("receipt"), delivery->callback());
    ASSERT_TRUE(delivery->wait());
    EXPECT_TRUE(delivery->get<0>());
    const auto acks = received("POST", "/v1/messages/ack");
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].body, envelope("receipt"));
    EXPECT_EQ(acks[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(routes().acknowledgements().size(), 1u);
}

// Covers a call with a response object and one with a bare flag: both must still call back with
// false, and the response keeps its default fields.
TEST_F(MessageApi, WithoutAccessTokenNothingReachesTheWire)
{
    HttpController::instance()->logout();
    auto send = SendDelivery::make();
    auto ack = Delivery<bool>::make();
    sendMessageToGroup(5, envelopeBytes("m"), send->callback());
    ackMessages(envelopeBytes("r"), ack->callback());
    ASSERT_TRUE(send->wait());
    ASSERT_TRUE(ack->wait());
    EXPECT_FALSE(send->get<0>());
    EXPECT_EQ(send->get<1>().workId, QString());
    EXPECT_FALSE(ack->get<0>());
    EXPECT_EQ(fake().requestCount(), 0u);
}

// Three replies in turn: the routes' normal answer, their refusal for a negative id, and an empty
// body registered over them.
TEST_F(MessageApi, VirtualGroupOkFollowsTheResultCode)
{
    // Created ahead of the first call and kept for the whole test, so it also holds what the
    // refused call logs.
    LogCapture log;
    auto delivery = Delivery<bool, proto::GKRes>::make();
    fetchP2pGroup(42, delivery->callback());
    ASSERT_TRUE(delivery->wait());
    EXPECT_TRUE(delivery->get<0>());
    EXPECT_EQ(delivery->get<1>().group_key(), "group-key-of-42");
    EXPECT_EQ(delivery->get<1>().virtual_group_id(), "p2p-42");
    const auto requests = received("GET", "/v1/groups/create/p2p");
    ASSERT_EQ(requests.size(), 1u);
    // The lookup above goes by path alone; the query with the peer's id shows up only in the raw
    // target.
    EXPECT_EQ(requests[0].target, "/v1/groups/create/p2p?destinationId=42");
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));

    // Result code 1: the parsed reply comes with ok false.
    auto refused = Delivery<bool, proto::GKRes>::make();
    fetchP2pGroup(-3, refused->callback());
    ASSERT_TRUE(refused->wait());
    EXPECT_FALSE(refused->get<0>());
    // The parsed reply is handed over on refusal too, so the caller can read the reason from it.
    EXPECT_EQ(refused->get<1>().result().error_code(), 404);
    EXPECT_TRUE(log.contains("Fail to fetch virtual group for -3 : 404"));

    // An empty body is a default reply, whose absent result counts as code 0.
    fake().on("GET", "/v1/groups/create/p2p", FakeResponse::empty(200));
    auto empty = Delivery<bool, proto::GKRes>::make();
    fetchP2pGroup(8, empty->callback());
    ASSERT_TRUE(empty->wait());
    EXPECT_TRUE(empty->get<0>());
    // Tells an absent result from one that is present with code 0; both would count as success.
    EXPECT_FALSE(empty->get<1>().has_result());
}
