// The rules shared by every message, as the platform's protobuf runtime applies them:
// required fields, unrecognised fields, enum ranges, repeated and nested fields.

#include "WireHex.h"

#include "business/group/chat_group.pb.h"
#include "business/proto/FriendSignal.pb.h"
#include "business/proto/MessageSignal.pb.h"
#include "business/proto/MessageSignalList.pb.h"
#include "business/proto/PBAccount.pb.h"
#include "business/proto/ProtoSerializer.h"
#include "business/proto/address_book.pb.h"
#include "business/proto/sync.pb.h"

#include <google/protobuf/stubs/common.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using velmora::ProtoSerializer;
using velmora::test::fromHex;
using velmora::test::toHex;
namespace vp = velmora::proto;
using google::protobuf::MessageLite;

// Gives a plain function for a message type, so a table row can name the type through a function
// pointer and the test can work on MessageLite alone. The caller owns the new, empty message.
template <typename T>
std::unique_ptr<MessageLite> fresh()
{
    return std::make_unique<T>();
}

// One input and its two independent expectations. A failed parse can still echo: SyncWithoutType
// reads 12 00, fails because field 1 is absent, and yet writes 12 00 back.
struct ParseCase {
    const char *name;
    std::unique_ptr<MessageLite> (*make)();
    const char *hex;
    bool parses;
    bool echoes; // written back byte for byte
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

// Inputs are hex wire bytes. In SecondSyncDetailWithoutSessionType the first detail, 08 01 10 02
// 18 02, is complete and the second, 08 01 10 02, lacks field 3, so one incomplete element fails
// the whole message. PullPageWithBadEnvelope passes because the page holds its envelopes as plain
// bytes and does not parse them. The rows that do not echo either change order, as EnvelopeType100
// does, or stop at bad bytes.
const ParseCase kParseCases[] = {
    // Required fields, of the message and of every sub-message present.
    {"SyncWithoutType", fresh<vp::Sync>, "12 00", false, true},
    {"SyncWithoutData", fresh<vp::Sync>, "08 00", false, true},
    {"SyncWithEmptyData", fresh<vp::Sync>, "08 00 12 00", true, true},
    {"EmptySync", fresh<vp::Sync>, "", false, true},
    {"EmptyMessageSync", fresh<vp::MessageSync>, "", false, true},
    {"EmptyLoginSync", fresh<vp::LoginSync>, "", false, true},
    {"EmptyFriendSync", fresh<vp::FriendSync>, "", false, true},
    {"EmptyConfigSync", fresh<vp::ConfigSync>, "", false, true},
    {"EmptyPBAccount", fresh<vp::PBAccount>, "", true, true},
    {"EmptyFriendListSignal", fresh<vp::FriendListSignal>, "", true, true},
    {"EmptyRemoveMemberResult", fresh<vp::RemoveMemberResult>, "", true, true},
    {"EmptyGroupContext", fresh<vp::GroupContext>, "", true, true},
    {"SecondSyncDetailWithoutSessionType", fresh<vp::MessageSync>, "08 00 12 06 08 01 10 02 18 02 12 04 08 01 10 02",
     false, true},
    {"GroupInfoWithoutField1", fresh<vp::Groups>, "0a 00", false, true},
    {"MemberInfoWithoutField1", fresh<vp::GroupMembers>, "0a 01 67 12 00", false, true},
    {"EnterpriseWithoutId", fresh<vp::Enterprises>, "0a 00", false, true},
    {"StaffWithoutId", fresh<vp::Staffs>, "0a 00", false, true},
    {"SecondSectorWithoutParent", fresh<vp::EnterpriseStruct>, "08 01 1a 04 08 0b 10 01 1a 02 08 0c", false, true},
    {"ChangeWithIdAndVersionOnly", fresh<vp::EnterpriseChange>, "08 01 18 02", true, true},
    {"ChangeEnterpriseWithoutId", fresh<vp::EnterpriseChange>, "08 01 12 00 18 02", false, true},
    {"EnvelopeWithoutDurationType", fresh<vp::MessageSignal>, "08 01 10 00 18 04", false, true},
    {"EnvelopeWithFourEnums", fresh<vp::MessageSignal>, "08 01 10 00 18 04 20 01", true, true},
    {"EnvelopeAckWithoutType", fresh<vp::MessageSignal>, "08 01 10 01 18 04 20 01 82 01 00", false, true},
    {"PullPageWithoutUnpulledCount", fresh<vp::MessageSignalList>, "0a 01 00 18 00", false, true},
    {"PullPageWithoutReadPointer", fresh<vp::MessageSignalList>, "10 00", false, true},
    {"PullPageWithBadEnvelope", fresh<vp::MessageSignalList>, "0a 01 00 10 00 18 00", true, true},
    {"ContentAckWithoutType", fresh<vp::MessageContent>, "32 00", false, true},
    {"ContentPairWithoutSender", fresh<vp::MessageContent>, "32 07 08 04 12 03 12 01 6d", false, true},
    {"ContentEmptyGroupContext", fresh<vp::MessageContent>, "12 00", true, true},
    {"ContentEmptyFriendAndPtt", fresh<vp::MessageContent>, "1a 00 3a 00", true, true},
    {"ContentBroadcastWithoutField2", fresh<vp::MessageContent>, "22 02 08 01", false, true},
    {"ContentUpdateWithoutField2", fresh<vp::MessageContent>, "2a 02 08 00", false, true},
    {"ContentEnterpriseMessageEmpty", fresh<vp::MessageContent>, "42 00", false, true},
    {"ContentSubscriptionWithoutField4", fresh<vp::MessageContent>, "4a 06 08 01 10 02 18 03", false, true},
    {"AckWithEmptyList", fresh<vp::AckMessageContent>, "08 04", true, true},
    {"LogEntryWithoutField1", fresh<vp::Message>, "7a 02 0a 00", false, true},
    {"LogEntryWithBadNestedLog", fresh<vp::Message>, "7a 0a 0a 08 08 01 22 04 7a 02 0a 00", false, true},
    {"GKResWithoutResult", fresh<vp::GKRes>, "12 01 6b", false, true},
    {"GKResWithEmptyResult", fresh<vp::GKRes>, "0a 00", true, true},
    {"GKReqWithoutField2", fresh<vp::GKReq>, "0a 01 61", false, true},
    // Enum ranges. A required enum out of range is absent, so the parse fails; the runtime
    // lets an optional one out of range parse, with the value kept as an unknown field.
    {"EnvelopeType100", fresh<vp::MessageSignal>, "08 64 10 00 18 04 20 01", false, false},
    {"OperateType9", fresh<vp::GroupContext>, "10 09", true, true},
    {"OperateType7", fresh<vp::GroupContext>, "10 07", true, true},
    {"FriendControl7", fresh<vp::FriendContext>, "08 07", true, true},
    {"PttControl4", fresh<vp::PTTControlContent>, "08 04", true, true},
    {"ResultCode2", fresh<vp::GKRes>, "0a 02 08 02", true, true},
    {"ResultCodeMinus1", fresh<vp::Result>, "08 ff ff ff ff ff ff ff ff ff 01", true, true},
    // Unrecognised fields are kept and written back.
    {"SyncField20", fresh<vp::Sync>, "08 01 12 00 a0 01 05", true, true},
    {"SystemBroadcastField1", fresh<vp::SystemBroadcastContent>, "0a 01 61", true, true},
    {"PortraitIdAsVarint", fresh<vp::FriendSignal>, "28 05", true, true},
    {"DefinedFieldWithOtherWireType", fresh<vp::PBAccount>, "0d 01 02 03 04", true, true},
    {"InvalidUtf8InString", fresh<vp::PBAccount>, "12 01 ff", true, true},
    // Bad bytes.
    {"ZeroTagAtEnd", fresh<vp::Sync>, "08 00 12 00 00", false, false},
    {"ZeroTagFirst", fresh<vp::Sync>, "00 08 00 12 00", false, false},
    {"ZeroTagWithoutRequiredFields", fresh<vp::PBAccount>, "08 01 00 10 01", false, false},
    {"EndsInsideLength", fresh<vp::Sync>, "08 00 12 05 61", false, false},
    {"EndsInsideVarint", fresh<vp::PBAccount>, "08 80", false, false},
};

class ParseOutcome : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseOutcome, MatchesRuntimeRules)
{
    const ParseCase &c = GetParam();
    const std::string input = fromHex(c.hex);
    auto message = c.make();
    EXPECT_EQ(message->ParseFromString(input), c.parses);
    if (c.echoes) {
        // ProtoSerializer is used since the runtime's own serialize call throws when a required
        // field is missing, which is the case in many rows that echo.
        EXPECT_EQ(toHex(ProtoSerializer::serializeAsString(*message)), toHex(input));
    }
}

INSTANTIATE_TEST_SUITE_P(Schema, ParseOutcome, ::testing::ValuesIn(kParseCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SchemaRules, AbsentFieldsReadTheirDefaults)
{
    const vp::MessageSignal envelope;
    EXPECT_EQ(envelope.type(), vp::MessageSignal::P2P);
    EXPECT_EQ(envelope.control_type(), vp::MessageSignal::NORMAL);
    EXPECT_EQ(envelope.cipher_text_type(), vp::MessageSignal::CIPHER_1);
    EXPECT_EQ(envelope.duration_type(), vp::MessageSignal::DURATION_NORMAL);
    EXPECT_EQ(envelope.send_state(), vp::MessageSignal::SEND_PREPARED);
    EXPECT_FALSE(envelope.has_type() || envelope.has_control_type() || envelope.has_cipher_text_type()
                 || envelope.has_duration_type() || envelope.has_send_state());
    EXPECT_FALSE(envelope.IsInitialized());
    const std::string written = ProtoSerializer::serializeAsString(envelope);
    // Defaults are not written, so the envelope encodes to zero bytes, and reading those back
    // fails because the four required enums are absent.
    EXPECT_TRUE(written.empty());
    vp::MessageSignal reread;
    EXPECT_FALSE(reread.ParseFromString(written));

    const vp::GroupContext group;
    // This message has no required fields, so it is complete while empty, and its enum reads as
    // GROUP_CREATE although nothing was set.
    EXPECT_TRUE(group.IsInitialized());
    EXPECT_FALSE(group.has_operate_type());
    EXPECT_EQ(group.operate_type(), vp::GroupContext::GROUP_CREATE);
    EXPECT_EQ(vp::FriendContext().control_type(), vp::FriendContext::FRIEND_CONTROL_0);

    vp::GKRes reply;
    // 0a 00 is field 1 with length zero: result is present but empty, which satisfies the
    // requirement, and its own fields read as defaults.
    ASSERT_TRUE(reply.ParseFromString(fromHex("0a 00")));
    EXPECT_EQ(reply.result().code(), vp::Result::RESULT_OK);
    EXPECT_EQ(reply.result().error_code(), 0);
    EXPECT_FALSE(reply.has_group_key());
    EXPECT_TRUE(reply.group_key().empty());

    // Without result the parse fails, yet result reads as the default: RESULT_OK.
    vp::GKRes bare;
    EXPECT_FALSE(bare.ParseFromString(fromHex("12 01 6b")));
    EXPECT_FALSE(bare.has_result());
    EXPECT_EQ(bare.result().code(), vp::Result::RESULT_OK);
    // Fields read before the required-field check stay in the message after the failure.
    EXPECT_EQ(bare.group_key(), "k");
}

// Returns the hex of the bytes a message set aside as unrecognised. The parse result is ignored,
// so this also works for inputs whose parse fails.
template <typename T>
std::string unknownAfterParse(const char *hex)
{
    T message;
    message.ParseFromString(fromHex(hex));
    return toHex(message.unknown_fields());
}

TEST(SchemaRules, OutOfRangeEnumLeavesFieldAbsentAndKeepsValueAsUnknown)
{
    vp::MessageSignal envelope;
    // 08 64 is field 1 with value 100, outside the enum. The other three enums are valid, so the
    // failure comes from type alone.
    EXPECT_FALSE(envelope.ParseFromString(fromHex("08 64 10 00 18 04 20 01")));
    EXPECT_FALSE(envelope.has_type());
    EXPECT_EQ(envelope.type(), vp::MessageSignal::P2P);
    EXPECT_EQ(toHex(envelope.unknown_fields()), "08 64");
    // Written after the defined fields.
    EXPECT_EQ(toHex(ProtoSerializer::serializeAsString(envelope)), "10 00 18 04 20 01 08 64");

    vp::GroupContext group;
    EXPECT_TRUE(group.ParseFromString(fromHex("10 09")));
    EXPECT_FALSE(group.has_operate_type());
    EXPECT_EQ(group.operate_type(), vp::GroupContext::GROUP_CREATE);

    EXPECT_EQ(unknownAfterParse<vp::GroupContext>("10 09"), "10 09");
    EXPECT_EQ(unknownAfterParse<vp::FriendContext>("08 07"), "08 07");
    EXPECT_EQ(unknownAfterParse<vp::PTTControlContent>("08 04"), "08 04");
    // A negative value keeps the 64-bit form it arrived in.
    EXPECT_EQ(unknownAfterParse<vp::Result>("08 ff ff ff ff ff ff ff ff ff 01"), "08 ff ff ff ff ff ff ff ff ff 01");
    // The five-byte form of 0xffffffff also comes back as it arrived, not widened to ten bytes.
    EXPECT_EQ(unknownAfterParse<vp::Result>("08 ff ff ff ff 0f"), "08 ff ff ff ff 0f");
}

TEST(SchemaRules, UnknownFieldsAreWrittenAfterDefinedFields)
{
    vp::Sync sync;
    // Tag a0 01 is 160, that is field 20 shifted left by 3 with wire type 0. It arrives first here
    // and is written last.
    ASSERT_TRUE(sync.ParseFromString(fromHex("a0 01 05 08 01 12 00")));
    EXPECT_EQ(toHex(sync.unknown_fields()), "a0 01 05");
    EXPECT_EQ(toHex(sync.SerializeAsString()), "08 01 12 00 a0 01 05");
    EXPECT_EQ(sync.ByteSizeLong(), 7u);

    vp::FriendSignal friendSignal;
    // 28 is field 5 as a varint, while portrait_id is a fixed64 with tag 29. The value 5 is
    // therefore kept as unknown and the getter returns 0.
    ASSERT_TRUE(friendSignal.ParseFromString(fromHex("28 05")));
    EXPECT_FALSE(friendSignal.has_portrait_id());
    EXPECT_EQ(friendSignal.portrait_id(), 0u);
}

TEST(SchemaRules, ClearMergeCopyAndSwapCarryUnknownFields)
{
    vp::Sync a;
    ASSERT_TRUE(a.ParseFromString(fromHex("08 01 12 00 a0 01 05")));
    vp::Sync b;
    // b carries field 21 (tag a8 01) where a carries field 20, so the bytes show whose unknown
    // field ended up where.
    ASSERT_TRUE(b.ParseFromString(fromHex("08 02 12 01 62 a8 01 06")));

    vp::Sync merged(a);
    // Type and data from b replace those of a, whereas the unknown fields of both are kept, a's
    // first.
    merged.MergeFrom(b);
    EXPECT_EQ(toHex(merged.SerializeAsString()), "08 02 12 01 62 a0 01 05 a8 01 06");

    // Copying a message onto itself must leave it intact; clearing the target before merging the
    // source would empty both.
    merged.CopyFrom(merged);
    EXPECT_EQ(toHex(merged.SerializeAsString()), "08 02 12 01 62 a0 01 05 a8 01 06");

    vp::Sync copy;
    copy.CopyFrom(a);
    EXPECT_EQ(toHex(copy.SerializeAsString()), "08 01 12 00 a0 01 05");

    // The two exchange everything: copy now holds type 2 from b, and b holds type 1 together with
    // field 20.
    copy.Swap(&b);
    EXPECT_EQ(copy.type(), 2u);
    EXPECT_EQ(b.type(), 1u);
    EXPECT_EQ(toHex(b.unknown_fields()), "a0 01 05");

    copy.Clear();
    EXPECT_FALSE(copy.has_type());
    EXPECT_TRUE(copy.unknown_fields().empty());
    EXPECT_EQ(copy.ByteSizeLong(), 0u);
}

TEST(SchemaRules, LaterOccurrencesReplaceScalarsAndMergeSubMessages)
{
    vp::Sync sync;
    ASSERT_TRUE(sync.ParseFromString(fromHex("08 01 12 01 61 08 03 12 01 62")));
    EXPECT_EQ(sync.type(), 3u);
    EXPECT_EQ(sync.data(), "b");

    vp::GroupContext group;
    // Field 5 arrives twice, first with account_id 3 and then with number n. The second is merged
    // into the first instead of replacing it, so both values survive.
    ASSERT_TRUE(group.ParseFromString(fromHex("2a 02 08 03 2a 03 12 01 6e")));
    EXPECT_EQ(group.operator_contact().account_id(), 3);
    EXPECT_EQ(group.operator_contact().number(), "n");
}

TEST(SchemaRules, RepeatedInt64AcceptsPackedAndIsWrittenUnpacked)
{
    vp::EnterpriseChange unpacked;
    ASSERT_TRUE(unpacked.ParseFromString(fromHex("08 01 18 02 38 05 38 06")));
    vp::EnterpriseChange packed;
    // 38 is field 7 as single varints and 3a is field 7 as one block, here 2 bytes holding 5 and
    // 6.
    ASSERT_TRUE(packed.ParseFromString(fromHex("08 01 18 02 3a 02 05 06")));
    ASSERT_EQ(packed.deleted_staff_ids_size(), 2);
    EXPECT_EQ(packed.deleted_staff_ids(0), 5);
    EXPECT_EQ(packed.deleted_staff_ids(1), 6);
    EXPECT_EQ(toHex(packed.SerializeAsString()), toHex(unpacked.SerializeAsString()));

    // Both forms in one input append in order.
    vp::customizedRule rule;
    // Reads 4 from 08 04, then 11 and 12 from the block 0a 02 0b 0c, then 13 from 08 0d; on output
    // each value gets its own tag.
    ASSERT_TRUE(rule.ParseFromString(fromHex("08 04 0a 02 0b 0c 08 0d")));
    EXPECT_EQ(toHex(rule.SerializeAsString()), "08 04 08 0b 08 0c 08 0d");
}

TEST(SchemaRules, NegativeInt32TakesTenBytes)
{
    vp::Result result;
    result.set_error_code(-1);
    // An int32 is sign-extended to 64 bits before varint encoding, so -1 needs ten groups of 7
    // bits: nine ff bytes and a final 01.
    EXPECT_EQ(toHex(result.SerializeAsString()), "10 ff ff ff ff ff ff ff ff ff 01");
}

TEST(SchemaRules, GroupKeyAndSyncShareTheirWireLayout)
{
    vp::GKContent_GroupKey key;
    key.set_field_1(3);
    key.set_field_2("key");
    vp::Sync sync;
    // Both messages have a varint in field 1 and length-delimited bytes in field 2, so 08 03 12 03
    // 6b 65 79 reads as either. Renumbering a field or changing its wire type in one of them
    // breaks this.
    ASSERT_TRUE(sync.ParseFromString(key.SerializeAsString()));
    EXPECT_EQ(sync.type(), 3u);
    EXPECT_EQ(sync.data(), "key");

    sync.set_type(1);
    sync.set_data("abc");
    vp::GKContent_GroupKey back;
    ASSERT_TRUE(back.ParseFromString(sync.SerializeAsString()));
    EXPECT_EQ(back.field_1(), 1u);
    EXPECT_EQ(back.field_2(), "abc");
}

TEST(SchemaRules, TypeNamesCarryThePackageAndParent)
{
    EXPECT_EQ(vp::Sync().GetTypeName(), "velmora.proto.Sync");
    EXPECT_EQ(vp::Message().GetTypeName(), "velmora.proto.Message");
    EXPECT_EQ(vp::GroupInfo().GetTypeName(), "velmora.proto.GroupInfo");
    EXPECT_EQ(vp::customizedRule().GetTypeName(), "velmora.proto.customizedRule");
    // C++ joins the nested name with an underscore, but the type name uses a dot after the parent.
    EXPECT_EQ(vp::GKContent_GroupKey().GetTypeName(), "velmora.proto.GKContent.GroupKey");
}

TEST(SchemaRules, NestingDeeperThanTheRuntimeLimitFailsToParse)
{
    // Each body level nests three messages: Message, Conversationlog, ConversationLogDetail.
    const auto nested = [](int levels) {
        vp::Message root;
        vp::Message *current = &root;
        for (int i = 0; i < levels; ++i) {
            auto *entry = current->mutable_conversation_log()->add_details();
            // field_1 is required in a log entry; without it SerializeAsString would fail its
            // check and the test would not reach the parser.
            entry->set_field_1(i);
            current = entry->mutable_message();
        }
        current->set_text("deep");
        return root.SerializeAsString();
    };
    vp::Message shallow;
    // 30 levels make 90 nested messages, under protobuf's default limit of 100; 40 levels make 120
    // and go over it. Building and serializing the deep one still works, and the parse is what
    // fails.
    EXPECT_TRUE(shallow.ParseFromString(nested(30)));
    vp::Message deep;
    EXPECT_FALSE(deep.ParseFromString(nested(40)));
}

TEST(SchemaRules, RuntimeSerializeChecksRequiredFieldsButSerializerDoesNot)
{
    vp::Groups groups;
    groups.add_groups()->set_field_2("b");
    ASSERT_FALSE(groups.IsInitialized());

    // The old text shows that serializeToString replaces the string's contents: afterwards out is
    // exactly 5 bytes, with no trace of stale.
    std::string out = "stale";
    EXPECT_THROW(groups.SerializeToString(&out), google::protobuf::FatalException);

    EXPECT_TRUE(ProtoSerializer::serializeToString(groups, &out));
    // 0a 03 wraps field 2 with b; the group's required field_1 is simply left out, with no error.
    EXPECT_EQ(toHex(out), "0a 03 12 01 62");
    EXPECT_EQ(toHex(ProtoSerializer::serializeAsString(groups)), "0a 03 12 01 62");

    vp::Groups reread;
    EXPECT_FALSE(reread.ParseFromString(out));
    EXPECT_EQ(reread.groups(0).field_2(), "b");
}

} // namespace
