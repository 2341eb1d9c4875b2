/*
 * Checks how the exported SKF functions answer when exactly one of their pointer arguments is
 * NULL. The add...Rows functions fill a table in which a row lists the pointers of one function
 * with the status expected for each, and holds a callable that makes the call with the chosen
 * pointer set to NULL. expectNullArgumentsRefusedFirst runs the whole table twice, first beside
 * handles the library never gave out and then beside the target's real ones, which shows whether
 * the NULL or the handle is judged first. The rows borrow the target and the key material by
 * reference, so both must outlive the table. At the end the target's handles are used once more
 * and closed.
 */
#include "NullArgumentCalls.h"

#include "KeyBlobs.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "UnreadablePage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace keywell_test {

namespace {

using sealkit_test::Bytes;

// Marks a pointer for which softtoken has no answer of its own. It must differ from any status the
// table expects, or that status would be taken for the mark.
constexpr ULONG kAsKeywell = 0xFFFFFFFF;
// The valid PIN type; the SKF_GetPINInfo rows set it against the refused type 2.
constexpr ULONG kUserType = 1;

// One pointer argument of a function, and the answers when it alone is NULL.
struct Pointer {
    // Used in the failure message alone; the pointer is chosen by its position in the row.
    const char *name;
    ULONG live = SAR_INVALIDPARAMERR;   // beside the target's handles
    ULONG stale = SAR_INVALIDPARAMERR;  // beside handles the library never gave out
    ULONG softtoken = kAsKeywell;       // softtoken's own answer, where it does not forward
};

// A PIN that the PIN functions weigh after the application handle.
Pointer pinAfterHandle(const char *name)
{
    // The second status is for live handles, the third for stale ones. Beside a stale application
    // handle the handle is refused before the PIN is looked at, so a NULL PIN gives
    // SAR_INVALIDHANDLEERR there and SAR_INVALIDPARAMERR beside a live one.
    return {name, SAR_INVALIDPARAMERR, SAR_INVALIDHANDLEERR};
}

// A pointer that softtoken answers for itself.
Pointer softtokenAnswers(const char *name, ULONG answer)
{
    // The first two statuses hold for targets that answer as keywell does. On softtoken the last
    // one replaces them in both passes, whatever the handles are.
    return {name, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, answer};
}

// Both passes hand the rows this same set, so a row does not know whether its handles are live or
// stale. The order of the fields matters, as the passes fill them by position.
struct Handles {
    DEVHANDLE device;
    HAPPLICATION application;
    HCONTAINER container;
    HANDLE key;   // a session key
    HANDLE hash;  // a running digest
};

// A function, its pointer arguments in order, and its call with pointer argument `nulled` NULL.
struct Row {
    // The label for failure messages. It can carry more than the exported name, such as a refused
    // algorithm or a device name, so the callable holds the name it looks up by itself.
    std::string function;
    // A pointer's position here must be the index its value has in the arg() calls of the row. If
    // the two drift apart, the wrong argument becomes NULL and the status is compared with that of
    // another pointer.
    std::vector<Pointer> pointers;
    // Builds its buffers and lengths anew on each call, so what one call writes does not reach the
    // next.
    std::function<ULONG(const Handles &, size_t nulled)> call;
};

// `value`, or NULL when it is pointer argument `index` and that one is `nulled`.
template <typename T>
T *arg(size_t nulled, size_t index, T *value)
{
    // With `nulled` 1, the argument of index 1 becomes NULL and those of index 0 and 2 keep their
    // values. Arguments that are not pointers are not counted.
    return nulled == index ? nullptr : value;
}

// The function with a valid value of one more argument, and again with one that is refused on
// its own, which must not be answered before a NULL pointer.
std::vector<std::pair<std::string, ULONG>> validAndRefused(const std::string &function, const char *what,
                                                           ULONG valid, ULONG refused)
{
    // For SKF_DigestInit with the algorithms 1 and 2 this gives the label "SKF_DigestInit" with
    // the value 1, and "SKF_DigestInit with algorithm 0x2" with the value 2. The same pointer
    // answers are expected of both.
    char text[64];
    std::snprintf(text, sizeof(text), " with %s 0x%X", what, static_cast<unsigned>(refused));
    return {{function, valid}, {function + text, refused}};
}

// The caller's key material the calls take, made by OpenSSL: an SM2 pair, a value e signed
// under it, 16 bytes encrypted to it, and an envelope that carries it.
struct Material {
    // The key pair has its initialiser at the member, so it exists before this body runs and
    // everything below can be derived from it.
    Material()
    {
        const Bytes message = sealkit_test::pattern(40, 0x3C);
        // SM2 signs a digest over Z, a value bound to the signer's public key, and the message.
        // The SKF calls take that finished digest, so it is worked out here, while the signature
        // is made from the message itself.
        e = sealkit_test::opensslSm3(sealkit_test::sm2ZAndMessage(keys.publicKey, message));
        signature = sealkit_test::opensslSm2Sign(keys, message);
        // Sixteen bytes of plain text match the 16-byte output buffers of the decryption rows.
        cipher = cipherBlob(sealkit_test::opensslSm2Encrypt(keys.publicKey, Bytes(16, 0x33)));
        // The first public key comes from a pair generated on the spot whose private half is not
        // kept. That is enough, as the import row passes either the container or the envelope as
        // NULL.
        sealed = envelope(sealkit_test::opensslSm2Generate().publicKey, Bytes(16, 0x21), keys.privateKey,
                          keys.publicKey);
    }

    sealkit_test::Sm2Keys keys = sealkit_test::opensslSm2Generate();
    Bytes e, signature, cipher, sealed;
};

// The callables keep a reference to the target, here and in the functions below, so the rows must
// not be used after it is gone.
void addDeviceRows(const HostileTarget &t, std::vector<Row> *rows)
{
    // The list buffer is not among the pointers of the row, so the table claims nothing about a
    // NULL there; that holds for the output buffers of the other listing and reading calls too.
    // The handles are not used, so both passes make the same call.
    rows->push_back({"SKF_EnumDev", {{"size"}}, [&t](const Handles &, size_t n) {
                         char list[64];
                         ULONG size = sizeof(list);
                         return SKF(t, SKF_EnumDev)(TRUE, list, arg(n, 0, &size));
                     }});
    rows->push_back({"SKF_ConnectDev", {{"name"}, {"handle"}}, [&t](const Handles &, size_t n) {
                         char name[] = "HBK_VLTL1";
                         DEVHANDLE out = nullptr;
                         return SKF(t, SKF_ConnectDev)(arg(n, 0, name), arg(n, 1, &out));
                     }});
    // softtoken answers a NULL name with SAR_NOTSUPPORTYETERR, while a NULL state pointer gets the
    // common SAR_INVALIDPARAMERR.
    rows->push_back({"SKF_GetDevState", {softtokenAnswers("name", SAR_NOTSUPPORTYETERR), {"state"}},
                     [&t](const Handles &, size_t n) {
                         char name[] = "HBK_VLTL1";
                         ULONG state = 0;
                         return SKF(t, SKF_GetDevState)(arg(n, 0, name), arg(n, 1, &state));
                     }});
    // A row with one pointer is called with that pointer NULL and in no other way, so the live
    // device is not disconnected in the middle of the table. The same goes for the other rows that
    // close, lock or clear something.
    rows->push_back({"SKF_DisConnectDev", {{"device"}},
                     [&t](const Handles &h, size_t n) { return SKF(t, SKF_DisConnectDev)(arg(n, 0, h.device)); }});
    // A NULL label gives SAR_NOTSUPPORTYETERR beside live and stale devices alike, so a device
    // handle that is not NULL has no influence on the answer.
    rows->push_back({"SKF_SetLabel", {{"device"}, {"label", SAR_NOTSUPPORTYETERR, SAR_NOTSUPPORTYETERR}},
                     [&t](const Handles &h, size_t n) {
                         char label[] = "label";
                         return SKF(t, SKF_SetLabel)(arg(n, 0, h.device), arg(n, 1, label));
                     }});
    rows->push_back({"SKF_GetDevInfo", {{"device"}, {"information"}}, [&t](const Handles &h, size_t n) {
                         DEVINFO info{};
                         return SKF(t, SKF_GetDevInfo)(arg(n, 0, h.device), arg(n, 1, &info));
                     }});
    rows->push_back({"SKF_LockDev", {{"device"}},
                     [&t](const Handles &h, size_t n) { return SKF(t, SKF_LockDev)(arg(n, 0, h.device), 0); }});
    rows->push_back({"SKF_UnlockDev", {{"device"}},
                     [&t](const Handles &h, size_t n) { return SKF(t, SKF_UnlockDev)(arg(n, 0, h.device)); }});
}

void addAuthenticationRows(const HostileTarget &t, std::vector<Row> *rows)
{
    // The length stays 16 when the data is NULL, so the pointer is the one thing wrong with the
    // call beside a live device.
    rows->push_back({"SKF_DevAuth", {{"device"}, {"data"}}, [&t](const Handles &h, size_t n) {
                         Bytes data(16, 0x5A);
                         return SKF(t, SKF_DevAuth)(arg(n, 0, h.device), arg(n, 1, data.data()), 16);
                     }});
    // Either the device or the key is NULL in each call, so a valid key does not reach a valid
    // device and the authentication key stays as it was.
    rows->push_back({"SKF_ChangeDevAuthKey", {{"device"}, {"key"}}, [&t](const Handles &h, size_t n) {
                         Bytes key(16, 0x5B);
                         return SKF(t, SKF_ChangeDevAuthKey)(arg(n, 0, h.device), arg(n, 1, key.data()), 16);
                     }});
    // The PIN type lies between the handle and the PIN but is no pointer, so the PIN has index 1
    // although it is the third parameter. Beside a stale handle the expected answers show the
    // order of the checks: a NULL retry count is refused before the handle is judged, a NULL PIN
    // after it.
    rows->push_back({"SKF_VerifyPIN", {{"application"}, pinAfterHandle("PIN"), {"retry count"}},
                     [&t](const Handles &h, size_t n) {
                         char pin[] = "null-test-pin";
                         ULONG retry = 0;
                         return SKF(t, SKF_VerifyPIN)(arg(n, 0, h.application), kUserType, arg(n, 1, pin),
                                                      arg(n, 2, &retry));
                     }});
    // Both PINs are weighed after the handle, the retry count before it. Beside a stale
    // application the four answers are therefore invalid parameter, invalid handle, invalid handle
    // and invalid parameter.
    rows->push_back({"SKF_ChangePIN",
                     {{"application"}, pinAfterHandle("old PIN"), pinAfterHandle("new PIN"), {"retry count"}},
                     [&t](const Handles &h, size_t n) {
                         char oldPin[] = "null-test-pin", newPin[] = "null-test-pin-2";
                         ULONG retry = 0;
                         return SKF(t, SKF_ChangePIN)(arg(n, 0, h.application), kUserType, arg(n, 1, oldPin),
                                                      arg(n, 2, newPin), arg(n, 3, &retry));
                     }});
    // The type is copied into the callable, because `variant` is gone by the time the table is
    // run.
    for (const auto &variant : validAndRefused("SKF_GetPINInfo", "PIN type", kUserType, 2)) {
        const ULONG type = variant.second;
        rows->push_back({variant.first,
                         {{"application"}, {"maximum"}, {"remaining"}, {"default flag"}},
                         [&t, type](const Handles &h, size_t n) {
                             ULONG maximum = 0, remaining = 0;
                             BOOL isDefault = FALSE;
                             return SKF(t, SKF_GetPINInfo)(arg(n, 0, h.application), type, arg(n, 1, &maximum),
                                                           arg(n, 2, &remaining), arg(n, 3, &isDefault));
                         }});
    }
    rows->push_back({"SKF_ClearSecureState", {{"application"}}, [&t](const Handles &h, size_t n) {
                         return SKF(t, SKF_ClearSecureState)(arg(n, 0, h.application));
                     }});
}

// Last of the table: past its handle check an unblock logs the application out.
void addUnblockRow(const HostileTarget &t, std::vector<Row> *rows)
{
    // The pass with the live handles is the second of the two, so this row's last call there is
    // the last of the whole table and only the closing checks come after it.
    rows->push_back({"SKF_UnblockPIN",
                     {{"application"}, pinAfterHandle("administrator PIN"), pinAfterHandle("new user PIN"),
                      {"retry count"}},
                     [&t](const Handles &h, size_t n) {
                         char adminPin[] = "null-test-admin", userPin[] = "null-test-user";
                         ULONG retry = 0;
                         return SKF(t, SKF_UnblockPIN)(arg(n, 0, h.application), arg(n, 1, adminPin),
                                                       arg(n, 2, userPin), arg(n, 3, &retry));
                     }});
}

void addApplicationAndFileRows(const HostileTarget &t, std::vector<Row> *rows)
{
    // The numbers between the pointers are not counted: the user PIN has index 3 and the handle
    // index 4. With one of the five NULL in each call, no application "NULLS" should come into
    // being.
    rows->push_back({"SKF_CreateApplication",
                     {{"device"}, {"name"}, {"administrator PIN"}, {"user PIN"}, {"handle"}},
                     [&t](const Handles &h, size_t n) {
                         char name[] = "NULLS", adminPin[] = "null-test-admin", userPin[] = "null-test-user";
                         HAPPLICATION out = nullptr;
                         return SKF(t, SKF_CreateApplication)(arg(n, 0, h.device), arg(n, 1, name),
                                                              arg(n, 2, adminPin), 5, arg(n, 3, userPin), 3, 0xFF,
                                                              arg(n, 4, &out));
                     }});
    rows->push_back({"SKF_EnumApplication", {{"device"}, {"size"}}, [&t](const Handles &h, size_t n) {
                         char list[256];
                         ULONG size = sizeof(list);
                         return SKF(t, SKF_EnumApplication)(arg(n, 0, h.device), list, arg(n, 1, &size));
                     }});
    // "APP" goes with a NULL device, and the live device goes with a NULL name, so the row does
    // not ask for a real deletion.
    rows->push_back({"SKF_DeleteApplication", {{"device"}, {"name"}}, [&t](const Handles &h, size_t n) {
                         char name[] = "APP";
                         return SKF(t, SKF_DeleteApplication)(arg(n, 0, h.device), arg(n, 1, name));
                     }});
    rows->push_back({"SKF_OpenApplication", {{"device"}, {"name"}, {"handle"}}, [&t](const Handles &h, size_t n) {
                         char name[] = "APP";
                         HAPPLICATION out = nullptr;
                         return SKF(t, SKF_OpenApplication)(arg(n, 0, h.device), arg(n, 1, name), arg(n, 2, &out));
                     }});
    rows->push_back({"SKF_CloseApplication", {{"application"}}, [&t](const Handles &h, size_t n) {
                         return SKF(t, SKF_CloseApplication)(arg(n, 0, h.application));
                     }});

    // The name differs from the "nulls" file the caller has made, so an existing file cannot be
    // the reason for a refusal.
    rows->push_back({"SKF_CreateFile", {{"application"}, {"name"}}, [&t](const Handles &h, size_t n) {
                         char name[] = "nulls-new";
                         return SKF(t, SKF_CreateFile)(arg(n, 0, h.application), arg(n, 1, name), 16, 0xFF, 0xFF);
                     }});
    // This names the caller's file, which must survive: the deletion after the table expects to
    // find it.
    rows->push_back({"SKF_DeleteFile", {{"application"}, {"name"}}, [&t](const Handles &h, size_t n) {
                         char name[] = "nulls";
                         return SKF(t, SKF_DeleteFile)(arg(n, 0, h.application), arg(n, 1, name));
                     }});
    rows->push_back({"SKF_EnumFiles", {{"application"}, {"size"}}, [&t](const Handles &h, size_t n) {
                         char list[256];
                         ULONG size = sizeof(list);
                         return SKF(t, SKF_EnumFiles)(arg(n, 0, h.application), list, arg(n, 1, &size));
                     }});
    // The name has to be that of the file the caller creates. With a live application and a NULL
    // attribute pointer, a missing file would be a second reason to refuse the call.
    rows->push_back({"SKF_GetFileInfo", {{"application"}, {"name"}, {"attributes"}},
                     [&t](const Handles &h, size_t n) {
                         char name[] = "nulls";
                         FILEATTRIBUTE info{};
                         return SKF(t, SKF_GetFileInfo)(arg(n, 0, h.application), arg(n, 1, name), arg(n, 2, &info));
                     }});
    rows->push_back({"SKF_ReadFile", {{"application"}, {"name"}, {"length"}}, [&t](const Handles &h, size_t n) {
                         char name[] = "nulls";
                         BYTE out[16];
                         ULONG length = sizeof(out);
                         return SKF(t, SKF_ReadFile)(arg(n, 0, h.application), arg(n, 1, name), 0, 16, out,
                                                     arg(n, 2, &length));
                     }});
    // Offset 0 and 16 bytes fit the 16-byte file exactly, so the range gives no ground for a
    // refusal.
    rows->push_back({"SKF_WriteFile", {{"application"}, {"name"}, {"data"}}, [&t](const Handles &h, size_t n) {
                         char name[] = "nulls";
                         BYTE data[16] = {};
                         return SKF(t, SKF_WriteFile)(arg(n, 0, h.application), arg(n, 1, name), 0, arg(n, 2, data),
                                                      sizeof(data));
                     }});
}

void addContainerRows(const HostileTarget &t, std::vector<Row> *rows)
{
    using ByName = ULONG (*)(HAPPLICATION, LPSTR, HCONTAINER *);
    // Both functions have the same parameters, so one callable serves them and finds the export by
    // name when it is run. The captured name is a pointer to a string literal, which stays valid
    // after the loop.
    for (const char *function : {"SKF_CreateContainer", "SKF_OpenContainer"}) {
        rows->push_back({function, {{"application"}, {"name"}, {"handle"}}, [&t, function](const Handles &h, size_t n) {
                             char name[] = "C";
                             HCONTAINER out = nullptr;
                             return exported<ByName>(t, function)(arg(n, 0, h.application), arg(n, 1, name),
                                                                  arg(n, 2, &out));
                         }});
    }
    // The name and the live application are not given together, so no container is deleted while
    // later rows still use the target's.
    rows->push_back({"SKF_DeleteContainer", {{"application"}, {"name"}}, [&t](const Handles &h, size_t n) {
                         char name[] = "C";
                         return SKF(t, SKF_DeleteContainer)(arg(n, 0, h.application), arg(n, 1, name));
                     }});
    rows->push_back({"SKF_CloseContainer", {{"container"}}, [&t](const Handles &h, size_t n) {
                         return SKF(t, SKF_CloseContainer)(arg(n, 0, h.container));
                     }});
    rows->push_back({"SKF_EnumContainer", {{"application"}, {"size"}}, [&t](const Handles &h, size_t n) {
                         char list[256];
                         ULONG size = sizeof(list);
                         return SKF(t, SKF_EnumContainer)(arg(n, 0, h.application), list, arg(n, 1, &size));
                     }});
    using Query = ULONG (*)(HCONTAINER, ULONG *);
    // Two queries of the same shape: a container and one number to fill in.
    for (const char *function : {"SKF_GetContainerType", "SKF_GetContainerProperty"}) {
        rows->push_back({function, {{"container"}, {"type"}}, [&t, function](const Handles &h, size_t n) {
                             ULONG type = 0;
                             return exported<Query>(t, function)(arg(n, 0, h.container), arg(n, 1, &type));
                         }});
    }
}

void addKeyRows(const HostileTarget &t, const Material &m, std::vector<Row> *rows)
{
    rows->push_back({"SKF_GenRandom", {{"device"}, {"buffer"}}, [&t](const Handles &h, size_t n) {
                         BYTE random[16];
                         return SKF(t, SKF_GenRandom)(arg(n, 0, h.device), arg(n, 1, random), sizeof(random));
                     }});
    // Beside the live container the public key pointer is NULL, and the call must be refused for
    // that rather than carried out without handing the key back.
    rows->push_back({"SKF_GenECCKeyPair", {{"container"}, {"public key"}}, [&t](const Handles &h, size_t n) {
                         ECCPUBLICKEYBLOB blob{};
                         return SKF(t, SKF_GenECCKeyPair)(arg(n, 0, h.container), 0x00020100, arg(n, 1, &blob));
                     }});
    // The call takes a pointer it could write through, and the material is shared by the whole
    // table, so the row works on its own copy.
    rows->push_back({"SKF_ImportECCKeyPair", {{"container"}, {"envelope"}}, [&t, &m](const Handles &h, size_t n) {
                         Bytes sealed = m.sealed;
                         auto *envelope = reinterpret_cast<ENVELOPEDKEYBLOB *>(sealed.data());
                         return SKF(t, SKF_ImportECCKeyPair)(arg(n, 0, h.container), arg(n, 1, envelope));
                     }});
    // The length 32 is that of an SM3 digest, which is what `e` holds.
    rows->push_back({"SKF_ECCSignData", {{"container"}, {"data"}, {"signature"}},
                     [&t, &m](const Handles &h, size_t n) {
                         Bytes e = m.e;
                         ECCSIGNATUREBLOB signature{};
                         return SKF(t, SKF_ECCSignData)(arg(n, 0, h.container), arg(n, 1, e.data()), 32,
                                                        arg(n, 2, &signature));
                     }});
    // keywell's SKF_ExtECCVerify is its SKF_ECCVerify; softtoken verifies by itself.
    using Verify = ULONG (*)(DEVHANDLE, ECCPUBLICKEYBLOB *, BYTE *, ULONG, ECCSIGNATUREBLOB *);
    for (const char *function : {"SKF_ECCVerify", "SKF_ExtECCVerify"}) {
        // The comparison goes through std::string because two char pointers would be compared by
        // address, not by text. softtoken accepts a NULL device in SKF_ExtECCVerify and really
        // verifies, so the key, the digest and the signature must belong together for the SAR_OK
        // expected here.
        const Pointer device = function == std::string("SKF_ExtECCVerify") ? softtokenAnswers("device", SAR_OK)
                                                                            : Pointer{"device"};
        rows->push_back({function, {device, {"public key"}, {"data"}, {"signature"}},
                         [&t, &m, function](const Handles &h, size_t n) {
                             ECCPUBLICKEYBLOB key = publicBlob(m.keys.publicKey);
                             Bytes e = m.e;
                             ECCSIGNATUREBLOB signature = signatureBlob(m.signature);
                             return exported<Verify>(t, function)(arg(n, 0, h.device), arg(n, 1, &key),
                                                                  arg(n, 2, e.data()), 32, arg(n, 3, &signature));
                         }});
    }
    // The second variant passes an algorithm that is refused by itself. The expected answers are
    // the same as for the first, so a NULL pointer must be found before the algorithm is judged,
    // or at least lead to the same status.
    for (const auto &variant : validAndRefused("SKF_ECCExportSessionKey", "algorithm", 0x401, 0x404)) {
        const ULONG algorithm = variant.second;
        rows->push_back({variant.first,
                         {{"container"}, {"public key"}, {"cipher"}, {"handle"}},
                         [&t, &m, algorithm](const Handles &h, size_t n) {
                             ECCPUBLICKEYBLOB key = publicBlob(m.keys.publicKey);
                             Bytes cipher = emptyCipherBlob(16);
                             HANDLE out = nullptr;
                             return SKF(t, SKF_ECCExportSessionKey)(arg(n, 0, h.container), algorithm,
                                                                    arg(n, 1, &key), arg(n, 2, asCipherBlob(cipher)),
                                                                    arg(n, 3, &out));
                         }});
    }
    // Key, plain text and cipher buffer are all usable, so the single NULL is what the answer
    // depends on beside a live device.
    rows->push_back({"SKF_ExtECCEncrypt", {{"device"}, {"public key"}, {"plain text"}, {"cipher"}},
                     [&t, &m](const Handles &h, size_t n) {
                         ECCPUBLICKEYBLOB key = publicBlob(m.keys.publicKey);
                         Bytes plain(16, 0x44), cipher = emptyCipherBlob(16);
                         return SKF(t, SKF_ExtECCEncrypt)(arg(n, 0, h.device), arg(n, 1, &key),
                                                          arg(n, 2, plain.data()), 16, arg(n, 3, asCipherBlob(cipher)));
                     }});
    // The plain text buffer is not in the list of pointers, hence the length has index 3 although
    // it is the fifth parameter.
    rows->push_back({"SKF_ExtECCDecrypt", {{"device"}, {"private key"}, {"cipher"}, {"length"}},
                     [&t, &m](const Handles &h, size_t n) {
                         ECCPRIVATEKEYBLOB key = privateBlob(m.keys.privateKey);
                         Bytes cipher = m.cipher;
                         BYTE plain[16];
                         ULONG length = sizeof(plain);
                         return SKF(t, SKF_ExtECCDecrypt)(arg(n, 0, h.device), arg(n, 1, &key),
                                                          arg(n, 2, asCipherBlob(cipher)), plain, arg(n, 3, &length));
                     }});
    // As with SKF_ExtECCVerify, softtoken does without the device: with a NULL there it signs and
    // answers SAR_OK, so the private key and the digest have to be real. The other three pointers
    // are required by it too.
    rows->push_back({"SKF_ExtECCSign",
                     {softtokenAnswers("device", SAR_OK), {"private key"}, {"data"}, {"signature"}},
                     [&t, &m](const Handles &h, size_t n) {
                         ECCPRIVATEKEYBLOB key = privateBlob(m.keys.privateKey);
                         Bytes e = m.e;
                         ECCSIGNATUREBLOB signature{};
                         return SKF(t, SKF_ExtECCSign)(arg(n, 0, h.device), arg(n, 1, &key), arg(n, 2, e.data()), 32,
                                                       arg(n, 3, &signature));
                     }});
    // The buffer may hold a whole public key blob, so its size is no reason for a refusal; the
    // length pointer is the one tested.
    rows->push_back({"SKF_ExportPublicKey", {{"container"}, {"length"}}, [&t](const Handles &h, size_t n) {
                         BYTE blob[sizeof(ECCPUBLICKEYBLOB)];
                         ULONG length = sizeof(blob);
                         return SKF(t, SKF_ExportPublicKey)(arg(n, 0, h.container), TRUE, blob, arg(n, 1, &length));
                     }});
}

void addSessionKeyRows(const HostileTarget &t, const Material &m, std::vector<Row> *rows)
{
    // The wrapped key is an empty blob that carries no real key. That does not matter, because one
    // of the container, the blob and the handle pointer is NULL in each call.
    for (const auto &variant : validAndRefused("SKF_ImportSessionKey", "algorithm", 0x401, 0x404)) {
        const ULONG algorithm = variant.second;
        rows->push_back({variant.first, {{"container"}, {"wrapped key"}, {"handle"}},
                         [&t, algorithm](const Handles &h, size_t n) {
                             Bytes wrapped = emptyCipherBlob(16);
                             HANDLE out = nullptr;
                             return SKF(t, SKF_ImportSessionKey)(arg(n, 0, h.container), algorithm,
                                                                 arg(n, 1, wrapped.data()),
                                                                 static_cast<ULONG>(wrapped.size()), arg(n, 2, &out));
                         }});
    }
    // The algorithm stands between the key and the handle pointer but is not counted, so the
    // handle pointer keeps index 2.
    for (const auto &variant : validAndRefused("SKF_SetSymmKey", "algorithm", 0x401, 0x404)) {
        const ULONG algorithm = variant.second;
        rows->push_back({variant.first, {{"device"}, {"key"}, {"handle"}}, [&t, algorithm](const Handles &h, size_t n) {
                             Bytes value(16, 0x4C);
                             HANDLE out = nullptr;
                             return SKF(t, SKF_SetSymmKey)(arg(n, 0, h.device), arg(n, 1, value.data()), algorithm,
                                                           arg(n, 2, &out));
                         }});
    }
    // The session key handle is the first pointer here, with no device or container beside it, so
    // the stale pass tests a key handle the library never gave out.
    rows->push_back({"SKF_ECCWrapSessionKeyEx", {{"key"}, {"public key"}, {"cipher"}},
                     [&t, &m](const Handles &h, size_t n) {
                         ECCPUBLICKEYBLOB key = publicBlob(m.keys.publicKey);
                         Bytes cipher = emptyCipherBlob(16);
                         return SKF(t, SKF_ECCWrapSessionKeyEx)(arg(n, 0, h.key), arg(n, 1, &key),
                                                                arg(n, 2, asCipherBlob(cipher)));
                     }});
    using Init = ULONG (*)(HANDLE, BLOCKCIPHERPARAM);
    // The parameters are passed by value, so the key handle is the one pointer of the row. As it
    // is NULL in these calls, the live key is not started for encryption or decryption.
    for (const char *function : {"SKF_EncryptInit", "SKF_DecryptInit"}) {
        rows->push_back({function, {{"key"}}, [&t, function](const Handles &h, size_t n) {
                             BLOCKCIPHERPARAM param{};
                             param.IVLen = 16;
                             return exported<Init>(t, function)(arg(n, 0, h.key), param);
                         }});
    }
    using Step = ULONG (*)(HANDLE, BYTE *, ULONG, BYTE *, ULONG *);
    // The live key has not been through a successful init when these run. A NULL input or output
    // length must still be answered with SAR_INVALIDPARAMERR, so the pointers come before the
    // state of the key.
    for (const char *function : {"SKF_Encrypt", "SKF_EncryptUpdate", "SKF_Decrypt", "SKF_DecryptUpdate"}) {
        rows->push_back({function, {{"key"}, {"input"}, {"output length"}}, [&t, function](const Handles &h, size_t n) {
                             BYTE in[16] = {}, out[32];
                             ULONG length = sizeof(out);
                             return exported<Step>(t, function)(arg(n, 0, h.key), arg(n, 1, in), sizeof(in), out,
                                                                arg(n, 2, &length));
                         }});
    }
    using Final = ULONG (*)(HANDLE, BYTE *, ULONG *);
    // The key has no operation running here either, and the missing output length must again be
    // what is answered.
    for (const char *function : {"SKF_EncryptFinal", "SKF_DecryptFinal"}) {
        rows->push_back({function, {{"key"}, {"output length"}}, [&t, function](const Handles &h, size_t n) {
                             BYTE out[32];
                             ULONG length = sizeof(out);
                             return exported<Final>(t, function)(arg(n, 0, h.key), out, arg(n, 1, &length));
                         }});
    }
    // The live key is not passed at all, as the one pointer is NULL; the key is closed after the
    // table instead.
    rows->push_back({"SKF_CloseHandle", {{"handle"}}, [&t](const Handles &h, size_t n) {
                         return SKF(t, SKF_CloseHandle)(arg(n, 0, h.key));
                     }});
}

void addDigestRows(const HostileTarget &t, const Material &m, std::vector<Row> *rows)
{
    // The identifier length is 16 here, and with it a NULL public key or identifier is refused.
    // With a length of 0 both may be NULL, which is how the caller opens its running digest.
    for (const auto &variant : validAndRefused("SKF_DigestInit", "algorithm", 1, 2)) {
        const ULONG algorithm = variant.second;
        rows->push_back({variant.first,
                         {{"device"}, {"public key"}, {"identifier"}, {"handle"}},
                         [&t, &m, algorithm](const Handles &h, size_t n) {
                             ECCPUBLICKEYBLOB key = publicBlob(m.keys.publicKey);
                             char id[] = "1234567812345678";
                             HANDLE out = nullptr;
                             return SKF(t, SKF_DigestInit)(arg(n, 0, h.device), algorithm, arg(n, 1, &key),
                                                           arg(n, 2, reinterpret_cast<BYTE *>(id)), 16,
                                                           arg(n, 3, &out));
                         }});
    }
    // One of the hash, the data and the length is NULL in each call, so the running digest should
    // not be finished by this row and remains there for the two below.
    rows->push_back({"SKF_Digest", {{"hash"}, {"data"}, {"digest length"}}, [&t](const Handles &h, size_t n) {
                         BYTE data[20] = {}, digest[32];
                         ULONG length = sizeof(digest);
                         return SKF(t, SKF_Digest)(arg(n, 0, h.hash), arg(n, 1, data), sizeof(data), digest,
                                                   arg(n, 2, &length));
                     }});
    // The live hash is paired with NULL data and a length of 20, so the refusal cannot be put down
    // to an empty update.
    rows->push_back({"SKF_DigestUpdate", {{"hash"}, {"data"}}, [&t](const Handles &h, size_t n) {
                         BYTE data[20] = {};
                         return SKF(t, SKF_DigestUpdate)(arg(n, 0, h.hash), arg(n, 1, data), sizeof(data));
                     }});
    // The live hash must come through this row unfinished, because the caller closes it afterwards
    // and expects SAR_OK.
    rows->push_back({"SKF_DigestFinal", {{"hash"}, {"digest length"}}, [&t](const Handles &h, size_t n) {
                         BYTE digest[32];
                         ULONG length = sizeof(digest);
                         return SKF(t, SKF_DigestFinal)(arg(n, 0, h.hash), digest, arg(n, 1, &length));
                     }});
}

void addCertificateRows(const HostileTarget &t, const Material &m, std::vector<Row> *rows)
{
    // The 64 bytes are a plain pattern and no certificate. They go with a NULL container, so their
    // content should not come to be judged.
    rows->push_back({"SKF_ImportCertificate", {{"container"}, {"certificate"}}, [&t](const Handles &h, size_t n) {
                         Bytes certificate = sealkit_test::pattern(64, 0x30);
                         return SKF(t, SKF_ImportCertificate)(arg(n, 0, h.container), TRUE,
                                                              arg(n, 1, certificate.data()),
                                                              static_cast<ULONG>(certificate.size()));
                     }});
    // Index 1 is the length; the certificate buffer before it is not tested with NULL.
    rows->push_back({"SKF_ExportCertificate", {{"container"}, {"length"}}, [&t](const Handles &h, size_t n) {
                         BYTE certificate[64];
                         ULONG length = sizeof(certificate);
                         return SKF(t, SKF_ExportCertificate)(arg(n, 0, h.container), TRUE, certificate,
                                                              arg(n, 1, &length));
                     }});
    // Flag 1 is the valid value and 2 the refused one, and the NULL answers must be the same under
    // both.
    for (const auto &variant : validAndRefused("SKF_ECCPrvKeyDecryptEx", "sign flag", 1, 2)) {
        const ULONG sign = variant.second;
        rows->push_back({variant.first, {{"container"}, {"cipher"}, {"length"}},
                         [&t, &m, sign](const Handles &h, size_t n) {
                             Bytes cipher = m.cipher;
                             BYTE plain[16];
                             ULONG length = sizeof(plain);
                             return SKF(t, SKF_ECCPrvKeyDecryptEx)(arg(n, 0, h.container), sign,
                                                                   arg(n, 1, asCipherBlob(cipher)), plain,
                                                                   arg(n, 2, &length));
                         }});
    }
}

// softtoken's own health checks: the names may be NULL (the first device or application is
// then checked), the message buffer the verdict is written to may not, whatever the names say.
void addHealthCheckRows(const HostileTarget &t, std::vector<Row> *rows)
{
    using DeviceCheck = ULONG (*)(LPSTR, LPSTR);
    using AppCheck = ULONG (*)(LPSTR, LPSTR, LPSTR);
    // A known and an unknown device each give one device row and two application rows, six in all.
    // The message is their one pointer, so a NULL message must be refused even where the names
    // would lead to another verdict.
    for (const char *device : {"HBK_VLTL1", "NOT_LISTED"}) {
        rows->push_back({std::string("SKF_DevExistCheckEx of ") + device, {{"message"}},
                         [&t, device](const Handles &, size_t n) {
                             // The export takes a pointer to writable text, so the literal is
                             // copied into a string that lives for the length of the call.
                             std::string name = device;
                             char message[256];
                             return exported<DeviceCheck>(t, "SKF_DevExistCheckEx")(name.data(), arg(n, 0, message));
                         }});
        for (const char *application : {"APP", "NOT_THERE"}) {
            rows->push_back({std::string("SKF_AppCheckEx of ") + device + " " + application, {{"message"}},
                             [&t, device, application](const Handles &, size_t n) {
                                 std::string deviceName = device, appName = application;
                                 char message[256];
                                 return exported<AppCheck>(t, "SKF_AppCheckEx")(deviceName.data(), appName.data(),
                                                                                arg(n, 0, message));
                             }});
        }
    }
}

// Builds the table in the order it is run. New rows belong before the unblock row, which has to
// stay last because it can log the application out.
std::vector<Row> allRows(const HostileTarget &t, const Material &m)
{
    std::vector<Row> rows;
    // The flag marks a softtoken target throughout this code; for others the health checks are
    // left out of the table.
    if (t.softwareExtEcc)
        addHealthCheckRows(t, &rows);
    addDeviceRows(t, &rows);
    addAuthenticationRows(t, &rows);
    addApplicationAndFileRows(t, &rows);
    addContainerRows(t, &rows);
    addKeyRows(t, m, &rows);
    addSessionKeyRows(t, m, &rows);
    addDigestRows(t, m, &rows);
    addCertificateRows(t, m, &rows);
    addUnblockRow(t, &rows);
    return rows;
}

// A status as the SKF header writes it, for the failure messages.
std::string statusText(ULONG status)
{
    // Ten characters and the final zero fit with room to spare; SAR_INVALIDPARAMERR, for one,
    // comes out as 0x0A000006.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(status));
    return text;
}

} // namespace

// Takes a target with a connected device, an open application and an open container, and uses them
// up: after a full run all three are closed and the caller must not use them again. A failed
// ASSERT in the preparation returns early and leaves open whatever was open by then.
void expectNullArgumentsRefusedFirst(const HostileTarget &t)
{
    // A session key, a running digest and a file, for the calls that take them.
    Bytes keyValue = sealkit_test::pattern(16, 0x4E);
    HANDLE key = nullptr, hash = nullptr;
    ASSERT_EQ(SKF(t, SKF_SetSymmKey)(t.device, keyValue.data(), 0x402, &key), SAR_OK);
    // No public key and an identifier length of 0 start a plain digest, for which the NULL
    // pointers are allowed.
    ASSERT_EQ(SKF(t, SKF_DigestInit)(t.device, 1, nullptr, nullptr, 0, &hash), SAR_OK);
    char fileName[] = "nulls";
    // Sixteen bytes under the name "nulls" are what the file rows refer to, so name and size have
    // to be changed in both places together.
    ASSERT_EQ(SKF(t, SKF_CreateFile)(t.application, fileName, 16, 0xFF, 0xFF), SAR_OK);

    // Made once before the loops, as the rows of both passes refer to it and its keys take some
    // work to generate.
    const Material material;
    // Must stay alive as long as its address is in use as a handle.
    const UnreadablePage page;
    // One address that is not NULL serves as all five kinds of handle. A mere test for NULL would
    // let it through, so the library has to find out in another way that it is no handle of its
    // own.
    void *never = page.address();
    const struct {
        const char *beside;
        Handles handles;
        // A pointer to a member that picks the column of expected answers for the pass: `stale`
        // for the first, `live` for the second.
        ULONG Pointer::*answer;
    } passes[] = {
        {"handles never given out", {never, never, never, never, never}, &Pointer::stale},
        {"the target's handles", {t.device, t.application, t.container, key, hash}, &Pointer::live},
    };
    for (const auto &pass : passes) {
        // The table is built again for each pass and lives until this loop ends.
        for (const Row &row : allRows(t, material)) {
            // One call is made per pointer of the row. SKF_VerifyPIN has three, so n runs from 0
            // to 2; at n = 1 the PIN is NULL, which gives SAR_INVALIDHANDLEERR in the first pass
            // and SAR_INVALIDPARAMERR in the second.
            for (size_t n = 0; n < row.pointers.size(); ++n) {
                const Pointer &pointer = row.pointers[n];
                // softtoken's own status counts only where the row names one; its other pointers
                // are held to the same answers as keywell's.
                const bool ownAnswer = t.softwareExtEcc && pointer.softtoken != kAsKeywell;
                // The statuses are compared as text so that a failure shows them in hexadecimal.
                EXPECT_EQ(statusText(row.call(pass.handles, n)),
                          statusText(ownAnswer ? pointer.softtoken : pointer.*pass.answer))
                    << row.function << " with a NULL " << pointer.name << " beside " << pass.beside;
            }
        }
    }

    // Nothing was made or freed: the handles still work and the file is still there.
    EXPECT_EQ(SKF(t, SKF_DeleteFile)(t.application, fileName), SAR_OK);
    // SAR_OK shows that the digest is still known to the library, so no row has closed it. From
    // here the handles are closed from the inside out: hash and key, container, application, and
    // the device last.
    EXPECT_EQ(SKF(t, SKF_CloseHandle)(hash), SAR_OK);
    EXPECT_EQ(SKF(t, SKF_CloseHandle)(key), SAR_OK);
    EXPECT_EQ(SKF(t, SKF_CloseContainer)(t.container), SAR_OK);
    EXPECT_EQ(SKF(t, SKF_CloseApplication)(t.application), SAR_OK);
    EXPECT_EQ(SKF(t, SKF_DisConnectDev)(t.device), SAR_OK);
}

} // namespace keywell_test
