/*
 * Runs SM2 for a session: it reads a key object into a local buffer, opens a curve context for the
 * one call, hands both to the ECC library and turns the result into module codes. Signing and
 * verifying work directly or through update and final steps, and both stepwise forms collect in
 * the same sm2_input, so one such run at a time can use a session. Pretreatment holds its SM3
 * context in sm2_pret from SM2_Pret_Init to the final step or SM2_Pret_Unit, and yields the
 * 32-byte e that signing and verifying expect. Key agreement and key-pair generation work on plain
 * buffers without a session.
 */
#include "smvc_sm2.h"

#include "log_file.h"
#include "rbg.h"
#include "sm2.h"
#include "smvc_codes.h"
#include "smvc_keys.h"
#include "wipe.h"

#include <cstring>

// Logs the name of the function it is expanded in. The shared helpers below take the name as
// `func` instead, so that the log shows the public entry point and not the helper.
#define SMVC_LOG(...) LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, __VA_ARGS__)

// Held as characters without a terminator, so sizeof gives the 16 ID bytes that user_z passes on
// as the length. A terminating zero would change Z.
const uint8_t SMVC_SM2_DEFAULT_ID[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                         '1', '2', '3', '4', '5', '6', '7', '8'};

namespace {

constexpr uint32_t kDigestLen = 32;
constexpr uint32_t kSignatureLen = 64;
// Leaves room for the bytes encryption adds, so the longest accepted message gives a ciphertext
// that fills the work area exactly. The limit also keeps the later sum `len` + ECC_CIPHER_OVERHEAD
// from wrapping.
constexpr uint32_t kMaxPlainLen = SMVC_WORK_AREA_LEN - ECC_CIPHER_OVERHEAD;
// ECES_Encryption's answer when the given k yields no ciphertext, and how many k are drawn before
// encryption gives up.
constexpr int kNoCiphertextForK = -3;
constexpr int kMaxEncryptDraws = 16;

// The curve of one operation.
class curve {
public:
    // The context may be NULL after construction; nothing is thrown, so users test get() before
    // handing it to the ECC library.
    curve() : ctx_(ECC_Init(nullptr)) {}
    ~curve() { ECC_Release(ctx_); }
    // Copying is barred because two objects holding one context would both release it.
    curve(const curve &) = delete;
    curve &operator=(const curve &) = delete;
    const ecc_context *get() const { return ctx_; }

private:
    ecc_context *ctx_;
};

// Secret bytes that are wiped when they go out of scope.
template <size_t N>
struct secret {
    uint8_t bytes[N] = {};
    // Running in the destructor covers the early error returns as well, so functions holding a key
    // or a k need no wipe of their own on those paths.
    ~secret() { sk_wipe(bytes, N); }
};

// Ends a stepwise run. The length must go back to 0 with the bytes: if 32 stayed recorded, the
// next run's first non-empty update would be refused as too long.
void reset_input(smvc_session *session)
{
    sk_wipe(session->sm2_input, sizeof(session->sm2_input));
    session->sm2_input_len = 0;
}

// Appends a part of the digest for both the signing and the verifying update. A refused part
// leaves the bytes already collected and their count unchanged; an empty part is accepted, even
// with a NULL pointer.
uint32_t collect(const char *func, smvc_session *session, const uint8_t *in, uint32_t len)
{
    if (!session || (!in && len)) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // Compares with the room left instead of adding to the count, so a huge `len` cannot wrap.
    // With 20 bytes held, 12 more are accepted and 13 refused. The subtraction relies on
    // sm2_input_len never exceeding 32, which this check maintains.
    if (len > SMVC_SM2_INPUT_LEN - session->sm2_input_len) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "data length %u too long.\n", len);
        return SMVC_CKR_DATA_LEN_RANGE;
    }
    if (len)
        std::memcpy(session->sm2_input + session->sm2_input_len, in, len);
    session->sm2_input_len += len;
    return 0;
}

// Common body of direct and final signing. `e` is signed as it stands, with no hashing here, and
// `out` must have room for 64 bytes since no capacity is passed. `*out_len` is written only on
// success.
uint32_t sign(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key, const uint8_t *e,
              uint32_t len, uint8_t *out, uint32_t *out_len)
{
    if (!e || !out || !out_len) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (len != kDigestLen) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "data length %u is not 32.\n", len);
        return SMVC_CKR_DATA_LEN_RANGE;
    }
    secret<32> d, k;
    if (smvc_read_sm2_private(func, card, key, d.bytes) != 0)
        return SMVC_CKR_DEVICE_ERROR;
    // One k is drawn per call and there is no second attempt, unlike encryption: a k the library
    // rejects ends the call with the signing error. Reusing a k for two digests would reveal D, so
    // it must stay fresh for every signature.
    if (rbg_gen_rand(k.bytes, sizeof(k.bytes)) != RBG_OK) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "rbg_gen_rand failed.\n");
        return SMVC_ERR_ECC_RAND;
    }
    const curve c;
    // A missing curve is mapped to -1 and so reported as a failed signature; only the logged
    // number hints at the cause.
    const int rc = c.get() ? ECDSA_Signature(c.get(), e, d.bytes, out, k.bytes) : -1;
    if (rc != ECC_OK) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "ECDSA_Signature failed %d\n", rc);
        return SMVC_ERR_ECDSA_SIGN;
    }
    *out_len = kSignatureLen;
    return 0;
}

// Common body of direct and final verification. Both lengths are checked before the key is read,
// because the library call receives bare pointers and no lengths.
uint32_t verify(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key, const uint8_t *e,
                uint32_t len, const uint8_t *signature, uint32_t signature_len)
{
    if (!e || !signature) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (len != kDigestLen || signature_len != kSignatureLen) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "data length %u or signature length %u invalid.\n",
                len, signature_len);
        return SMVC_CKR_DATA_LEN_RANGE;
    }
    uint8_t q[64];
    if (smvc_read_sm2_public(func, card, key, q) != 0)
        return SMVC_ERR_READ_PUBKEY;
    const curve c;
    // A missing curve takes the same path as a signature that does not match, so callers get one
    // code for both.
    const int rc = c.get() ? ECDSA_Verification(c.get(), e, q, signature) : -1;
    if (rc != ECC_OK) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "ECDSA_Verification failed %d\n", rc);
        return SMVC_ERR_SM2_VERIFY;
    }
    return 0;
}

// Abandons a pretreatment. sm3_unit finishes the digest as it ends the context and needs somewhere
// to write it, hence the scratch buffer whose content is ignored. Clearing the pointer makes later
// process and final steps refuse to run.
void drop_pret(smvc_session *session)
{
    uint8_t scratch[kDigestLen];
    sm3_unit(session->sm2_pret, scratch);
    session->sm2_pret = nullptr;
}

// Z of a user ID and a public key; an empty ID stands for the default one.
bool user_z(const uint8_t *id, uint32_t id_len, const uint8_t q[64], uint8_t z[32])
{
    // Pointer and length are replaced together: a NULL ID with a non-zero length also lands here,
    // and keeping that length would read the default ID with the wrong size.
    if (!id || id_len == 0) {
        id = SMVC_SM2_DEFAULT_ID;
        id_len = sizeof(SMVC_SM2_DEFAULT_ID);
    }
    return ECC_GetUserValueZ(nullptr, id, id_len, q, z) == ECC_OK;
}

} // namespace

uint32_t SM2_Init(smvc_session *session)
{
    return session ? 0 : SMVC_ERR_NULL_POINTER;
}

uint32_t SM2_Unit(smvc_session *session)
{
    return session ? 0 : SMVC_ERR_NULL_POINTER;
}

// ---- encryption ------------------------------------------------------------------------------

uint32_t SM2_Encrypt_Smvc(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                          const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    if (!session || !in || !out || !out_len) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // Checked before the key is read or a k drawn. `out` has no capacity argument, so the caller
    // must provide `len` + 96 bytes: 100 bytes of message need 196.
    if (len > kMaxPlainLen) {
        SMVC_LOG("data length %u exceeds the work area.\n", len);
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    uint8_t q[64];
    if (smvc_read_sm2_public(__func__, card, key, q) != 0)
        return SMVC_ERR_READ_PUBKEY;
    const curve c;
    if (!c.get()) {
        SMVC_LOG("ECC_Init failed.\n");
        return SMVC_ERR_SM2_INIT;
    }
    // Some k give no ciphertext (an all-zero key stream: one k in 256 for a 1-byte message), so
    // a fresh k is drawn for each attempt.
    int rc = kNoCiphertextForK;
    // Starting from kNoCiphertextForK lets the first pass run; success or a different error ends
    // the loop at once. For a 1-byte message all 16 draws fail with probability (1/256)^16, or
    // 2^-128, so giving up is practically never due to chance.
    for (int draw = 0; draw < kMaxEncryptDraws && rc == kNoCiphertextForK; ++draw) {
        secret<32> k;
        // A generator failure leaves the function immediately with the generator's own code and is
        // not retried as another draw.
        if (const uint32_t rand_rc = rbg_gen_rand(k.bytes, sizeof(k.bytes))) {
            SMVC_LOG("rbg_gen_rand failed 0x%08x\n", rand_rc);
            return rand_rc;
        }
        rc = ECES_Encryption(c.get(), in, len, q, out, k.bytes);
    }
    if (rc != ECC_OK) {
        SMVC_LOG("ECES_Encryption failed %d\n", rc);
        return SMVC_ERR_ECES_ENCRYPT;
    }
    *out_len = len + uint32_t(ECC_CIPHER_OVERHEAD);
    return 0;
}

// Reverses SM2_Encrypt_Smvc: 196 bytes in give 100 bytes out. `*out_len` is set only after the
// library has accepted the ciphertext, so callers must not use it after an error.
uint32_t SM2_Decrypt_Smvc(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                          const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    if (!session || !in || !out || !out_len) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (len > SMVC_WORK_AREA_LEN) {
        SMVC_LOG("data length %u exceeds the work area.\n", len);
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    secret<32> d;
    // The key read's code is passed on unchanged, whereas signing replaces it with a device error.
    if (const uint32_t rc = smvc_read_sm2_private(__func__, card, key, d.bytes))
        return rc;
    const curve c;
    if (!c.get()) {
        SMVC_LOG("ECC_Init failed.\n");
        return SMVC_ERR_SM2_INIT;
    }
    const int rc = ECES_Decryption(c.get(), in, len, d.bytes, out);
    if (rc != ECC_OK) {
        SMVC_LOG("ECES_Decryption failed %d\n", rc);
        return SMVC_ERR_ECES_DECRYPT;
    }
    *out_len = len - uint32_t(ECC_CIPHER_OVERHEAD);
    return 0;
}

// ---- signature and verification --------------------------------------------------------------

uint32_t SM2_Sign_Direct(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                         const uint8_t *e, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    if (!session) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    return sign(__func__, card, key, e, len, out, out_len);
}

// Card and key are ignored here; the key is first read in the final step, so a problem with it
// shows up only then.
uint32_t SM2_Sign_Update(smvc_session *session, sc_pkcs15_card * /*card*/,
                         sc_pkcs15_object * /*key*/, const uint8_t *in, uint32_t len)
{
    return collect(__func__, session, in, len);
}

uint32_t SM2_Sign_Final(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                        uint8_t *out, uint32_t *out_len)
{
    if (!session) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    const uint32_t rc =
        sign(__func__, card, key, session->sm2_input, session->sm2_input_len, out, out_len);
    // Runs after failures too, including a NULL `out` or a count other than 32. A caller cannot
    // repeat the final step after an error but has to collect the digest again.
    reset_input(session);
    return rc;
}

uint32_t SM2_Verify_Direct(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                           const uint8_t *e, uint32_t len, const uint8_t *signature,
                           uint32_t signature_len)
{
    if (!session) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    return verify(__func__, card, key, e, len, signature, signature_len);
}

uint32_t SM2_Verify_Update(smvc_session *session, sc_pkcs15_card * /*card*/,
                           sc_pkcs15_object * /*key*/, const uint8_t *in, uint32_t len)
{
    return collect(__func__, session, in, len);
}

// Takes the digest collected by the update steps and the signature whole. Like the signing final
// step, it discards the collection even when verification fails.
uint32_t SM2_Verify_Final(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                          const uint8_t *signature, uint32_t signature_len)
{
    if (!session) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    const uint32_t rc = verify(__func__, card, key, session->sm2_input, session->sm2_input_len,
                               signature, signature_len);
    reset_input(session);
    return rc;
}

// ---- pretreatment ----------------------------------------------------------------------------

uint32_t SM2_Pret_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                       const uint8_t *id, uint32_t id_len)
{
    // An empty ID is refused here, while key agreement replaces it with the default, so a caller
    // wanting the default must pass SMVC_SM2_DEFAULT_ID itself.
    if (!session || !card || !key || !id || id_len == 0) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // Ends a run left open earlier; otherwise the assignment below would overwrite the only
    // pointer to its context. The argument check comes first, so a call refused there leaves the
    // earlier run intact.
    drop_pret(session);
    session->sm2_pret = sm3_init();
    if (!session->sm2_pret) {
        SMVC_LOG("sm3_init failed.\n");
        return SMVC_ERR_SM3_INIT;
    }
    uint8_t q[64], z[32];
    uint32_t rc = 0;
    // Z has to be the first thing absorbed, since e is SM3 over Z followed by the message. The
    // chain stops at the first failing step and keeps that step's code.
    if (smvc_read_sm2_public(__func__, card, key, q) != 0)
        rc = SMVC_ERR_READ_PUBKEY;
    else if (ECC_GetUserValueZ(nullptr, id, id_len, q, z) != ECC_OK)
        rc = SMVC_ERR_SM2_USER_Z;
    else if (sm3_process(session->sm2_pret, z, sizeof(z)) != SM3_OK)
        rc = SMVC_ERR_SM3_PROCESS;
    // A context without Z in it must not survive, or later steps would produce a digest that looks
    // valid but belongs to no key.
    if (rc != 0) {
        SMVC_LOG("failed 0x%08x\n", rc);
        drop_pret(session);
    }
    return rc;
}

// May be called repeatedly to feed a message in parts. An error leaves the context in the session,
// to be dropped by SM2_Pret_Unit or the next SM2_Pret_Init.
uint32_t SM2_Pret_Process(smvc_session *session, const uint8_t *in, uint32_t len)
{
    if (!session || !session->sm2_pret) {
        SMVC_LOG("the sm2 pret context is NULL.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (sm3_process(session->sm2_pret, in, len) != SM3_OK) {
        SMVC_LOG("sm3_process failed.\n");
        return SMVC_ERR_SM3_PROCESS;
    }
    return 0;
}

uint32_t SM2_Pret_Process_Final(smvc_session *session, uint8_t *out, uint32_t *out_len)
{
    if (!session || !session->sm2_pret || !out || !out_len) {
        SMVC_LOG("the sm2 pret context is NULL.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    const int rc = sm3_unit(session->sm2_pret, out);
    // Cleared before the result is tested, so that a failed finish leaves no pointer to an ended
    // context. Another message needs a new SM2_Pret_Init.
    session->sm2_pret = nullptr;
    if (rc != SM3_OK) {
        SMVC_LOG("sm3_unit failed.\n");
        return SMVC_ERR_SM3_UNINIT;
    }
    *out_len = kDigestLen;
    return 0;
}

// Finishes a pretreatment in one call, but SM2_Pret_Init must have run first. The final step is
// skipped when absorbing fails, and the separate codes of the two steps merge into one, including
// the one for a missing context.
uint32_t SM2_Pret(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                  uint32_t *out_len)
{
    if (SM2_Pret_Process(session, in, len) != 0 || SM2_Pret_Process_Final(session, out, out_len) != 0)
        return SMVC_ERR_SM3_PROCESS;
    return 0;
}

uint32_t SM2_Pret_Unit(smvc_session *session)
{
    if (session)
        drop_pret(session);
    return 0;
}

// ---- key agreement and key pairs -------------------------------------------------------------

uint32_t Sm2_Secret_Agreement(uint32_t role, const uint8_t *own_id, uint32_t own_id_len,
                              const uint8_t own_public[64], const uint8_t own_private[32],
                              const uint8_t own_temp_public[64],
                              const uint8_t own_temp_private[32], const uint8_t *peer_id,
                              uint32_t peer_id_len, const uint8_t peer_public[64],
                              const uint8_t peer_temp_public[64], uint8_t *out, uint32_t key_len)
{
    // The two IDs are left out of this check because user_z accepts NULL for them.
    if (!own_public || !own_private || !own_temp_public || !own_temp_private || !peer_public
        || !peer_temp_public || !out) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    uint8_t z_own[32], z_peer[32];
    if (!user_z(own_id, own_id_len, own_public, z_own)
        || !user_z(peer_id, peer_id_len, peer_public, z_peer)) {
        SMVC_LOG("ECC_GetUserValueZ failed.\n");
        return SMVC_ERR_SM2_USER_Z;
    }
    // Values go in as own and peer whichever side is calling; the role, reduced to 1 or 0, is what
    // tells the library who initiates. Both sides must therefore pass opposite roles to arrive at
    // the same key.
    const int rc = ECKA_CalcShareKey(role ? 1 : 0, z_own, own_private, own_temp_private,
                                     own_temp_public, z_peer, peer_public, peer_temp_public,
                                     key_len, out);
    // Success is a positive result here, unlike the other ECC calls, which are compared with
    // ECC_OK. A result of 0 counts as failure.
    if (rc <= 0) {
        SMVC_LOG("ECKA_CalcShareKey failed %d\n", rc);
        return SMVC_ERR_SM2_AGREEMENT;
    }
    return 0;
}

// Writes to the caller's buffers of 64 and 32 bytes. The private key is not wiped here, so the
// caller has to do that once it is stored.
uint32_t __SM2_Generate_Keypair(uint8_t public_key[64], uint8_t private_key[32])
{
    const curve c;
    if (!c.get()) {
        SMVC_LOG("ECC_Init failed.\n");
        return SMVC_ERR_SM2_INIT;
    }
    const int rc = ECC_GenerateKeyPair(c.get(), public_key, private_key, rbg_gen_rand);
    if (rc != ECC_OK) {
        SMVC_LOG("ECC_GenerateKeyPair failed %d\n", rc);
        return SMVC_ERR_SM2_KEYPAIR;
    }
    return 0;
}
