/*
 * Issues the server's side of the key material: base keys for new members, sealed MQTT passwords,
 * random group keys and signed group-key blobs. One SM2 service key pair, owned by the object from
 * constructor to destructor, ties these together. makeBaseKey publishes its public half as espk,
 * and makeGroupKeyBlob signs with its private half, so a member accepts blobs just from the pair
 * whose espk was imported. makeBaseKey also returns the raw values that later calls to
 * encryptMqttPassword and makeGroupKeyBlob take as input.
 */
#include "mirocrypt/ServerKit.h"

#include "../src/Base64.h"
#include "../src/GroupKeyBlob.h"
#include "../src/Primitives.h"
#include "../src/Sealed.h"
#include "../src/Sm2Key.h"

namespace mirocrypt {

namespace {

std::string toString(const Bytes &b) { return std::string(b.begin(), b.end()); }

} // namespace

// Creates a new pair on each construction. Keep serviceKeyPem() and load it through the other
// constructor, or members holding the earlier espk will reject newly signed blobs.
ServerKit::ServerKit() : m_serviceKey(new Sm2Key(Sm2Key::generate())) {}

ServerKit::ServerKit(const std::string &serviceKeyPem) : m_serviceKey(new Sm2Key(Sm2Key::fromPem(serviceKeyPem))) {}

ServerKit::~ServerKit() { delete m_serviceKey; }

bool ServerKit::valid() const { return m_serviceKey->valid(); }

std::string ServerKit::servicePublicKey() const { return toString(m_serviceKey->publicKey()); }

std::string ServerKit::serviceKeyPem() const { return m_serviceKey->toPem(); }

bool ServerKit::makeBaseKey(const std::string &signingPublicKey, BaseKey &out) const
{
    const Sm2Key signingKey = Sm2Key::fromPublic(toBytes(signingPublicKey));
    const Sm2Key memberKey = Sm2Key::generate();
    const Bytes kdk = randomBytes(kSymmetricKeySize);
    if (!signingKey.valid() || !memberKey.valid() || kdk.empty())
        return false;
    const Bytes memberPublic = memberKey.publicKey();
    // Both secrets are encrypted to the signing key because Library::importBaseKey decrypts them
    // with the member's signing key, the one key the member has at that point.
    const Bytes wrappedPrivate = signingKey.encrypt(memberKey.privateKey().get());
    const Bytes wrappedKdk = signingKey.encrypt(kdk);
    if (memberPublic.empty() || wrappedPrivate.empty() || wrappedKdk.empty())
        return false;
    // out is first touched here, after each key operation has succeeded, so a false return leaves
    // the caller's struct as it was.
    out.cPuk = base64Encode(memberPublic);
    out.ecPrk = base64Encode(wrappedPrivate);
    out.eKdk = base64Encode(wrappedKdk);
    out.espk = base64Encode(m_serviceKey->publicKey());
    out.memberPublicKey = toString(memberPublic);
    out.keyDecryptionKey = toString(kdk);
    return true;
}

std::string ServerKit::encryptMqttPassword(const std::string &keyDecryptionKey, const std::string &password) const
{
    const SecretBytes key(toBytes(keyDecryptionKey));
    const Bytes sealed = seal(kPasswordMagic, KeyRef{}, key, reinterpret_cast<const uint8_t *>(password.data()),
                              password.size());
    return sealed.empty() ? std::string() : base64Encode(sealed);
}

std::string ServerKit::makeGroupKey() { return toString(randomBytes(kSymmetricKeySize)); }

std::string ServerKit::makeGroupKeyBlob(const std::string &groupId, uint32_t version, const std::string &groupKey,
                                        const std::string &memberPublicKey) const
{
    const Sm2Key memberKey = Sm2Key::fromPublic(toBytes(memberPublicKey));
    // Version 0 can't be issued, since Library::groupKey reads it as a request for the newest key
    // and importGroupKeyLocked refuses it.
    if (version == 0 || version > kMaxKeyVersion || groupId.empty() || groupKey.size() != kSymmetricKeySize
        || !memberKey.valid())
        return {};
    return toString(GroupKeyBlob::build(*m_serviceKey, KeyRef{groupId, version}, SecretBytes(toBytes(groupKey)),
                                        memberKey));
}

bool ServerKit::parseGroupKeyRequest(const std::string &request, std::string &groupId, uint32_t &version)
{
    KeyRef ref;
    if (!decodeGroupKeyRequest(reinterpret_cast<const uint8_t *>(request.data()), request.size(), ref))
        return false;
    groupId = ref.groupId;
    version = ref.version;
    return true;
}

bool ServerKit::verifyLoginSignature(const std::string &signingPublicKey, const std::string &data,
                                     const std::string &signature)
{
    const Sm2Key key = Sm2Key::fromPublic(toBytes(signingPublicKey));
    return key.valid() && key.verify(toBytes(data), toBytes(signature));
}

} // namespace mirocrypt
