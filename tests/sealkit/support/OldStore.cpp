/*
 * Builds files of the older card layout byte by byte and writes them under their old names.
 * oldFile puts the header before a body, and the two writers call it for most of their files.
 * Paths are joined by plain concatenation, so the folder arguments must end in '/'. Each pattern
 * body has its own seed, so no two files share one.
 */
#include "OldStore.h"

#include "OpenSslReference.h"
#include "SspTestStore.h"

#include <cstring>

namespace sealkit_test {

namespace {

constexpr uint32_t kSuiteSm4OfbSm3 = 2;
constexpr uint32_t kSuiteSm3 = 5;
constexpr uint32_t kSuiteCrc = 6;

// Lowest byte first: 0x200 becomes 00 02 00 00.
void putU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes authRecords()
{
    Bytes body(2 * 2718, 0x11);
    const char *names[] = {"auth_so_value.bin", "auth_user_value.bin"};
    for (int i = 0; i < 2; ++i) {
        // The second record's name starts at 2718 + 2450 = 5168. Clearing the 256 bytes first
        // leaves the name followed by zeros instead of the 0x11 filler.
        uint8_t *name = body.data() + i * 2718 + 2450;
        std::memset(name, 0, 256);
        std::memcpy(name, names[i], std::strlen(names[i]));
    }
    return body;
}

} // namespace

Bytes oldFile(const char *magic, uint32_t suite, uint8_t count, const Bytes &body)
{
    // The fields follow each other without gaps: 14 + 32 = 46 for the next length, 50 + 32 = 82
    // for the count, which is the last header byte.
    Bytes f(83, 0);
    std::memcpy(f.data(), magic, 4);
    f[4] = '2';
    f[5] = '0';
    putU32(f.data() + 6, suite);
    putU32(f.data() + 10, 32);
    for (int i = 0; i < 32; ++i)
        f[14 + i] = static_cast<uint8_t>(0xE0 + i);
    putU32(f.data() + 46, 32);
    const Bytes hash = opensslSm3(body);
    std::copy(hash.begin(), hash.end(), f.begin() + 50);
    f[82] = count;
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

void writeOldStore(const std::string &store, const std::string &card)
{
    writeFile(store + "cpk_usr.bin", oldFile("SSPF", kSuiteSm4OfbSm3, 7, pattern(16, 1)));
    writeFile(store + "randL.bin", oldFile("SSPF", kSuiteSm3, 0, pattern(16, 2)));
    // The count of 2 matches the two records in the body.
    writeFile(store + "auth_info.bin", oldFile("OBJI", kSuiteCrc, 2, authRecords()));
    writeFile(store + "auth_so_value.bin", oldFile("OBJV", kSuiteCrc, 9, pattern(24, 3)));
    writeFile(store + "0_1_abcde.bin", oldFile("OBJV", kSuiteSm4OfbSm3, 0, pattern(40, 4)));
    // This table and the status file are written bare, without the 83-byte header.
    writeFile(store + "sig1_Table.bin", pattern(30, 5));
    writeFile(card + "status.bin", {0x00, 0x02, 0x00, 0x00});
}

// Shares no file name with writeOldStore, so neither overwrites the other's files.
void addOldDeviceFiles(const std::string &store)
{
    const std::string serial = "OLDSERIAL0001";
    writeFile(store + "deviceSN.bin", oldFile("SSPF", kSuiteSm3, 0, Bytes(serial.begin(), serial.end())));
    writeFile(store + "hi.bin", oldFile("SSPF", kSuiteSm3, 0, Bytes {'I', 'M', 'E', 'I'}));
    writeFile(store + "login_flag.bin", oldFile("SSPF", kSuiteSm3, 0, pattern(8, 6)));
    writeFile(store + "rand_r_co.bin", oldFile("SSPF", kSuiteSm3, 0, pattern(16, 7)));
    writeFile(store + "rand_r_usr.bin", oldFile("SSPF", kSuiteSm3, 0, pattern(16, 8)));
    writeFile(store + "hash_randR.bin", oldFile("SSPF", kSuiteSm3, 0, pattern(32, 9)));
    writeFile(store + "try_count.bin", oldFile("SSPF", kSuiteSm3, 0, pattern(16, 10)));
    writeFile(store + "us_salt.bin", oldFile("SSPF", kSuiteSm3, 0, pattern(16, 11)));
    writeFile(store + "co_salt.bin", oldFile("SSPF", kSuiteSm3, 0, pattern(16, 12)));
}

} // namespace sealkit_test
