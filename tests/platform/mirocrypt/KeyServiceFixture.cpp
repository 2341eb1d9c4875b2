/*
 * Plays the key service towards the library: it imports a base key for the user being switched to,
 * wraps group keys for members and answers pull requests. The library calls back through a plain
 * function pointer, so pull() finds the running test through the static current, which is set
 * before the callback is registered and cleared after it is removed. switchTo() must have run for
 * a user before blobFor() can wrap a key for them, because it stores the public key that blobFor()
 * looks up.
 */
#include "KeyServiceFixture.h"

#include <QDir>
#include <QString>

#include <cstdlib>

namespace mirocrypt::test {

KeyServiceFixture *KeyServiceFixture::current = nullptr;

std::u16string utf16(const std::string &path)
{
    // QString's size counts UTF-16 units, not characters, so a character outside the basic plane
    // counts as two and the copy keeps both halves.
    const QString s = QString::fromStdString(path);
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
}

void KeyServiceFixture::SetUp()
{
    ASSERT_TRUE(kit.valid());
    current = this;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(workDir())));
    setGKSyncCallback(&KeyServiceFixture::pull);
}

void KeyServiceFixture::TearDown()
{
    // Removed before current is cleared, because pull() dereferences current without a check.
    setGKSyncCallback(nullptr);
    uninit();
    current = nullptr;
}

std::string KeyServiceFixture::workDir() const
{
    return std::string(std::getenv("TMPDIR")) + "/crypto";
}

void KeyServiceFixture::switchTo(const std::string &user)
{
    uninit();
    const std::string dir = workDir();
    ASSERT_EQ(init("velmora_pc", user.c_str(), dir.c_str(), dir.c_str(), dir.c_str()), MC_OK);
    std::string spuk;
    // The signing key can only be read after init, and the base key is made for it, so this order
    // is fixed.
    ASSERT_EQ(twoCall([](char *o, int *l) { return getSPUK(o, l); }, spuk), MC_OK);
    mirocrypt::ServerKit::BaseKey key;
    ASSERT_TRUE(kit.makeBaseKey(spuk, key));
    ASSERT_EQ(importBaseKey(key.cPuk.data(), int(key.cPuk.size()), key.ecPrk.data(), int(key.ecPrk.size()),
                            key.eKdk.data(), int(key.eKdk.size()), key.espk.data(), int(key.espk.size())),
              MC_OK);
    baseKeys[user] = key;
    currentUser = user;
}

void KeyServiceFixture::makeGroup(const std::string &group, const std::set<std::string> &members, uint32_t version)
{
    // Members are replaced, but keys accumulate: making version 2 leaves version 1 available for
    // older cipher texts.
    groups[group].members = members;
    groups[group].keys[version] = mirocrypt::ServerKit::makeGroupKey();
}

std::string KeyServiceFixture::blobFor(const std::string &group, uint32_t version, const std::string &user) const
{
    // at() throws for an unknown group or version and for a user who was never switched to.
    const Group &g = groups.at(group);
    return kit.makeGroupKeyBlob(group, version, g.keys.at(version), baseKeys.at(user).memberPublicKey);
}

int KeyServiceFixture::pull(const char *request, int requestLength, char *out, int *outLength)
{
    KeyServiceFixture *self = current;
    ++self->pulls;
    // On entry *outLength holds the buffer's capacity. It is saved before being zeroed, since
    // length 0 with return code 0 is how each refusal below is reported.
    self->lastPullCapacity = *outLength;
    std::string group;
    uint32_t version = 0;
    *outLength = 0;
    if (!mirocrypt::ServerKit::parseGroupKeyRequest(std::string(request, size_t(requestLength)), group, version))
        return 0;
    const auto found = self->groups.find(group);
    if (found == self->groups.end() || !found->second.members.count(self->currentUser))
        return 0;
    // The map is ordered by version, so with keys 1 and 2 a request for version 0 gets 2.
    if (version == 0)
        version = found->second.keys.rbegin()->first;
    if (!found->second.keys.count(version))
        return 0;
    const std::string blob = self->blobFor(group, version, self->currentUser);
    if (blob.size() > size_t(self->lastPullCapacity))
        return 0;
    std::copy(blob.begin(), blob.end(), out);
    *outLength = int(blob.size());
    return 0;
}

int KeyServiceFixture::encrypt(const std::string &group, const std::string &plain, std::string &cipher)
{
    return twoCall(
        [&](char *o, int *l) { return encryptMessage(group.c_str(), plain.data(), int(plain.size()), o, l); },
        cipher);
}

int KeyServiceFixture::decrypt(const std::string &cipher, std::string &plain)
{
    return twoCall([&](char *o, int *l) { return decryptMessage(cipher.data(), int(cipher.size()), o, l); }, plain);
}

} // namespace mirocrypt::test
