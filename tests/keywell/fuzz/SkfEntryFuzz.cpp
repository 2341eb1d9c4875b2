// keywell's SKF entry points on arbitrary blobs and lengths, over a soft token that the first
// input produces in a fresh working folder (removed at exit): a device connected and
// authenticated, application "FUZZ" with its user logged in, container "C" with a signing pair,
// file "F" and an SM4 session key; a second application "PINS" takes the PIN calls, so that
// locking its PINs leaves the rest reachable.
// Lengths and bit counts inside the caller's structures come from the input as they are; the
// buffers behind them are as large as the token's limits (32,672 cipher or plain bytes), so a
// library that keeps to those limits stays inside them, and one that reads past them crashes
// or, under ASan, is reported. Plain length arguments of data buffers are honest.
#include "skf.h"
#include "keywell_settings.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

constexpr size_t kMaxCipher = 32768 - 96;
constexpr size_t kBlobHeader = 164;
constexpr size_t kEnvelopeBytes = 388;
constexpr ULONG kSm4Ecb = 0x401;

// memcpy that copies nothing without reading its source: an empty vector's data, or an empty
// input, may be a null pointer, which memcpy must not be given even for zero bytes.
void copyBytes(void *to, const void *from, size_t count)
{
    if (count > 0)
        std::memcpy(to, from, count);
}

// Reads the input front to back; past its end every read gives zeros.
class Input {
public:
    Input(const uint8_t *data, size_t size) : m_pos(data), m_end(data + size) {}

    uint8_t byte() { return m_pos < m_end ? *m_pos++ : 0; }
    ULONG word()
    {
        ULONG value = 0;
        for (int i = 0; i < 4; ++i)
            value |= ULONG(byte()) << (8 * i);
        return value;
    }
    // Up to `max` bytes, as many as a length byte pair asks for.
    Bytes bytes(size_t max)
    {
        size_t wanted = byte() | size_t(byte()) << 8;
        wanted = std::min({wanted, max, size_t(m_end - m_pos)});
        Bytes out(m_pos, m_pos + wanted);
        m_pos += wanted;
        return out;
    }
    // `size` bytes of a structure: the input's next bytes, zeros past its end.
    template <typename T>
    T fill()
    {
        T value;
        std::memset(&value, 0, sizeof(value));
        const size_t n = std::min(sizeof(value), size_t(m_end - m_pos));
        copyBytes(&value, m_pos, n);
        m_pos += n;
        return value;
    }
    // A zero-terminated string of up to `max` characters.
    std::string text(size_t max)
    {
        const Bytes raw = bytes(max);
        std::string out(raw.begin(), raw.end());
        return out.substr(0, out.find('\0'));
    }

private:
    const uint8_t *m_pos;
    const uint8_t *m_end;
};

// A cipher blob with room for the token's longest cipher: CipherLen from the input first, then
// the blob's first bytes (coordinates, hash, cipher) from what the input has left. Each
// operation reads its fixed-size fields before such variable parts, so that a short input
// still sets them.
Bytes cipherBlob(Input &in)
{
    const ULONG claimed = in.word();
    Bytes blob(kBlobHeader + kMaxCipher, 0);
    const Bytes head = in.bytes(blob.size());
    copyBytes(blob.data(), head.data(), head.size());
    std::memcpy(blob.data() + 160, &claimed, 4);
    return blob;
}

ECCCIPHERBLOB *asBlob(Bytes &bytes)
{
    return reinterpret_cast<ECCCIPHERBLOB *>(bytes.data());
}

void check(ULONG rv, const char *step)
{
    if (rv != SAR_OK) {
        std::fprintf(stderr, "fuzz setup: %s returned 0x%x\n", step, rv);
        std::abort();
    }
}

struct Token {
    std::string folder;
    DEVHANDLE device = nullptr;
    HAPPLICATION app = nullptr;
    HAPPLICATION pins = nullptr;
    HCONTAINER container = nullptr;
    HANDLE sessionKey = nullptr;
};

Token *token = nullptr;

void removeFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(token->folder, ignored);
}

HAPPLICATION createApplication(DEVHANDLE device, const char *name)
{
    std::string app = name, admin = "fuzz-admin-pin", user = "fuzz-user-pin";
    HAPPLICATION handle = nullptr;
    check(SKF_CreateApplication(device, app.data(), admin.data(), 5, user.data(), 3, 0xFF, &handle),
          "SKF_CreateApplication");
    ULONG retry = 0;
    check(SKF_VerifyPIN(handle, 1, user.data(), &retry), "SKF_VerifyPIN");
    return handle;
}

// The challenge encrypted under the token's device authentication key, by keywell itself.
void authenticate(DEVHANDLE device)
{
    BYTE challenge[16] = {};
    check(SKF_GenRandom(device, challenge, 8), "SKF_GenRandom");
    BYTE key[16];
    std::memcpy(key, keywell_get_settings()->dev_auth_key, sizeof(key));
    HANDLE sm4 = nullptr;
    check(SKF_SetSymmKey(device, key, kSm4Ecb, &sm4), "SKF_SetSymmKey");
    check(SKF_EncryptInit(sm4, BLOCKCIPHERPARAM{}), "SKF_EncryptInit");
    BYTE answer[16];
    ULONG length = sizeof(answer);
    check(SKF_Encrypt(sm4, challenge, sizeof(challenge), answer, &length), "SKF_Encrypt");
    check(SKF_CloseHandle(sm4), "SKF_CloseHandle");
    check(SKF_DevAuth(device, answer, length), "SKF_DevAuth");
}

Token *produceToken()
{
    // keywell reaches sealkit through the loaded libsealkit.so, which this program links.
    auto *t = new Token;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/keywell-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        check(SAR_FAIL, "mkdtemp");
    t->folder = pattern;
    token = t;
    std::atexit(removeFolder);
    check(SKF_SetworkingPath(t->folder.data()), "SKF_SetworkingPath");
    char list[256] = {};
    ULONG size = sizeof(list);
    check(SKF_EnumDev(TRUE, list, &size), "SKF_EnumDev");
    check(SKF_ConnectDev(list, &t->device), "SKF_ConnectDev");
    authenticate(t->device);
    t->app = createApplication(t->device, "FUZZ");
    t->pins = createApplication(t->device, "PINS");
    char container[] = "C";
    check(SKF_CreateContainer(t->app, container, &t->container), "SKF_CreateContainer");
    ECCPUBLICKEYBLOB signing;
    check(SKF_GenECCKeyPair(t->container, 0x00020100, &signing), "SKF_GenECCKeyPair");
    BYTE key[16] = {0x10, 0x20, 0x30, 0x40};
    check(SKF_SetSymmKey(t->device, key, 0x402, &t->sessionKey), "SKF_SetSymmKey");
    char file[] = "F";
    check(SKF_CreateFile(t->app, file, 64, 0xFF, 0xFF), "SKF_CreateFile");
    return t;
}

void closeIfMade(ULONG rv, HANDLE handle)
{
    if (rv == SAR_OK && handle)
        SKF_CloseHandle(handle);
}

void decrypt(const Token &t, Input &in, bool external)
{
    ULONG plainLen = in.word();
    const ULONG sign = in.byte() % 3;
    Bytes plain(kMaxCipher);
    BYTE *out = in.byte() & 1 ? nullptr : plain.data();
    ECCPRIVATEKEYBLOB key = in.fill<ECCPRIVATEKEYBLOB>();
    Bytes blob = cipherBlob(in);
    if (external)
        SKF_ExtECCDecrypt(t.device, &key, asBlob(blob), out, &plainLen);
    else
        SKF_ECCPrvKeyDecryptEx(t.container, sign, asBlob(blob), out, &plainLen);
}

void encrypt(const Token &t, Input &in)
{
    const ULONG plainLen = in.word();
    ECCPUBLICKEYBLOB key = in.fill<ECCPUBLICKEYBLOB>();
    Bytes blob = cipherBlob(in);
    Bytes plain(kMaxCipher, 0x5A);
    SKF_ExtECCEncrypt(t.device, &key, plain.data(), plainLen, asBlob(blob));
}

void importSessionKey(const Token &t, Input &in)
{
    const ULONG algorithm = in.byte() & 1 ? kSm4Ecb : in.word();
    Bytes wrapped = in.bytes(kBlobHeader + 64);
    HANDLE key = nullptr;
    closeIfMade(SKF_ImportSessionKey(t.container, algorithm, wrapped.data(), ULONG(wrapped.size()), &key), key);
}

void importEnvelope(const Token &t, Input &in)
{
    Bytes envelope(kEnvelopeBytes, 0);
    const Bytes head = in.bytes(envelope.size());
    copyBytes(envelope.data(), head.data(), head.size());
    SKF_ImportECCKeyPair(t.container, reinterpret_cast<ENVELOPEDKEYBLOB *>(envelope.data()));
}

void wrapSessionKey(const Token &t, Input &in, bool exported)
{
    const ULONG algorithm = in.byte() & 1 ? kSm4Ecb : in.word();
    ECCPUBLICKEYBLOB key = in.fill<ECCPUBLICKEYBLOB>();
    Bytes blob = cipherBlob(in);
    if (!exported) {
        SKF_ECCWrapSessionKeyEx(t.sessionKey, &key, asBlob(blob));
        return;
    }
    HANDLE made = nullptr;
    closeIfMade(SKF_ECCExportSessionKey(t.container, algorithm, &key, asBlob(blob), &made), made);
}

void symmetric(const Token &t, Input &in)
{
    const bool encrypt = in.byte() & 1;
    const BLOCKCIPHERPARAM param = in.fill<BLOCKCIPHERPARAM>();
    Bytes data = in.bytes(4096);
    Bytes out(data.size() + 32);
    ULONG outLen = ULONG(out.size());
    if ((encrypt ? SKF_EncryptInit : SKF_DecryptInit)(t.sessionKey, param) != SAR_OK || data.empty())
        return;
    (encrypt ? SKF_EncryptUpdate : SKF_DecryptUpdate)(t.sessionKey, data.data(), ULONG(data.size()), out.data(),
                                                      &outLen);
    outLen = ULONG(out.size());
    (encrypt ? SKF_EncryptFinal : SKF_DecryptFinal)(t.sessionKey, out.data(), &outLen);
}

void digestAndSignatures(const Token &t, Input &in)
{
    ECCPUBLICKEYBLOB publicKey = in.fill<ECCPUBLICKEYBLOB>();
    ECCPRIVATEKEYBLOB privateKey = in.fill<ECCPRIVATEKEYBLOB>();
    ECCSIGNATUREBLOB signature = in.fill<ECCSIGNATUREBLOB>();
    Bytes id = in.bytes(9000);
    HANDLE hash = nullptr;
    const ULONG rv = SKF_DigestInit(t.device, 1, &publicKey, id.data(), ULONG(id.size()), &hash);
    BYTE e[32] = {};
    ULONG eLen = sizeof(e);
    if (rv == SAR_OK) {
        Bytes data = in.bytes(4096);
        data.push_back(0);
        SKF_Digest(hash, data.data(), ULONG(data.size()), e, &eLen);
        SKF_CloseHandle(hash);
    }
    SKF_ExtECCSign(t.device, &privateKey, e, 32, &signature);
    SKF_ExtECCVerify(t.device, &publicKey, e, 32, &signature);
    SKF_ECCSignData(t.container, e, 32, &signature);
}

void files(const Token &t, Input &in)
{
    char file[] = "F";
    const ULONG offset = in.word();
    const ULONG size = in.word();
    if (in.byte() & 1) {
        Bytes data = in.bytes(512);
        data.push_back(0);
        SKF_WriteFile(t.app, file, offset, data.data(), ULONG(data.size()));
        return;
    }
    Bytes out(size % 512 + 1);
    ULONG outLen = ULONG(out.size());
    SKF_ReadFile(t.app, file, offset, size, out.data(), &outLen);
}

void pins(const Token &t, Input &in)
{
    const ULONG type = in.byte() % 3;
    const uint8_t call = in.byte() % 3;
    std::string first = in.text(600), second = in.text(600);
    ULONG retry = 0;
    switch (call) {
    case 0:
        SKF_VerifyPIN(t.pins, type, first.data(), &retry);
        break;
    case 1:
        SKF_ChangePIN(t.pins, type, first.data(), second.data(), &retry);
        break;
    default:
        SKF_UnblockPIN(t.pins, first.data(), second.data(), &retry);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Token &t = *produceToken();
    Input in(data, size);
    switch (in.byte() % 11) {
    case 0:
        decrypt(t, in, true);
        break;
    case 1:
        decrypt(t, in, false);
        break;
    case 2:
        encrypt(t, in);
        break;
    case 3:
        importSessionKey(t, in);
        break;
    case 4:
        importEnvelope(t, in);
        break;
    case 5:
        wrapSessionKey(t, in, true);
        break;
    case 6:
        wrapSessionKey(t, in, false);
        break;
    case 7:
        symmetric(t, in);
        break;
    case 8:
        digestAndSignatures(t, in);
        break;
    case 9:
        files(t, in);
        break;
    default:
        pins(t, in);
        break;
    }
    return 0;
}
