#include "SkfHandleKindCheck.h"

#include "KeyBlobs.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "UnreadablePage.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace keywell_test {

using sealkit_test::Bytes;

namespace {

constexpr BYTE kUntouched = 0xA5;
constexpr ULONG kSm3 = 1;
constexpr ULONG kSm4Ecb = 0x401;
constexpr ULONG kSessionKeyBytes = 16;
// Every call gets the same output: a cipher blob with room for a wrapped session key, which the
// other calls take as a plain buffer of this many bytes.
constexpr size_t kOutputBytes = offsetof(ECCCIPHERBLOB, Cipher) + kSessionKeyBytes;

HANDLE newDigest(const HostileTarget &t, DEVHANDLE device)
{
    HANDLE hash = nullptr;
    EXPECT_EQ(SKF(t, SKF_DigestInit)(device, kSm3, nullptr, nullptr, 0, &hash), SAR_OK);
    return hash;
}

Bytes writtenBySkfDigest(const HostileTarget &t, HANDLE hash, Bytes data)
{
    Bytes out(32);
    ULONG length = 32;
    EXPECT_EQ(SKF(t, SKF_Digest)(hash, data.data(), static_cast<ULONG>(data.size()), out.data(), &length), SAR_OK);
    return out;
}

Bytes writtenByFinal(const HostileTarget &t, HANDLE hash, Bytes data)
{
    EXPECT_EQ(SKF(t, SKF_DigestUpdate)(hash, data.data(), static_cast<ULONG>(data.size())), SAR_OK);
    Bytes out(32);
    ULONG length = 32;
    EXPECT_EQ(SKF(t, SKF_DigestFinal)(hash, out.data(), &length), SAR_OK);
    return out;
}

// What a call takes, and what a handle is.
enum class Kind { SessionKey, RunningDigest, Other };

using CallFunction = std::function<ULONG(const HostileTarget &, HANDLE, BYTE *out, ULONG *length)>;

// One call on a handle, given the output (NULL for a size request) and its length; its status.
struct Call {
    std::string name;
    Kind takes;
    bool sizeRequest;
    CallFunction call;
    // The CipherLen the output claims as a blob: what the wrap answers a short blob for.
    ULONG blobRoom = kSessionKeyBytes;
};

// A public key OpenSSL made, valid, so that the wrap's argument check passes.
ULONG wrap(const HostileTarget &t, HANDLE h, BYTE *out, ULONG *)
{
    static const Bytes peer = sealkit_test::opensslSm2Generate().publicKey;
    ECCPUBLICKEYBLOB key = publicBlob(peer);
    return SKF(t, SKF_ECCWrapSessionKeyEx)(h, &key, reinterpret_cast<ECCCIPHERBLOB *>(out));
}

// The digest calls, which take a running digest, and the eight cipher calls and the wrap, which
// take a session key; the encryption and decryption calls by name, as they share signatures.
std::vector<Call> allCalls()
{
    std::vector<Call> calls;
    const auto withSizeRequest = [&calls](const std::string &name, Kind takes, const CallFunction &call) {
        calls.push_back({name, takes, false, call});
        calls.push_back({name + " size request", takes, true, call});
    };
    withSizeRequest("SKF_Digest", Kind::RunningDigest, [](const HostileTarget &t, HANDLE h, BYTE *out, ULONG *length) {
        Bytes data = sealkit_test::pattern(3, 0x61);
        return SKF(t, SKF_Digest)(h, data.data(), static_cast<ULONG>(data.size()), out, length);
    });
    calls.push_back({"SKF_DigestUpdate", Kind::RunningDigest, false,
                     [](const HostileTarget &t, HANDLE h, BYTE *, ULONG *) {
                         Bytes data = sealkit_test::pattern(64, 0x62);
                         return SKF(t, SKF_DigestUpdate)(h, data.data(), static_cast<ULONG>(data.size()));
                     }});
    withSizeRequest("SKF_DigestFinal", Kind::RunningDigest,
                    [](const HostileTarget &t, HANDLE h, BYTE *out, ULONG *length) {
                        return SKF(t, SKF_DigestFinal)(h, out, length);
                    });
    for (const char *name : {"SKF_EncryptInit", "SKF_DecryptInit"}) {
        calls.push_back({name, Kind::SessionKey, false, [name](const HostileTarget &t, HANDLE h, BYTE *, ULONG *) {
                             return exported<decltype(&SKF_EncryptInit)>(t, name)(h, BLOCKCIPHERPARAM{});
                         }});
    }
    for (const char *name : {"SKF_Encrypt", "SKF_EncryptUpdate", "SKF_Decrypt", "SKF_DecryptUpdate"}) {
        withSizeRequest(name, Kind::SessionKey, [name](const HostileTarget &t, HANDLE h, BYTE *out, ULONG *length) {
            Bytes block = sealkit_test::pattern(16, 0x63);
            return exported<decltype(&SKF_Encrypt)>(t, name)(h, block.data(), static_cast<ULONG>(block.size()), out,
                                                             length);
        });
    }
    for (const char *name : {"SKF_EncryptFinal", "SKF_DecryptFinal"}) {
        withSizeRequest(name, Kind::SessionKey, [name](const HostileTarget &t, HANDLE h, BYTE *out, ULONG *length) {
            return exported<decltype(&SKF_EncryptFinal)>(t, name)(h, out, length);
        });
    }
    calls.push_back({"SKF_ECCWrapSessionKeyEx", Kind::SessionKey, false, wrap});
    calls.push_back({"SKF_ECCWrapSessionKeyEx into a blob short of the key", Kind::SessionKey, false, wrap,
                     kSessionKeyBytes - 1});
    return calls;
}

// The output of a call: the untouched pattern, laid out as a blob claiming `room` bytes.
Bytes untouchedOutput(ULONG room)
{
    Bytes out(kOutputBytes, kUntouched);
    std::memcpy(out.data() + offsetof(ECCCIPHERBLOB, CipherLen), &room, sizeof(room));
    return out;
}

// Feeds `data` to a running digest around refused arguments and size answers, and expects
// OpenSSL's digest of it: neither left a mark.
void expectDigestRunsOn(const HostileTarget &t, HANDLE running, Bytes data, const std::string &expected)
{
    ULONG length = 32;
    EXPECT_EQ(SKF(t, SKF_DigestUpdate)(running, nullptr, 5), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF(t, SKF_Digest)(running, data.data(), 0, data.data(), &length), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF(t, SKF_DigestFinal)(running, data.data(), nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF(t, SKF_DigestUpdate)(running, data.data(), 40), SAR_OK);
    length = 31;
    Bytes out(32, kUntouched);
    EXPECT_EQ(SKF(t, SKF_DigestFinal)(running, out.data(), &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(SKF(t, SKF_DigestFinal)(running, nullptr, &length), SAR_OK);
    EXPECT_EQ(SKF(t, SKF_DigestUpdate)(running, data.data() + 40, static_cast<ULONG>(data.size() - 40)), SAR_OK);
    EXPECT_EQ(SKF(t, SKF_DigestFinal)(running, out.data(), &length), SAR_OK);
    EXPECT_EQ(sealkit_test::toHex(out), expected);
}

} // namespace

void expectCallsTakeOnlyTheirOwnHandles(const HostileTarget &t)
{
    Bytes keyValue = sealkit_test::pattern(16, 0x4B);
    HANDLE key = nullptr;
    ASSERT_EQ(SKF(t, SKF_SetSymmKey)(t.device, keyValue.data(), kSm4Ecb, &key), SAR_OK);
    const Bytes data = sealkit_test::pattern(100, 0x17);
    const std::string expected = sealkit_test::toHex(sealkit_test::opensslSm3(data));
    HANDLE byDigest = newDigest(t, t.device), byFinal = newDigest(t, t.device);
    ASSERT_EQ(sealkit_test::toHex(writtenBySkfDigest(t, byDigest, data)), expected);
    ASSERT_EQ(sealkit_test::toHex(writtenByFinal(t, byFinal, data)), expected);

    // A digest keeps the device handle it was begun on unchecked: one already disconnected, or an
    // address keywell never gave out, which no call may read through.
    char deviceName[] = "HBK_VLTL1";
    DEVHANDLE disconnected = nullptr;
    ASSERT_EQ(SKF(t, SKF_ConnectDev)(deviceName, &disconnected), SAR_OK);
    ASSERT_EQ(SKF(t, SKF_DisConnectDev)(disconnected), SAR_OK);
    const UnreadablePage notAHandle;
    const struct {
        const char *name;
        Kind is;
        HANDLE handle;
    } handles[] = {
        {"session key", Kind::SessionKey, key},
        {"running digest", Kind::RunningDigest, newDigest(t, t.device)},
        {"running digest begun on a disconnected device handle", Kind::RunningDigest, newDigest(t, disconnected)},
        {"running digest begun on an address never handed out", Kind::RunningDigest,
         newDigest(t, notAHandle.address())},
        {"digest written by SKF_Digest", Kind::Other, byDigest},
        {"digest written by SKF_DigestFinal", Kind::Other, byFinal},
        {"device handle", Kind::Other, t.device},
        {"application handle", Kind::Other, t.application},
        {"container handle", Kind::Other, t.container},
    };
    const std::vector<Call> calls = allCalls();
    for (const auto &handle : handles) {
        for (const Call &call : calls) {
            if (handle.is == call.takes)
                continue;
            SCOPED_TRACE(call.name + " on a " + handle.name);
            Bytes out = untouchedOutput(call.blobRoom);
            const Bytes before = out;
            ULONG length = kOutputBytes;
            EXPECT_EQ(call.call(t, handle.handle, call.sizeRequest ? nullptr : out.data(), &length),
                      SAR_INVALIDHANDLEERR);
            EXPECT_EQ(sealkit_test::toHex(out), sealkit_test::toHex(before));
            EXPECT_EQ(length, kOutputBytes);
        }
    }

    std::vector<HANDLE> toClose = {key, byDigest, byFinal, newDigest(t, t.device)};
    for (const auto &handle : handles) {
        if (handle.is != Kind::RunningDigest)
            continue;
        SCOPED_TRACE(handle.name);
        expectDigestRunsOn(t, handle.handle, data, expected);
        toClose.push_back(handle.handle);
    }

    // SKF_CloseHandle frees every kind of key and digest handle, a running digest's included.
    for (HANDLE handle : toClose) {
        EXPECT_EQ(SKF(t, SKF_CloseHandle)(handle), SAR_OK);
        EXPECT_EQ(SKF(t, SKF_CloseHandle)(handle), SAR_INVALIDHANDLEERR) << "freed by the first close";
    }
}

} // namespace keywell_test
