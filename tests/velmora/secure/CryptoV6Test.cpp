// The binding over the real mirocrypt library, with the key service's kit standing in for
// the server: results, the two-call protocol and the log lines of each wrapper.

#include "LogCapture.h"
#include "mirocrypt/ServerKit.h"
#include "secure/CryptoV6.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::LogCapture;

QByteArray bytes(const std::string &s) { return QByteArray::fromStdString(s); }

// Each case gets its own binding, directory and kit. The kit plays the key service: signIn swaps
// public keys with it and keeps the resulting member keys in baseKey, which later helpers read.
// groupKey stays fixed across sign-ins, so what alice encrypts can be opened by bob once he holds
// a blob made for him.
class CryptoV6Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        workDir = dir.filePath("crypto");
        logDir = dir.filePath("cryptolog");
        ASSERT_TRUE(QDir().mkpath(workDir) && QDir().mkpath(logDir));
        // A static outlives the fixture object, so a pointer left by an earlier case is dropped
        // here before serve can follow it.
        served = nullptr;
    }
    // Runs before the members are destroyed, so the library is shut down while its directories in
    // dir still exist.
    void TearDown() override { v6.uninit(); }

    // Switches the binding to another member. The order matters: the signing public key is
    // available only after init, the kit builds the base key from it, and the import completes the
    // sign-in. A failing ASSERT leaves just this helper, so the calling case continues.
    void signIn(const QString &user)
    {
        v6.uninit();
        ASSERT_TRUE(v6.init("velmora_pc", user, workDir, logDir));
        QByteArray spuk;
        ASSERT_TRUE(v6.signingPublicKey(spuk));
        ASSERT_TRUE(kit.makeBaseKey(spuk.toStdString(), baseKey));
        ASSERT_TRUE(v6.importBaseKey(bytes(baseKey.cPuk), bytes(baseKey.ecPrk), bytes(baseKey.eKdk),
                                     bytes(baseKey.espk)));
    }

    // The blob is made for the member in baseKey, so call this after signIn; a blob built before a
    // switch of users still belongs to the earlier one.
    QByteArray groupKeyBlob(const std::string &group) const
    {
        return bytes(kit.makeGroupKeyBlob(group, 1, groupKey, baseKey.memberPublicKey));
    }

    // Pull callback serving the current member's blob for "g1".
    static int serve(const char *, int, char *out, int *outLength)
    {
        const QByteArray blob = served ? *served : QByteArray();
        // outLength holds the buffer's capacity on entry and the written length on return. A blob
        // that does not fit is refused with a non-zero code before the copy could run past the
        // buffer. With served null the blob is empty and the call succeeds with length 0.
        if (blob.size() > *outLength)
            return 1;
        std::copy(blob.begin(), blob.end(), out);
        *outLength = blob.size();
        return 0;
    }

    QTemporaryDir dir;
    QString workDir;
    QString logDir;
    CryptoV6 v6;
    mirocrypt::ServerKit kit;
    mirocrypt::ServerKit::BaseKey baseKey;
    const std::string groupKey = mirocrypt::ServerKit::makeGroupKey();
    // Static because the callback is a plain function pointer and cannot carry the fixture with
    // it.
    static const QByteArray *served;
};

const QByteArray *CryptoV6Test::served = nullptr;

TEST_F(CryptoV6Test, InitLogsAroundTheCallAndTheSigningKeySignsForTheService)
{
    LogCapture log;
    ASSERT_TRUE(v6.init("velmora_pc", "alice", workDir, logDir));
    // Compares just the first two lines, so further output during init does not matter. The
    // leading 0 is the number of QtDebugMsg.
    EXPECT_EQ(log.lines().mid(0, 2), QStringList({"0|Init v6 lib", "0|Init v6 lib done"}));

    QByteArray spuk;
    QByteArray signature;
    ASSERT_TRUE(v6.signingPublicKey(spuk));
    ASSERT_TRUE(v6.sm2Signature("M+P+S+V6VMPWD", signature));
    EXPECT_EQ(spuk.size(), 65);
    EXPECT_TRUE(mirocrypt::ServerKit::verifyLoginSignature(spuk.toStdString(), "M+P+S+V6VMPWD",
                                                           signature.toStdString()));
    QByteArray digest;
    ASSERT_TRUE(v6.sm3Digest("abc", digest));
    // The well-known SM3 example for "abc": a fixed value checks the algorithm itself, which a
    // round trip could not.
    EXPECT_EQ(digest.toHex(), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
}

TEST_F(CryptoV6Test, InitFailureWarnsWithCodeUserAndDirectories)
{
    LogCapture log;
    EXPECT_FALSE(v6.init("velmora_pc", "alice", "/no/such/dir", logDir));
    // has() compares whole lines, so code, user and both directories must appear exactly in this
    // order.
    EXPECT_TRUE(log.has(QtWarningMsg, QString("V6 lib init error (%1): alice /no/such/dir %2")
                                          .arg(MC_ERR_KEY_FILE)
                                          .arg(logDir)));
}

TEST_F(CryptoV6Test, MessagesAttachmentsAndForwardingRoundTrip)
{
    signIn("alice");
    // Starts after signIn, so the sign-in's own lines stay out and the list can be compared as a
    // whole.
    LogCapture log;
    const QByteArray blob = groupKeyBlob("g1");
    v6.importPushGroupKey(blob);
    EXPECT_EQ(log.lines(), QStringList({"0|Import GK"}));

    QByteArray cipher;
    // Two Chinese characters in six UTF-8 bytes: the text has to come back byte for byte.
    ASSERT_TRUE(v6.encryptMessage("g1", "\xe4\xbd\xa0\xe5\xa5\xbd", cipher));
    QByteArray plain;
    ASSERT_TRUE(v6.decryptMessage(cipher, plain));
    EXPECT_EQ(plain, "\xe4\xbd\xa0\xe5\xa5\xbd");

    // The file name is not ASCII either, which also tests how paths are passed to the library.
    const QString source = dir.filePath(QString::fromUtf8("\xe6\x96\x87\xe4\xbb\xb6.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100000, 'a'));
    // Closing flushes the buffered bytes; the library opens the file by its path and would
    // otherwise find it incomplete.
    file.close();
    QByteArray key;
    ASSERT_TRUE(v6.encryptAttachment("g1", source, source + ".encrypted", key));
    ASSERT_TRUE(v6.decryptAttachment(key, source + ".encrypted", source + ".decrypted"));
    QFile decrypted(source + ".decrypted");
    ASSERT_TRUE(decrypted.open(QIODevice::ReadOnly));
    EXPECT_EQ(decrypted.readAll(), QByteArray(100000, 'a'));

    v6.importPushGroupKey(bytes(kit.makeGroupKeyBlob("g2", 1, groupKey, baseKey.memberPublicKey)));
    QByteArray forwarded;
    ASSERT_TRUE(v6.forwardAttachment(key, "g2", forwarded));
    // Forwarding yields a different key for g2 while the encrypted file stays as it is: the next
    // call opens the same .encrypted file with the new key.
    EXPECT_NE(forwarded, key);
    ASSERT_TRUE(v6.decryptAttachment(forwarded, source + ".encrypted", source + ".forwarded"));
    EXPECT_TRUE(QFile::exists(source + ".forwarded"));
}

TEST_F(CryptoV6Test, AnotherMemberPullsTheKeyThroughTheCallback)
{
    signIn("alice");
    v6.importPushGroupKey(groupKeyBlob("g1"));
    QByteArray cipher;
    ASSERT_TRUE(v6.encryptMessage("g1", "hello bob", cipher));

    signIn("bob");
    // Built after bob's sign-in because it needs his public key. He never gets it pushed, so
    // decryption has to fetch it through serve.
    const QByteArray bobsBlob = groupKeyBlob("g1");
    served = &bobsBlob;
    v6.setGroupKeySyncCallback(&CryptoV6Test::serve);
    QByteArray plain;
    ASSERT_TRUE(v6.decryptMessage(cipher, plain));
    EXPECT_EQ(plain, "hello bob");
    // Takes the callback away while bobsBlob, which served points to, is still alive.
    v6.setGroupKeySyncCallback(nullptr);
}

TEST_F(CryptoV6Test, MqttPasswordAndBaseKeyImportLogs)
{
    // Starts before signIn here, since the import line checked below is written during the
    // sign-in.
    LogCapture log;
    signIn("alice");
    EXPECT_TRUE(log.has(QtDebugMsg, "Import base key"));
    QByteArray password;
    // The kit encrypts with the key from the base key that signIn has just imported, so both sides
    // match.
    ASSERT_TRUE(v6.decryptMqttPassword(bytes(kit.encryptMqttPassword(baseKey.keyDecryptionKey, "p@ss")), password));
    EXPECT_EQ(password, "p@ss");

    log.clear();
    EXPECT_FALSE(v6.importBaseKey("AAAA", "AAAA", "AAAA", "AAAA"));
    EXPECT_TRUE(log.has(QtDebugMsg, QString("[CryptoV6] importBaseKey error: %1").arg(MC_ERR_AUTHENTICATION)));
    v6.importPushGroupKey("junk");
    EXPECT_TRUE(log.has(QtDebugMsg, QString("[CryptoV6] importGkKey error: %1").arg(MC_ERR_BAD_FORMAT)));
}

// A failed length query logs the library's code; the key and signature wrappers then empty
// their output, the message and attachment wrappers keep it.
TEST_F(CryptoV6Test, FailedLengthQueryLogsItsCodeAndOnlyKeyAndSignatureCallsEmptyTheOutput)
{
    // Puts the library in the uninitialised state, in which each wrapper below already fails at
    // its first call.
    v6.uninit();
    LogCapture log;
    // text is the log line up to the error code; clears says whether the output must be empty
    // after the failure.
    struct Case {
        const char *text;
        std::function<bool(QByteArray &)> call;
        bool clears;
    };
    const QByteArray someKey(90, 'k');
    for (const Case &c : {
             Case{"[CryptoV6] encrypt error: ", [&](QByteArray &o) { return v6.encryptMessage("g1", "x", o); }, false},
             Case{"[CryptoV6] decrypt error: ", [&](QByteArray &o) { return v6.decryptMessage("x", o); }, false},
             Case{"[CryptoV6] encryptAttachment error: ",
                  [&](QByteArray &o) { return v6.encryptAttachment("g1", "/a", "/b", o); }, false},
             Case{"[CryptoV6] forwardAttachment error: ",
                  [&](QByteArray &o) { return v6.forwardAttachment(someKey, "g1", o); }, false},
             Case{"[CryptoV6] decryptMqtt error: ", [&](QByteArray &o) { return v6.decryptMqttPassword("x", o); },
                  true},
             Case{"[CryptoV6] getSM2Signature error: ", [&](QByteArray &o) { return v6.sm2Signature("x", o); }, true},
             Case{"[CryptoV6] getSigPubKey error: ", [&](QByteArray &o) { return v6.signingPublicKey(o); }, true},
         }) {
        SCOPED_TRACE(c.text);
        // A non-empty start value is what tells an emptied output from an untouched one.
        QByteArray out = "previous";
        EXPECT_FALSE(c.call(out));
        EXPECT_EQ(out.isEmpty(), c.clears);
        EXPECT_TRUE(log.has(QtDebugMsg, QString(c.text) + QString::number(MC_ERR_NOT_INITIALISED)));
    }
    EXPECT_FALSE(v6.decryptAttachment("k", "/a", "/b"));
    EXPECT_TRUE(log.has(QtDebugMsg, QString("[CryptoV6] decryptAttachment error: %1").arg(MC_ERR_NOT_INITIALISED)));
    // The library is already shut down at this point; a repeated uninit still reports success.
    EXPECT_TRUE(v6.uninit());
}

TEST_F(CryptoV6Test, FailedSecondCallIsNotLoggedAndKeepsTheOutput)
{
    signIn("alice"); // no key for g9 and no pull callback: only the second call fails
    LogCapture log;
    QByteArray cipher = "previous";
    EXPECT_FALSE(v6.encryptMessage("g9", "x", cipher));
    EXPECT_EQ(cipher, "previous");
    EXPECT_TRUE(log.lines().isEmpty());
}

} // namespace
} // namespace velmora
