// Messages sealed for a group open at another member's, and nowhere else.

#include "KeyServiceFixture.h"

#include <atomic>
#include <thread>

namespace mirocrypt::test {
namespace {

// Alice and bob belong to g1 and carol does not. Switching to each user in turn gives all three an
// entry in baseKeys, so blobs can be wrapped for any of them. Alice comes last, so each test
// starts as alice, with no group key imported yet.
class MessageCrypto : public KeyServiceFixture {
protected:
    void SetUp() override
    {
        KeyServiceFixture::SetUp();
        makeGroup("g1", {"alice", "bob"});
        switchTo("carol");
        switchTo("bob");
        switchTo("alice");
    }
};

TEST_F(MessageCrypto, MemberDecryptsWhatAnotherMemberEncrypted)
{
    const std::string plain = "hello \xe4\xbd\xa0\xe5\xa5\xbd";
    std::string cipher;
    ASSERT_EQ(encrypt("g1", plain, cipher), MC_OK);
    EXPECT_EQ(cipher.find(plain), std::string::npos);
    EXPECT_EQ(pulls, 1); // alice had no key yet

    switchTo("bob");
    // Bob's key arrives during this call: the library pulls it, and pull() wraps it for the base
    // key that switchTo() has just imported.
    std::string opened;
    ASSERT_EQ(decrypt(cipher, opened), MC_OK);
    EXPECT_EQ(opened, plain);

    std::string again;
    ASSERT_EQ(decrypt(cipher, again), MC_OK);
    // The count covers both users: one pull for alice and one for bob. Bob's two decrypts are four
    // library calls, a size query and a real call each, yet only one of them pulled.
    EXPECT_EQ(pulls, 2); // bob pulled once, then held the key
}

TEST_F(MessageCrypto, EmptyMessageRoundTrips)
{
    std::string cipher;
    ASSERT_EQ(encrypt("g1", "", cipher), MC_OK);
    switchTo("bob");
    // Starts non-empty so that the test can tell an empty result from no result. twoCall()
    // allocates one byte more than asked, so even a length of 0 gives a non-null buffer and the
    // second call is not taken for another size query.
    std::string opened = "stale";
    ASSERT_EQ(decrypt(cipher, opened), MC_OK);
    EXPECT_EQ(opened, "");
}

TEST_F(MessageCrypto, NonMemberGetsNothing)
{
    std::string cipher;
    ASSERT_EQ(encrypt("g1", "secret", cipher), MC_OK);
    switchTo("carol");
    std::string opened = "untouched";
    // The service answers carol with length 0 and return code 0, which the library reports as a
    // missing key and not as a failed pull.
    EXPECT_EQ(decrypt(cipher, opened), MC_ERR_NO_GROUP_KEY);
    EXPECT_EQ(opened, "untouched");
}

TEST_F(MessageCrypto, AnyFlippedBitIsRefusedWithoutOutput)
{
    std::string cipher;
    ASSERT_EQ(encrypt("g1", "attack at dawn", cipher), MC_OK);
    switchTo("bob");
    for (size_t i = 0; i < cipher.size(); ++i) {
        // Tries the lowest and the highest bit of each byte, header included. The error code may
        // differ with the place of the flip, for example when it changes the group id or the
        // version, so the test only rules out MC_OK and any output.
        for (int bit : {0, 7}) {
            std::string bad = cipher;
            bad[i] = char(bad[i] ^ (1 << bit));
            std::string opened = "untouched";
            EXPECT_NE(decrypt(bad, opened), MC_OK) << "byte " << i << " bit " << bit;
            EXPECT_EQ(opened, "untouched");
        }
    }
}

TEST_F(MessageCrypto, TruncatedOrForeignInputIsBadFormat)
{
    std::string cipher;
    ASSERT_EQ(encrypt("g1", "x", cipher), MC_OK);
    int len = 0;
    // Only the size query is made here, so malformed input must be refused before the caller has
    // even allocated a buffer.
    for (size_t size : {size_t(0), size_t(3), size_t(10), cipher.size() - 34})
        EXPECT_EQ(decryptMessage(cipher.data(), int(size), nullptr, &len), MC_ERR_BAD_FORMAT) << size;
    EXPECT_EQ(decryptMessage("plain text that is long enough to look like something", 52, nullptr, &len),
              MC_ERR_BAD_FORMAT);
}

TEST_F(MessageCrypto, EncryptionUsesTheNewestKeyAndOldCipherTextsStillOpen)
{
    std::string oldCipher;
    ASSERT_EQ(encrypt("g1", "before", oldCipher), MC_OK);
    makeGroup("g1", {"alice", "bob"}, 2);
    // Alice already holds version 1 and so has no cause to pull again; the push is what makes
    // version 2 known to her library.
    const std::string blob = blobFor("g1", 2, "alice");
    ASSERT_EQ(importPushGK(blob.data(), int(blob.size())), MC_OK);
    std::string newCipher;
    ASSERT_EQ(encrypt("g1", "after", newCipher), MC_OK);

    switchTo("bob");
    std::string opened;
    ASSERT_EQ(decrypt(newCipher, opened), MC_OK);
    EXPECT_EQ(opened, "after");
    ASSERT_EQ(decrypt(oldCipher, opened), MC_OK); // pulls version 1 by its number
    EXPECT_EQ(opened, "before");
    // One pull by alice for the first encryption, then two by bob: version 2 for the new cipher
    // text and version 1 for the old one.
    EXPECT_EQ(pulls, 3);
}

TEST_F(MessageCrypto, PushedKeyNeedsNoPull)
{
    // Same blob as a pull would return, but delivered ahead of need, so encrypting finds the key
    // in place and the callback is never called.
    const std::string blob = blobFor("g1", 1, "alice");
    ASSERT_EQ(importPushGK(blob.data(), int(blob.size())), MC_OK);
    std::string cipher;
    ASSERT_EQ(encrypt("g1", "x", cipher), MC_OK);
    EXPECT_EQ(pulls, 0);
}

TEST_F(MessageCrypto, GroupKeyBlobsAreCheckedBeforeImport)
{
    const std::string forBob = blobFor("g1", 1, "bob");
    EXPECT_EQ(importPushGK(forBob.data(), int(forBob.size())), MC_ERR_AUTHENTICATION); // wrapped for bob

    std::string forged = blobFor("g1", 1, "alice");
    forged[forged.size() - 5] = char(forged[forged.size() - 5] ^ 1); // inside the signature
    EXPECT_EQ(importPushGK(forged.data(), int(forged.size())), MC_ERR_AUTHENTICATION);

    // This blob is well formed and wrapped for alice's own key, but it comes from a service whose
    // base key she never imported. The refusal therefore depends on who issued it.
    mirocrypt::ServerKit otherService;
    const std::string foreign = otherService.makeGroupKeyBlob("g1", 1, mirocrypt::ServerKit::makeGroupKey(),
                                                              baseKeys["alice"].memberPublicKey);
    EXPECT_EQ(importPushGK(foreign.data(), int(foreign.size())), MC_ERR_AUTHENTICATION);
    // Input that cannot be parsed as a blob gets a different code from a blob that parses but
    // fails its checks.
    EXPECT_EQ(importPushGK("junk", 4), MC_ERR_BAD_FORMAT);
    EXPECT_EQ(importPushGK("", 0), MC_ERR_BAD_FORMAT);
}

// Versions travel as int32 in the pull request, with 0 meaning "the newest".
TEST_F(MessageCrypto, KeyVersionsStayWithinThePullRequestRange)
{
    const std::string key = mirocrypt::ServerKit::makeGroupKey();
    const std::string member = baseKeys["alice"].memberPublicKey;
    // makeGroupKeyBlob reports refusal by an empty string. The largest version accepted is
    // 0x7FFFFFFF, or 2147483647; one more no longer fits a signed 32-bit number, and 0 is taken by
    // "the newest". An empty group id and a key one byte short are refused as well.
    EXPECT_TRUE(kit.makeGroupKeyBlob("g1", 0, key, member).empty());
    EXPECT_TRUE(kit.makeGroupKeyBlob("g1", 0x80000000u, key, member).empty());
    EXPECT_FALSE(kit.makeGroupKeyBlob("g1", 0x7FFFFFFFu, key, member).empty());
    EXPECT_TRUE(kit.makeGroupKeyBlob("", 1, key, member).empty());
    EXPECT_TRUE(kit.makeGroupKeyBlob("g1", 1, key.substr(1), member).empty());
}

TEST_F(MessageCrypto, PullCallbackLearnsItsCapacityAndMayNotOverrunIt)
{
    std::string cipher;
    ASSERT_EQ(encrypt("g1", "x", cipher), MC_OK);
    // pull() recorded the value of *outLength on entry, which is how a callback learns how much it
    // may write.
    EXPECT_EQ(lastPullCapacity, MC_GROUP_KEY_CAPACITY);

    switchTo("bob");
    // Claims one byte more than the capacity while returning success and writing nothing, so the
    // library has to check the reported length itself.
    setGKSyncCallback([](const char *, int, char *, int *outLength) {
        *outLength = MC_GROUP_KEY_CAPACITY + 1;
        return 0;
    });
    std::string opened;
    EXPECT_EQ(decrypt(cipher, opened), MC_ERR_GROUP_KEY_PULL);
    // A non-zero return code is a failed pull too. The three attempts use the same cipher text and
    // each meets the callback just set, so an earlier failure must not be remembered.
    setGKSyncCallback([](const char *, int, char *, int *) { return 1; });
    EXPECT_EQ(decrypt(cipher, opened), MC_ERR_GROUP_KEY_PULL);
    setGKSyncCallback(nullptr);
    EXPECT_EQ(decrypt(cipher, opened), MC_ERR_NO_GROUP_KEY);
}

// The lock is free while the callback runs: the callback may call the library, and a
// re-initialisation meanwhile makes the waiting call fail instead of using stale state.
TEST_F(MessageCrypto, CallbackRunsWithoutTheLibraryLock)
{
    // getSPUK needs the library's state, so this nested call would block if the thread already
    // held a non-recursive lock while waiting for the callback.
    setGKSyncCallback([](const char *request, int requestLength, char *out, int *outLength) {
        std::string spuk;
        EXPECT_EQ(twoCall([](char *o, int *l) { return getSPUK(o, l); }, spuk), MC_OK);
        return pull(request, requestLength, out, outLength);
    });
    std::string cipher;
    EXPECT_EQ(encrypt("g1", "x", cipher), MC_OK);

    // pull() still returns a good blob for bob, who is a member, so the error expected below can
    // only come from the library having been shut down during the callback. Bob's switchTo() does
    // not pull, so the first use of this callback is the decrypt.
    setGKSyncCallback([](const char *request, int requestLength, char *out, int *outLength) {
        uninit();
        return pull(request, requestLength, out, outLength);
    });
    switchTo("bob");
    std::string opened;
    EXPECT_EQ(decrypt(cipher, opened), MC_ERR_NOT_INITIALISED);
}

TEST_F(MessageCrypto, ConcurrentCallersShareOneLibrary)
{
    // The key is pushed before the threads start, so none of them enters pull(), whose counters
    // are plain ints without any locking.
    const std::string blob = blobFor("g1", 1, "alice");
    ASSERT_EQ(importPushGK(blob.data(), int(blob.size())), MC_OK);
    // The threads only count failures; the check itself runs on the test's own thread after the
    // joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string plain = std::to_string(t) + ":" + std::to_string(i);
                std::string cipher;
                std::string opened;
                if (encrypt("g1", plain, cipher) != MC_OK || decrypt(cipher, opened) != MC_OK || opened != plain)
                    ++failures;
            }
        });
    }
    // Joined before failures is read, and before it goes out of scope, because the threads hold a
    // reference to it.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(MessageCrypto, NothingWorksBeforeInit)
{
    uninit();
    int len = 0;
    EXPECT_EQ(encryptMessage("g1", "x", 1, nullptr, &len), MC_ERR_NOT_INITIALISED);
    EXPECT_EQ(getSPUK(nullptr, &len), MC_ERR_NOT_INITIALISED);
    EXPECT_EQ(sm2Signature("x", 1, nullptr, &len), MC_ERR_NOT_INITIALISED);
    EXPECT_EQ(importPushGK("x", 1), MC_ERR_NOT_INITIALISED);
    // Shutting down twice is no error. switchTo() and TearDown() rely on this, since both call
    // uninit without knowing whether the library is initialised.
    EXPECT_EQ(uninit(), MC_OK);
}

TEST_F(MessageCrypto, BadArgumentsAreRefused)
{
    int len = 0;
    // One character over the longest id allowed. Each call below has a single bad argument and the
    // library is initialised, so the code returned can be put down to that argument.
    const std::string longId(MC_MAX_ID_LENGTH + 1, 'g');
    EXPECT_EQ(encryptMessage(nullptr, "x", 1, nullptr, &len), MC_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(encryptMessage("", "x", 1, nullptr, &len), MC_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(encryptMessage(longId.c_str(), "x", 1, nullptr, &len), MC_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(encryptMessage("g1", nullptr, 1, nullptr, &len), MC_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(encryptMessage("g1", "x", -1, nullptr, &len), MC_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(encryptMessage("g1", "x", 1, nullptr, nullptr), MC_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(init("a", "", "/tmp", "/tmp", "/tmp"), MC_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(init("a", "u", "/tmp", nullptr, "/tmp"), MC_ERR_INVALID_ARGUMENT);
}

} // namespace
} // namespace mirocrypt::test
