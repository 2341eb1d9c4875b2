/*
 * Checks how address text holding the mark %@#% is cut in two, carried in a LocationInfo and
 * joined again. Each table row runs through one test: split is compared with the expected parts,
 * then the text goes through write, serialization, parsing and read. A separate test pins which
 * field number carries which part.
 */
#include "WireHex.h"

#include "business/proto/LocationAddress.h"
#include "business/proto/MessageSignal.pb.h"

#include <gtest/gtest.h>

namespace {

using velmora::LocationAddress;
using velmora::test::toHex;
namespace vp = velmora::proto;

struct AddressCase {
    const char *name;
    const char *address; // UTF-8
    const char *first;
    const char *second;
    const char *received; // the text a receiver rebuilds from the wire
};

void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << c.name;
}

const AddressCase kCases[] = {
    {"TwoParts", "Tower A%@#%12 Harbour Road", "Tower A", "12 Harbour Road", "Tower A%@#%12 Harbour Road"},
    {"NoSeparator", "Harbour Road", "Harbour Road", "", "Harbour Road%@#%"},
    // Every piece after the first separator stays in the second part.
    {"TwoSeparators", "a%@#%b%@#%c", "a", "b%@#%c", "a%@#%b%@#%c"},
    {"SeparatorFirst", "%@#%b", "", "b", "%@#%b"},
    {"SeparatorLast", "a%@#%", "a", "", "a%@#%"},
    {"Empty", "", "", "", "%@#%"},
    {"IncompleteSeparator", "a%@#b", "a%@#b", "", "a%@#b%@#%"},
    {"ChineseText", "北京市朝阳区%@#%建国路88号", "北京市朝阳区", "建国路88号", "北京市朝阳区%@#%建国路88号"},
};

class LocationAddressCases : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LocationAddressCases, SplitsWritesAndRejoins)
{
    const AddressCase &c = GetParam();
    const QString address = QString::fromUtf8(c.address);

    const velmora::AddressParts parts = LocationAddress::split(address);
    EXPECT_EQ(parts.first, QString::fromUtf8(c.first));
    EXPECT_EQ(parts.second, QString::fromUtf8(c.second));

    vp::LocationInfo sent;
    LocationAddress::write(address, &sent);
    // Both fields must be present even when a part is empty. A text without the mark still gains
    // one on return: Harbour Road is read back as Harbour Road%@#%.
    EXPECT_TRUE(sent.has_address_part1());
    EXPECT_TRUE(sent.has_address_part2());
    vp::LocationInfo received;
    ASSERT_TRUE(received.ParseFromString(sent.SerializeAsString()));
    EXPECT_EQ(LocationAddress::read(received), QString::fromUtf8(c.received));
}

INSTANTIATE_TEST_SUITE_P(Addresses, LocationAddressCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LocationAddress, FirstPartTravelsInField4AndSecondInField3)
{
    vp::LocationInfo info;
    LocationAddress::write(QStringLiteral("a%@#%b"), &info);
    // Tag 1a is field 3 and carries b, the second part; tag 22 is field 4 and carries a. Swapping
    // the two fields would exchange the halves for a reader.
    EXPECT_EQ(toHex(info.SerializeAsString()), "1a 01 62 22 01 61");
}

} // namespace
