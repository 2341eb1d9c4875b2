#pragma once
// The state of the signed-in user behind the plain functions: the SM2 signing key, the
// imported base key and the group keys, under one lock. The lock is released while the
// group-key pull callback runs; a uninit or init meanwhile makes the pulling call fail.

#include "Bytes.h"
#include "Sealed.h"
#include "Sm2Key.h"
#include "mirocrypt/mirocrypt.h"

#include <map>
#include <mutex>
#include <string>

namespace mirocrypt {

class Library {
public:
    static Library &instance();

    int init(const std::string &appId, const std::string &userId, const std::string &workDir);
    int uninit();
    void setCallback(MiroGKSyncCallback callback);

    int signingPublicKey(Bytes &out);
    int sign(const Bytes &data, Bytes &signature);
    bool initialised();

    int importBaseKey(const Bytes &cPuk, const Bytes &ecPrk, const Bytes &eKdk, const Bytes &espk);
    int importGroupKey(const uint8_t *blob, size_t size);
    int keyDecryptionKey(SecretBytes &key);

    // The key for ref; version 0 asks for the group's newest key, and ref then receives
    // the version found. Pulls the key through the callback when it is not held.
    int groupKey(KeyRef &ref, SecretBytes &key);

private:
    Library() = default;

    int importGroupKeyLocked(const uint8_t *blob, size_t size);
    bool findLocked(KeyRef &ref, SecretBytes &key) const;
    void clearLocked();

    std::mutex m_mutex;
    uint64_t m_generation = 0;
    bool m_initialised = false;
    Sm2Key m_signingKey;
    bool m_hasBaseKey = false;
    Sm2Key m_encryptionKey;
    Sm2Key m_serviceKey;
    SecretBytes m_keyDecryptionKey;
    std::map<std::string, std::map<uint32_t, SecretBytes>> m_groupKeys;
    MiroGKSyncCallback m_callback = nullptr;
};

} // namespace mirocrypt
