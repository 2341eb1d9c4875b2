/*
 * Pins two number mappings with small tables: cipher version 6 gives code 14 and the other
 * versions tried give 0, while local content type 102 becomes 13 and the other codes tried pass
 * unchanged.
 */
#include "business/proto/WireCodes.h"

#include <gtest/gtest.h>

namespace {

using velmora::WireCodes;

TEST(WireCodes, CipherCodeIs14OnlyForTheLibraryVersion)
{
    const struct {
        quint32 version;
        quint32 code;
    } cases[] = {{6, 14}, {0, 0}, {1, 0}, {4, 0}, {5, 0}, {7, 0}, {14, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(WireCodes::cipherCode(c.version), c.code) << "version " << c.version;
}

TEST(WireCodes, ContentType102TravelsAs13)
{
    const struct {
        quint32 local;
        // Local 102 and 13 both become 13, so the wire value alone does not tell them apart.
        quint32 wire;
    } cases[] = {{102, 13}, {13, 13}, {0, 0}, {1, 1}, {12, 12}, {17, 17}, {21, 21}, {101, 101}, {103, 103}};
    for (const auto &c : cases)
        EXPECT_EQ(WireCodes::contentTypeOnWire(c.local), c.wire) << "code " << c.local;
}

} // namespace
