#pragma once
// The key service's side of mirocrypt, for fake services and tests only: it makes a
// user's base key for the user's signing public key, encrypts MQTT passwords, makes the
// per-member group-key blobs and verifies login signatures. Byte strings are
// std::string; Base64 texts are what the login reply carries.

#include <cstdint>
#include <string>

namespace mirocrypt {

class Sm2Key;

class ServerKit {
public:
    // What the login reply carries ("baseKey" members), and what the service keeps.
    struct BaseKey {
        std::string cPuk;  // Base64: the member's encryption public key
        std::string ecPrk; // Base64: its private key, wrapped for the signing key
        std::string eKdk;  // Base64: the key-decryption key, wrapped for the signing key
        std::string espk;  // Base64: the service's signing public key
        std::string memberPublicKey;  // raw cPuk, needed for the member's group-key blobs
        std::string keyDecryptionKey; // raw, needed to encrypt the member's MQTT password
    };

    // Makes the service's signing key.
    ServerKit();
    // Takes the signing key of an earlier run (serviceKeyPem()); invalid when it does not load.
    explicit ServerKit(const std::string &serviceKeyPem);
    ~ServerKit();
    ServerKit(const ServerKit &) = delete;
    ServerKit &operator=(const ServerKit &) = delete;

    bool valid() const;
    std::string servicePublicKey() const;
    // The signing key as unencrypted PKCS#8 PEM, for a service that keeps it across runs.
    std::string serviceKeyPem() const;

    // False when the signing public key (65 bytes, uncompressed point) is not usable.
    bool makeBaseKey(const std::string &signingPublicKey, BaseKey &out) const;
    // The Base64 text that decryptMqttPwd opens with that base key; empty on failure.
    std::string encryptMqttPassword(const std::string &keyDecryptionKey, const std::string &password) const;

    // A fresh random group key.
    static std::string makeGroupKey();
    // The blob of one group key for one member (importPushGK); version 1 to 2^31 - 1.
    // Empty on failure.
    std::string makeGroupKeyBlob(const std::string &groupId, uint32_t version, const std::string &groupKey,
                                 const std::string &memberPublicKey) const;
    // Reads a pull request of the library: group id and version (0: the current key).
    static bool parseGroupKeyRequest(const std::string &request, std::string &groupId, uint32_t &version);

    // Checks an sm2Signature of data against a signing public key (getSPUK).
    static bool verifyLoginSignature(const std::string &signingPublicKey, const std::string &data,
                                     const std::string &signature);

private:
    Sm2Key *m_serviceKey;
};

} // namespace mirocrypt
