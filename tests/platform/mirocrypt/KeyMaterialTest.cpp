// The signing key, the base key, the MQTT password, the digest, and the two-call length
// protocol of every function that returns variable-length output.

#include "KeyServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <functional>
#include <sys/stat.h>

namespace mirocrypt::test {
namespace {

// The helpers act for whichever user switchTo chose last, so their results change with it. They
// use EXPECT, as gtest's ASSERT cannot stand in a function that returns a value; after a failure
// they still return a string.
class KeyMaterial : public KeyServiceFixture {
protected:
    std::string spuk()
    {
        std::string key;
        EXPECT_EQ(twoCall([](char *o, int *l) { return getSPUK(o, l); }, key), MC_OK);
        return key;
    }

    std::string signature(const std::string &data)
    {
        std::string sig;
        EXPECT_EQ(twoCall([&](char *o, int *l) { return sm2Signature(data.data(), int(data.size()), o, l); }, sig),
                  MC_OK);
        return sig;
    }

    // Lists the signing key files of all users, as they share one folder; first() is a given
    // user's file only while no other user has one.
    QStringList keyFiles() const
    {
        return QDir(QString::fromStdString(workDir())).entryList({"sign-*.pem"}, QDir::Files);
    }
};

TEST_F(KeyMaterial, SigningKeyIsMadeOnceKeptOwnerOnlyAndSignsForTheService)
{
    switchTo("alice");
    const std::string first = spuk();
    // 65 bytes is the length of an uncompressed SM2 point: one prefix byte and two coordinates of
    // 32 bytes.
    ASSERT_EQ(first.size(), 65u);
    ASSERT_EQ(keyFiles().size(), 1);
    struct stat st {};
    ASSERT_EQ(::stat((workDir() + "/" + keyFiles().first().toStdString()).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string body = "+8613800000000passwordS" "V6VMPWD";
    const std::string sig = signature(body);
    EXPECT_TRUE(ServerKit::verifyLoginSignature(first, body, sig));
    EXPECT_FALSE(ServerKit::verifyLoginSignature(first, body + "x", sig));

    // A second user gets a key and a file of their own. Back at alice the old key must return and
    // the count stay at two, which shows that it was loaded and not made again.
    switchTo("bob");
    EXPECT_NE(spuk(), first);
    EXPECT_FALSE(ServerKit::verifyLoginSignature(first, body, signature(body)));
    switchTo("alice");
    EXPECT_EQ(spuk(), first);
    EXPECT_EQ(keyFiles().size(), 2);
}

TEST_F(KeyMaterial, LooseKeyFilePermissionsAreTightenedAndCorruptFilesRefused)
{
    switchTo("alice");
    const std::string file = workDir() + "/" + keyFiles().first().toStdString();
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // Choosing alice again makes the library open her existing key file, and that is when the mode
    // goes from 0644 back to 0600.
    switchTo("alice");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not a key");
    f.close();
    // The running session already has its key, so it must end before init will read the spoilt
    // file. Init must then fail rather than replace the file with a new key.
    uninit();
    const std::string dir = workDir();
    EXPECT_EQ(init("velmora_pc", "alice", dir.c_str(), dir.c_str(), dir.c_str()), MC_ERR_KEY_FILE);
    EXPECT_EQ(init("velmora_pc", "alice", dir.c_str(), "/no/such/dir", dir.c_str()), MC_ERR_KEY_FILE);
}

TEST_F(KeyMaterial, MqttPasswordOpensWithTheBaseKeyOnly)
{
    switchTo("alice");
    const ServerKit::BaseKey &key = baseKeys["alice"];
    const std::string cipher = kit.encryptMqttPassword(key.keyDecryptionKey, "mqtt-pa55");
    ASSERT_FALSE(cipher.empty());
    std::string plain;
    ASSERT_EQ(twoCall([&](char *o, int *l) { return decryptMqttPwd(cipher.data(), int(cipher.size()), o, l); }, plain),
              MC_OK);
    EXPECT_EQ(plain, "mqtt-pa55");

    std::string bad = cipher;
    // Swaps one character for another that base64 allows, so the text still decodes and the
    // failure comes from authentication. The "@@@@" below fails earlier, since @ is not in that
    // alphabet.
    bad[bad.size() / 2] = bad[bad.size() / 2] == 'A' ? 'B' : 'A';
    // These calls skip the length query, so the buffer must be large enough for the nine-character
    // password; otherwise a size error could hide the expected code. The length is set again
    // before later use because a call may change it.
    int len = 64;
    std::string buf(64, '\0');
    EXPECT_EQ(decryptMqttPwd(bad.data(), int(bad.size()), &buf[0], &len), MC_ERR_AUTHENTICATION);
    EXPECT_EQ(decryptMqttPwd("@@@@", 4, &buf[0], &len), MC_ERR_BAD_FORMAT);

    switchTo("bob"); // another user's key-decryption key
    len = 64;
    EXPECT_EQ(decryptMqttPwd(cipher.data(), int(cipher.size()), &buf[0], &len), MC_ERR_AUTHENTICATION);
    // Plain init is used here instead of switchTo to get a session into which no base key has been
    // imported; init alone does not bring the earlier one back.
    uninit();
    const std::string dir = workDir();
    ASSERT_EQ(init("velmora_pc", "bob", dir.c_str(), dir.c_str(), dir.c_str()), MC_OK);
    EXPECT_EQ(decryptMqttPwd(cipher.data(), int(cipher.size()), &buf[0], &len), MC_ERR_NO_BASE_KEY);
}

TEST_F(KeyMaterial, BaseKeyMadeForAnotherUserOrMismatchedIsRefused)
{
    // Both users are visited so that baseKeys has an entry for each; bob is then the current user,
    // for whom alice's bundle must be refused.
    switchTo("alice");
    switchTo("bob");
    const ServerKit::BaseKey forAlice = baseKeys["alice"];
    auto import = [](const ServerKit::BaseKey &k) {
        return importBaseKey(k.cPuk.data(), int(k.cPuk.size()), k.ecPrk.data(), int(k.ecPrk.size()), k.eKdk.data(),
                             int(k.eKdk.size()), k.espk.data(), int(k.espk.size()));
    };
    EXPECT_EQ(import(forAlice), MC_ERR_AUTHENTICATION);
    // Each case starts from a fresh copy of bob's bundle and spoils one field, so the error code
    // belongs to that field alone. Here the public key is alice's and the rest is bob's.
    ServerKit::BaseKey mixed = baseKeys["bob"];
    mixed.cPuk = forAlice.cPuk;
    EXPECT_EQ(import(mixed), MC_ERR_KEY_MISMATCH);
    mixed = baseKeys["bob"];
    mixed.espk = "not base64!";
    EXPECT_EQ(import(mixed), MC_ERR_BAD_FORMAT);
    // The refused imports must not stop the right bundle from being accepted afterwards.
    EXPECT_EQ(import(baseKeys["bob"]), MC_OK);
}

TEST_F(KeyMaterial, Sm3DigestMatchesTheStandardVectorWithoutInit)
{
    std::string digest;
    ASSERT_EQ(twoCall([](char *o, int *l) { return sm3Digest("abc", 3, o, l); }, digest), MC_OK);
    // The function returns 32 raw bytes, not hex text, so they are converted for the comparison.
    EXPECT_EQ(QByteArray::fromStdString(digest).toHex(),
              "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    // A null pointer is valid input when the length is zero, and an empty message still has a full
    // digest.
    EXPECT_EQ(twoCall([](char *o, int *l) { return sm3Digest(nullptr, 0, o, l); }, digest), MC_OK);
    EXPECT_EQ(digest.size(), 32u);
}

// For each function: the length query has no effect and gives a length that suffices,
// a buffer one byte short is refused with the length needed, and the exact one works.
TEST_F(KeyMaterial, TwoCallProtocolForEveryFunction)
{
    makeGroup("g1", {"alice"});
    switchTo("alice");
    const std::string dir = workDir();
    QFile plainFile(QString::fromStdString(dir + "/plain"));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.write("attachment");
    plainFile.close();
    const std::u16string source = utf16(dir + "/plain");
    const std::u16string target = utf16(dir + "/plain.encrypted");

    // Real outputs are made first, as the functions that open or forward something need valid
    // input to reach their length handling.
    std::string message;
    ASSERT_EQ(encrypt("g1", "message", message), MC_OK);
    std::string attachmentKey;
    ASSERT_EQ(twoCall([&](char *o, int *l) { return encryptAttachment("g1", source.c_str(), target.c_str(), o, l); },
                      attachmentKey),
              MC_OK);
    const std::string mqtt = kit.encryptMqttPassword(baseKeys["alice"].keyDecryptionKey, "pw");
    // Making the attachment key also wrote the target file. It must be gone before the loop, which
    // takes its presence after a length query as a side effect.
    QFile::remove(QString::fromStdString(dir + "/plain.encrypted"));
    // Zeroed once and not inside the loop, so neither the queries nor the full calls of earlier
    // entries may raise it.
    pulls = 0;

    using Call = std::function<int(char *, int *)>;
    const std::vector<std::pair<const char *, Call>> calls = {
        {"encryptMessage", [](char *o, int *l) { return encryptMessage("g1", "hello", 5, o, l); }},
        {"decryptMessage", [&](char *o, int *l) { return decryptMessage(message.data(), int(message.size()), o, l); }},
        {"encryptAttachment",
         [&](char *o, int *l) { return encryptAttachment("g1", source.c_str(), target.c_str(), o, l); }},
        {"forwardAttachment",
         [&](char *o, int *l) { return forwardAttachment(attachmentKey.data(), int(attachmentKey.size()), "g1", o, l); }},
        {"decryptMqttPwd", [&](char *o, int *l) { return decryptMqttPwd(mqtt.data(), int(mqtt.size()), o, l); }},
        {"sm2Signature", [](char *o, int *l) { return sm2Signature("data", 4, o, l); }},
        {"sm3Digest", [](char *o, int *l) { return sm3Digest("data", 4, o, l); }},
        {"getSPUK", [](char *o, int *l) { return getSPUK(o, l); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        // Starts at -1 so that a query that returns MC_OK without writing the length fails the
        // check for a positive value.
        int needed = -1;
        ASSERT_EQ(call(nullptr, &needed), MC_OK);
        ASSERT_GT(needed, 0);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/plain.encrypted")));
        EXPECT_EQ(pulls, 0);

        // The fill byte makes stray writes visible. With 32 bytes needed, len goes in as 31; a
        // refusal must leave at least 31 in it and all 32 bytes still 0x5a.
        std::string buf(size_t(needed), '\x5a');
        int len = needed - 1;
        const int shortRc = call(&buf[0], &len);
        if (shortRc == MC_ERR_BUFFER_TOO_SMALL) {
            EXPECT_GE(len, needed - 1);
            EXPECT_EQ(buf, std::string(size_t(needed), '\x5a'));
        } else {
            // An upper bound: the exact result fits in one byte less.
            EXPECT_EQ(shortRc, MC_OK);
            EXPECT_LE(len, needed - 1);
        }
        // The short call may have succeeded and written the target, so the call with the full
        // length starts without it.
        QFile::remove(QString::fromStdString(dir + "/plain.encrypted"));
        len = needed;
        ASSERT_EQ(call(&buf[0], &len), MC_OK);
        EXPECT_LE(len, needed);
        EXPECT_GE(len, 0);
        // Clears the target again, or the next entry's check after its length query would find
        // this one's file.
        QFile::remove(QString::fromStdString(dir + "/plain.encrypted"));
    }
}

} // namespace
} // namespace mirocrypt::test
