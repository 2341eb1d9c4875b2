/*
 * Drives a table of digest calls over six handles that are not running digests and expects each
 * pair to answer SAR_INVALIDHANDLEERR. The two finished digests in that table first complete real
 * hashes that must equal OpenSSL's, so their refusals are known to follow a success. A fresh
 * digest is then fed in two parts around refused calls. The handles opened here have to stay open
 * through the table, so they are closed last.
 */
#include "SkfDigestHandleCheck.h"

#include "OpenSslReference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keywell_test {

using sealkit_test::Bytes;

namespace {

constexpr BYTE kUntouched = 0xA5;
constexpr ULONG kSm3 = 1;
constexpr ULONG kSm4Ecb = 0x401;

// EXPECT_EQ records a failed init and carries on, so the caller may then get a null handle.
HANDLE newDigest(const SkfDigestCalls &calls, DEVHANDLE device)
{
    HANDLE hash = nullptr;
    EXPECT_EQ(calls.digestInit(device, kSm3, nullptr, nullptr, 0, &hash), SAR_OK);
    return hash;
}

// The data comes by value because the call takes a non-const pointer, while the caller's bytes
// stay const.
Bytes writtenBySkfDigest(const SkfDigestCalls &calls, HANDLE hash, Bytes data)
{
    Bytes out(32);
    ULONG length = 32;
    EXPECT_EQ(calls.digest(hash, data.data(), static_cast<ULONG>(data.size()), out.data(), &length), SAR_OK);
    return out;
}

// EXPECT_EQ is used because gtest's ASSERT macros need a function returning void.
Bytes writtenByFinal(const SkfDigestCalls &calls, HANDLE hash, Bytes data)
{
    EXPECT_EQ(calls.digestUpdate(hash, data.data(), static_cast<ULONG>(data.size())), SAR_OK);
    Bytes out(32);
    ULONG length = 32;
    EXPECT_EQ(calls.digestFinal(hash, out.data(), &length), SAR_OK);
    return out;
}

// One digest call on a handle, given an output (NULL for a size request) and its length; its
// status.
struct DigestCall {
    const char *name;
    // This flag makes the request, not the function beside it: the loop passes a NULL output when
    // it is set, so both SKF_Digest rows hold the same code.
    bool sizeRequest;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    ULONG (*call)(const SkfDigestCalls &, HANDLE, BYTE *, ULONG *);
};

const DigestCall kCalls[] = {
    {"SKF_Digest", false,
     [](const SkfDigestCalls &c, HANDLE h, BYTE *out, ULONG *length) {
         // The input is valid, which leaves the handle as the reason to refuse.
         Bytes data = sealkit_test::pattern(3, 0x61);
         return c.digest(h, data.data(), static_cast<ULONG>(data.size()), out, length);
     }},
    {"SKF_Digest size request", true,
     [](const SkfDigestCalls &c, HANDLE h, BYTE *out, ULONG *length) {
         Bytes data = sealkit_test::pattern(3, 0x61);
         return c.digest(h, data.data(), static_cast<ULONG>(data.size()), out, length);
     }},
    {"SKF_DigestUpdate", false,
     [](const SkfDigestCalls &c, HANDLE h, BYTE *, ULONG *) {
         Bytes data = sealkit_test::pattern(64, 0x62);
         return c.digestUpdate(h, data.data(), static_cast<ULONG>(data.size()));
     }},
    {"SKF_DigestFinal", false, [](const SkfDigestCalls &c, HANDLE h, BYTE *out, ULONG *length) {
         return c.digestFinal(h, out, length);
     }},
    {"SKF_DigestFinal size request", true, [](const SkfDigestCalls &c, HANDLE h, BYTE *out, ULONG *length) {
         return c.digestFinal(h, out, length);
     }},
};

} // namespace

void expectDigestsOnlyOnRunningDigests(const SkfDigestCalls &calls, DEVHANDLE device, HAPPLICATION application,
                                       HCONTAINER container)
{
    Bytes keyValue = sealkit_test::pattern(16, 0x4B);
    HANDLE key = nullptr;
    ASSERT_EQ(calls.setSymmKey(device, keyValue.data(), kSm4Ecb, &key), SAR_OK);
    const Bytes data = sealkit_test::pattern(100, 0x17);
    const std::string expected = sealkit_test::toHex(sealkit_test::opensslSm3(data));
    HANDLE byDigest = newDigest(calls, device), byFinal = newDigest(calls, device);
    // Without these two matches the "written" rows below could be testing handles that never
    // finished a digest.
    ASSERT_EQ(sealkit_test::toHex(writtenBySkfDigest(calls, byDigest, data)), expected);
    ASSERT_EQ(sealkit_test::toHex(writtenByFinal(calls, byFinal, data)), expected);

    const struct {
        const char *name;
        HANDLE handle;
    } kinds[] = {
        {"session key", key},
        {"digest written by SKF_Digest", byDigest},
        {"digest written by SKF_DigestFinal", byFinal},
        {"device handle", device},
        {"application handle", application},
        {"container handle", container},
    };
    for (const auto &kind : kinds) {
        for (const DigestCall &call : kCalls) {
            SCOPED_TRACE(std::string(call.name) + " on a " + kind.name);
            // 40 bytes of room: a digest or a size answer would both set the length to 32.
            Bytes out(40, kUntouched);
            ULONG length = 40;
            // In a size request the output is not handed over, so the unchanged length carries the
            // proof. For SKF_DigestUpdate neither is handed over, and the status alone tells.
            EXPECT_EQ(call.call(calls, kind.handle, call.sizeRequest ? nullptr : out.data(), &length),
                      SAR_INVALIDHANDLEERR);
            EXPECT_EQ(sealkit_test::toHex(out), sealkit_test::toHex(Bytes(40, kUntouched)));
            EXPECT_EQ(length, 40u);
        }
    }

    // Refused arguments and size answers leave a running digest as it was: it goes on to
    // OpenSSL's digest of what it was fed.
    HANDLE running = newDigest(calls, device);
    // The refused calls below name this copy as their output. It is hashed afterwards, so a stray
    // write into the bytes would show up as a wrong final digest.
    Bytes piece = data;
    ULONG length = 32;
    EXPECT_EQ(calls.digestUpdate(running, nullptr, 5), SAR_INVALIDPARAMERR);
    EXPECT_EQ(calls.digest(running, piece.data(), 0, piece.data(), &length), SAR_INVALIDPARAMERR);
    EXPECT_EQ(calls.digestFinal(running, piece.data(), nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(calls.digestUpdate(running, piece.data(), 40), SAR_OK);
    // One byte short of the 32 an SM3 digest needs. The refusal must not finish the digest, since
    // the same handle takes more data below.
    length = 31;
    Bytes out(32, kUntouched);
    EXPECT_EQ(calls.digestFinal(running, out.data(), &length), SAR_BUFFER_TOO_SMALL);
    // The last final call reuses length, so by then it must have risen from 31 to 32 or that call
    // would be refused as well.
    EXPECT_EQ(calls.digestFinal(running, nullptr, &length), SAR_OK);
    // 40 + 60 = 100 bytes, the whole of data, which is why the digest computed at the start
    // applies.
    EXPECT_EQ(calls.digestUpdate(running, piece.data() + 40, 60), SAR_OK);
    EXPECT_EQ(calls.digestFinal(running, out.data(), &length), SAR_OK);
    EXPECT_EQ(sealkit_test::toHex(out), expected);

    // SKF_CloseHandle frees every kind of key and digest handle, a running digest's included.
    HANDLE stillRunning = newDigest(calls, device);
    // No handle is opened between the two closes, so the old value cannot have been given out
    // again. The device, application and container belong to the caller and stay open.
    for (HANDLE handle : {key, byDigest, byFinal, running, stillRunning}) {
        EXPECT_EQ(calls.closeHandle(handle), SAR_OK);
        EXPECT_EQ(calls.closeHandle(handle), SAR_INVALIDHANDLEERR) << "freed by the first close";
    }
}

} // namespace keywell_test
