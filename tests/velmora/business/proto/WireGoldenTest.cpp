// Every message of the schema against bytes written by hand from its field numbers and
// wire types: a message built in code must encode to them, and they must parse back to
// the same values and encode unchanged.

#include "WireHex.h"

#include "business/group/chat_group.pb.h"
#include "business/proto/FriendSignal.pb.h"
#include "business/proto/MessageSignal.pb.h"
#include "business/proto/MessageSignalList.pb.h"
#include "business/proto/PBAccount.pb.h"
#include "business/proto/address_book.pb.h"
#include "business/proto/sync.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using velmora::test::fromHex;
using velmora::test::toHex;
namespace vp = velmora::proto;
using google::protobuf::MessageLite;

// One message of the schema. The test takes its builder as a callable because a MessageLite has no
// setters for concrete fields; hex and build must describe the same values.
struct Golden {
    const char *name;
    // A borrowed pointer: the text behind it must live as long as the table, so rows made from
    // assembled strings point into namespace-scope constants.
    const char *hex;
    std::function<std::unique_ptr<MessageLite>()> build;
};

void PrintTo(const Golden &c, std::ostream *os)
{
    *os << c.name;
}

// Makes a T, lets fill set its fields and hands it over as a MessageLite. Callers name T
// explicitly, since it cannot be deduced from a lambda and the lambdas here take auto &.
template <typename T>
std::unique_ptr<MessageLite> make(const std::function<void(T &)> &fill)
{
    auto m = std::make_unique<T>();
    fill(*m);
    return m;
}

// Must agree with kContactHex, the bytes used for field 5 of the GroupContext row; a changed value
// here needs the same change there.
void fillContact(vp::Contact &c)
{
    c.set_account_id(3);
    c.set_number("n");
    c.set_nick_name("k");
    // Written as a fixed64 under tag 21, lowest byte first: 01, six zero bytes, 80. Setting the
    // top and bottom bits exposes a wrong byte order or a lost high half.
    c.set_portrait_id(0x8000000000000001ULL);
    c.set_real_name("r");
    c.set_remark_name("m");
    c.set_timestamp(4);
    c.set_active_status(1);
}
const char kContactHex[] = "08 03 12 01 6e 1a 01 6b 21 01 00 00 00 00 00 00 80 2a 01 72 32 01 6d 38 04 40 01";

void fillSector(vp::Sector &s)
{
    s.set_sector_id(11);
    // A negative id takes ten varint bytes, nine ff and 01, which is why 13 small fields add up to
    // 40 bytes.
    s.set_parent_sector_id(-1);
    s.set_field_3(3);
    s.set_field_4(4);
    s.set_enterprise_id(5);
    s.set_field_6(6);
    s.set_name("s");
    s.set_show_order(8);
    s.set_field_9("9");
    s.set_field_10("a");
    s.set_field_11("b");
    s.set_tree_code("t");
    s.set_sector_flag(13);
}

void fillStaff(vp::Staff &s)
{
    s.set_staff_id(1);
    s.set_field_2(2);
    s.set_group_enterprise_id(3);
    s.set_enterprise_id(4);
    s.set_real_name("a");
    s.set_short_name("b");
    s.set_name_first("c");
    s.set_full_name("d");
    s.set_sex("e");
    s.set_job_number("f");
    s.set_mobile_number("g");
    s.set_phone("h");
    s.set_email("i");
    s.set_office_address("j");
    s.set_tag(15);
    // From field 16 on a tag needs two bytes: 16 shifted left by 3 is 128, written 80 01.
    s.set_account_id(16);
    s.set_mobile_hide(true);
    auto *m = s.add_sectors();
    m->set_sector_id(11);
    m->set_show_order(2);
    m->set_title("t");
    m->set_manager(1);
    s.set_active_status(1);
}

// Serves both as a message of its own and as field 16 of MessageSignal, so its 13 bytes appear
// there behind the length 0d.
void fillAck(vp::AckMessageContent &a)
{
    a.set_ack_type(4);
    auto *p = a.add_acked_messages();
    p->set_sender_id(5);
    p->set_message_id("m");
    a.set_ack_time(2);
    a.set_field_4(3);
}
const char kAckHex[] = "08 04 12 05 08 05 12 01 6d 18 02 20 03";

// Puts one space between parts, so the last byte of a piece and the first of the next do not run
// together.
std::string join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const auto &p : parts)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

// Hex strings that include shared pieces are assembled once, here.
const std::string kMessageSignalHex = join({
    "08 01 10 00 18 04 20 01 28 05 30 05 38 07 40 06 48 01 52 01 78 58 01 62 01 6d 68 0e 70 0d 78 01",
    "82 01 0d", kAckHex,
    "88 01 04 92 01 01 79 98 01 00 a0 01 00 a8 01 00 b0 01 00 b8 01 00 c2 01 01 39 c8 01 01",
    "d2 01 02 7b 7d da 01 03 76 70 63"});
// The length 1b covers the 27 bytes of kContactHex. Lengths are written by hand and do not follow
// a change in the shared piece.
const std::string kGroupContextHex = join({
    "08 01 10 04 1a 01 67 22 02 08 02 2a 1b", kContactHex,
    "31 00 00 00 00 00 00 00 80 38 05 40 06 48 01 52 01 74 58 07 62 01 65 68 01 70 08 78 09",
    "80 01 02 88 01 0a 90 01 90 06 98 01 01 a2 01 01 4b"});
const std::string kSectorHex =
    "08 0b 10 ff ff ff ff ff ff ff ff ff 01 18 03 20 04 28 05 30 06 3a 01 73 40 08 4a 01 39 52 01 61 5a 01 62 62 01 74 68 0d";
const std::string kStaffHex =
    "08 01 10 02 18 03 20 04 2a 01 61 32 01 62 3a 01 63 42 01 64 4a 01 65 52 01 66 5a 01 67 62 01 68 6a 01 69 "
    "72 01 6a 78 0f 80 01 10 88 01 01 92 01 09 08 0b 10 02 1a 01 74 20 01 98 01 01";
const std::string kSectorLen = "0a 28"; // 40 bytes of kSectorHex as field 1 of Sectors
const std::string kStaffLen = "0a 3d";  // 61 bytes of kStaffHex as field 1 of Staffs

const std::string kSectorsHex = join({kSectorLen, kSectorHex});
const std::string kStaffsHex = join({kStaffLen, kStaffHex});

// Must stay below the assembled strings. Objects in one source file are initialised in the order
// of their definition, and the c_str() pointers taken here need strings that are already built;
// they stay usable because those strings are const.
const Golden kCases[] = {
    // sync
    {"Sync", "08 00 12 02 61 62", [] { return make<vp::Sync>([](auto &m) { m.set_type(0); m.set_data("ab"); }); }},
    {"MessageSync", "08 00 12 07 08 ac 02 10 05 18 02", [] {
         return make<vp::MessageSync>([](auto &m) {
             m.set_type(0);
             auto *d = m.add_details();
             // 300 is 2 times 128 plus 44, so the low group 44 gets the continuation bit and
             // becomes ac, followed by 02.
             d->set_read_ts(300);
             d->set_session_id(5);
             d->set_session_type(2);
         });
     }},
    {"LoginSync", "08 01 10 03 18 02", [] {
         return make<vp::LoginSync>([](auto &m) { m.set_timestamp(1); m.set_action(3); m.set_from(2); });
     }},
    {"FriendSync", "08 07 10 01 18 96 01", [] {
         // 150 is 128 plus 22: 22 with the continuation bit is 96, then 01.
         return make<vp::FriendSync>([](auto &m) { m.set_field_1(7); m.set_action(1); m.set_account_id(150); });
     }},
    {"ConfigSync", "08 09 12 07 54 6f 70 3a 31 3a 35 1a 01 31", [] {
         // The name is one string of 7 bytes on the wire; its colons have no meaning to the
         // encoding.
         return make<vp::ConfigSync>([](auto &m) { m.set_field_1(9); m.set_name("Top:1:5"); m.set_field_3("1"); });
     }},
    // accounts and friends
    {"PBAccount", "08 01 12 01 6e 18 03 22 01 6b 28 01 30 21 3a 01 72 40 08 4a 01 61 50 01 58 01", [] {
         return make<vp::PBAccount>([](auto &m) {
             m.set_id(1);
             m.set_number("n");
             // A varint here (18 03), unlike the fixed64 portrait_id of FriendSignal and Contact.
             m.set_portrait_id(3);
             m.set_nick_name("k");
             m.set_gender(true);
             m.set_state_bits(33);
             m.set_remark_name("r");
             m.set_hqportrait_id(8);
             m.set_real_name("a");
             m.set_send_status(1);
             m.set_active_status(1);
         });
     }},
    {"FriendSignal", "08 01 12 01 6e 1a 01 6b 22 01 72 29 34 12 00 00 00 00 00 00 30 01 38 02 40 08 48 02", [] {
         return make<vp::FriendSignal>([](auto &m) {
             m.set_id(1);
             m.set_number("n");
             m.set_nick_name("k");
             m.set_remark_name("r");
             // 4660 is 0x1234 and is stored in eight bytes, lowest first: 34 12 and six zeros.
             m.set_portrait_id(4660);
             m.set_send_status(1);
             m.set_voip_status(2);
             m.set_hqportrait_id(8);
             m.set_account_status(2);
         });
     }},
    {"FriendListSignal", "0a 02 08 01 10 05", [] {
         return make<vp::FriendListSignal>([](auto &m) { m.add_friends()->set_id(1); m.set_field_2(5); });
     }},
    // address book
    {"Enterprise", "08 01 10 02 18 03 20 04 2a 01 65 30 05 38 01 42 01 6c", [] {
         return make<vp::Enterprise>([](auto &m) {
             m.set_enterprise_id(1);
             m.set_version(2);
             m.set_field_3(3);
             m.set_group_enterprise_id(4);
             m.set_name("e");
             m.set_enterprise_type(5);
             m.set_is_admin(true);
             m.set_logo_path("l");
         });
     }},
    {"Enterprises", "0a 02 08 01", [] {
         return make<vp::Enterprises>([](auto &m) { m.add_enterprises()->set_enterprise_id(1); });
     }},
    {"EnterpriseStruct", "08 01 10 02 1a 04 08 0b 10 01 22 02 08 05 2a 01 61 2a 01 62 32 02 08 01", [] {
         return make<vp::EnterpriseStruct>([](auto &m) {
             m.set_enterprise_id(1);
             m.set_version(2);
             auto *s = m.add_sectors();
             s->set_sector_id(11);
             // A sector needs its parent id as well as its own id; without it the message would
             // not be initialized and the test would stop early.
             s->set_parent_sector_id(1);
             m.add_staffs()->set_staff_id(5);
             // Strings of a repeated field are written one by one, with tag 2a before each and in
             // the order added.
             m.add_visible_fields("a");
             m.add_visible_fields("b");
             m.mutable_rule()->set_type(1);
         });
     }},
    {"Sectors", kSectorsHex.c_str(), [] { return make<vp::Sectors>([](auto &m) { fillSector(*m.add_sectors()); }); }},
    {"Staffs", kStaffsHex.c_str(), [] { return make<vp::Staffs>([](auto &m) { fillStaff(*m.add_staffs()); }); }},
    {"StaffFieldConfig", "08 01 12 01 61 12 01 62", [] {
         return make<vp::StaffFieldConfig>([](auto &m) {
             m.set_enterprise_id(1);
             m.add_visible_fields("a");
             m.add_visible_fields("b");
         });
     }},
    {"EnterpriseChange", "08 01 12 02 08 01 18 05 22 04 08 0b 10 01 28 0b 28 0c 32 02 08 01 38 02 38 03 42 04 08 02 12 00",
     [] {
         return make<vp::EnterpriseChange>([](auto &m) {
             m.set_enterprise_id(1);
             m.mutable_enterprise()->set_enterprise_id(1);
             m.set_version(5);
             auto *s = m.add_sectors();
             s->set_sector_id(11);
             s->set_parent_sector_id(1);
             // Written unpacked: tag 28 comes before 11 and again before 12.
             m.add_deleted_sector_ids(11);
             m.add_deleted_sector_ids(12);
             m.add_staffs()->set_staff_id(1);
             m.add_deleted_staff_ids(2);
             m.add_deleted_staff_ids(3);
             m.mutable_rule()->set_type(2);
             // Asking for the mutable sub-message is enough to make it present, so the empty
             // customized rule adds 12 00 and rule grows to 4 bytes.
             m.mutable_rule()->mutable_customized();
         });
     }},
    {"customizedRule", "08 0b 08 0c", [] {
         return make<vp::customizedRule>([](auto &m) { m.add_sector_ids(11); m.add_sector_ids(12); });
     }},
    // chat groups
    {"CreateChatGroupRequest", "0a 01 61 12 01 62 1a 01 63 1a 01 64", [] {
         return make<vp::CreateChatGroupRequest>([](auto &m) {
             m.set_field_1("a");
             m.set_field_2("b");
             m.add_field_3("c");
             m.add_field_3("d");
         });
     }},
    {"CreateChatGroupResponse", "0a 01 61", [] {
         return make<vp::CreateChatGroupResponse>([](auto &m) { m.set_field_1("a"); });
     }},
    {"GroupMembers", "0a 01 67 12 09 0a 01 61 12 01 62 1a 01 63", [] {
         return make<vp::GroupMembers>([](auto &m) {
             m.set_field_1("g");
             auto *i = m.add_members();
             i->set_field_1("a");
             i->set_field_2("b");
             i->set_field_3("c");
         });
     }},
    {"RemoveMembersResponse", "0a 01 67 12 08 08 01 12 01 62 1a 01 63", [] {
         return make<vp::RemoveMembersResponse>([](auto &m) {
             m.set_field_1("g");
             auto *r = m.add_results();
             r->set_field_1(true);
             r->set_field_2("b");
             r->set_field_3("c");
         });
     }},
    {"Groups", "0a 17 0a 01 61 12 01 62 1a 01 63 20 04 28 05 30 06 38 07 42 01 68 4a 01 69", [] {
         return make<vp::Groups>([](auto &m) {
             auto *g = m.add_groups();
             g->set_field_1("a");
             g->set_field_2("b");
             g->set_field_3("c");
             g->set_field_4(4);
             g->set_field_5(5);
             g->set_field_6(6);
             g->set_field_7(7);
             g->set_field_8("h");
             g->set_field_9("i");
         });
     }},
    // message envelope and pull list
    {"MessageSignal", kMessageSignalHex.c_str(), [] {
         return make<vp::MessageSignal>([](auto &m) {
             m.set_type(vp::MessageSignal::P2P);
             // NORMAL is 0 and still written as 10 00: a field that was set is encoded whatever
             // its value. The first four enums are required, so leaving this out would fail the
             // IsInitialized check.
             m.set_control_type(vp::MessageSignal::NORMAL);
             m.set_cipher_text_type(vp::MessageSignal::PLAIN);
             m.set_duration_type(vp::MessageSignal::DURATION_NORMAL);
             m.set_source_id(5);
             m.set_real_source_id(5);
             m.set_target_id(7);
             m.set_cipher_text_version(6);
             m.set_timestamp(1);
             m.set_content("x");
             m.set_send_state(vp::MessageSignal::SEND_PREPARED);
             m.set_message_id("m");
             m.set_cipher_code(14);
             m.set_normal_content_type(13);
             m.set_field_15(1);
             fillAck(*m.mutable_ack_content());
             m.set_control_content_type(4);
             m.set_field_18("y");
             // Five zeros in a row, fields 19 to 23, each take three bytes (98 01 00 for the
             // first), because setting them makes them present.
             m.set_receipt_flag(0);
             m.set_field_20(0);
             m.set_field_21(0);
             m.set_field_22(0);
             m.set_field_23(0);
             m.set_work_id("9");
             m.set_field_25(1);
             m.set_reserved("{}");
             m.set_client_type("vpc");
         });
     }},
    {"MessageSignalList", "0a 02 61 62 10 80 80 80 80 80 80 80 80 80 01 18 07", [] {
         return make<vp::MessageSignalList>([](auto &m) {
             // The list stores envelopes as opaque bytes, so ab is accepted although it is no
             // valid MessageSignal.
             m.add_envelopes("ab");
             // The highest bit of a 64-bit value alone: nine groups of seven zero bits, each
             // written 80, then 01 for bit 63.
             m.set_unpulled_count(1ULL << 63);
             m.set_read_pointer(7);
         });
     }},
    {"EmptyPullPage", "10 00 18 00", [] {
         // An empty page must still carry both numbers, since they are required; the zeros are
         // written as 10 00 18 00.
         return make<vp::MessageSignalList>([](auto &m) { m.set_unpulled_count(0); m.set_read_pointer(0); });
     }},
    // message contents
    {"MessageContent",
     "0a 00 12 00 1a 00 22 04 08 01 12 00 2a 04 08 00 10 00 32 02 08 02 3a 00 42 08 08 01 10 02 1a 00 22 00 "
     "4a 08 08 01 10 02 18 03 22 00",
     [] {
         return make<vp::MessageContent>([](auto &m) {
             // The returned pointer is not needed: creating the sub-message is what makes its
             // field appear, here as 0a 00.
             m.mutable_message();
             m.mutable_group_context();
             m.mutable_friend_context();
             m.mutable_broadcast_context()->set_broadcast_type(1);
             // An empty string that is set still counts as present and satisfies the required
             // field, adding 12 00.
             m.mutable_broadcast_context()->set_field_2("");
             m.mutable_update_content()->set_number_type(0);
             m.mutable_update_content()->set_field_2(0);
             // An ack without acked messages is complete, because only its type is required.
             m.mutable_ack_content()->set_ack_type(2);
             m.mutable_ptt_control();
             auto *e = m.mutable_enterprise_message();
             e->set_field_1(1);
             e->set_field_2(2);
             e->set_field_3("");
             e->set_field_4("");
             auto *s = m.mutable_ent_subscription();
             s->set_field_1(1);
             s->set_field_2(2);
             s->set_field_3(3);
             s->set_field_4("");
         });
     }},
    {"Message",
     "09 ff ff ff ff ff ff ff ff 12 02 68 69 18 01 22 01 6b 2a 01 74 30 02 38 03 40 04 4a 01 66 "
     "51 00 00 00 00 00 01 00 00 5a 01 54 62 01 44 6a 01 49 72 01 55 7a 0c 0a 0a 08 01 22 06 12 04 68 65 6c 6f "
     "82 01 0c 0a 01 31 12 01 32 1a 01 62 22 01 61 8a 01 03 0a 01 73 90 01 06 "
     "9a 01 08 0a 01 6f 12 01 6e 18 01 a2 01 02 7b 7d",
     [] {
         return make<vp::Message>([](auto &m) {
             // With all 64 bits set, the fixed64 takes eight ff bytes; a varint would take ten.
             m.set_attachment_id(~0ULL);
             m.set_text("hi");
             m.set_normal_content_type(1);
             m.set_attachment_key("k");
             m.set_thumbnail("t");
             m.set_height(2);
             m.set_width(3);
             m.set_duration(4);
             m.set_file_name("f");
             // Bit 40 falls in the sixth byte, since 40 is 5 times 8, so five zero bytes come
             // before the 01.
             m.set_file_size(1ULL << 40);
             m.set_title("T");
             m.set_description("D");
             m.set_image_url("I");
             m.set_url("U");
             auto *d = m.mutable_conversation_log()->add_details();
             d->set_field_1(1);
             // The text fills 4 bytes, and the lengths grow outwards: 06 for the inner message, 0a
             // for the entry, 0c for the log.
             d->mutable_message()->set_text("helo");
             auto *l = m.mutable_location();
             l->set_longitude("1");
             l->set_latitude("2");
             // Part 2 has the lower number, field 3, and part 1 is field 4, so b precedes a in the
             // bytes. The order of setter calls has no influence.
             l->set_address_part2("b");
             l->set_address_part1("a");
             m.mutable_schedule()->set_field_1("s");
             m.set_attachment_cipher_version(6);
             auto *s = m.mutable_source();
             s->set_origin_id("o");
             s->set_origin_name("n");
             s->set_permission(1);
             m.set_extension("{}");
         });
     }},
    {"SchedualInfo", "0a 01 61 10 02 18 03 20 04 28 05 32 01 66", [] {
         return make<vp::SchedualInfo>([](auto &m) {
             m.set_field_1("a");
             m.set_field_2(2);
             m.set_field_3(3);
             m.set_field_4(4);
             m.set_field_5(5);
             m.set_field_6("f");
         });
     }},
    {"Conversationlog", "0a 10 08 01 12 01 62 18 03 22 02 18 01 2a 01 65 30 06 10 02 18 03 22 01 64 2a 01 65 30 06", [] {
         return make<vp::Conversationlog>([](auto &m) {
             // The entry's six fields take 16 bytes (0a 10). The fields numbered 2 to 6 that
             // follow belong to the log itself, although they have the same numbers as some inside
             // the entry.
             auto *d = m.add_details();
             d->set_field_1(1);
             d->set_field_2("b");
             d->set_field_3(3);
             d->mutable_message()->set_normal_content_type(1);
             d->set_field_5("e");
             d->set_field_6(6);
             m.set_field_2(2);
             m.set_field_3(3);
             m.set_field_4("d");
             m.set_field_5("e");
             m.set_field_6(6);
         });
     }},
    // group and friend contexts
    {"GroupContext", kGroupContextHex.c_str(), [] {
         return make<vp::GroupContext>([](auto &m) {
             m.set_group_id(1);
             m.set_operate_type(vp::GroupContext::GROUP_UPDATE);
             m.set_name("g");
             m.add_members()->set_account_id(2);
             fillContact(*m.mutable_operator_contact());
             // Only the top bit is set, which gives seven zero bytes and a final 80 after tag 31.
             m.set_avatar_id(0x8000000000000000ULL);
             m.set_owner_id(5);
             m.set_update_type(6);
             m.set_secure_version(1);
             m.set_topic("t");
             m.set_timestamp(7);
             m.set_extension("e");
             m.set_group_type(1);
             m.set_enterprise_id(8);
             m.set_section_id(9);
             m.set_othergroup_type(2);
             m.set_temporary_id(10);
             // 0x310 is 784, or 6 times 128 plus 16: the low group becomes 90 and the rest is 06.
             m.set_group_configuration(0x310);
             m.set_member_configuration(1);
             m.set_group_key("K");
         });
     }},
    {"FriendContext", "08 06 10 01 1a 02 08 09 20 02", [] {
         return make<vp::FriendContext>([](auto &m) {
             m.set_control_type(vp::FriendContext::FRIEND_DELETED);
             m.set_field_2(1);
             m.mutable_contact()->set_account_id(9);
             m.set_field_4(2);
         });
     }},
    {"GroupList", "0a 02 08 01 10 03", [] {
         return make<vp::GroupList>([](auto &m) { m.add_groups()->set_group_id(1); m.set_field_2(3); });
     }},
    // control and broadcast contents
    {"AckMessageContent", kAckHex, [] { return make<vp::AckMessageContent>(fillAck); }},
    {"UpdateMessageContent", "08 00 10 05 18 06 20 01", [] {
         return make<vp::UpdateMessageContent>([](auto &m) {
             m.set_number_type(0);
             m.set_field_2(5);
             m.set_account_id(6);
             m.set_change_type(1);
         });
     }},
    {"BroadcastContext", "08 01 12 01 78 1a 01 79", [] {
         return make<vp::BroadcastContext>([](auto &m) {
             m.set_broadcast_type(1);
             m.set_field_2("x");
             m.set_field_3("y");
         });
     }},
    {"SystemBroadcastContent", "5a 01 61 62 01 62 6a 01 63 72 01 64", [] {
         return make<vp::SystemBroadcastContent>([](auto &m) {
             // Field numbers start at 11 in this message, so the first tag is 5a, which is 11
             // times 8 plus wire type 2.
             m.set_field_11("a");
             m.set_field_12("b");
             m.set_field_13("c");
             m.set_field_14("d");
         });
     }},
    {"EntSubscription", "08 01 10 02 18 03 22 01 61 2a 01 62 32 01 63 3a 01 64 42 01 65 4a 01 66 50 07", [] {
         return make<vp::EntSubscription>([](auto &m) {
             m.set_field_1(1);
             m.set_field_2(2);
             m.set_field_3(3);
             m.set_field_4("a");
             m.set_field_5("b");
             m.set_field_6("c");
             m.set_field_7("d");
             m.set_field_8("e");
             m.set_field_9("f");
             m.set_field_10(7);
         });
     }},
    {"PTTControlContent", "08 03", [] {
         return make<vp::PTTControlContent>([](auto &m) { m.set_control(vp::PTTControlContent::PTT_CONTROL_3); });
     }},
    // group keys
    {"GKRes", "0a 0d 08 01 10 ff ff ff ff ff ff ff ff ff 01 12 01 6b 1a 01 76", [] {
         return make<vp::GKRes>([](auto &m) {
             m.mutable_result()->set_code(vp::Result::RESULT_FAILED);
             // The sign-extended -1 fills ten bytes, so result is 2 plus 11 bytes long, 0d in hex.
             m.mutable_result()->set_error_code(-1);
             m.set_group_key("k");
             m.set_virtual_group_id("v");
         });
     }},
    {"GKReq", "0a 01 61 10 02", [] {
         return make<vp::GKReq>([](auto &m) { m.set_field_1("a"); m.set_field_2(2); });
     }},
    {"GKContent", "0a 01 61 10 03 1a 05 08 04 12 01 6b", [] {
         return make<vp::GKContent>([](auto &m) {
             m.set_field_1("a");
             m.set_field_2(3);
             // Both calls reach the same sub-message: the first creates it and the second returns
             // it again, so the 5 bytes hold field 1 and field 2.
             m.mutable_field_3()->set_field_1(4);
             m.mutable_field_3()->set_field_2("k");
         });
     }},
};

class WireGolden : public ::testing::TestWithParam<Golden> {};

// The golden bytes serve as the reference three times: for the built message, for the parsed one
// and for a copy. Comparing hex text keeps a mismatch readable.
TEST_P(WireGolden, EncodesToHandWrittenBytesAndParsesBack)
{
    const Golden &c = GetParam();
    const std::string golden = fromHex(c.hex);
    const auto built = c.build();
    // Serializing a message that lacks a required field throws, so an incomplete builder is
    // stopped here first.
    ASSERT_TRUE(built->IsInitialized());
    EXPECT_EQ(toHex(built->SerializeAsString()), toHex(golden));

    // New() makes an empty message of the same concrete type, which the test cannot name through
    // the base class.
    std::unique_ptr<MessageLite> parsed(built->New());
    ASSERT_TRUE(parsed->ParseFromString(golden));
    EXPECT_EQ(toHex(parsed->SerializeAsString()), toHex(golden));

    // A copy through the generated copy operations keeps every field.
    std::unique_ptr<MessageLite> copy(built->New());
    // The type-checked merge needs source and target of the same type, which New() ensures. Into
    // an empty message a merge amounts to a copy.
    copy->CheckTypeAndMergeFrom(*parsed);
    EXPECT_EQ(toHex(copy->SerializeAsString()), toHex(golden));
}

// GoogleTest builds test names from the row names, which must be unique and contain nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllMessages, WireGolden, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
