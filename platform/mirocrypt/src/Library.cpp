/*
 * Holds one user's keys in a process-wide object and hands them out by copy under a mutex. The
 * calls build on each other: init supplies the signing key, importBaseKey uses it to unwrap the
 * member's encryption key, and importGroupKey needs that key together with the service key.
 * groupKey looks in the held keys first and otherwise pulls a blob through the callback, which
 * then takes the same import path. Methods ending in Locked expect the caller to hold m_mutex.
 */
#include "Library.h"

#include "Base64.h"
#include "GroupKeyBlob.h"
#include "Primitives.h"
#include "SigningKeyFile.h"

namespace mirocrypt {

Library &Library::instance()
{
    static Library library;
    return library;
}

void Library::clearLocked()
{
    // Marks the state as replaced, so a groupKey() call waiting in its callback can tell that its
    // session has ended. The callback pointer is not reset here and survives init and uninit.
    ++m_generation;
    m_initialised = false;
    m_signingKey = Sm2Key();
    m_hasBaseKey = false;
    m_encryptionKey = Sm2Key();
    m_serviceKey = Sm2Key();
    m_keyDecryptionKey = SecretBytes();
    m_groupKeys.clear();
}

int Library::init(const std::string &appId, const std::string &userId, const std::string &workDir)
{
    Sm2Key key;
    // The key file is handled before the lock is taken, so slow disk access does not block other
    // calls.
    const int rc = loadOrCreateSigningKey(signingKeyPath(workDir, appId, userId), key);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs even when loading failed, so a failed init also ends the previous user's session.
    clearLocked();
    if (rc != MC_OK)
        return rc;
    m_signingKey = std::move(key);
    m_initialised = true;
    return MC_OK;
}

int Library::uninit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clearLocked();
    return MC_OK;
}

void Library::setCallback(MiroGKSyncCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = callback;
}

bool Library::initialised()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_initialised;
}

int Library::signingPublicKey(Bytes &out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised)
        return MC_ERR_NOT_INITIALISED;
    out = m_signingKey.publicKey();
    return out.empty() ? MC_ERR_CRYPTO : MC_OK;
}

int Library::sign(const Bytes &data, Bytes &signature)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised)
        return MC_ERR_NOT_INITIALISED;
    signature = m_signingKey.sign(data);
    return signature.empty() ? MC_ERR_CRYPTO : MC_OK;
}

int Library::importBaseKey(const Bytes &cPuk, const Bytes &ecPrk, const Bytes &eKdk, const Bytes &espk)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised)
        return MC_ERR_NOT_INITIALISED;
    SecretBytes privateKey;
    SecretBytes kdk;
    // Both values were encrypted to the signing public key, so a base key made for another user or
    // another signing key fails here.
    if (!m_signingKey.decrypt(ecPrk, privateKey) || !m_signingKey.decrypt(eKdk, kdk))
        return MC_ERR_AUTHENTICATION;
    if (kdk.size() != kSymmetricKeySize)
        return MC_ERR_BAD_FORMAT;
    Sm2Key encryptionKey = Sm2Key::fromPair(privateKey.get(), cPuk);
    if (!encryptionKey.valid())
        return MC_ERR_KEY_MISMATCH;
    Sm2Key serviceKey = Sm2Key::fromPublic(espk);
    if (!serviceKey.valid())
        return MC_ERR_BAD_FORMAT;
    // Members change after the last check has passed, so a rejected base key leaves the earlier
    // one usable.
    m_encryptionKey = std::move(encryptionKey);
    m_serviceKey = std::move(serviceKey);
    m_keyDecryptionKey = kdk;
    m_hasBaseKey = true;
    return MC_OK;
}

int Library::keyDecryptionKey(SecretBytes &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised)
        return MC_ERR_NOT_INITIALISED;
    if (!m_hasBaseKey)
        return MC_ERR_NO_BASE_KEY;
    key = m_keyDecryptionKey;
    return MC_OK;
}

int Library::importGroupKey(const uint8_t *blob, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return importGroupKeyLocked(blob, size);
}

int Library::importGroupKeyLocked(const uint8_t *data, size_t size)
{
    if (!m_initialised)
        return MC_ERR_NOT_INITIALISED;
    if (!m_hasBaseKey)
        return MC_ERR_NO_BASE_KEY;
    GroupKeyBlob blob;
    if (!GroupKeyBlob::parse(data, size, blob) || blob.ref.groupId.empty() || blob.ref.version == 0
        || blob.ref.version > kMaxKeyVersion)
        return MC_ERR_BAD_FORMAT;
    // The signature is checked before the private key touches the wrapped key, and it covers the
    // group id and version under which the key is stored.
    if (!m_serviceKey.verify(blob.signedPart, blob.signature))
        return MC_ERR_AUTHENTICATION;
    SecretBytes key;
    if (!m_encryptionKey.decrypt(blob.wrappedKey, key))
        return MC_ERR_AUTHENTICATION;
    if (key.size() != kSymmetricKeySize)
        return MC_ERR_BAD_FORMAT;
    // Importing the same group and version again replaces the held key; other versions stay, so
    // older data can still be read.
    m_groupKeys[blob.ref.groupId][blob.ref.version] = key;
    return MC_OK;
}

bool Library::findLocked(KeyRef &ref, SecretBytes &key) const
{
    const auto group = m_groupKeys.find(ref.groupId);
    if (group == m_groupKeys.end() || group->second.empty())
        return false;
    const auto &versions = group->second;
    // The map is sorted by version, so its last entry is the newest: with 1, 3 and 7 held, version
    // 0 selects 7. The empty check above keeps std::prev valid.
    const auto found = ref.version == 0 ? std::prev(versions.end()) : versions.find(ref.version);
    if (found == versions.end())
        return false;
    ref.version = found->first;
    key = found->second;
    return true;
}

int Library::groupKey(KeyRef &ref, SecretBytes &key)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_initialised)
        return MC_ERR_NOT_INITIALISED;
    // For version 0 any held version satisfies the request, so the callback is not asked whether a
    // newer one exists.
    if (findLocked(ref, key))
        return MC_OK;
    // Copied while locked, because both members may change once the lock is released.
    const MiroGKSyncCallback callback = m_callback;
    const uint64_t generation = m_generation;
    if (!callback)
        return MC_ERR_NO_GROUP_KEY;
    // std::mutex is not recursive, so a callback that calls back into this object would deadlock
    // if the lock were still held.
    lock.unlock();

    const Bytes request = encodeGroupKeyRequest(ref);
    Bytes reply(MC_GROUP_KEY_CAPACITY);
    // Carries the buffer capacity in and the reply length out, hence the range check after the
    // call.
    int replyLength = MC_GROUP_KEY_CAPACITY;
    const int rc = callback(reinterpret_cast<const char *>(request.data()), int(request.size()),
                            reinterpret_cast<char *>(reply.data()), &replyLength);
    if (rc != 0 || replyLength < 0 || replyLength > MC_GROUP_KEY_CAPACITY)
        return MC_ERR_GROUP_KEY_PULL;
    if (replyLength == 0)
        return MC_ERR_NO_GROUP_KEY;

    lock.lock();
    // Without this check, a key pulled for the previous user could be imported into the next
    // user's session.
    if (generation != m_generation)
        return MC_ERR_NOT_INITIALISED;
    const int imported = importGroupKeyLocked(reply.data(), size_t(replyLength));
    if (imported != MC_OK)
        return imported;
    // Searches again because the reply may be a valid blob for another group or version. Such a
    // key is kept, but this request still fails.
    return findLocked(ref, key) ? MC_OK : MC_ERR_NO_GROUP_KEY;
}

} // namespace mirocrypt
