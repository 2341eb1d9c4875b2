#pragma once
// A key service in miniature for mirocrypt tests: it hands out base keys, keeps group
// keys and their members, and answers the library's group-key pulls for members only.
// The library holds one user at a time, so "switching" to a user re-initialises it.

#include "mirocrypt/ServerKit.h"
#include "mirocrypt/mirocrypt.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace mirocrypt::test {

class KeyServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialises the library for user and imports a base key made for its signing key.
    void switchTo(const std::string &user);
    // Makes version `version` of the group's key (the newest one the group has).
    void makeGroup(const std::string &group, const std::set<std::string> &members, uint32_t version = 1);
    std::string blobFor(const std::string &group, uint32_t version, const std::string &user) const;
    std::string workDir() const;

    // Library calls through the two-call protocol; rc is the first failing code.
    static int encrypt(const std::string &group, const std::string &plain, std::string &cipher);
    static int decrypt(const std::string &cipher, std::string &plain);

    mirocrypt::ServerKit kit;
    std::map<std::string, mirocrypt::ServerKit::BaseKey> baseKeys;
    struct Group {
        std::set<std::string> members;
        std::map<uint32_t, std::string> keys;
    };
    std::map<std::string, Group> groups;
    std::string currentUser;
    int pulls = 0;
    int lastPullCapacity = 0;

    static KeyServiceFixture *current;
    static int pull(const char *request, int requestLength, char *out, int *outLength);
};

// Runs a two-call function: f(out, outLen) with a null buffer, then with one of the size
// asked for. On failure result is left untouched.
template <typename F> int twoCall(F &&f, std::string &result)
{
    int len = 0;
    int rc = f(nullptr, &len);
    if (rc != MC_OK)
        return rc;
    std::vector<char> buf(size_t(len) + 1);
    rc = f(buf.data(), &len);
    if (rc == MC_OK)
        result.assign(buf.data(), size_t(len));
    return rc;
}

std::u16string utf16(const std::string &path);

} // namespace mirocrypt::test
