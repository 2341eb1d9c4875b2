/*
 * Checks the key hierarchy of the card store from PIN to CPK. A PIN and the context's randL give a
 * 16-byte mask, the mask hides randR, randR and a device identity give mk, and mk protects the
 * CPK. Expected values come from ssp_kdf with explicit labels, from OpenSSL or from fixed byte
 * layouts, so a changed label, field order or padding shows as a mismatch. Tests that use files or
 * randL build an SspTestStore first, because the helpers read the context and save into that
 * store. Calling ssp_final and then ssp_init plays the part of a process restart.
 */
#include "ssp_file.h"
#include "ssp_kdf.h"
#include "ssp_key.h"
#include "ssp_settings.h"
#include "vlt_context.h"

#include "Hex.h"
#include "OpenSslReference.h"
#include "SspTestStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>

using namespace sealkit_test;

namespace {

const std::string kUserPin = "12345678";
const std::string kCoPin = "officer-pin-9";

// The pointer borrows the string's storage, so the string must outlive the call it is passed to.
const uint8_t *bytes(const std::string &text)
{
    return reinterpret_cast<const uint8_t *>(text.data());
}

uint32_t len(const std::string &text)
{
    return static_cast<uint32_t>(text.size());
}

Bytes randL()
{
    return Bytes(vlt_ctx->randL, vlt_ctx->randL + 16);
}

Bytes pbe(const std::string &pin, uint32_t role)
{
    // A failing ssp_pbe is recorded with EXPECT_EQ and the buffer is returned anyway, because
    // GoogleTest's ASSERT macros need a function returning void.
    Bytes out(16, 0);
    EXPECT_EQ(ssp_pbe(bytes(pin), len(pin), vlt_ctx->randL, 16, out.data(), role), SSP_OK);
    return out;
}

Bytes kdf16(const std::string &key, const char *label, const Bytes &data)
{
    // ssp_kdf fills 32 bytes and a PIN mask is the first 16 of them, so the buffer takes the full
    // output and is cut afterwards.
    Bytes out(32, 0);
    EXPECT_EQ(ssp_kdf(10, bytes(key), key.size(), label, data.data(), data.size(), out.data()), 0);
    out.resize(16);
    return out;
}

// The key steps of producing a card: randR from the user PIN's own mask, its digest, and the
// two masked copies.
Bytes produceRandR()
{
    const Bytes randR = pbe(kUserPin, SSP_ROLE_USER);
    const Bytes digest = opensslSm3(randR);
    // This digest lets a load tell a right PIN from a wrong one: unmasking with a wrong PIN also
    // yields 16 bytes, but they do not hash to this value.
    EXPECT_EQ(save_psp_file(SSP_FILE_RAND_R_HASH, digest.data(), 32), SSP_OK);
    EXPECT_EQ(ssp_save_user_r_rand(randR.data(), 16, bytes(kUserPin), len(kUserPin)), SSP_OK);
    EXPECT_EQ(ssp_save_co_r_rand(randR.data(), 16, bytes(kCoPin), len(kCoPin)), SSP_OK);
    return randR;
}

Bytes plainOf(const std::string &path)
{
    // No key is passed, so values that were masked or encrypted before saving come back still
    // masked or encrypted. The length goes in as the capacity, 128, and comes back as the size of
    // the body.
    Bytes out(128, 0);
    uint32_t length = 128;
    EXPECT_EQ(load_ssp_file(path.c_str(), out.data(), &length, nullptr, 0), SSP_OK) << path;
    out.resize(length);
    return out;
}

} // namespace

TEST(SspKey, PinMasksUseTheRoleLabels)
{
    SspTestStore store;
    EXPECT_EQ(pbe(kUserPin, SSP_ROLE_USER), kdf16(kUserPin, "US.PBK", randL()));
    EXPECT_EQ(pbe(kUserPin, SSP_ROLE_CO), kdf16(kUserPin, "CO.PBK", randL()));
    // A role that is neither of the two constants gets the CO label instead of an error.
    EXPECT_EQ(pbe(kUserPin, 7), kdf16(kUserPin, "CO.PBK", randL()));
    EXPECT_NE(pbe(kUserPin, SSP_ROLE_USER), pbe(kUserPin, SSP_ROLE_CO));
}

TEST(SspKey, MasterKeyDependsOnRandRAndDeviceIdentity)
{
    const Bytes randR = pattern(16, 3);
    const std::string identity = "IMEIxxxxxxxxxxxxxxx0";
    Bytes mk(32, 0);
    // The call succeeds with mk_len at 0, so the parameter is an output and no capacity check; the
    // caller has to provide the 32 bytes.
    uint32_t mk_len = 0;
    ASSERT_EQ(compute_mk(randR.data(), 16, identity.c_str(), len(identity), mk.data(), &mk_len),
              SSP_OK);
    EXPECT_EQ(mk_len, 32u);
    Bytes expected(32, 0);
    // randR is the KDF key and the identity is the data, and mk keeps all 32 bytes where a PIN
    // mask is cut to 16. Swapping the two inputs would give another mk and make stored CPKs
    // unreadable.
    ASSERT_EQ(ssp_kdf(10, randR.data(), 16, "QV.KEY", bytes(identity), identity.size(),
                      expected.data()),
              0);
    EXPECT_EQ(mk, expected);

    const std::string other = "IMEIxxxxxxxxxxxxxxx1";
    Bytes mk2(32, 0);
    ASSERT_EQ(compute_mk(randR.data(), 16, other.c_str(), len(other), mk2.data(), &mk_len), SSP_OK);
    EXPECT_NE(mk, mk2);
}

TEST(SspKey, XorRepeatsTheKeyAndRefusesAnEmptyOne)
{
    // The buffer starts as zeros, so the XOR leaves the repeated key itself: key bytes 0 to 15,
    // then bytes 0 to 3 again at positions 16 to 19.
    Bytes buffer(20, 0);
    const Bytes key = pattern(16, 1);
    ASSERT_EQ(ssp_xor(buffer.data(), 20, key.data(), 16), SSP_OK);
    Bytes expected = key;
    expected.insert(expected.end(), key.begin(), key.begin() + 4);
    EXPECT_EQ(buffer, expected);
    // Without key bytes there is nothing to repeat, so the call is refused; ssp_pin_protect
    // likewise refuses zero data bytes.
    EXPECT_EQ(ssp_xor(buffer.data(), 20, key.data(), 0), SSP_ERR_PARAM);
    EXPECT_EQ(ssp_pin_protect(buffer.data(), 0, key.data(), 16), SSP_ERR_PARAM);
}

TEST(SspKey, RandRUnmasksOnlyWithTheRightPin)
{
    SspTestStore store;
    const Bytes randR = produceRandR();
    // randR is the user PIN's own mask, so right after production the user copy is all zero.
    EXPECT_EQ(plainOf(store.path(SSP_FILE_RAND_R_USER)), Bytes(16, 0));
    Bytes coCopy = randR;
    const Bytes coMask = pbe(kCoPin, SSP_ROLE_CO);
    for (size_t i = 0; i < 16; ++i)
        coCopy[i] ^= coMask[i];
    EXPECT_EQ(plainOf(store.path(SSP_FILE_RAND_R_CO)), coCopy);

    Bytes out(16, 0);
    uint32_t length = 16;
    ASSERT_EQ(ssp_load_user_r_rand(out.data(), &length, bytes(kUserPin), len(kUserPin)), SSP_OK);
    EXPECT_EQ(out, randR);
    // Cleared so that the CO load has to deliver the value itself; the user load's result would
    // otherwise satisfy the next check.
    out.assign(16, 0);
    ASSERT_EQ(ssp_load_co_r_rand(out.data(), &length, bytes(kCoPin), len(kCoPin)), SSP_OK);
    EXPECT_EQ(out, randR);

    // The cases are a PIN with one digit changed and each role's PIN given to the other role's
    // loader.
    const struct {
        uint32_t (*load)(uint8_t *, uint32_t *, const uint8_t *, uint32_t);
        std::string pin;
    } wrong[] = {{ssp_load_user_r_rand, "12345679"}, {ssp_load_user_r_rand, kCoPin},
                 {ssp_load_co_r_rand, kUserPin}};
    for (const auto &w : wrong) {
        // The 0xA5 fill shows that the digest is compared before the caller's buffer is written,
        // so a failed load does not hand out a wrongly unmasked randR.
        Bytes untouched(16, 0xA5);
        length = 16;
        EXPECT_EQ(w.load(untouched.data(), &length, bytes(w.pin), len(w.pin)),
                  SSP_ERR_DATA_NOT_MATCH);
        EXPECT_EQ(untouched, Bytes(16, 0xA5));
    }
}

TEST(SspKey, RandRLoadRefusesOversizedAndMissingFiles)
{
    SspTestStore store;
    produceRandR();
    Bytes out(16, 0);
    uint32_t length = 16;
    // One byte more than the 16-byte buffer holds. The missing CO file further down is reported
    // with the same code.
    const Bytes longer = pattern(17);
    ASSERT_EQ(save_psp_file(SSP_FILE_RAND_R_USER, longer.data(), 17), SSP_OK);
    EXPECT_EQ(ssp_load_user_r_rand(out.data(), &length, bytes(kUserPin), len(kUserPin)),
              0x0101000Cu);
    ::unlink(store.path(SSP_FILE_RAND_R_CO).c_str());
    EXPECT_EQ(ssp_load_co_r_rand(out.data(), &length, bytes(kCoPin), len(kCoPin)), 0x0101000Cu);
    EXPECT_EQ(ssp_save_user_r_rand(out.data(), 16, nullptr, 0), SSP_ERR_PARAM);
}

TEST(SspKey, TryCountersMatchTheStoredFormatAndSurviveAReload)
{
    SspTestStore store;
    // Two different values, so that exchanged slots would show in the cipher text and in the
    // read-back.
    const uint32_t counters[2] = {6, 5};
    ASSERT_EQ(ssp_set_try_count(counters), SSP_OK);
    // SM4-ECB of 06000000 05000000 + eight pad bytes under the default try-counter key
    // (openssl enc -sm4-ecb).
    EXPECT_EQ(toHex(plainOf(store.path(SSP_FILE_TRY_COUNT))), "edda6cc92dccf398770515bd66799800");

    // Another process: a fresh storage context over the same store.
    ssp_final();
    ASSERT_EQ(ssp_init(), SSP_OK);
    // The new context does not know the test's folder, so store_dir has to be set after ssp_init
    // and before the first read.
    std::strcpy(ssp_ctx->store_dir, store.dir().c_str());
    uint32_t read[2] = {};
    ASSERT_EQ(ssp_get_try_count(read), SSP_OK);
    EXPECT_EQ(read[0], 6u);
    EXPECT_EQ(read[1], 5u);

    // A plain text of 16 bytes is refused.
    const Bytes sixteen = opensslSm4("SM4-ECB", true, fromHex("5c1e9a730bd4f2866e07a3c9d1b54f28"),
                                     {}, Bytes(32, 16));
    // All 32 encrypted bytes have the value 16, which reads as 16 data bytes followed by a full
    // block of valid padding. Two counters take 8 bytes, so the load reports an overflow instead
    // of writing past the array.
    ASSERT_EQ(save_psp_file(SSP_FILE_TRY_COUNT, sixteen.data(), 32), SSP_OK);
    EXPECT_EQ(ssp_get_try_count(read), SSP_ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(ssp_get_try_count(nullptr), SSP_ERR_PARAM);
}

TEST(SspKey, TryCounterKeyIsASetting)
{
    SspTestStore store;
    const uint32_t counters[2] = {3, 6};
    ASSERT_EQ(ssp_set_try_count(counters), SSP_OK);
    const Bytes key = pattern(16, 0x33);
    ASSERT_EQ(ssp_settings_set_try_count_key(key.data(), 16), SSP_OK);
    uint32_t read[2] = {};
    // Changing the setting does not rewrite the file, so the counters have to be stored again
    // before they can be read under the new key.
    EXPECT_NE(ssp_get_try_count(read), SSP_OK) << "written under the default key";
    ASSERT_EQ(ssp_set_try_count(counters), SSP_OK);
    const Bytes cipher = plainOf(store.path(SSP_FILE_TRY_COUNT));
    // The values 3 and 6 as little-endian words, then eight bytes of value 8 that fill the 8 data
    // bytes up to a 16-byte block.
    Bytes plain = {3, 0, 0, 0, 6, 0, 0, 0};
    plain.insert(plain.end(), 8, 8);
    EXPECT_EQ(toHex(cipher), toHex(opensslSm4("SM4-ECB", true, key, {}, plain)));
    ASSERT_EQ(ssp_get_try_count(read), SSP_OK);
    EXPECT_EQ(read[0], 3u);
    EXPECT_EQ(ssp_settings_set_try_count_key(nullptr, 16), SSP_ERR_PARAM);
}

TEST(SspKey, CpkAndPpkLiveUnderMk)
{
    SspTestStore store;
    SspTestStore::seedRandom();
    Bytes out(16, 0);
    uint32_t length = 16;
    EXPECT_EQ(ssp_cpk_init(SSP_ROLE_USER), SSP_ERR_DATA_CONTENT) << "mk still zero";
    store.setMk(pattern(32, 0x11));

    const Bytes cpk = pattern(16, 0x21);
    ASSERT_EQ(ssp_save_user_cpk(cpk.data(), 16), SSP_OK);
    ASSERT_EQ(ssp_load_user_cpk(out.data(), &length), SSP_OK);
    EXPECT_EQ(out, cpk);
    // The suite number is a little-endian word at offset 6, so its low byte is enough to tell that
    // the file is encrypted.
    EXPECT_EQ(readFile(store.path(SSP_FILE_CPK_USER))[6], SSP_SUITE_SM4_OFB_SM3);

    // The CO's copy is masked with the CO PIN under the user label.
    ASSERT_EQ(ssp_save_co_cpk(cpk.data(), 16, bytes(kCoPin), len(kCoPin)), SSP_OK);
    Bytes stored(16, 0);
    length = 16;
    // The body comes back with the PIN mask still on it, so the mask can be checked on its own as
    // stored = cpk XOR mask.
    ASSERT_EQ(load_sys_csp_file(SSP_FILE_CPK_CO, stored.data(), &length), SSP_OK);
    const Bytes mask = kdf16(kCoPin, "US.PBK", randL());
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(stored[i], cpk[i] ^ mask[i]);
    ASSERT_EQ(ssp_load_co_cpk(out.data(), &length, bytes(kCoPin), len(kCoPin)), SSP_OK);
    EXPECT_EQ(out, cpk);

    // With the file gone, a loader that went to the disk first would report the missing file; the
    // content error therefore shows which check runs first.
    length = 32;
    ::unlink(store.path(SSP_FILE_CPK_CO).c_str());
    EXPECT_EQ(ssp_load_co_cpk(out.data(), &length, bytes(kCoPin), len(kCoPin)), SSP_ERR_DATA_CONTENT)
        << "length checked before any file";

    // New random CPKs for both roles; the CO one with the SO PIN of the card context.
    std::memcpy(vlt_ctx->so_pin, kCoPin.data(), kCoPin.size());
    // ssp_cpk_init takes a role but no PIN, so for the CO it depends on so_pin and so_pin_len
    // being set beforehand.
    vlt_ctx->so_pin_len = len(kCoPin);
    ASSERT_EQ(ssp_cpk_init(SSP_ROLE_USER), SSP_OK);
    ASSERT_EQ(ssp_cpk_init(SSP_ROLE_CO), SSP_OK);
    length = 16;
    ASSERT_EQ(ssp_load_co_cpk(out.data(), &length, bytes(kCoPin), len(kCoPin)), SSP_OK);
    EXPECT_NE(out, cpk);

    // The PPK is made once and never replaced.
    ASSERT_EQ(ssp_ppk_init(store.dir().c_str()), SSP_OK);
    const Bytes ppkFile = readFile(store.path(SSP_FILE_PPK));
    // 178 bytes of head plus a 16-byte body. The whole file is compared after the second init, so
    // success there means that it was left as it was.
    EXPECT_EQ(ppkFile.size(), 194u);
    ASSERT_EQ(ssp_ppk_init(store.dir().c_str()), SSP_OK);
    EXPECT_EQ(readFile(store.path(SSP_FILE_PPK)), ppkFile);
}

TEST(SspKey, AuthValueFileLayout)
{
    SspTestStore store;
    const Bytes vd = pattern(16, 0x77);
    const std::string path = store.path(SSP_FILE_AUTH_USER);
    ASSERT_EQ(ssp_change_pin(path.c_str(), vd.data(), 16), SSP_OK);
    const Bytes file = readFile(path);
    // The size is 178 bytes of file head, 8 of object head, 8 of value record and 16 of verify
    // data.
    ASSERT_EQ(file.size(), 210u);
    // These are the tag SSPF, the text 30, the suite number 6 as a little-endian word and a zero
    // word.
    EXPECT_EQ(toHex(Bytes(file.begin(), file.begin() + 14)), "5353504633300600000000000000");
    EXPECT_EQ(toHex(Bytes(file.begin() + 46, file.begin() + 50)), "20000000");
    EXPECT_EQ(toHex(Bytes(file.begin() + 178, file.begin() + 194)),
              toHex(fromHex("4f424a56 01000000 00000000 10000000")));
    EXPECT_EQ(Bytes(file.begin() + 194, file.end()), vd);
    // The data hash begins at 186 and covers the 24 bytes of value record and verify data; the
    // OBJV tag and the count at 178 lie outside it.
    const Bytes dataHash = opensslSm3(Bytes(file.begin() + 186, file.end()));
    EXPECT_EQ(Bytes(file.begin() + 114, file.begin() + 146), dataHash);
    ssp_head head;
    ssp_head_decode(file.data(), &head);
    EXPECT_EQ(validate_ssp_file_hash(&head, file.data(), 210), SSP_OK);
    EXPECT_EQ(ssp_change_pin(path.c_str(), vd.data(), 15), SSP_ERR_PARAM);
}

TEST(SspKey, SaltsLoginFlagsAndSerial)
{
    SspTestStore store;
    const Bytes userSalt = pattern(16, 1), coSalt = pattern(16, 2);
    ASSERT_EQ(ssp_set_user_salt(userSalt.data(), 16), SSP_OK);
    ASSERT_EQ(ssp_set_co_salt(coSalt.data(), 16), SSP_OK);
    Bytes out(16, 0);
    uint32_t length = 16;
    ASSERT_EQ(ssp_get_user_salt(out.data(), &length), SSP_OK);
    EXPECT_EQ(out, userSalt);
    ASSERT_EQ(ssp_get_co_salt(out.data(), &length), SSP_OK);
    EXPECT_EQ(out, coSalt);

    const uint32_t flags[2] = {1, 0};
    ASSERT_EQ(ssp_set_login_flag(flags), SSP_OK);
    EXPECT_EQ(toHex(plainOf(store.path(SSP_FILE_LOGIN_FLAG))), "0100000000000000");
    // Starts at 9, so a flag of 0 must have been written and not merely left over.
    uint32_t read[2] = {9, 9};
    ASSERT_EQ(ssp_get_login_flag(read), SSP_OK);
    EXPECT_EQ(read[0], 1u);
    EXPECT_EQ(read[1], 0u);
    const uint8_t four[4] = {1, 0, 0, 0};
    ASSERT_EQ(save_psp_file(SSP_FILE_LOGIN_FLAG, four, 4), SSP_OK);
    EXPECT_NE(ssp_get_login_flag(read), SSP_OK) << "half a record is not two flags";

    const std::string serial = "xxxxxxxxxxxxxxx0";
    ASSERT_EQ(save_psp_file(SSP_FILE_DEVICE_SN, bytes(serial), len(serial)), SSP_OK);
    Bytes sn(100, 0);
    length = 100;
    // This read goes to the file and fills the cache, from which the loop below is served once the
    // file is deleted.
    ASSERT_EQ(ssp_get_deviceSN(sn.data(), &length), SSP_OK);
    EXPECT_EQ(std::string(sn.begin(), sn.begin() + length), serial);
    // Cached from now on.
    ::unlink(store.path(SSP_FILE_DEVICE_SN).c_str());
    // The length in is the buffer's capacity: below the serial's 16 nothing is written.
    const struct {
        uint32_t capacity;
        uint32_t rc;
    } cases[] = {{16, SSP_OK}, {15, 0x01000009}, {0, 0x01000009}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.capacity);
        // The extra byte catches a write past the capacity and gives capacity 0 a real buffer.
        // With capacity 15 all 16 bytes stay 0xEE, yet the length comes back as 16, so a caller
        // learns how much room to provide.
        Bytes exact(c.capacity + 1, 0xEE);
        length = c.capacity;
        EXPECT_EQ(ssp_get_deviceSN(exact.data(), &length), c.rc);
        EXPECT_EQ(length, 16u);
        Bytes expected(c.capacity + 1, 0xEE);
        if (c.rc == SSP_OK)
            std::copy(serial.begin(), serial.end(), expected.begin());
        EXPECT_EQ(exact, expected);
    }
}

TEST(SspKey, ProduceStateAndVersionFiles)
{
    SspTestStore store;
    uint32_t state = 0;
    // State 0 is refused without storing anything, so the read after it fails too.
    EXPECT_EQ(ssp_set_produce_state(store.dir().c_str(), 0), SSP_ERR_PARAM);
    EXPECT_NE(ssp_get_produce_state(store.dir().c_str(), &state), SSP_OK);
    ASSERT_EQ(ssp_set_produce_state(store.dir().c_str(), 2), SSP_OK);
    ASSERT_EQ(ssp_get_produce_state(store.dir().c_str(), &state), SSP_OK);
    EXPECT_EQ(state, 2u);
    ASSERT_EQ(ssp_set_ssp_version(store.dir().c_str(), "30", 2), SSP_OK);
    EXPECT_EQ(plainOf(store.path(SSP_FILE_VERSION)), (Bytes{'3', '0'}));
}

TEST(SspKey, CardStatusFileLiesInTheCardFolder)
{
    SspTestStore store;
    uint32_t status = 0;
    // A missing status file is a valid answer with its own status value, while the missing folder
    // further down is an error.
    ASSERT_EQ(ssp_get_state_file(store.dir().c_str(), &status), SSP_OK);
    EXPECT_EQ(status, CARD_STATUS_NO_FILE);

    EXPECT_EQ(ssp_set_state_file(store.dir().c_str(), 0xF002), CARD_ERR_STATUS_INVALID);
    ASSERT_EQ(ssp_set_state_file(store.dir().c_str(), 0xF001), SSP_OK);
    ASSERT_EQ(ssp_set_state_file(store.dir().c_str(), 515), SSP_OK);
    // 515 is 0x0203, stored as a little-endian word.
    EXPECT_EQ(toHex(plainOf(store.cardDir() + SSP_FILE_STATUS)), "03020000");
    ASSERT_EQ(ssp_get_state_file(store.dir().c_str(), &status), SSP_OK);
    EXPECT_EQ(status, 515u);

    EXPECT_EQ(ssp_get_state_file("nodir", &status), 0xFFFFFFFFu);
    // The mutex is global, so it is put back afterwards. EXPECT_EQ does not leave the test on a
    // mismatch, so the restore runs even then.
    zarvSem *mutex = vlt_token_mutex;
    vlt_token_mutex = nullptr;
    EXPECT_EQ(ssp_get_state_file(store.dir().c_str(), &status), SSP_ERR_PARAM);
    vlt_token_mutex = mutex;
}

TEST(SspKey, KeyMaterialFilesAreOwnerOnly)
{
    SspTestStore store;
    store.setMk(pattern(32, 0x11));
    produceRandR();
    const Bytes cpk = pattern(16, 0x21);
    ASSERT_EQ(ssp_save_user_cpk(cpk.data(), 16), SSP_OK);
    const uint32_t counters[2] = {6, 6};
    ASSERT_EQ(ssp_set_try_count(counters), SSP_OK);
    ASSERT_EQ(ssp_change_pin(store.path(SSP_FILE_AUTH_CO).c_str(), cpk.data(), 16), SSP_OK);
    for (const char *name : {SSP_FILE_RAND_R_USER, SSP_FILE_RAND_R_CO, SSP_FILE_RAND_R_HASH,
                             SSP_FILE_CPK_USER, SSP_FILE_TRY_COUNT, SSP_FILE_AUTH_CO})
        EXPECT_EQ(fileMode(store.path(name)), 0600u) << name;
}

TEST(SspKey, PinChangeKeepsTheHierarchyAcrossAReload)
{
    SspTestStore store;
    SspTestStore::seedRandom();
    const Bytes randR = produceRandR();
    const std::string identity = "IMEIxxxxxxxxxxxxxxx0";

    // A verification unmasks randR with the PIN and derives mk from it.
    auto verify = [&](uint32_t (*load)(uint8_t *, uint32_t *, const uint8_t *, uint32_t),
                      const std::string &pin) {
        Bytes r(16, 0);
        uint32_t length = 16, mk_len = 0;
        const uint32_t rc = load(r.data(), &length, bytes(pin), len(pin));
        // mk reaches the context after the PIN was accepted, so a refused PIN leaves the mk of the
        // last good verification in place.
        if (rc == SSP_OK) {
            EXPECT_EQ(compute_mk(r.data(), 16, identity.c_str(), len(identity), ssp_ctx->mk,
                                 &mk_len),
                      SSP_OK);
        }
        return rc;
    };
    // First verification as the user: mk, a CPK and the PPK.
    ASSERT_EQ(verify(ssp_load_user_r_rand, kUserPin), SSP_OK);
    // The CPK is stored under mk, so this has to follow the verification.
    ASSERT_EQ(ssp_cpk_init(SSP_ROLE_USER), SSP_OK);
    ASSERT_EQ(ssp_ppk_init(store.dir().c_str()), SSP_OK);
    Bytes cpk(16, 0);
    uint32_t length = 16;
    ASSERT_EQ(ssp_load_user_cpk(cpk.data(), &length), SSP_OK);

    // The user changes the PIN: randR is stored again under the new one.
    const std::string newPin = "87654321";
    // randR itself does not change, so the CO copy, mk and the CPK file stay valid without being
    // rewritten.
    ASSERT_EQ(ssp_save_user_r_rand(randR.data(), 16, bytes(newPin), len(newPin)), SSP_OK);

    // Another process: a fresh storage context; the CO's path reaches the same mk and CPK.
    ssp_final();
    ASSERT_EQ(ssp_init(), SSP_OK);
    std::strcpy(ssp_ctx->store_dir, store.dir().c_str());
    // The fresh context needs this verification to get its mk. randL sits in vlt_ctx, which the
    // restart leaves alone, so the CO PIN still gives the same mask.
    ASSERT_EQ(verify(ssp_load_co_r_rand, kCoPin), SSP_OK);
    Bytes again(16, 0);
    ASSERT_EQ(ssp_load_user_cpk(again.data(), &length), SSP_OK);
    EXPECT_EQ(again, cpk);

    EXPECT_EQ(verify(ssp_load_user_r_rand, kUserPin), SSP_ERR_DATA_NOT_MATCH);
    ASSERT_EQ(verify(ssp_load_user_r_rand, newPin), SSP_OK);
    ASSERT_EQ(ssp_load_user_cpk(again.data(), &length), SSP_OK);
    EXPECT_EQ(again, cpk);
}
