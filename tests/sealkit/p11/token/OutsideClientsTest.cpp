// Outside PKCS#11 clients against libsealkit.so on a token the producer program made:
// pkcs11-tool lists, logs in, draws random bytes, hashes and signs; OpenSSL verifies the
// signature; pkcs11-tool gets no EC pair from the SM2 generator; a PyKCS11 script runs a whole
// session.
#include "CaseDataHome.h"
#include "Hex.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "P11Module.h"
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

using namespace sealkit_test;

namespace {

// produceToken fills this from the producer's output. A field whose line is absent stays empty, so
// a test that builds on the values asserts them first.
struct Token {
    std::string id;     // the key pair's CKA_ID, hex
    Bytes publicKey;    // x || y
};

// A produced card with an SM2 token key pair made through the function list.
Token produceToken()
{
    // The producer is a process of its own and has ended when this returns, so later programs can
    // find the key pair only if it was stored on the token.
    const ProgramResult r = runProgram({SEALKIT_PRODUCER, SEALKIT_LIBRARY_PATH, "card", "keypair"});
    // A fatal ASSERT needs a function that returns void, so a failed run is only recorded here and
    // the parsing goes on.
    EXPECT_EQ(r.status, 0) << r.output;
    Token token;
    std::istringstream lines(r.output);
    // Reads two words at a time and skips pairs with other keys. A last word without a partner
    // fails the extraction and ends the loop.
    for (std::string key, value; lines >> key >> value;) {
        if (key == "id")
            token.id = value;
        else if (key == "public")
            token.publicKey = fromHex(value);
    }
    return token;
}

// Each call is a new process, so a login does not last from one call to the next, and each step
// that needs the user passes login = true.
ProgramResult tool(std::vector<std::string> args, bool login = false)
{
    // tool({"-O"}, true) becomes "pkcs11-tool --module <library> -O --login --pin <PIN>".
    args.insert(args.begin(), {"pkcs11-tool", "--module", SEALKIT_LIBRARY_PATH});
    if (login)
        args.insert(args.end(), {"--login", "--pin", kP11UserPin});
    return runProgram(args);
}

std::string scratch(const std::string &name)
{
    // TMPDIR has to be set, as a std::string cannot be built from the null that getenv gives for a
    // missing variable.
    return std::string(std::getenv("TMPDIR")) + "/" + name;
}

void writeFile(const std::string &path, const Bytes &data)
{
    // The stream is a temporary and closes at the end of this statement, so the data is in the
    // file before the next program opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                std::streamsize(data.size()));
}

Bytes readFile(const std::string &path)
{
    // A file that cannot be opened gives empty Bytes, which the callers' checks of size or content
    // then report.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


// The outside programs are not built with the sanitizers and cannot load a module that is.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
// As a constant rather than an #if around the tests, it keeps their bodies compiled in both builds
// and lets them show up as skipped.
constexpr bool kSanitized = false;
#endif

} // namespace

TEST(OutsideClients, PkcsToolListsLogsInHashesAndSigns)
{
    const CaseDataHome dataHome;
    if (kSanitized)
        GTEST_SKIP() << "pkcs11-tool cannot load the sanitized module";
    const Token token = produceToken();
    ASSERT_EQ(token.publicKey.size(), 64u);
    // With an empty id the search for the "ID:" line below would match any object's line.
    ASSERT_FALSE(token.id.empty());

    ProgramResult r = tool({"-L"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Slot 0 (0x0): card"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("HARBROOK"), std::string::npos) << r.output;
    r = tool({"-M"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("0x80000002, encrypt, decrypt, sign, verify"), std::string::npos)
        << r.output;
    r = tool({"-O"}, true);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Public Key Object"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ID:         " + token.id), std::string::npos) << r.output;

    const std::string random = scratch("random"), input = scratch("zm"), digest = scratch("e"),
                      signature = scratch("signature");
    r = tool({"--generate-random", "32", "-o", random}, true);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(random).size(), 32u);

    const Bytes message = pattern(123, 7);
    // The chain starts here: the module hashes this input to the digest file, then signs that
    // file, and OpenSSL checks the result against the bare message. A wrong digest would therefore
    // fail the signature check too.
    const Bytes zm = sm2ZAndMessage(token.publicKey, message);
    writeFile(input, zm);
    r = tool({"--hash", "-m", "0x8000001F", "-i", input, "-o", digest}, true);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readFile(digest), opensslSm3(zm));

    r = tool({"--sign", "-m", "0x80000002", "--id", token.id, "-i", digest, "-o", signature}, true);
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes rs = readFile(signature);
    ASSERT_EQ(rs.size(), 64u);
    EXPECT_TRUE(opensslSm2Verify(token.publicKey, message, rs));
}

TEST(OutsideClients, PyKcs11RunsAWholeSession)
{
    const CaseDataHome dataHome;
    if (kSanitized)
        GTEST_SKIP() << "python3 cannot load the sanitized module";
    produceToken();
    // PyKCS11 comes with Debian's system python3.
    const ProgramResult r = runProgram({"/usr/bin/python3", PYKCS11_SCRIPT, SEALKIT_LIBRARY_PATH,
                                        kP11UserPin});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("session complete"), std::string::npos) << r.output;
}

TEST(OutsideClients, PkcsToolGetsNoEcPairFromTheSm2Generator)
{
    const CaseDataHome dataHome;
    if (kSanitized)
        GTEST_SKIP() << "pkcs11-tool cannot load the sanitized module";
    // Without the "keypair" argument the producer is not asked for a key pair, so any key object
    // listed at the end would come from the refused call.
    const ProgramResult made = runProgram({SEALKIT_PRODUCER, SEALKIT_LIBRARY_PATH, "card"});
    ASSERT_EQ(made.status, 0) << made.output;
    ProgramResult r = tool({"--keypairgen", "-m", "0x80000001", "--key-type", "EC:prime256v1",
                            "--label", "ec"},
                           true);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("CKR_TEMPLATE_INCONSISTENT"), std::string::npos) << r.output;
    r = tool({"-O"}, true);
    ASSERT_EQ(r.status, 0) << r.output;
    // "Key Object" is part of both "Public Key Object" and "Private Key Object", so neither half
    // of a pair may be left.
    EXPECT_EQ(r.output.find("Key Object"), std::string::npos) << r.output;
}
