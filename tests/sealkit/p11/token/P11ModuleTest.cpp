// libsealkit.so through its function list: the frame (initialised flag, handle forms, the stub),
// sessions and logins, the step rules of signatures and encryption, the vendor functions, a
// second token beside one in use, threads on separate sessions while objects come and go,
// threads sharing one session, and threads racing initialisation and finalisation.
#include "CaseDataHome.h"
#include "Hex.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "P11Module.h"
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace sealkit_test;

namespace {

// An attribute holds a pointer to its value, so templates need a variable whose address can be
// taken, which CK_TRUE is not.
CK_BBOOL yes = CK_TRUE;


// GoogleTest builds a new fixture for each test, so each one starts with its own data home and an
// initialised module, and has no slot until it produces a card.
class P11ModuleTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a test can take an initialised
    // module for granted.
    void SetUp() override { ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK); }

    // A produced card with a session of the user.
    void userSession(CK_SESSION_HANDLE *session)
    {
        CK_SLOT_ID slot = 0;
        ASSERT_EQ(module.produce("card", &slot), CKR_OK);
        ASSERT_EQ(module.openSession(slot, session), CKR_OK);
    }

    CK_OBJECT_HANDLE sm4Key(CK_SESSION_HANDLE session, const Bytes &value)
    {
        // The function returns the handle and so cannot use ASSERT. After a failure the caller
        // gets 0, unless the module wrote something else.
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(module.sm4Key(session, value, &key), CKR_OK);
        return key;
    }

    // The handles are what the module is called with. The point and the SM4 value are the same
    // keys in the clear, from which OpenSSL works out the expected results.
    struct Keys {
        CK_OBJECT_HANDLE pub = 0, prv = 0, sm4 = 0;
        Bytes point;      // the public key's x || y
        Bytes sm4Value;
    };

    // A user session with an SM2 key pair and an SM4 key of 16 bytes from `seed`.
    void keyedSession(CK_SESSION_HANDLE *session, Keys *keys, uint8_t seed)
    {
        // An ASSERT that fails inside userSession leaves only that function. This wrapper stops
        // here as well, before the key calls run on a session that was not opened.
        ASSERT_NO_FATAL_FAILURE(userSession(session));
        ASSERT_EQ(module.keyPair(*session, &keys->pub, &keys->prv), CKR_OK);
        keys->point = module.attribute(*session, keys->pub, CKA_VALUE);
        keys->sm4Value = pattern(16, seed);
        keys->sm4 = sm4Key(*session, keys->sm4Value);
    }

    CaseDataHome dataHome;   // made first: the module reads it
    P11Module module {SEALKIT_LIBRARY_PATH};
    // A reference into the module's own function list, so it is declared after the module and must
    // not be used once that is gone.
    const CK_FUNCTION_LIST &f = module->standard;
};

using CkNone = CK_RV (*)();

// Runs body(t) for t = 0 .. count - 1 on threads that start together (each waits until every
// one is ready, so that their calls overlap), and joins them.
template <typename Body>
void runTogether(int count, Body body)
{
    // The count only goes up, so it serves for one start. Each call of runTogether has its own.
    std::atomic<int> ready {0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while earlier threads run. The body is
    // one object shared by the threads, so what it writes has to be atomic or separate for each
    // thread.
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            // With count = 8 the first thread spins here until the eighth has added itself, and
            // then they go on at nearly the same moment.
            while (ready.load() < count)
                std::this_thread::yield();
            body(t);
        });
    // The threads hold references to this function's locals and to the caller's, so they have to
    // end before it returns.
    for (std::thread &t : threads)
        t.join();
}

} // namespace

TEST(P11ModuleFrame, NothingRunsBeforeInitializeButTheStub)
{
    const CaseDataHome dataHome;
    P11Module module(SEALKIT_LIBRARY_PATH);
    const CK_FUNCTION_LIST &f = module->standard;
    CK_INFO info;
    CK_ULONG count = 0;
    CK_SESSION_HANDLE session = 0;
    CK_BYTE buffer[8];
    CK_SLOT_ID slot = 0;
    // A braced list is evaluated from left to right, so C_CleanFlags and the production also show
    // that the refused C_Finalize changed nothing. 0x20000000 has the form of a real first session
    // handle, so the refusal is not about a malformed one.
    const CK_RV results[] = {
        f.C_GetInfo(&info),
        f.C_GetSlotList(CK_FALSE, nullptr, &count),
        f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
        f.C_Login(0x20000000, CKU_USER, buffer, 8),
        f.C_GenerateRandom(0x20000000, buffer, 8),
        f.C_GetFunctionStatus(0x20000000),
        f.C_Finalize(nullptr),
        module->C_CleanFlags(1),
        module.produce("card", &slot),
    };
    for (CK_RV rv : results)
        EXPECT_EQ(rv, 0xA0006000u);
    // The stubs answer the same with or without a context, which is why they are the exception to
    // the code checked above.
    EXPECT_EQ(f.C_InitToken(0, buffer, 8, buffer), CKR_FUNCTION_NOT_SUPPORTED);
    for (CkNone stub : {module->C_GenerateExchangeKeyPair, module->C_GenerateLocalSessKey,
                        module->C_WrapLocalSessKey, module->C_UnwrapRemoteSessKey,
                        module->C_DeriveSessKey, module->C_PointMultiply,
                        module->C_DecryptUpdate_Extend})
        EXPECT_EQ(stub(), CKR_FUNCTION_NOT_SUPPORTED);
    // The minor version is 0x40, the digits of 2.40 read as hex. Decimal 40 would be 0x28 and
    // fail.
    EXPECT_EQ(f.version.major, 2);
    EXPECT_EQ(f.version.minor, 0x40);
}

// After the last dlclose the library is unmapped and, in a sanitized build, LeakSanitizer finds
// no block it made.
static void expectUnloadedWithNothingLeft()
{
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is still mapped, so null
    // means that the last reference is gone.
    EXPECT_EQ(dlopen(SEALKIT_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the module stays mapped after its last dlclose";
#if defined(__SANITIZE_ADDRESS__)
    // This has to follow the unload, because a block that the library's own data still points to
    // does not count as leaked while the library is mapped. The recoverable check lets the process
    // go on and can be repeated in later cycles.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "see LeakSanitizer's report above";
#endif
}

// A finalised module that is unloaded leaves nothing behind (the path store and log semaphores,
// the path record, the log file's stream).
TEST(P11ModuleFrame, UnloadingAFinalisedModuleFreesWhatItMade)
{
    const CaseDataHome dataHome;
    {
        // The inner block ends the module's life before the check below, while the data home
        // outlives both. The session is still open at the closing brace, so its record has to go
        // with the rest.
        P11Module module(SEALKIT_LIBRARY_PATH);
        const CK_FUNCTION_LIST &f = module->standard;
        ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
        CK_SLOT_ID slot = 0;
        CK_SESSION_HANDLE session = 0;
        ASSERT_EQ(module.produce("unloaded", &slot), CKR_OK);
        ASSERT_EQ(module.openSession(slot, &session), CKR_OK);
        CK_BYTE random[32];
        ASSERT_EQ(f.C_GenerateRandom(session, random, sizeof(random)), CKR_OK);
    }
    expectUnloadedWithNothingLeft();
}

// A host that loads, uses and unloads the module without C_Finalize (an SKF library that never
// finalises it) loses nothing either: the unload frees what C_Finalize would, the context with
// its sessions and running operations included. Leaks show in a sanitized build and under
// valgrind with leak checking (the ctest entry sealkit_unload_cycles_valgrind).
TEST(P11ModuleFrame, UnloadingWithoutFinalizeFreesEverything)
{
    const CaseDataHome dataHome;
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        {
            P11Module module(SEALKIT_LIBRARY_PATH);
            // Set before the first ASSERT, so that an early exit from the block unloads in the
            // same way.
            module.unloadWithoutFinalize();
            const CK_FUNCTION_LIST &f = module->standard;
            ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK) << "every load starts uninitialised";
            CK_SLOT_ID slot = 0;
            CK_ULONG count = 1;
            // count goes in as the room for one slot and comes back as the number present. The
            // first cycle gets 0 and produces the card, and later cycles find that card stored and
            // take its slot from this call.
            ASSERT_EQ(f.C_GetSlotList(CK_FALSE, &slot, &count), CKR_OK);
            if (count == 0) {
                ASSERT_EQ(module.produce("cycles", &slot), CKR_OK);
            }
            CK_SESSION_HANDLE session = 0;
            ASSERT_EQ(module.openSession(slot, &session), CKR_OK);
            CK_MECHANISM sm3 {CKM_SM3, nullptr, 0};
            ASSERT_EQ(f.C_DigestInit(session, &sm3), CKR_OK);   // left running
        }
        expectUnloadedWithNothingLeft();
    }
}

// Threads racing to initialise: exactly one succeeds, every other one is told the module is
// already initialised, and the module then works.
TEST(P11ModuleFrame, ConcurrentInitializeHasOneWinner)
{
    const CaseDataHome dataHome;
    P11Module module(SEALKIT_LIBRARY_PATH);
    const CK_FUNCTION_LIST &f = module->standard;
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Sized beforehand so that each thread writes only its own element and no lock is needed.
        std::vector<CK_RV> results(kThreads);
        runTogether(kThreads, [&](int t) { results[size_t(t)] = f.C_Initialize(nullptr); });
        // One success and kThreads - 1 = 7 refusals add up to the 8 calls, so no thread can have
        // had a third answer.
        EXPECT_EQ(std::count(results.begin(), results.end(), CKR_OK), 1);
        EXPECT_EQ(std::count(results.begin(), results.end(), CKR_CRYPTOKI_ALREADY_INITIALIZED),
                  kThreads - 1);
        CK_INFO info;
        EXPECT_EQ(f.C_GetInfo(&info), CKR_OK);
        // The next round needs an uninitialised module. Without this it would have no winner.
        ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(P11ModuleTest, InitializeInfoAndSlotList)
{
    // SetUp has already initialised the module, so this is the second call.
    EXPECT_EQ(f.C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_INFO info;
    ASSERT_EQ(f.C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.libraryVersion.major, 0xA2);
    EXPECT_EQ(info.libraryVersion.minor, 0x00);
    // The field is 32 characters filled up with blanks and has no ending NUL, so the length is
    // given and the blanks are compared too.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.manufacturerID), 32),
              "HARBROOK PKCS#11                ");
    // Starting at 9 shows that the module itself writes the 0. The slot number below starts at 9
    // for the same reason.
    CK_ULONG count = 9;
    ASSERT_EQ(f.C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    CK_SLOT_ID slot = 9;
    ASSERT_EQ(module.produce("one", &slot), CKR_OK);
    EXPECT_EQ(slot, 0u);
    ASSERT_EQ(module.produce("two", &slot), CKR_OK);
    CK_SLOT_ID ids[2] = {7, 7};
    // Room for one slot when there are two is refused. With count = 2 the same call lists both in
    // the order of their production.
    count = 1;
    EXPECT_EQ(f.C_GetSlotList(CK_TRUE, ids, &count), CKR_BUFFER_TOO_SMALL);
    count = 2;
    ASSERT_EQ(f.C_GetSlotList(CK_TRUE, ids, &count), CKR_OK);
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[1], 1u);
    CK_MECHANISM_INFO mi;
    EXPECT_EQ(f.C_GetMechanismInfo(0, CKM_RSA_PKCS, &mi), CKR_MECHANISM_INVALID);
    // The mechanism query takes 0x10000000 as a slot as well as the plain 0 used in the call
    // above.
    ASSERT_EQ(f.C_GetMechanismInfo(0x10000000, CKM_SM2, &mi), CKR_OK);
    EXPECT_EQ(mi.flags, 0x62B00u);
    // Only slots 0 and 1 exist. The answer names the slot although the info pointer is null too,
    // so the slot is checked first.
    EXPECT_EQ(f.C_GetSlotInfo(2, nullptr), CKR_SLOT_ID_INVALID);

    int marker = 0;
    // A reserved argument that is not null is refused and the module stays initialised, as the
    // proper call after it succeeds.
    EXPECT_EQ(f.C_Finalize(&marker), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(f.C_GetInfo(&info), 0xA0006000u);
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    count = 0;
    ASSERT_EQ(f.C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 2u) << "a new context scans the produced cards";
}

TEST_F(P11ModuleTest, SessionHandlesCountsAndLoginStates)
{
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(module.produce("card", &slot), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    // CKF_SERIAL_SESSION is missing here, and PKCS#11 requires it on each open.
    EXPECT_EQ(f.C_OpenSession(slot, CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(f.C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SLOT_ID_INVALID);
    // Handles are 0x20000000 with the session's index in the low bits, handed out in order: the
    // first is 0x20000000 and the last 0x200003FF. With these 1024 open, one more is refused.
    for (CK_ULONG i = 0; i < 1024; ++i) {
        ASSERT_EQ(module.openSession(slot, &h, false, false), CKR_OK) << i;
        ASSERT_EQ(h, 0x20000000u | i);
    }
    EXPECT_EQ(module.openSession(slot, &h, false, false), CKR_SESSION_COUNT);
    CK_SESSION_INFO info;
    // Three wrong handles get three answers. 0x20000400 has the right form but index 1024 is one
    // past the last, 5 lacks the 0x20000000 bit, and 0x20000005 below is a proper handle whose
    // session has been closed.
    EXPECT_EQ(f.C_GetSessionInfo(0x20000400, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f.C_GetSessionInfo(5, &info), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(f.C_CloseAllSessions(slot), CKR_OK);
    EXPECT_EQ(f.C_GetSessionInfo(0x20000005, &info), CKR_SESSION_CLOSED);

    // A login through one session is the slot's: siblings take the state of their own flag.
    CK_SESSION_HANDLE ro = 0, rw = 0;
    ASSERT_EQ(module.openSession(slot, &ro, false, false), CKR_OK);
    ASSERT_EQ(module.openSession(slot, &rw, true, true), CKR_OK);
    ASSERT_EQ(f.C_GetSessionInfo(ro, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
    ASSERT_EQ(f.C_GetSessionInfo(rw, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(info.ulDeviceError, 31u);
    auto so = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(kP11SoPin));
    const CK_ULONG soLen = std::strlen(kP11SoPin);
    // Both logins pass the SO's PIN, and only the user type differs: the SO is refused because
    // another user is logged in, the user because it is logged in already.
    EXPECT_EQ(f.C_Login(ro, CKU_SO, so, soLen), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    EXPECT_EQ(f.C_Login(ro, CKU_USER, so, soLen), CKR_USER_ALREADY_LOGGED_IN);
    CK_BYTE pin[] = "12345";
    // The answer is about the login and not the PIN's length: the same 5 characters get
    // CKR_PIN_LEN_RANGE below, once the SO is logged in. The login state is therefore checked
    // first.
    EXPECT_EQ(f.C_InitPIN(rw, pin, 5), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    // The logout names ro, yet rw falls back to the public state, because login and logout belong
    // to the slot.
    ASSERT_EQ(f.C_Logout(ro), CKR_OK);
    ASSERT_EQ(f.C_GetSessionInfo(rw, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);

    // The SO's login puts a read-only sibling into a state of its own.
    ASSERT_EQ(f.C_Login(rw, CKU_SO, so, soLen), CKR_OK);
    ASSERT_EQ(f.C_GetSessionInfo(rw, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_SO_FUNCTIONS);
    ASSERT_EQ(f.C_GetSessionInfo(ro, &info), CKR_OK);
    // The standard session states end at 4, CKS_RW_SO_FUNCTIONS. The module reports 5 for a
    // read-only session that is open while the SO is logged in.
    EXPECT_EQ(info.state, 5u);
    ASSERT_EQ(f.C_CloseSession(ro), CKR_OK);
    // A read-only session that was open before the SO's login may stay, but a new one is refused
    // while the SO is logged in. That is why ro is closed first and then opened again.
    EXPECT_EQ(module.openSession(slot, &ro, false, false), CKR_SESSION_READ_WRITE_SO_EXISTS);
    EXPECT_EQ(f.C_InitPIN(rw, pin, 5), CKR_PIN_LEN_RANGE);
    CK_BYTE fresh[] = "fresh-user-pin";
    ASSERT_EQ(f.C_InitPIN(rw, fresh, 14), CKR_OK);
    // The SO has to log out first, since the slot has one login at a time and the user would be
    // refused as another user.
    ASSERT_EQ(f.C_Logout(rw), CKR_OK);
    EXPECT_EQ(f.C_Login(rw, CKU_USER, fresh, 14), CKR_OK) << "the PIN the SO set";
}

TEST_F(P11ModuleTest, SignatureStepsAndTheirLengthQueries)
{
    CK_SESSION_HANDLE session = 0;
    ASSERT_NO_FATAL_FAILURE(userSession(&session));
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(session, &pub, &prv), CKR_OK);
    // Object handles carry the bit 0x40000000, as session handles carry 0x20000000.
    EXPECT_EQ(prv & 0x40000000u, 0x40000000u);
    const Bytes point = module.attribute(session, pub, CKA_VALUE);
    ASSERT_EQ(point.size(), 64u);

    const Bytes message = pattern(77, 4);
    // CKM_SM2 signs a finished 32-byte digest, so Z and the message are hashed here by OpenSSL.
    // opensslSm2Verify gets the bare message, which ties the signature to it.
    Bytes digest = opensslSm3(sm2ZAndMessage(point, message));
    CK_MECHANISM sm2 {CKM_SM2, nullptr, 0};
    ASSERT_EQ(f.C_SignInit(session, &sm2, prv), CKR_OK);
    // The refused second init leaves the first operation running, and the calls below use it.
    EXPECT_EQ(f.C_SignInit(session, &sm2, prv), CKR_OPERATION_ACTIVE);
    Bytes signature(64);
    CK_ULONG len = 64;
    // A digest one byte short is refused but does not end the operation: the length query after it
    // succeeds without a new init. A short output buffer, further down, does end it.
    EXPECT_EQ(f.C_Sign(session, digest.data(), 31, signature.data(), &len), CKR_DATA_LEN_RANGE);
    len = 0;
    ASSERT_EQ(f.C_Sign(session, digest.data(), 32, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 64u);
    len = 63;
    EXPECT_EQ(f.C_Sign(session, digest.data(), 32, signature.data(), &len),
              CKR_BUFFER_TOO_SMALL);
    len = 64;
    EXPECT_EQ(f.C_Sign(session, digest.data(), 32, signature.data(), &len),
              CKR_OPERATION_NOT_INITIALIZED)
        << "a short buffer ends the operation";

    ASSERT_EQ(f.C_SignInit(session, &sm2, prv), CKR_OK);
    ASSERT_EQ(f.C_Sign(session, digest.data(), 32, nullptr, &len), CKR_OK);
    ASSERT_EQ(f.C_Sign(session, digest.data(), 32, signature.data(), &len), CKR_OK);
    EXPECT_TRUE(opensslSm2Verify(point, message, signature));
    // In parts: the updates collect the digest and the final step signs it.
    ASSERT_EQ(f.C_SignInit(session, &sm2, prv), CKR_OK);
    ASSERT_EQ(f.C_SignUpdate(session, digest.data(), 16), CKR_OK);
    ASSERT_EQ(f.C_SignUpdate(session, digest.data() + 16, 16), CKR_OK);
    Bytes parts(64);
    len = 64;
    ASSERT_EQ(f.C_SignFinal(session, parts.data(), &len), CKR_OK);
    EXPECT_EQ(len, 64u);
    EXPECT_TRUE(opensslSm2Verify(point, message, parts));
    ASSERT_EQ(f.C_VerifyInit(session, &sm2, pub), CKR_OK);
    EXPECT_EQ(f.C_Verify(session, digest.data(), 32, signature.data(), 64), CKR_OK);
    ASSERT_EQ(f.C_VerifyInit(session, &sm2, pub), CKR_OK);
    // One flipped bit has to fail in both forms, the single call and the parts. Each check that
    // gave an answer has ended its operation, so each needs an init of its own.
    digest[0] ^= 1;
    EXPECT_EQ(f.C_Verify(session, digest.data(), 32, signature.data(), 64),
              CKR_SIGNATURE_INVALID);
    ASSERT_EQ(f.C_VerifyInit(session, &sm2, pub), CKR_OK);
    ASSERT_EQ(f.C_VerifyUpdate(session, digest.data(), 16), CKR_OK);
    ASSERT_EQ(f.C_VerifyUpdate(session, digest.data() + 16, 16), CKR_OK);
    EXPECT_EQ(f.C_VerifyFinal(session, signature.data(), 64), CKR_SIGNATURE_INVALID);

    // Encryption: a length query keeps the operation; more than 0x8000 bytes are refused, which
    // ends it.
    ASSERT_EQ(f.C_EncryptInit(session, &sm2, pub), CKR_OK);
    Bytes plain = pattern(100, 2);
    // One byte above the limit of 0x8000. The length is checked even though the call, with its
    // null output, only asks for a size.
    Bytes big(0x8001);
    EXPECT_EQ(f.C_Encrypt(session, big.data(), big.size(), nullptr, &len), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(f.C_EncryptInit(session, &sm2, pub), CKR_OK);
    ASSERT_EQ(f.C_Encrypt(session, plain.data(), 100, nullptr, &len), CKR_OK);
    // An SM2 ciphertext is a point of 64 bytes, a hash of 32 and as many bytes as the plaintext:
    // 64 + 32 + 100 = 196.
    EXPECT_EQ(len, 196u);
    Bytes sealed(len);
    ASSERT_EQ(f.C_Encrypt(session, plain.data(), 100, sealed.data(), &len), CKR_OK);
    ASSERT_EQ(f.C_DecryptInit(session, &sm2, prv), CKR_OK);
    Bytes opened(len);
    // len goes in by value as the 196 bytes of ciphertext and comes back through the pointer as
    // the 100 bytes of plaintext, so the buffer is cut to it before the comparison.
    ASSERT_EQ(f.C_Decrypt(session, sealed.data(), len, opened.data(), &len), CKR_OK);
    opened.resize(len);
    EXPECT_EQ(opened, plain);

    // One byte more than a single call may ask for: 0xFFFF is served and 0x10000 is refused.
    Bytes random(0x10000);
    EXPECT_EQ(f.C_GenerateRandom(session, random.data(), 0x10000), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f.C_GenerateRandom(session, random.data(), 0xFFFF), CKR_OK);
}

TEST_F(P11ModuleTest, ObjectsInUseAndTheirHandles)
{
    CK_SESSION_HANDLE session = 0;
    ASSERT_NO_FATAL_FAILURE(userSession(&session));
    const Bytes value = pattern(16, 5);
    const CK_OBJECT_HANDLE key = sm4Key(session, value);
    CK_MECHANISM ecb {CKM_SM4_ECB, nullptr, 0};
    ASSERT_EQ(f.C_EncryptInit(session, &ecb, key), CKR_OK);
    // A key that a running operation uses cannot be destroyed. The refusals disturb neither the
    // key nor the encryption, as the update below still gives OpenSSL's ciphertext.
    EXPECT_EQ(f.C_DestroyObject(session, key), CKR_OBJECT_HANDLE_INVALID) << "busy";
    EXPECT_EQ(f.C_DestroyObject(session, key & ~0x40000000u), CKR_OBJECT_HANDLE_INVALID);
    const Bytes block = pattern(32, 6);
    Bytes out(48);
    CK_ULONG len = 48;
    ASSERT_EQ(f.C_EncryptUpdate(session, const_cast<CK_BYTE *>(block.data()), 32, out.data(),
                                &len),
              CKR_OK);
    out.resize(len);
    EXPECT_EQ(out, opensslSm4("SM4-ECB", true, value, {}, block));
    // Another session's operation on the same key keeps it after this one ends.
    CK_SESSION_HANDLE other = 0;
    ASSERT_EQ(module.openSession(0, &other, false, false), CKR_OK);
    ASSERT_EQ(f.C_EncryptInit(other, &ecb, key), CKR_OK);
    len = 16;
    // The key now has two users. This final step drops one of them, so the destroy is still
    // refused. Closing the other session drops the second, though its encryption never reached a
    // final step, and then the destroy succeeds.
    ASSERT_EQ(f.C_EncryptFinal(session, out.data(), &len), CKR_OK);
    EXPECT_EQ(f.C_DestroyObject(session, key), CKR_OBJECT_HANDLE_INVALID) << "still busy";
    ASSERT_EQ(f.C_CloseSession(other), CKR_OK);
    EXPECT_EQ(f.C_DestroyObject(session, key), CKR_OK);

    // Searches: an empty template lists everything; handles carry the object bit.
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(session, &pub, &prv), CKR_OK);
    ASSERT_EQ(f.C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    EXPECT_EQ(f.C_FindObjectsInit(session, nullptr, 0), CKR_OPERATION_ACTIVE);
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    ASSERT_EQ(f.C_FindObjects(session, found, 8, &n), CKR_OK);
    ASSERT_EQ(f.C_FindObjectsFinal(session), CKR_OK);
    // Only the first n entries were written, so only these are counted. The two counts add up to 2
    // when each half of the pair is listed once.
    EXPECT_EQ(std::count(found, found + n, pub) + std::count(found, found + n, prv), 2);

    CK_OBJECT_HANDLE copy = 0;
    CK_ATTRIBUTE local {CKA_LOCAL, &yes, 1};
    ASSERT_EQ(f.C_CopyObject(session, pub, &local, 1, &copy), CKR_OK);
    // The copy has a handle of its own but must hold the same public key value.
    EXPECT_EQ(module.attribute(session, copy, CKA_VALUE), module.attribute(session, pub, CKA_VALUE));
    // A template count of 1 with no template is refused, unlike the null template with count 0
    // that starts a search above.
    EXPECT_EQ(f.C_CopyObject(session, pub, nullptr, 1, &copy), CKR_ARGUMENTS_BAD);
    CK_ULONG size = 0;
    // This handle has the object bit but an index at which there is no object, so the form alone
    // is not enough.
    EXPECT_EQ(f.C_GetObjectSize(session, 0x40000000u | 4095, &size), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(P11ModuleTest, ProductionCodes)
{
    CK_SLOT_ID slot = 0;
    CK_BYTE shortPin[] = "12345";
    CK_BYTE pin[] = "123456";
    // A PIN of 5 characters is refused as a bad argument, where C_InitPIN answers
    // CKR_PIN_LEN_RANGE for the same length.
    EXPECT_EQ(module->C_DevProduce_Extend("card", shortPin, 5, pin, 6, &slot), CKR_ARGUMENTS_BAD);
    // The 32 cards take slots 0 to 31, so the next production finds no slot left.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(module.produce("card" + std::to_string(i), &slot), CKR_OK) << i;
    EXPECT_EQ(slot, 31u);
    EXPECT_EQ(module.produce("card32", &slot), 0x80000114u);
    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    // The new context has listed no slots yet, but the stored card of that name already counts.
    // The answer is also not the one for a full table, although 32 cards are stored.
    EXPECT_EQ(module.produce("card5", &slot), 0x80000115u) << "before the scan";
}

TEST_F(P11ModuleTest, CryptoExtendCommands)
{
    CK_SESSION_HANDLE session = 0;
    ASSERT_NO_FATAL_FAILURE(userSession(&session));
    uint32_t value = 0xABCD;
    // The commands below share this output, so each check reads what the latest command left in
    // value. The start value shows when a command wrote nothing.
    CK_EXTEND_PARAM out {0, &value, 4};
    const struct {
        CK_ULONG command;
        CK_RV rv;
    } refused[] = {{0, CKR_ACTION_PROHIBITED}, {33, CKR_ACTION_PROHIBITED},
                   {29, CKR_ACTION_PROHIBITED}, {7, CKR_FUNCTION_NOT_SUPPORTED}};
    for (const auto &c : refused) {
        CK_EXTEND_PARAM in {c.command, nullptr, 0};
        EXPECT_EQ(module->C_CryptoExtend(session, &in, &out), c.rv) << c.command;
    }
    CK_EXTEND_PARAM audit {CK_EXTEND_GETADUITLOG, nullptr, 0};
    EXPECT_EQ(module->C_CryptoExtend(session, &audit, &out), CKR_OK);
    EXPECT_EQ(value, 0xABCDu) << "the audit log command writes nothing";
    CK_EXTEND_PARAM busy {CK_EXTEND_GETBUSY, nullptr, 0};
    ASSERT_EQ(module->C_CryptoExtend(session, &busy, &out), CKR_OK);
    EXPECT_EQ(value, 1u);

    uint32_t owner = 1;
    CK_EXTEND_PARAM times {CK_EXTEND_GETPINTIMES, &owner, 4};
    ASSERT_EQ(module->C_CryptoExtend(session, &times, &out), CKR_OK);
    // Kept because the next command overwrites value. The refused PIN check writes its output too,
    // the tries that are left, and that has to be one less than before.
    const uint32_t before = value;
    CK_BYTE wrong[] = "wrong-pin";
    CK_EXTEND_PARAM verify {CK_EXTEND_VERIFYPIN, wrong, 9};
    EXPECT_EQ(module->C_CryptoExtend(session, &verify, &out), CKR_PIN_INCORRECT);
    EXPECT_EQ(value, before - 1);
    CK_EXTEND_PARAM status {CK_EXTEND_GETSTATUS, nullptr, 0};
    ASSERT_EQ(module->C_CryptoExtend(session, &status, &out), CKR_OK);
    EXPECT_NE(value, 0xFFFFu);
    EXPECT_EQ(module->C_CryptoExtend(session, nullptr, &out), CKR_ARGUMENTS_BAD);
}

TEST_F(P11ModuleTest, CleanFlagsAndTheStepWithItsOwnIv)
{
    CK_SESSION_HANDLE session = 0;
    ASSERT_NO_FATAL_FAILURE(userSession(&session));
    const Bytes value = pattern(16, 8);
    const CK_OBJECT_HANDLE key = sm4Key(session, value);
    Bytes iv = pattern(16, 9);
    CK_MECHANISM cbc {CKM_SM4_CBC, iv.data(), 16};
    Bytes in = pattern(48, 3), out(64);
    CK_ULONG len = out.size();
    ASSERT_EQ(f.C_EncryptInit(session, &cbc, key), CKR_OK);
    // 20 bytes are one block and 4 bytes more, so the operation stands inside a block when the
    // flags are cleaned.
    ASSERT_EQ(f.C_EncryptUpdate(session, in.data(), 20, out.data(), &len), CKR_OK);
    EXPECT_EQ(module->C_CleanFlags(2), CKR_ARGUMENTS_BAD);
    // Cleaning ends the running encryption, so the final step finds none. The session and its
    // objects stay: another key can be made and destroyed, and the old key starts the next
    // encryption.
    ASSERT_EQ(module->C_CleanFlags(0x101), CKR_OK);
    EXPECT_EQ(f.C_EncryptFinal(session, out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f.C_DestroyObject(session, sm4Key(session, pattern(16))), CKR_OK);

    ASSERT_EQ(f.C_EncryptInit(session, &cbc, key), CKR_OK);
    len = out.size();
    // The first 16 bytes of the input are this step's IV, so 15 bytes are too few. The refusal
    // leaves the operation running, as the next call needs no new init.
    EXPECT_EQ(module->C_EncryptUpdate_Extend(session, in.data(), 15, out.data(), &len),
              CKR_ARGUMENTS_BAD);
    // Of the 48 bytes the first 16 are the IV and the other 32 are encrypted, hence len = 32. The
    // expected value uses the IV from the input and not the one given to the init.
    ASSERT_EQ(module->C_EncryptUpdate_Extend(session, in.data(), 48, out.data(), &len), CKR_OK);
    ASSERT_EQ(len, 32u);
    out.resize(32);
    EXPECT_EQ(out, opensslSm4("SM4-CBC", true, value, Bytes(in.begin(), in.begin() + 16),
                              Bytes(in.begin() + 16, in.end())));
    EXPECT_EQ(iv, pattern(16, 9)) << "the init's parameter stays the caller's";
}

// A length query at the final step keeps its result, an empty one too: the call with a buffer
// delivers it and ends the operation, and so does a buffer too short for it.
TEST_F(P11ModuleTest, FinalStepsAfterALengthQuery)
{
    CK_SESSION_HANDLE session = 0;
    Keys keys;
    ASSERT_NO_FATAL_FAILURE(keyedSession(&session, &keys, 11));
    const Bytes &value = keys.sm4Value;
    const CK_OBJECT_HANDLE key = keys.sm4;
    Bytes iv = pattern(16, 12);
    const Bytes in = pattern(32, 13);
    const struct {
        CK_MECHANISM_TYPE mechanism;
        const char *cipher;
        bool encrypt;
    } cases[] = {{CKM_SM4_ECB, "SM4-ECB", true},  {CKM_SM4_ECB, "SM4-ECB", false},
                 {CKM_SM4_CBC, "SM4-CBC", true},  {CKM_SM4_CBC, "SM4-CBC", false},
                 {CKM_SM4_OFB, "SM4-OFB", true},  {CKM_SM4_OFB, "SM4-OFB", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + (c.encrypt ? " encrypt" : " decrypt"));
        const bool ecb = c.mechanism == CKM_SM4_ECB;
        // ECB takes no parameter, so it gets a null pointer with length 0, while CBC and OFB get
        // the 16-byte IV.
        CK_MECHANISM m {c.mechanism, ecb ? nullptr : iv.data(), ecb ? 0ul : 16ul};
        // Choosing the three functions here lets one sequence of steps check both directions.
        const auto init = c.encrypt ? f.C_EncryptInit : f.C_DecryptInit;
        const auto update = c.encrypt ? f.C_EncryptUpdate : f.C_DecryptUpdate;
        const auto final = c.encrypt ? f.C_EncryptFinal : f.C_DecryptFinal;
        ASSERT_EQ(init(session, &m, key), CKR_OK);
        Bytes out(48);
        CK_ULONG len = out.size();
        // 32 bytes are two full blocks, so the update gives out everything and the final step has
        // an empty result, the case in which a kept result and a finished operation are easily
        // mixed up.
        ASSERT_EQ(update(session, const_cast<CK_BYTE *>(in.data()), 32, out.data(), &len), CKR_OK);
        out.resize(len);
        EXPECT_EQ(out, opensslSm4(c.cipher, c.encrypt, value, ecb ? Bytes() : iv, in));
        Bytes last(16, 0xEE);
        // 99 cannot be mistaken for an answer, so the 0 must have been written by the query.
        len = 99;
        EXPECT_EQ(final(session, nullptr, &len), CKR_OK);
        EXPECT_EQ(len, 0u);
        len = last.size();
        EXPECT_EQ(final(session, last.data(), &len), CKR_OK);
        EXPECT_EQ(len, 0u);
        // The filling is untouched, so the final step wrote no padding block in spite of its room
        // for 16 bytes.
        EXPECT_EQ(last, Bytes(16, 0xEE));
        // The length is set back to 16 so that only the missing operation can be the reason for
        // the refusal.
        len = last.size();
        EXPECT_EQ(final(session, last.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
    }

    // SM2 in parts gives its whole result at the final step.
    CK_MECHANISM sm2 {CKM_SM2, nullptr, 0};
    // none gives the updates a valid buffer of one byte. Here the updates only collect input, so
    // nothing needs more room.
    Bytes plain = pattern(100, 14), sealed(196), none(1);
    CK_ULONG len = none.size();
    ASSERT_EQ(f.C_EncryptInit(session, &sm2, keys.pub), CKR_OK);
    ASSERT_EQ(f.C_EncryptUpdate(session, plain.data(), 100, none.data(), &len), CKR_OK);
    ASSERT_EQ(f.C_EncryptFinal(session, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 196u);
    // One byte short of 196. The call writes the needed length and still ends the operation,
    // whereas the query before it, which also gave 196, kept it.
    len = 195;
    EXPECT_EQ(f.C_EncryptFinal(session, sealed.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 196u);
    EXPECT_EQ(f.C_EncryptFinal(session, sealed.data(), &len), CKR_OPERATION_NOT_INITIALIZED);

    // The ciphertext comes from OpenSSL, so the decryption is checked on its own and not against
    // the module's encryption.
    sealed = opensslSm2Encrypt(keys.point, plain);
    ASSERT_EQ(sealed.size(), 196u);
    ASSERT_EQ(f.C_DecryptInit(session, &sm2, keys.prv), CKR_OK);
    len = none.size();
    ASSERT_EQ(f.C_DecryptUpdate(session, sealed.data(), 196, none.data(), &len), CKR_OK);
    ASSERT_EQ(f.C_DecryptFinal(session, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 100u);
    Bytes opened(len);
    ASSERT_EQ(f.C_DecryptFinal(session, opened.data(), &len), CKR_OK);
    EXPECT_EQ(opened, plain);
    EXPECT_EQ(f.C_DecryptFinal(session, opened.data(), &len), CKR_OPERATION_NOT_INITIALIZED);
}

// Eight sessions digest, decrypt and sign in parallel while another creates and destroys
// objects; every result agrees with OpenSSL and the log never holds the PIN.
TEST_F(P11ModuleTest, ThreadsOnSeparateSessions)
{
    CK_SESSION_HANDLE first = 0;
    Keys keys;
    ASSERT_NO_FATAL_FAILURE(keyedSession(&first, &keys, 0x31));
    const CK_OBJECT_HANDLE prv = keys.prv, sm4 = keys.sm4;
    const Bytes &point = keys.point, &sm4Value = keys.sm4Value;
    constexpr int kWorkers = 8, kRounds = 15;
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t) {
        CK_SESSION_HANDLE s = 0;
        // Opened without a login: the login made through the first session is the slot's, and
        // signing with the private key relies on that. The handle is then passed to the thread by
        // value, as s ends with this round of the loop.
        ASSERT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_OK);
        threads.emplace_back([&, s, t] {
            for (int r = 0; r < kRounds; ++r) {
                // r stays below 15, so t * 16 + r gives each worker and round its own seed, from 0
                // to 7 * 16 + 14 = 126. A digest or signature mixed up between sessions would not
                // match.
                const Bytes message = pattern(40 + r, uint8_t(t * 16 + r));
                Bytes digest(32), signature(64);
                CK_ULONG len = 32;
                CK_MECHANISM sm3 {CKM_SM3, nullptr, 0}, sm2 {CKM_SM2, nullptr, 0};
                Bytes m = message;
                // The && chain stops at the first failure, so a data step does not run without its
                // init, and the round counts as one failure however many steps it missed.
                bool ok = f.C_DigestInit(s, &sm3) == CKR_OK
                          && f.C_Digest(s, m.data(), m.size(), digest.data(), &len) == CKR_OK
                          && digest == opensslSm3(message);
                const Bytes e = opensslSm3(sm2ZAndMessage(point, message));
                Bytes ee = e;
                len = 64;
                // SM2 signatures contain a random number, so there is no fixed value to compare
                // with, and OpenSSL verifies the signature instead.
                ok = ok && f.C_SignInit(s, &sm2, prv) == CKR_OK
                     && f.C_Sign(s, ee.data(), 32, signature.data(), &len) == CKR_OK
                     && opensslSm2Verify(point, message, signature);
                // The bytes need not come from an encryption: ECB decrypts any whole blocks, and
                // the module and OpenSSL must agree on the outcome.
                const Bytes cipher = pattern(64, uint8_t(t + r));
                Bytes c = cipher, plain(64);
                len = 64;
                CK_MECHANISM ecb {CKM_SM4_ECB, nullptr, 0};
                ok = ok && f.C_DecryptInit(s, &ecb, sm4) == CKR_OK
                     && f.C_Decrypt(s, c.data(), 64, plain.data(), &len) == CKR_OK
                     && plain == opensslSm4("SM4-ECB", false, sm4Value, {}, cipher);
                failures += ok ? 0 : 1;
            }
        });
    }
    // This thread keeps adding and removing objects while the workers look up prv and sm4, so a
    // lookup that is upset by the changing set of objects shows up as a worker's failure.
    threads.emplace_back([&] {
        CK_SESSION_HANDLE s = 0;
        if (f.C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s)) {
            ++failures;
            return;
        }
        for (int r = 0; r < kRounds; ++r) {
            CK_OBJECT_CLASS cls = CKO_DATA;
            Bytes v = pattern(20, uint8_t(r));
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_VALUE, v.data(), v.size()}};
            CK_OBJECT_HANDLE o = 0;
            // The || skips the destroy when the creation failed, since there is no handle to
            // destroy then.
            if (f.C_CreateObject(s, t, 2, &o) != CKR_OK || f.C_DestroyObject(s, o) != CKR_OK)
                ++failures;
        }
    });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    // The module is finalised before the search, so that its own writing to the log is over.
    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);
    const std::string log = std::string(std::getenv("XDG_DATA_HOME"));
    // grep -rl prints the names of files that contain the PIN, so empty output means none was
    // found under the data home.
    ProgramResult found = runProgram({"grep", "-rl", kP11UserPin, log});
    EXPECT_EQ(found.output, "") << "a PIN in the log";
    // Without a log the search above would pass for lack of anything to read, so the log file has
    // to exist.
    ProgramResult logs = runProgram({"find", log, "-name", "LogMsg.txt"});
    EXPECT_NE(logs.output.find("LogMsg.txt"), std::string::npos) << "the log was written";
}

// Threads that break the rule and use one session at once: a call that meets the session busy
// is refused and changes nothing, and every call that succeeds gives the right result. The
// steps read and write the session's operation state, so without the refusal they corrupt it
// (and the heap below it).
TEST_F(P11ModuleTest, ThreadsSharingOneSessionGetRefusalsOrRightResults)
{
    CK_SESSION_HANDLE shared = 0;
    Keys keys;
    ASSERT_NO_FATAL_FAILURE(keyedSession(&shared, &keys, 0x52));
    const CK_OBJECT_HANDLE pub = keys.pub, prv = keys.prv, sm4 = keys.sm4;
    const Bytes &point = keys.point, &sm4Value = keys.sm4Value;
    const Bytes message = pattern(50, 0x61);
    Bytes signature(64);
    {
        Bytes e = opensslSm3(sm2ZAndMessage(point, message));
        CK_MECHANISM sm2 {CKM_SM2, nullptr, 0};
        CK_ULONG len = 64;
        ASSERT_EQ(f.C_SignInit(shared, &sm2, prv), CKR_OK);
        ASSERT_EQ(f.C_Sign(shared, e.data(), 32, signature.data(), &len), CKR_OK);
    }
    // The signature above is genuine but belongs to the unflipped digest. Whichever thread's init
    // and data step come together, a verification of this digest has to fail.
    const Bytes flippedDigest = [&] {
        Bytes e = opensslSm3(sm2ZAndMessage(point, message));
        e[0] ^= 1;
        return e;
    }();

    // One kind of call per phase, so that every call that succeeds has one right answer.
    enum Kind { kDigest, kDecrypt, kVerify };
    constexpr int kThreads = 8, kRounds = 150;
    for (Kind kind : {kDigest, kDecrypt, kVerify}) {
        SCOPED_TRACE(kind);
        std::atomic<int> wrong {0}, succeeded {0}, refused {0};
        runTogether(kThreads, [&](int t) {
                for (int r = 0; r < kRounds; ++r) {
                    Bytes data = pattern(kind == kDigest ? 40 : 64, uint8_t(t * 7 + r));
                    // Each call has buffers of its own, so the session is the only thing that the
                    // threads share.
                    Bytes out(64), sig = signature, e = flippedDigest;
                    CK_ULONG len = 64;
                    CK_MECHANISM sm3 {CKM_SM3, nullptr, 0}, ecb {CKM_SM4_ECB, nullptr, 0},
                        sm2 {CKM_SM2, nullptr, 0};
                    CK_RV rv = CKR_OK;
                    bool right = true;
                    if (kind == kDigest) {   // SM3 of this thread's own data
                        rv = f.C_DigestInit(shared, &sm3);
                        // CKR_OPERATION_ACTIVE can mean that the session is busy or that another
                        // thread's init came first. The data step is tried in both cases, as it
                        // may finish an operation that another thread started. Operations of one
                        // phase are alike, so a success still has to fit this thread's data.
                        if (rv == CKR_OK || rv == CKR_OPERATION_ACTIVE)
                            rv = f.C_Digest(shared, data.data(), data.size(), out.data(), &len);
                        // A refusal counts as right. Only a call that reports success has its
                        // length and bytes compared.
                        right = rv != CKR_OK || (len == 32 && Bytes(out.begin(), out.begin() + 32)
                                                                  == opensslSm3(data));
                    } else if (kind == kDecrypt) {   // SM4-ECB of this thread's own data
                        rv = f.C_DecryptInit(shared, &ecb, sm4);
                        if (rv == CKR_OK || rv == CKR_OPERATION_ACTIVE)
                            rv = f.C_Decrypt(shared, data.data(), data.size(), out.data(), &len);
                        right = rv != CKR_OK
                                || out == opensslSm4("SM4-ECB", false, sm4Value, {}, data);
                    } else {   // a signature over another digest never verifies
                        rv = f.C_VerifyInit(shared, &sm2, pub);
                        if (rv == CKR_OK || rv == CKR_OPERATION_ACTIVE)
                            rv = f.C_Verify(shared, e.data(), 32, sig.data(), 64);
                        // The roles are reversed in this phase: any refusal or failed verification
                        // is right, and a success is the error.
                        right = rv != CKR_OK;
                    }
                    wrong += right ? 0 : 1;
                    // These two counts only explain a failure in the message below. No minimum is
                    // asked of them, as the mix depends on how the threads meet.
                    succeeded += rv == CKR_OK ? 1 : 0;
                    refused += rv == CKR_OPERATION_ACTIVE ? 1 : 0;
                }
            });
        EXPECT_EQ(wrong.load(), 0) << succeeded.load() << " calls succeeded, " << refused.load()
                                   << " met the session busy";
        // An operation the phase left running ends with a refused single-part call.
        CK_ULONG len = 0;
        // A thread's init may succeed while its data step is refused as busy, which leaves an
        // operation behind. In the next phase it would answer CKR_OPERATION_ACTIVE to an init of
        // another kind, and the data step would then run on the wrong operation.
        f.C_Decrypt(shared, nullptr, 0, nullptr, &len);
    }
    // The session is whole afterwards: a digest on it still agrees with OpenSSL.
    CK_MECHANISM sm3 {CKM_SM3, nullptr, 0};
    Bytes data = pattern(33, 0x70), out(32);
    CK_ULONG len = 32;
    ASSERT_EQ(f.C_DigestInit(shared, &sm3), CKR_OK);
    ASSERT_EQ(f.C_Digest(shared, data.data(), data.size(), out.data(), &len), CKR_OK);
    EXPECT_EQ(out, opensslSm3(data));
}

// Destroying the card frees the whole context, the record of the session whose call destroys it
// included: nothing of it is touched afterwards (under valgrind: sealkit_destroy_card_valgrind),
// and the module, still initialised, starts a new context.
TEST_F(P11ModuleTest, DestroyingTheCardFreesTheContextOfItsOwnCall)
{
    CK_SESSION_HANDLE session = 0;
    ASSERT_NO_FATAL_FAILURE(userSession(&session));
    CK_EXTEND_PARAM in {CK_EXTEND_DESTROYCARD, nullptr, 0}, out {0, nullptr, 0};
    ASSERT_EQ(module->C_CryptoExtend(session, &in, &out), CKR_OK);
    CK_BYTE random[8];
    // The answer differs from the 0xA0006000 given before C_Initialize and after C_Finalize: the
    // context is gone though nobody finalised the module. C_Finalize gets the same code, and
    // C_Initialize then succeeds without being told that the module is already initialised.
    EXPECT_EQ(f.C_GenerateRandom(session, random, sizeof(random)), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f.C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slot = 9;
    ASSERT_EQ(module.produce("after", &slot), CKR_OK);
    EXPECT_EQ(module.openSession(slot, &session), CKR_OK);
}

// Threads sharing one session with calls that start and step no operation: each waits for the
// session and gets its right answer, never CKR_OPERATION_ACTIVE.
TEST_F(P11ModuleTest, CallsThatStartNoOperationWaitForASharedSession)
{
    CK_SESSION_HANDLE shared = 0;
    Keys keys;
    ASSERT_NO_FATAL_FAILURE(keyedSession(&shared, &keys, 0x19));
    const CK_OBJECT_HANDLE pub = keys.pub;
    const Bytes point = keys.point;
    CK_ULONG pubSize = 0;
    // The size is read once before the threads start, as the value that their calls have to
    // repeat.
    ASSERT_EQ(f.C_GetObjectSize(shared, pub, &pubSize), CKR_OK);

    enum Call { kRandom, kAttribute, kSize, kPinTries, kCallCount };
    constexpr int kThreads = 4, kRounds = 1500;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::atomic<int> refused {0}, failed {0}, wrong {0};
        runTogether(kThreads, [&](int t) {
            for (int r = 0; r < kRounds; ++r) {
                CK_RV rv = CKR_OK;
                bool right = true;
                // In the same round the 4 threads make 4 different calls, and each thread moves on
                // through them: round 0 gives calls 0, 1, 2, 3 to threads 0 to 3, and round 1
                // gives 1, 2, 3, 0.
                switch ((t + r) % kCallCount) {
                case kRandom: {
                    Bytes random(32);
                    // There is no expected value for random bytes, so this case is judged by its
                    // return code alone.
                    rv = f.C_GenerateRandom(shared, random.data(), random.size());
                    break;
                }
                case kAttribute: {
                    Bytes value(64);
                    CK_ATTRIBUTE a {CKA_VALUE, value.data(), value.size()};
                    rv = f.C_GetAttributeValue(shared, pub, &a, 1);
                    right = rv != CKR_OK || value == point;
                    break;
                }
                case kSize: {
                    CK_ULONG size = 0;
                    rv = f.C_GetObjectSize(shared, pub, &size);
                    right = rv != CKR_OK || size == pubSize;
                    break;
                }
                default: {
                    uint32_t owner = 1, tries = 0;
                    CK_EXTEND_PARAM in {CK_EXTEND_GETPINTIMES, &owner, 4},
                        out {0, &tries, 4};
                    rv = module->C_CryptoExtend(shared, &in, &out);
                    // Reading the tries must not use any up: however often the threads ask, the
                    // count has to stay above 0.
                    right = rv != CKR_OK || tries > 0;
                    break;
                }
                }
                // A refusal is also counted as failed. Its separate count tells a call that did
                // not wait from one that failed for another reason.
                refused += rv == CKR_OPERATION_ACTIVE ? 1 : 0;
                failed += rv != CKR_OK ? 1 : 0;
                wrong += right ? 0 : 1;
            }
        });
        EXPECT_EQ(refused.load(), 0) << "calls met the session busy and were refused";
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(wrong.load(), 0);
    }
}

namespace {

// What the self-test's report callback, run inside C_CryptoExtend while that call holds the
// session, sees of other threads' calls on the same session.
struct InsideACall {
    CK_SESSION_HANDLE session = 0;
    const CK_FUNCTION_LIST *f = nullptr;
    bool reported = false;
    CK_RV stepRv = 0;
    // CKR_OK is 0, so the start value must be something else, or a call that never ran would pass.
    // It is atomic because its thread outlives the callback, while the thread that writes stepRv
    // is joined inside it.
    std::atomic<CK_RV> randomRv {0xFFFFFFFF};
    std::thread random;
};
// The callback is handed only two numbers, so it reaches the test's data through this pointer. The
// test sets it before the command and clears it after the last use.
InsideACall *g_inside = nullptr;

void reportWhileTheSessionIsHeld(uint32_t, uint32_t)
{
    InsideACall &in = *g_inside;
    // The self-test may report more than once. A second pass would assign to a std::thread that is
    // still joinable, which ends the program.
    if (in.reported)
        return;
    in.reported = true;
    // An operation's init meets the session in use: refused at once.
    std::thread step([&in] {
        CK_MECHANISM sm3 {CKM_SM3, nullptr, 0};
        in.stepRv = in.f->C_DigestInit(in.session, &sm3);
    });
    // Joining here works only because the init is refused at once. If it waited for the session,
    // the test would hang, as the session is held until this callback returns.
    step.join();
    // Random data waits for the session and is served once the vendor command is done.
    in.random = std::thread([&in] {
        CK_BYTE buffer[16];
        in.randomRv = in.f->C_GenerateRandom(in.session, buffer, sizeof(buffer));
    });
}

} // namespace

TEST_F(P11ModuleTest, AStepMeetingItsSessionInUseIsRefusedAndOtherCallsWait)
{
    CK_SESSION_HANDLE session = 0;
    ASSERT_NO_FATAL_FAILURE(userSession(&session));
    InsideACall inside;
    inside.session = session;
    inside.f = &f;
    g_inside = &inside;
    uint32_t result = 0;
    // The callback travels as the input's data pointer, with length 0.
    CK_EXTEND_PARAM in {CK_EXTEND_STARTALGTEST,
                        reinterpret_cast<CK_VOID_PTR>(&reportWhileTheSessionIsHeld), 0},
        out {0, &result, 4};
    ASSERT_EQ(module->C_CryptoExtend(session, &in, &out), CKR_OK);
    // Checked before the join, because joining a std::thread that was never started throws.
    ASSERT_TRUE(inside.reported) << "the self-test reported nothing";
    inside.random.join();
    g_inside = nullptr;
    EXPECT_EQ(inside.stepRv, CKR_OPERATION_ACTIVE);
    EXPECT_EQ(inside.randomRv.load(), CKR_OK);
    CK_BYTE data[4] = {};
    EXPECT_EQ(f.C_DigestUpdate(session, data, sizeof(data)), CKR_OPERATION_NOT_INITIALIZED)
        << "the refused init started a digest";
}

// Threads that initialise, list the slots, open and close a session and finalise, all at once:
// a call that meets the module being finalised or set up anew is told it is not initialised
// (the module's 0xA0006000 or CKR_CRYPTOKI_NOT_INITIALIZED) or goes through; nothing crashes.
TEST(P11ModuleFrame, CallsRacingInitializeAndFinalizeNeverCrash)
{
    const CaseDataHome dataHome;
    P11Module module(SEALKIT_LIBRARY_PATH);
    const CK_FUNCTION_LIST &f = module->standard;
    // The card is stored first and the module finalised again, so the race starts from an
    // uninitialised module with exactly one card to find.
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID produced = 0;
    ASSERT_EQ(module.produce("racing", &produced), CKR_OK);
    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);

    const std::vector<CK_RV> notInitialised {0xA0006000,
                                             CKR_CRYPTOKI_NOT_INITIALIZED};
    // Accepts success, either form of "not initialised", and the further codes that the call in
    // question may give in this race.
    auto allowed = [&](CK_RV rv, std::initializer_list<CK_RV> more) {
        return rv == CKR_OK || std::count(notInitialised.begin(), notInitialised.end(), rv)
               || std::count(more.begin(), more.end(), rv);
    };
    constexpr int kThreads = 8, kRounds = 30;
    std::atomic<int> unexpected {0}, listed {0};
    runTogether(kThreads, [&](int) {
        for (int r = 0; r < kRounds; ++r) {
            const CK_RV init = f.C_Initialize(nullptr);
            unexpected += allowed(init, {CKR_CRYPTOKI_ALREADY_INITIALIZED}) ? 0 : 1;
            CK_ULONG count = 0;
            CK_RV rv = f.C_GetSlotList(CK_FALSE, nullptr, &count);
            // The count is judged only if the call succeeded, and then it must be 1: a listing
            // that goes through while contexts change must not show a half-built slot list.
            unexpected += allowed(rv, {}) && (rv != CKR_OK || count == 1) ? 0 : 1;
            CK_SLOT_ID slots[4];
            count = 4;
            rv = f.C_GetSlotList(CK_TRUE, slots, &count);
            unexpected += allowed(rv, {}) && (rv != CKR_OK || (count == 1 && slots[0] == 0)) ? 0
                                                                                            : 1;
            listed += rv == CKR_OK ? 1 : 0;
            CK_SESSION_HANDLE session = 0;
            rv = f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
            // Another thread may have finalised the module and set it up anew since the listing
            // above, so slot 0 need not be known at this moment.
            unexpected += allowed(rv, {CKR_SLOT_ID_INVALID}) ? 0 : 1;
            if (rv == CKR_OK) {
                rv = f.C_CloseSession(session);
                // The session may have ended with its context when another thread finalised the
                // module between the two calls.
                unexpected += allowed(rv, {CKR_SESSION_CLOSED}) ? 0 : 1;
            }
            rv = f.C_Finalize(nullptr);
            unexpected += allowed(rv, {}) ? 0 : 1;
        }
    });
    EXPECT_EQ(unexpected.load(), 0);
    // If each listing had met an uninitialised module, the checks above would have passed without
    // testing a result, so at least one has to succeed.
    EXPECT_GT(listed.load(), 0) << "no listing went through";
    // Each thread's last call is C_Finalize, so the latest of them comes after the last
    // C_Initialize. The module is therefore down here and must answer CKR_OK.
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK) << "the module still starts";
    CK_ULONG count = 0;
    ASSERT_EQ(f.C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
}

namespace {

struct SecondToken {
    const char *name;
    CK_SLOT_ID first;   // the slot of the token that has a session; the other is the second
    bool produce;       // a production in place of a session on the second token
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter, which
// it would otherwise print as raw bytes.
void PrintTo(const SecondToken &c, std::ostream *os)
{
    *os << c.name;
}

// The fixture already derives from testing::Test, so only the parameter interface is added, which
// provides GetParam.
class SecondTokenTest : public P11ModuleTest, public ::testing::WithParamInterface<SecondToken> {
};

} // namespace

// The module holds one token's card at a time. While the first token has a session, a session on
// the second is refused with CKR_SESSION_COUNT and a production with CKR_SESSION_EXISTS, which
// writes nothing; the first token goes on as before (its signature verifies with OpenSSL, its
// key pair stays), and once its last session closes the second token's turn comes.
TEST_P(SecondTokenTest, WaitsForTheFirstTokensLastSession)
{
    const SecondToken &c = GetParam();
    CK_SLOT_ID slot = 9;
    ASSERT_EQ(module.produce("first", &slot), CKR_OK);
    ASSERT_EQ(module.produce("second", &slot), CKR_OK);
    ASSERT_EQ(slot, 1u);
    // There are just the slots 0 and 1, so 1 - first is the other one.
    const CK_SLOT_ID a = c.first, b = 1 - c.first;
    CK_SESSION_HANDLE sa = 0;
    ASSERT_EQ(module.openSession(a, &sa), CKR_OK);
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(sa, &pub, &prv), CKR_OK);
    const Bytes point = module.attribute(sa, pub, CKA_VALUE);
    ASSERT_EQ(point.size(), 64u);

    if (c.produce) {
        CK_SLOT_ID made = 9;
        EXPECT_EQ(module.produce("third", &made), CKR_SESSION_EXISTS);
        // The refused call must also leave the caller's slot number alone.
        EXPECT_EQ(made, 9u);
        EXPECT_EQ(runProgram({"find", dataHome.path(), "-name", "third"}).output, "")
            << "the refused production wrote a store";
    } else {
        CK_SESSION_HANDLE sb = 0;
        EXPECT_EQ(f.C_OpenSession(b, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &sb),
                  CKR_SESSION_COUNT);
    }

    const Bytes message = pattern(45, 0x2B);
    Bytes digest = opensslSm3(sm2ZAndMessage(point, message)), signature(64);
    CK_MECHANISM sm2 {CKM_SM2, nullptr, 0};
    CK_ULONG len = 64;
    ASSERT_EQ(f.C_SignInit(sa, &sm2, prv), CKR_OK);
    ASSERT_EQ(f.C_Sign(sa, digest.data(), 32, signature.data(), &len), CKR_OK);
    // Signing with the first token after the refusal shows that its session, login and key handle
    // were not disturbed.
    EXPECT_TRUE(opensslSm2Verify(point, message, signature));
    Bytes random(32);
    EXPECT_EQ(f.C_GenerateRandom(sa, random.data(), random.size()), CKR_OK);
    EXPECT_EQ(f.C_Logout(sa), CKR_OK);
    // This is the only session, so closing it releases the card for the second token's turn.
    ASSERT_EQ(f.C_CloseSession(sa), CKR_OK);

    if (c.produce) {
        CK_SLOT_ID made = 9;
        // The name that was refused before is accepted now, and slot 2 follows the two slots in
        // use, so the refused attempt took neither a name nor a slot.
        ASSERT_EQ(module.produce("third", &made), CKR_OK);
        EXPECT_EQ(made, 2u);
    } else {
        CK_SESSION_HANDLE sb = 0;
        ASSERT_EQ(module.openSession(b, &sb), CKR_OK);
        EXPECT_EQ(f.C_GenerateRandom(sb, random.data(), random.size()), CKR_OK);
        // The first token can be opened again only after this session is closed, as the rule holds
        // in both directions.
        ASSERT_EQ(f.C_CloseSession(sb), CKR_OK);
    }
    ASSERT_EQ(module.openSession(a, &sa), CKR_OK);
    // The pair is searched for by class and then compared by value, so the check does not depend
    // on the handle from the closed session.
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE publicKeys {CKA_CLASS, &cls, sizeof(cls)};
    ASSERT_EQ(f.C_FindObjectsInit(sa, &publicKeys, 1), CKR_OK);
    CK_OBJECT_HANDLE found[16];
    CK_ULONG n = 0;
    ASSERT_EQ(f.C_FindObjects(sa, found, 16, &n), CKR_OK);
    ASSERT_EQ(f.C_FindObjectsFinal(sa), CKR_OK);
    EXPECT_TRUE(std::any_of(found, found + n, [&](CK_OBJECT_HANDLE h) {
        return module.attribute(sa, h, CKA_VALUE) == point;
    })) << "the first token's key pair is gone";
}

// Each slot plays the first token in turn, so the outcome cannot hang on slot order: with first =
// 0 the open session is on slot 0 and slot 1 has to wait, and with first = 1 it is the other way
// round.
INSTANTIATE_TEST_SUITE_P(BothOrders, SecondTokenTest,
                         ::testing::Values(SecondToken {"SessionOnSlot1", 0, false},
                                           SecondToken {"SessionOnSlot0", 1, false},
                                           SecondToken {"ProductionBesideSlot0", 0, true},
                                           SecondToken {"ProductionBesideSlot1", 1, true}),
                         [](const ::testing::TestParamInfo<SecondToken> &info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });
