// Attachment files: a member opens them, forwarding re-wraps the key for the same file,
// and a failure leaves no target and no temporary file behind.

#include "KeyServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace mirocrypt::test {
namespace {

// Group g1 holds alice and bob, g2 holds alice and dave, and carol is in neither, so a test picks
// the reader's rights by the user it switches to. Tests keep paths as std::string; the helpers
// turn them into QString for Qt's file access and into UTF-16 for the functions under test.
class AttachmentCrypto : public KeyServiceFixture {
protected:
    void SetUp() override
    {
        KeyServiceFixture::SetUp();
        dir = std::string(std::getenv("TMPDIR")) + "/files";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
        makeGroup("g1", {"alice", "bob"});
        makeGroup("g2", {"alice", "dave"});
        // Alice comes last, so a test that does not switch users at once starts as a member of
        // both groups.
        for (const char *user : {"bob", "carol", "dave", "alice"})
            switchTo(user);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Returns void because gtest's ASSERT macros need it; a failed one leaves only this helper,
    // and the calling test goes on.
    static void writeFile(const std::string &file, const std::string &content)
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content.data(), qint64(content.size())), qint64(content.size()));
    }

    // A file that cannot be opened reads as a marker text, so a comparison with the expected
    // content fails and shows the reason.
    static std::string readFile(const std::string &file)
    {
        QFile f(QString::fromStdString(file));
        if (!f.open(QIODevice::ReadOnly))
            return "<missing>";
        return f.readAll().toStdString();
    }

    static bool exists(const std::string &file) { return QFile::exists(QString::fromStdString(file)); }

    // QDir sorts by name unless told otherwise, so expected lists are written in alphabetical
    // order.
    QStringList dirEntries() const { return QDir(QString::fromStdString(dir)).entryList(QDir::Files); }

    // The UTF-16 copies are locals, so their pointers stay valid however often twoCall runs the
    // lambda. The wrapped key comes back in key.
    int encryptFile(const std::string &group, const std::string &src, const std::string &dst, std::string &key)
    {
        const std::u16string s = utf16(src);
        const std::u16string d = utf16(dst);
        return twoCall([&](char *o, int *l) { return encryptAttachment(group.c_str(), s.c_str(), d.c_str(), o, l); },
                       key);
    }

    static int decryptFile(const std::string &key, const std::string &src, const std::string &dst)
    {
        return decryptAttachment(key.data(), int(key.size()), utf16(src).c_str(), utf16(dst).c_str());
    }

    std::string dir;
};

// Multiplying by 131, an odd number, gives 256 different values in a run of 256 bytes, and the
// shifted index makes the next run start one higher: byte 0 is 0, byte 256 is 1.
std::string sampleContent(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char(i * 131 + (i >> 8));
    return s;
}

TEST_F(AttachmentCrypto, MemberOpensTheFileForEverySize)
{
    // Sizes around the internal 64 KiB chunk, and an empty file.
    for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(300000)}) {
        SCOPED_TRACE(size);
        switchTo("alice");
        const std::string content = sampleContent(size);
        // The names are the same for each size, so from the second round on both calls must
        // replace a target that already exists.
        writeFile(path("plain"), content);
        std::string key;
        ASSERT_EQ(encryptFile("g1", path("plain"), path("plain.encrypted"), key), MC_OK);
        // The overhead does not depend on the size: 20 bytes before the cipher text and a 32-byte
        // tag after it, so an empty file gives 52 bytes and 65537 bytes give 65589.
        EXPECT_EQ(QFile(QString::fromStdString(path("plain.encrypted"))).size(), qint64(size + 52));

        switchTo("bob");
        ASSERT_EQ(decryptFile(key, path("plain.encrypted"), path("plain.decrypted")), MC_OK);
        EXPECT_EQ(readFile(path("plain.decrypted")), content);
    }
}

TEST_F(AttachmentCrypto, WideCharacterPathsAreHonoured)
{
    // The space after the last escape also ends it: a hex escape takes in as many hex digits as
    // follow, and the f of "file" is one.
    const std::string name = "\xe6\x96\x87\xe4\xbb\xb6 file.txt"; // "文件 file.txt"
    writeFile(path(name), "content");
    std::string key;
    ASSERT_EQ(encryptFile("g1", path(name), path(name + ".encrypted"), key), MC_OK);
    ASSERT_EQ(decryptFile(key, path(name + ".encrypted"), path(name + ".decrypted")), MC_OK);
    EXPECT_EQ(readFile(path(name + ".decrypted")), "content");
}

TEST_F(AttachmentCrypto, FailuresLeaveNoPlaintextBehind)
{
    const std::string content = sampleContent(200000);
    writeFile(path("plain"), content);
    std::string key;
    ASSERT_EQ(encryptFile("g1", path("plain"), path("enc"), key), MC_OK);
    const std::string cipher = readFile(path("enc"));

    switchTo("bob");
    // For the 200000-byte sample the encrypted file has 200052 bytes. Offset 30 is byte 10 of the
    // cipher text, 150000 falls in the third 64 KiB chunk, and size - 33 is 200019, just before
    // the 32-byte tag.
    struct Case {
        const char *name;
        size_t offset;
    };
    // Header, first chunk, a later chunk, the last byte of cipher text, the tag.
    for (const Case c : {Case{"magic", 0}, Case{"iv", 10}, Case{"first", 30}, Case{"later", 150000},
                         Case{"last", cipher.size() - 33}, Case{"tag", cipher.size() - 1}}) {
        SCOPED_TRACE(c.name);
        std::string bad = cipher;
        bad[c.offset] = char(bad[c.offset] ^ 0x01);
        writeFile(path("bad"), bad);
        // The code may differ with the damaged part, so any error will do; what counts is that no
        // target appears, even when the damage lies in a later chunk.
        EXPECT_NE(decryptFile(key, path("bad"), path("out")), MC_OK);
        EXPECT_FALSE(exists(path("out")));
    }
    writeFile(path("short"), cipher.substr(0, cipher.size() - 1));
    EXPECT_NE(decryptFile(key, path("short"), path("out")), MC_OK);
    EXPECT_EQ(decryptFile(key, path("missing"), path("out")), MC_ERR_FILE_IO);
    EXPECT_FALSE(exists(path("out")));
    EXPECT_EQ(dirEntries(), QStringList({"bad", "enc", "plain", "short"}));

    switchTo("carol");
    EXPECT_EQ(decryptFile(key, path("enc"), path("out")), MC_ERR_NO_GROUP_KEY);
    EXPECT_FALSE(exists(path("out")));
}

TEST_F(AttachmentCrypto, ForwardedKeyOpensTheOriginalFile)
{
    writeFile(path("plain"), "forward me");
    std::string key;
    ASSERT_EQ(encryptFile("g1", path("plain"), path("enc"), key), MC_OK);
    std::string forwarded;
    // Needs a user who can open the key in g1 and wrap it for g2, as alice can. No path is passed:
    // only the key is made anew.
    ASSERT_EQ(twoCall([&](char *o, int *l) { return forwardAttachment(key.data(), int(key.size()), "g2", o, l); },
                      forwarded),
              MC_OK);
    EXPECT_NE(forwarded, key);

    switchTo("dave"); // in g2 only
    EXPECT_EQ(decryptFile(key, path("enc"), path("out")), MC_ERR_NO_GROUP_KEY);
    ASSERT_EQ(decryptFile(forwarded, path("enc"), path("out")), MC_OK);
    EXPECT_EQ(readFile(path("out")), "forward me");

    // A member of neither group cannot forward.
    switchTo("carol");
    int len = 0;
    // The length query succeeds even for carol, who lacks the keys; the refusal comes with the
    // call that passes a buffer.
    ASSERT_EQ(forwardAttachment(key.data(), int(key.size()), "g3", nullptr, &len), MC_OK);
    std::string buf(size_t(len), '\0');
    EXPECT_EQ(forwardAttachment(key.data(), int(key.size()), "g3", &buf[0], &len), MC_ERR_NO_GROUP_KEY);
}

TEST_F(AttachmentCrypto, MissingSourceOrUnwritableTargetFails)
{
    // The preset text shows that a failed call leaves the caller's key as it was.
    std::string key = "untouched";
    EXPECT_EQ(encryptFile("g1", path("missing"), path("enc"), key), MC_ERR_FILE_IO);
    EXPECT_EQ(key, "untouched");
    writeFile(path("plain"), "x");
    EXPECT_EQ(encryptFile("g1", path("plain"), path("no/such/dir/enc"), key), MC_ERR_FILE_IO);
    EXPECT_EQ(encryptFile("g1", path("plain"), dir, key), MC_ERR_FILE_IO); // a directory
    EXPECT_EQ(dirEntries(), QStringList({"plain"}));
    // 0xD800 is the first half of a surrogate pair and u'x' cannot be the second, so this is not
    // valid UTF-16. The null buffer shows that paths are checked even in a length query.
    const char16_t lone[] = {u'/', 0xD800, u'x', 0};
    int len = 0;
    EXPECT_EQ(encryptAttachment("g1", lone, lone, nullptr, &len), MC_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(decryptAttachment("k", 1, u"", u"/x"), MC_ERR_INVALID_ARGUMENT);
}

} // namespace
} // namespace mirocrypt::test
