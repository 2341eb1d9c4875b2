/*
 * Exercises the SSP file format end to end: a 178-byte header followed by a plain or SM4-encrypted
 * body. Fixed byte images and OpenSSL results supply expected values, so saving and loading are
 * not merely checked against each other. Tests that work on files create a SspTestStore first,
 * which gives the library a context and a folder; a sys_csp load also needs setMk before it.
 * Further tests take the parts alone: ciphers, overwriting and removal, the check of the fixed
 * files, path building, header fields, and the life of the global ssp_ctx that the path lookups
 * depend on.
 */
#include "ssp_file.h"
#include "ssp_settings.h"

#include "Hex.h"
#include "OpenSslReference.h"
#include "SspTestStore.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace sealkit_test;

namespace {

// qv_0034.bin holding produce state 2, built by hand from the layout: magic, version, suite 5,
// extension length 0, 32 zero bytes, hash length 32, file hash, data hash (SM3 of 02000000),
// body. Both digests were computed with the openssl tool.
const char kProduceStateFile[] =
    "53535046 3330 05000000 00000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "20000000"
    "b050036d2be89003338b8f9827be732f4aa5b169628b9a7a3f00dbb2c388c7c8"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "5af22c4f4b732babe1710c7c6449fbc90500631961ab46f795da7d7cbf9a51d4"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "02000000";

// qv_0012.bin keyed with mk = 00112233..eeff: suite 2, the CPK f0f1..ff encrypted with
// SM4-OFB from the storage IV (openssl enc -sm4-ofb), data hash over the plain CPK.
const char kUserCpkFile[] =
    "53535046 3330 02000000 00000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "20000000"
    "1fedbd938c21044ecd4c62643e5199db1ace80559b360f2e91f1b36107f884ed"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "2b841b1f1a71c6d46088ffa4598039132336adf07b0b7b955a8c49c54b1b1eeb"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "6f37e4507afccb287b255d26cd452aea";

// 32 bytes, of which the first 16 are the SM4 key; FileIvSettingKeysTheOfbSuites cuts them out to
// repeat the encryption with OpenSSL.
const char kMk[] = "00112233445566778899aabbccddeeff 00000000000000000000000000000000";

// Yields the 16 bytes f0 to ff that kUserCpkFile holds encrypted. The counter is an int because a
// uint8_t would wrap from 0xff to 0 and the loop would not end.
Bytes cpkPlain()
{
    Bytes cpk;
    for (int i = 0xf0; i <= 0xff; ++i)
        cpk.push_back(static_cast<uint8_t>(i));
    return cpk;
}

// Names come in readdir order, unsorted, so compare whole lists only when one entry is expected.
// Dot files are listed, apart from "." and "..", and a folder that can't be opened gives an empty
// list.
std::vector<std::string> listFolder(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *folder = opendir(dir.c_str())) {
        while (const dirent *entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(folder);
    }
    return names;
}

// Prefills out with 0xEE so that a caller can tell whether a failed load wrote to it. On success
// out shrinks to the loaded length; on failure it keeps its full capacity. An empty key is passed
// as a null pointer with length 0.
uint32_t loadPlain(const std::string &path, Bytes &out, uint32_t capacity = 64,
                   const Bytes &key = {})
{
    out.assign(capacity, 0xEE);
    uint32_t length = capacity;
    const uint32_t rc = load_ssp_file(path.c_str(), out.data(), &length,
                                      key.empty() ? nullptr : key.data(),
                                      static_cast<uint32_t>(key.size()));
    if (rc == SSP_OK)
        out.resize(length);
    return rc;
}

} // namespace

TEST(SspFile, HandBuiltPlainFileLoadsAndSavesBackToTheSameBytes)
{
    SspTestStore store;
    const Bytes fixture = fromHex(kProduceStateFile);
    // 178 header bytes plus the 4-byte body.
    ASSERT_EQ(fixture.size(), 182u);
    writeFile(store.path("qv_0034.bin"), fixture);

    Bytes plain;
    ASSERT_EQ(loadPlain(store.path("qv_0034.bin"), plain), SSP_OK);
    EXPECT_EQ(toHex(plain), "02000000");

    const std::string copy = store.path("copy.bin");
    // Matching the fixture byte for byte also pins the header fields that a load does not verify,
    // such as the file hash.
    ASSERT_EQ(save_ssp_file(copy.c_str(), plain.data(), 4, SSP_SUITE_SM3, nullptr, 0), SSP_OK);
    EXPECT_EQ(toHex(readFile(copy)), toHex(fixture));
    // Suite 0 is written as suite 5: the same bytes again.
    ASSERT_EQ(save_ssp_file(copy.c_str(), plain.data(), 4, SSP_SUITE_NONE, nullptr, 0), SSP_OK);
    EXPECT_EQ(toHex(readFile(copy)), toHex(fixture));
}

TEST(SspFile, HandBuiltKeyedFileLoadsWithMkAndSavesBackToTheSameBytes)
{
    SspTestStore store;
    const Bytes fixture = fromHex(kUserCpkFile);
    // 178 header bytes plus 16: OFB is a stream mode, so the encrypted body is as long as the CPK.
    ASSERT_EQ(fixture.size(), 194u);
    writeFile(store.path("qv_0012.bin"), fixture);

    Bytes out(16, 0);
    uint32_t length = 16;
    // A key that is still zero has its own code, distinct from the hash mismatch that a wrong key
    // or IV would cause.
    EXPECT_EQ(load_sys_csp_file("qv_0012.bin", out.data(), &length), SSP_ERR_DATA_CONTENT)
        << "mk is still zero";
    store.setMk(fromHex(kMk));
    ASSERT_EQ(load_sys_csp_file("qv_0012.bin", out.data(), &length), SSP_OK);
    EXPECT_EQ(toHex(out), toHex(cpkPlain()));

    // The call takes neither key nor suite: it must pick mk and suite 2 itself for the bytes to
    // equal the fixture.
    ASSERT_EQ(save_sys_csp_file("again.bin", out.data(), 16), SSP_OK);
    EXPECT_EQ(toHex(readFile(store.path("again.bin"))), toHex(fixture));
}

// Each case changes one thing in a good file and expects a particular code, which also fixes the
// order of the checks: size, version and suite problems are reported as such, although the data
// hash might fail as well. Offsets follow the header: 4 is the first version byte, 6 the low byte
// of the little-endian suite, 114 the data hash (so 114 + 31 is the last byte of its digest) and
// 178 the first body byte. The suite 4 case fails in decryption because a 4-byte body is no
// multiple of 16.
TEST(SspFile, DamagedFilesAreRefusedByTheLoad)
{
    SspTestStore store;
    const Bytes good = fromHex(kProduceStateFile);
    const std::string path = store.path("qv_0034.bin");
    const struct {
        const char *what;
        Bytes bytes;
        uint32_t code;
    } cases[] = {
        {"truncated body", Bytes(good.begin(), good.end() - 1), SSP_ERR_HEAD_HASH},
        {"padded", [&] { Bytes b = good; b.push_back(0); return b; }(), SSP_ERR_HEAD_HASH},
        {"flipped body bit", [&] { Bytes b = good; b[178] ^= 0x01; return b; }(), SSP_ERR_HEAD_HASH},
        {"flipped data-hash bit", [&] { Bytes b = good; b[114 + 31] ^= 0x80; return b; }(),
         SSP_ERR_HEAD_HASH},
        {"shorter than the header", Bytes(good.begin(), good.begin() + 100), SSP_ERR_FILE_SIZE_LEN},
        {"empty", Bytes(), SSP_ERR_FILE_SIZE_LEN},
        {"version 20", [&] { Bytes b = good; b[4] = '2'; return b; }(), SSP_ERR_VERSION},
        {"unknown suite", [&] { Bytes b = good; b[6] = 9; return b; }(), SSP_ERR_ALG_NOT_SUPPORT},
        {"suite 4 needs whole blocks", [&] { Bytes b = good; b[6] = 4; return b; }(), SSP_ERR_DECRYPT},
    };
    for (const auto &c : cases) {
        writeFile(path, c.bytes);
        Bytes out;
        EXPECT_EQ(loadPlain(path, out), c.code) << c.what;
        // Callers may rely on a refused file leaving their buffer as it was, so no partly decoded
        // data may reach it.
        EXPECT_EQ(out, Bytes(64, 0xEE)) << c.what << ": output untouched";
    }
    Bytes out;
    // A file that is absent gives SSP_ERR_FILE_SIZE, while one that exists but is shorter than the
    // header gives SSP_ERR_FILE_SIZE_LEN.
    EXPECT_EQ(loadPlain(store.path("missing.bin"), out), SSP_ERR_FILE_SIZE);
}

// A successful load therefore vouches for the data, not for the whole header. The file hash is
// covered by validate_ssp_file_hash and ssp_check_file, tested below.
TEST(SspFile, LoadChecksTheDataHashButNotTheFileHashOrMagic)
{
    SspTestStore store;
    const std::string path = store.path("qv_0034.bin");
    Bytes bytes = fromHex(kProduceStateFile);
    // The field starts at 50 = 4 magic + 2 version + 4 suite + 4 extension length + 32 extension +
    // 4 hash length.
    bytes[50] ^= 0x01;   // file hash
    bytes[0] = 'X';      // magic
    writeFile(path, bytes);
    Bytes out;
    EXPECT_EQ(loadPlain(path, out), SSP_OK);
    EXPECT_EQ(toHex(out), "02000000");
}

TEST(SspFile, LoadRefusesDataLongerThanTheCapacityAndLeavesTheBufferAlone)
{
    SspTestStore store;
    const Bytes data = pattern(20);
    const std::string path = store.path("f.bin");
    ASSERT_EQ(save_ssp_file(path.c_str(), data.data(), 20, SSP_SUITE_SM3, nullptr, 0), SSP_OK);
    Bytes out;
    // Pins the limit on both sides: 20 bytes are refused at capacity 19 and accepted at exactly
    // 20.
    EXPECT_EQ(loadPlain(path, out, 19), SSP_ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(out, Bytes(19, 0xEE));
    EXPECT_EQ(loadPlain(path, out, 20), SSP_OK);
    EXPECT_EQ(out, data);
}

TEST(SspFile, HeaderOnlyFileIsReportedAndKept)
{
    SspTestStore store;
    const std::string path = store.path("qv_0034.bin");
    const Bytes fixture = fromHex(kProduceStateFile);
    const Bytes header(fixture.begin(), fixture.begin() + SSP_HEAD_LEN);
    writeFile(path, header);
    Bytes out;
    // The header still carries the SM3 of 02000000, which can't match a body of no bytes, so this
    // is a hash error and not a size error.
    EXPECT_EQ(loadPlain(path, out), SSP_ERR_HEAD_HASH);
    EXPECT_EQ(readFile(path), header) << "neither wiped nor deleted";

    // With the data hash of empty data the load gives an empty result.
    Bytes empty = header;
    const Bytes digest = opensslSm3({});
    // Fills the first 32 of the 64 data-hash bytes; the rest stay zero. The file hash is now out
    // of date, which the load does not notice.
    std::copy(digest.begin(), digest.end(), empty.begin() + 114);
    writeFile(path, empty);
    EXPECT_EQ(loadPlain(path, out), SSP_OK);
    EXPECT_TRUE(out.empty());
}

// The size is 178 plus the stored body. Plain and OFB suites keep the 8 data bytes, giving 186;
// ECB pads them to one 16-byte block, giving 194. The same key is passed for each suite, and those
// without a cipher accept it too.
TEST(SspFile, SavedFileSizesPerSuite)
{
    SspTestStore store;
    store.setMk(fromHex(kMk));
    const Bytes data = pattern(8);
    const Bytes key = fromHex("00112233445566778899aabbccddeeff");
    const struct {
        uint32_t suite;
        size_t size;
    } cases[] = {{SSP_SUITE_SM3, 186}, {SSP_SUITE_CRC, 186}, {SSP_SUITE_SM4_OFB_SM3, 186},
                 {SSP_SUITE_SM4_OFB_CRC, 186}, {SSP_SUITE_SM4_ECB_SM3, 194},
                 {SSP_SUITE_SM4_ECB_CRC, 194}};
    for (const auto &c : cases) {
        const std::string path = store.path("s" + std::to_string(c.suite));
        ASSERT_EQ(save_ssp_file(path.c_str(), data.data(), 8, c.suite, key.data(), 16), SSP_OK);
        const Bytes file = readFile(path);
        EXPECT_EQ(file.size(), c.size) << c.suite;
        // Reading one byte is enough because the suite is stored little-endian and its values here
        // are below 256.
        EXPECT_EQ(file[6], c.suite);
        Bytes out;
        EXPECT_EQ(loadPlain(path, out, 64, key), SSP_OK) << c.suite;
        EXPECT_EQ(out, data) << c.suite;
        ssp_head head;
        ssp_head_decode(file.data(), &head);
        EXPECT_EQ(validate_ssp_file_hash(&head, file.data(), uint32_t(file.size())), SSP_OK) << c.suite;
        Bytes damaged = file;
        // The file hash covers the body as well as the header, so a change in the very last byte
        // must show.
        damaged.back() ^= 0x01;
        EXPECT_EQ(validate_ssp_file_hash(&head, damaged.data(), uint32_t(damaged.size())),
                  SSP_ERR_INVALID_FORMAT)
            << c.suite;
        EXPECT_EQ(validate_ssp_file_hash(nullptr, file.data(), 0), SSP_ERR_PARAM);
    }
}

// The lengths lie around the block size, since 15, 16 and 17 are where padding and partial blocks
// go wrong.
TEST(SspFile, SuiteCiphersAgreeWithOpenSsl)
{
    const Bytes key = pattern(16, 7);
    // ssp_sm4_encrypt_ofb takes no IV argument, so the comparison holds only while the built-in
    // storage IV is in force and no other has been set.
    const Bytes iv = fromHex("6b1f3d8e92a05c47e8d1b36f04a9c275");
    for (uint32_t len : {1u, 8u, 15u, 16u, 17u, 40u}) {
        const Bytes in = pattern(len, 3);
        Bytes out(len + 16);
        uint32_t out_len = static_cast<uint32_t>(out.size());
        ASSERT_EQ(ssp_sm4_encrypt_ofb(key.data(), 16, in.data(), len, out.data(), &out_len), SSP_OK);
        out.resize(out_len);
        EXPECT_EQ(toHex(out), toHex(opensslSm4("SM4-OFB", true, key, iv, in))) << len;

        Bytes padded = in;
        // PKCS#7 padding: 15 bytes get 1, 17 get 15, and 16 get a whole extra block of 16, so
        // padding is never empty and can be removed without ambiguity. This is also why len + 16
        // bytes of output suffice.
        const uint8_t pad = static_cast<uint8_t>(16 - len % 16);
        padded.insert(padded.end(), pad, pad);
        out.assign(len + 16, 0);
        out_len = static_cast<uint32_t>(out.size());
        ASSERT_EQ(ssp_sm4_encrypt_ecb(key.data(), 16, in.data(), len, out.data(), &out_len), SSP_OK);
        EXPECT_EQ(out_len, padded.size()) << len;
        out.resize(out_len);
        EXPECT_EQ(toHex(out), toHex(opensslSm4("SM4-ECB", true, key, {}, padded))) << len;

        // Room for the padded length; the call then sets back_len to the shorter length without
        // padding.
        Bytes back(out.size());
        uint32_t back_len = static_cast<uint32_t>(back.size());
        ASSERT_EQ(ssp_sm4_decrypt_ecb(key.data(), 16, out.data(), out_len, back.data(), &back_len),
                  SSP_OK);
        back.resize(back_len);
        EXPECT_EQ(back, in);
    }
}

TEST(SspFile, EcbDecryptionRefusesBadPaddingAndSmallOutput)
{
    const Bytes key = pattern(16, 7);
    // A valid last byte lies between 1 and 16. These values fall just below, just above and far
    // above that range.
    for (uint8_t last : {0, 17, 0xFF}) {
        Bytes plain(16, 1);
        plain[15] = last;
        const Bytes cipher = opensslSm4("SM4-ECB", true, key, {}, plain);
        Bytes out(16);
        uint32_t out_len = 16;
        EXPECT_EQ(ssp_sm4_decrypt_ecb(key.data(), 16, cipher.data(), 16, out.data(), &out_len),
                  SSP_ERR_DECRYPT)
            << int(last);
    }
    const Bytes cipher = opensslSm4("SM4-ECB", true, key, {}, Bytes(16, 4));   // 12 bytes, pad 4
    // One byte less than the 12 that remain once the padding is removed.
    Bytes out(11);
    uint32_t out_len = 11;
    EXPECT_EQ(ssp_sm4_decrypt_ecb(key.data(), 16, cipher.data(), 16, out.data(), &out_len),
              SSP_ERR_BUFFER_OVERFLOW);
    uint32_t key_len_wrong = 16;
    EXPECT_NE(ssp_sm4_encrypt_ofb(key.data(), 15, cipher.data(), 16, out.data(), &key_len_wrong),
              SSP_OK);
}

// The IV is not stored in the file, so changing the setting makes existing OFB files unreadable
// until the old IV is set again or they are rewritten.
TEST(SspFile, FileIvSettingKeysTheOfbSuites)
{
    SspTestStore store;
    store.setMk(fromHex(kMk));
    writeFile(store.path("qv_0012.bin"), fromHex(kUserCpkFile));
    const Bytes iv = pattern(16, 9);
    ASSERT_EQ(ssp_settings_set_file_iv(iv.data(), 16), SSP_OK);
    Bytes out(16);
    uint32_t length = 16;
    // Decryption itself can't fail in OFB; the wrong IV yields other bytes, and the hash over the
    // plain CPK exposes them.
    EXPECT_EQ(load_sys_csp_file("qv_0012.bin", out.data(), &length), SSP_ERR_HEAD_HASH);

    ASSERT_EQ(save_sys_csp_file("qv_0012.bin", cpkPlain().data(), 16), SSP_OK);
    const Bytes file = readFile(store.path("qv_0012.bin"));
    // 178 is the end of the header, so this is the ciphertext alone.
    const Bytes body(file.begin() + 178, file.end());
    const Bytes mk = fromHex(kMk);
    const Bytes key(mk.begin(), mk.begin() + 16);
    EXPECT_EQ(toHex(body), toHex(opensslSm4("SM4-OFB", true, key, iv, cpkPlain())));
    // The IV must fill one SM4 block of 16 bytes.
    EXPECT_EQ(ssp_settings_set_file_iv(iv.data(), 15), SSP_ERR_PARAM);
}

TEST(SspFile, SaveReplacesTheFileWholeAndOwnerOnly)
{
    SspTestStore store;
    const std::string path = store.path("qv_0016.bin");
    // Longer than the 194 bytes saved next, so a leftover tail would show in the size; the mode
    // set below is wider than the 0600 expected afterwards.
    writeFile(path, pattern(300));
    ::chmod(path.c_str(), 0644);
    struct stat before {};
    ::stat(path.c_str(), &before);

    const Bytes data = pattern(16, 5);
    ASSERT_EQ(save_ssp_file(path.c_str(), data.data(), 16, SSP_SUITE_SM3, nullptr, 0), SSP_OK);
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_EQ(readFile(path).size(), 194u);
    struct stat after {};
    ::stat(path.c_str(), &after);
    // The old file still exists while its replacement is written, so the two can't share an inode
    // number.
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed over the old one";
    EXPECT_EQ(listFolder(store.dir()), std::vector<std::string>{"qv_0016.bin"})
        << "no temporary file left behind";

    // The save does not create missing folders.
    EXPECT_EQ(save_obj_file((store.dir() + "no/such/folder.bin").c_str(), data.data(), 16),
              SSP_ERR_OPEN_FILE);
}

// Unlike a save, a reset must keep the same inode and length: writing zeros to a new file would
// leave the old content in the blocks of the former one.
TEST(SspFile, ResetFileOverwritesInPlace)
{
    SspTestStore store;
    const std::string path = store.path("qv_0012.bin");
    writeFile(path, pattern(194));
    struct stat before {};
    ::stat(path.c_str(), &before);
    ASSERT_EQ(reset_file(path.c_str()), SSP_OK);
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(readFile(path), Bytes(194, 0));

    const std::string empty = store.path("empty.bin");
    writeFile(empty, {});
    // An empty file has nothing to overwrite and gets the same code as a missing one, but it is
    // not deleted.
    EXPECT_EQ(reset_file(empty.c_str()), SSP_ERR_FILE_SIZE);
    EXPECT_TRUE(fileExists(empty));
    EXPECT_EQ(reset_file(store.path("missing.bin").c_str()), SSP_ERR_FILE_SIZE);
}

TEST(SspFile, ResetAndRemovePathSkipDotEntries)
{
    SspTestStore store;
    writeFile(store.path("a.bin"), pattern(10));
    writeFile(store.path("b.bin"), pattern(20));
    writeFile(store.path(".keep"), pattern(5));
    // Resetting zeroes the files and keeps them at their size; removing is a separate step that
    // deletes them.
    ASSERT_EQ(reset_path(store.dir().c_str()), SSP_OK);
    EXPECT_EQ(readFile(store.path("a.bin")), Bytes(10, 0));
    EXPECT_EQ(readFile(store.path("b.bin")), Bytes(20, 0));
    EXPECT_EQ(readFile(store.path(".keep")), pattern(5));

    ASSERT_EQ(ssp_remove_path(store.dir().c_str()), SSP_OK);
    EXPECT_EQ(listFolder(store.dir()), std::vector<std::string>{".keep"});
    // Removing a folder that does not exist counts as success, so cleanup may be repeated.
    EXPECT_EQ(ssp_remove_path((store.dir() + "absent/").c_str()), SSP_OK);
    EXPECT_EQ(reset_path(nullptr), SSP_ERR_PARAM);
}

// ssp_check_file wants every fixed file present and intact, so all are saved first and then just
// one of them is damaged.
TEST(SspFile, CheckFileFindsMissingShortAndTamperedFixedFiles)
{
    SspTestStore store;
    const Bytes data = pattern(4);
    for (const char *name : ssp_fixed_files)
        ASSERT_EQ(save_psp_file(name, data.data(), 4), SSP_OK);
    ASSERT_EQ(ssp_check_file(store.dir().c_str()), SSP_OK);

    // Any bit of the header of a fixed file: the file hash notices. The unused second half of
    // the file-hash field (82..113) is zeroed before hashing and means nothing.
    const std::string path = store.path("qv_0034.bin");
    const Bytes good = readFile(path);
    for (size_t offset = 0; offset < SSP_HEAD_LEN; ++offset) {
        if (offset >= SSP_HEAD_FILE_HASH_OFFSET + 32 && offset < SSP_HEAD_DATA_HASH_OFFSET)
            continue;
        Bytes bad = good;
        // Flips one bit per header byte and moves the bit along with the offset, for example 0x04
        // at offset 10. Each round starts from the good bytes, so damage does not add up.
        bad[offset] ^= static_cast<uint8_t>(1u << (offset % 8));
        writeFile(path, bad);
        EXPECT_NE(ssp_check_file(store.dir().c_str()), SSP_OK) << "offset " << offset;
    }
    // 177 bytes is one short of a full header, so the size check answers before any hash is
    // compared.
    writeFile(path, Bytes(good.begin(), good.begin() + 177));
    EXPECT_EQ(ssp_check_file(store.dir().c_str()), SSP_ERR_FILE_SIZE);
    ::unlink(path.c_str());
    EXPECT_EQ(ssp_check_file(store.dir().c_str()), SSP_ERR_FILE_NOT_EXIST);
}

TEST(SspFile, PathHelpers)
{
    char out[PATH_LENGTH_MAX] = {};
    // The parent is found by dropping the last component, and the result keeps its trailing slash
    // so that a file name can be appended directly.
    EXPECT_EQ(__get_parent_path("a/b/c/", out), SSP_OK);
    EXPECT_STREQ(out, "a/b/");
    EXPECT_EQ(__get_parent_path("/x/card/ssp/", out), SSP_OK);
    EXPECT_STREQ(out, "/x/card/");
    // Without a slash there is no parent to return.
    EXPECT_EQ(__get_parent_path("abc", out), 0xFFFFFFFFu);
    EXPECT_EQ(__get_parent_path(std::string(300, 'a').c_str(), out), SSP_ERR_PARAM);

    const std::string dir250(250, 'd');
    // 250 + 11 characters do not fit, while 250 + 5 = 255 and the terminating zero do. No
    // separator is inserted, so a directory must bring its own trailing slash.
    EXPECT_EQ(connect_dir_path(out, dir250.c_str(), "qv_0034.bin"), SSP_ERR_BUFFER_OVERFLOW);
    // A path too long to build is answered as "does not exist", not with an error code.
    EXPECT_EQ(is_file_exist(dir250.c_str(), "qv_0034.bin"), 0);
    EXPECT_EQ(connect_dir_path(out, dir250.c_str(), "q.bin"), SSP_OK);
    EXPECT_EQ(std::string(out), dir250 + "q.bin");

    // Must run before the store below is created, and needs earlier tests to have left ssp_ctx
    // null.
    EXPECT_EQ(get_full_path("qv_0003.bin", out, sizeof(out)), SSP_ERR_PARAM) << "no context";
    uint32_t size = 0;
    EXPECT_EQ(load_psp_file("qv_0003.bin", reinterpret_cast<uint8_t *>(out), &size),
              SSP_ERR_FULL_PATH);
    SspTestStore store;
    ASSERT_EQ(get_full_path("qv_0003.bin", out, sizeof(out)), SSP_OK);
    EXPECT_EQ(std::string(out), store.path("qv_0003.bin"));
    // The file name has 11 characters, so this size holds the text but not its terminating zero.
    EXPECT_EQ(get_full_path("qv_0003.bin", out, static_cast<uint32_t>(store.dir().size() + 11)),
              SSP_ERR_PARAM);
    EXPECT_EQ(ssp_get_file_size(store.path("none").c_str(), &size), SSP_ERR_FILE_OPERATE);
    // On failure the size is overwritten with a marker, so a caller that ignores the return code
    // does not go on with an old value.
    EXPECT_EQ(size, SSP_FILE_SIZE_INVALID);
}

TEST(SspFile, HeaderHelpers)
{
    ssp_head head;
    ssp_init_head(&head);
    const Bytes ext(32, 0xAB);
    ASSERT_EQ(ssp_set_head(SSP_SUITE_CRC, ext.data(), 32, &head), SSP_OK);
    EXPECT_TRUE(validate_ssp_head_magic(&head));
    uint8_t encoded[SSP_HEAD_LEN];
    ssp_head_encode(&head, encoded);
    // Magic, version "30", then suite 6 and extension length 32, both as little-endian 32-bit
    // numbers.
    EXPECT_EQ(toHex(encoded, 14), "5353504633300600000020000000");
    // The extension field has 32 bytes, so 33 is the first length refused.
    EXPECT_EQ(ssp_set_head(SSP_SUITE_CRC, ext.data(), 33, &head), SSP_ERR_PARAM);
    head.version[0] = '2';
    // Despite its name the check covers the version too.
    EXPECT_FALSE(validate_ssp_head_magic(&head));

    // Suite 6 refuses empty data; suite 0 neither hashes nor checks.
    const uint8_t byte = 0;
    ssp_set_head(SSP_SUITE_CRC, nullptr, 0, &head);
    uint32_t len = 0;
    EXPECT_NE(ssp_compute_crc(&byte, 0, encoded, &len), SSP_OK);
    ssp_set_head(SSP_SUITE_NONE, nullptr, 0, &head);
    EXPECT_EQ(validate_ssp_data_hash(&head, &byte, 1), SSP_OK);
    // 7 is the first number past the known suites. Suite 0 does have an entry, with a hash length
    // of 0.
    EXPECT_EQ(get_alg_suite(7), nullptr);
    ASSERT_NE(get_alg_suite(0), nullptr);
    EXPECT_EQ(get_alg_suite(0)->hash_len, 0u);
}

// Input and output may be the same buffer. The length goes in as capacity and comes back as the
// size written, so it is set again before reuse. Mind the argument order: encryption takes the
// suite and key before the output, decryption after it.
TEST(SspFile, FileDataCipherWorksInPlaceAndKnowsItsCapacity)
{
    const Bytes key = pattern(16, 2);
    Bytes buffer = pattern(20, 4);
    const Bytes original = buffer;
    uint32_t length = 20;
    ASSERT_EQ(ssp_encrpt_file_data(buffer.data(), 20, SSP_SUITE_SM4_OFB_SM3, key.data(), 16,
                                   buffer.data(), &length),
              SSP_OK);
    EXPECT_NE(buffer, original);
    ASSERT_EQ(ssp_decrpt_file_data(buffer.data(), 20, buffer.data(), &length,
                                   SSP_SUITE_SM4_OFB_SM3, key.data(), 16),
              SSP_OK);
    EXPECT_EQ(buffer, original);

    length = 20;
    // ECB pads 20 bytes to 32, which exceeds the capacity of 20. The refusal must come before the
    // first write, since the output is also the input.
    EXPECT_EQ(ssp_encrpt_file_data(buffer.data(), 20, SSP_SUITE_SM4_ECB_SM3, key.data(), 16,
                                   buffer.data(), &length),
              SSP_ERR_BUFFER_OVERFLOW)
        << "ECB output is 32 bytes";
    EXPECT_EQ(buffer, original);
    length = 20;
    // A suite that only hashes has no cipher and is refused here, whereas suite 0 succeeds and
    // leaves the data as it is.
    EXPECT_EQ(ssp_encrpt_file_data(buffer.data(), 20, SSP_SUITE_SM3, key.data(), 16,
                                   buffer.data(), &length),
              SSP_ERR_ALG_NOT_SUPPORT);
    EXPECT_EQ(ssp_encrpt_file_data(buffer.data(), 20, SSP_SUITE_NONE, key.data(), 16,
                                   buffer.data(), &length),
              SSP_OK);
    EXPECT_EQ(buffer, original);
}

// Both calls may be repeated, but they are not counted: a second init keeps the existing context,
// and a single final ends it even after two inits.
TEST(SspFile, InitAndFinal)
{
    EXPECT_EQ(ssp_ctx, nullptr);
    ASSERT_EQ(ssp_init(), SSP_OK);
    ssp_context *first = ssp_ctx;
    EXPECT_EQ(ssp_ctx->cpk_len, 16u);
    EXPECT_EQ(ssp_ctx->ppk_len, 16u);
    EXPECT_EQ(ssp_init(), SSP_OK);
    EXPECT_EQ(ssp_ctx, first);
    EXPECT_EQ(ssp_final(), SSP_OK);
    EXPECT_EQ(ssp_ctx, nullptr);
    EXPECT_EQ(ssp_final(), SSP_OK);
}
