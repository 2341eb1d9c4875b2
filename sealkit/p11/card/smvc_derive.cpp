/*
 * Creates key objects on the card from secrets that are agreed, derived or unwrapped, and encrypts
 * stored keys so that they can leave it. The deriving and unwrapping functions build the new value
 * in a buffer that wipes itself, append it to the caller's template and pass both to the object
 * store at a given index. Cipher work goes through one_step, except in the session key exchange,
 * which sets up the session's operation state itself and clears it afterwards. Wrapping,
 * unwrapping and several derivations go by the cipher mode or mechanism already stored in the
 * session, so that must be set before the call.
 */
#include "smvc_derive.h"

#include "card_status.h"
#include "log_file.h"
#include "pkcs5_pbkdf2.h"
#include "sealkit_vendor.h"
#include "sm2.h"
#include "smvc_card_ops.h"
#include "smvc_codes.h"
#include "smvc_keys.h"
#include "smvc_objects.h"
#include "smvc_sm2.h"
#include "wipe.h"

#include <cstring>
#include <vector>

#define SMVC_LOG(...) LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, __VA_ARGS__)

namespace {

// An SM2 ciphertext is this much longer than its plaintext, so a 16-byte SM4 key encrypts to 112
// bytes, which is kEnvelopeKeyCipherLen.
constexpr uint32_t kSm2Overhead = 96;
constexpr uint32_t kBlock = 16;
constexpr uint32_t kSessionKeyLen = 32;
// The flat envelope is the sum of its parts: 112 bytes of encrypted SM4 key, 64 of public key and
// 48 of encrypted private key make 224.
constexpr uint32_t kEnvelopeLen = 224;
constexpr uint32_t kEnvelopeKeyCipherLen = 112;
// The 32-byte private key plus one whole block of padding, encrypted with SM4.
constexpr uint32_t kEnvelopePrivateLen = 48;
constexpr uint32_t kPrivateLen = 32;
constexpr uint32_t kPublicLen = 64;
constexpr uint32_t kHmacKeyMin = 16;
constexpr uint32_t kHmacKeyMax = 256;
// These three match the PKCS#11 object classes CKO_PUBLIC_KEY, CKO_PRIVATE_KEY and CKO_SECRET_KEY,
// so they can be written to a template and compared with a CKA_CLASS that was read back.
constexpr uint32_t kClassPublic = 2;
constexpr uint32_t kClassPrivate = 3;
constexpr uint32_t kClassSecret = 4;
constexpr char kTempParams[] = "this is params value";

// Room for the CKA_VALUE every new key gets appended.
uint32_t check_target(const char *func, uint32_t index, unsigned long count)
{
    // The count must stay strictly below the maximum because with_value adds one attribute: a
    // template of SMVC_TEMPLATE_MAX - 1 entries just fits, one of SMVC_TEMPLATE_MAX does not.
    if (index < SMVC_OBJECT_COUNT && count < SMVC_TEMPLATE_MAX)
        return 0;
    // Calls LogFile directly with the name passed in, since SMVC_LOG would log this helper's name
    // and not that of the operation that failed.
    LogFile(LOG_LEVEL_ERROR, "SMVC", func, "index or count out of range. index:%u count:%lu\n",
            index, count);
    return SMVC_ERR_BUFFER_OVERFLOW;
}

// Copies the attribute entries but not the bytes they point to, so the template's values and
// `value` must outlive the returned list. The const_cast only satisfies the attribute type, whose
// pointer is not const.
std::vector<p15_attribute> with_value(const p15_attribute *tmpl, unsigned long count,
                                      const uint8_t *value, uint32_t len)
{
    std::vector<p15_attribute> t(tmpl, tmpl + count);
    t.push_back({P15A_VALUE, const_cast<uint8_t *>(value), len});
    return t;
}

// Creates the new key: the caller's template with CKA_VALUE, the session's access set unless one
// is given.
uint32_t create_key(smvc_session *session, const p15_attribute *tmpl, unsigned long count,
                    const uint8_t *value, uint32_t len, uint32_t index,
                    const uint16_t *access = nullptr)
{
    const std::vector<p15_attribute> t = with_value(tmpl, count, value, len);
    // Declared outside the if block because `access` may point to it until smvc_create_object
    // returns.
    uint16_t own[P15_ACCESS_VALUES];
    if (!access) {
        smvc_template_access_set(session, tmpl, count, own);
        access = own;
    }
    return smvc_create_object(session, index, t.data(), t.size(), access);
}

// An object's value (read as the card itself, without the access check) of at most `cap` bytes.
uint32_t read_value(smvc_session *session, sc_pkcs15_object *obj, uint8_t *buf, uint32_t cap,
                    uint32_t *len)
{
    // Reads in two steps: first the length, with a null pointer that the read is expected to
    // replace with its answer, then the value itself into the caller's buffer.
    p15_attribute size {P15A_VALUE_LEN, nullptr, 0};
    if (const uint32_t rc = smvc_read_object(session, obj, 1, &size, 1))
        return rc;
    // The length answer must be exactly 4 bytes before it is decoded; a missing or differently
    // sized one counts as a device error.
    if (!size.pValue || size.ulValueLen != 4)
        return SMVC_CKR_DEVICE_ERROR;
    *len = p15_get_u32(static_cast<const uint8_t *>(size.pValue));
    // Must come before the second read, which is told that `buf` has room for `*len` bytes. An
    // empty value is refused as well, so a caller that gets 0 back has at least one byte.
    if (*len == 0 || *len > cap)
        return SMVC_ERR_BUFFER_OVERFLOW;
    p15_attribute value {P15A_VALUE, buf, *len};
    return smvc_read_object(session, obj, 1, &value, 1);
}

// Starts `mode` on the key and runs one final step.
uint32_t one_step(smvc_session *session, sc_pkcs15_object *key, uint32_t mode, smvc_bytes iv,
                  bool encrypt, const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    // The direction given to the start is the one the session already holds; `encrypt` only
    // chooses which of the two step functions runs below.
    if (const uint32_t rc =
            smvc_compute_crypt_init(session, key, mode, session->direction, {nullptr, 0}, iv))
        return rc;
    // The IV is passed twice, to the start above and as the step's parameter here. `out_len` holds
    // the room on entry and the result length afterwards.
    const smvc_step step {iv, in, len, out, out_len};
    // These two entry points skip the login status and use-right checks that smvc_compute_crypt
    // makes.
    return encrypt ? encryptData(session, key, step, SMVC_STEP_FINAL)
                   : decryptData(session, key, step, SMVC_STEP_FINAL);
}

// A key object made for one step from a value the caller gave; deleted with the holder.
class temp_key {
public:
    // Builds a non-token object whose only use attribute is the one passed in `usage`,
    // P15A_ENCRYPT or P15A_DECRYPT. A constructor cannot return a code, so a failure leaves the
    // object null, and callers must test get() before using it and return failure() instead.
    temp_key(smvc_session *session, uint32_t obj_class, unsigned long usage, smvc_bytes value)
        : m_class(obj_class)
    {
        CK_ULONG cls = obj_class;
        CK_ULONG key_type = CKK_SM4;
        CK_BBOOL no = CK_FALSE;
        CK_BBOOL yes = CK_TRUE;
        // The card's secret keys carry their key type, so the temporary SM4 key gets one too.
        std::vector<p15_attribute> t = {
            {P15A_CLASS, &cls, sizeof(cls)},
            {P15A_TOKEN, &no, sizeof(no)},
            {usage, &yes, sizeof(yes)},
            {P15A_VALUE, const_cast<uint8_t *>(value.data), value.len},
            {P15A_EC_PARAMS, const_cast<char *>(kTempParams), sizeof(kTempParams) - 1},
        };
        if (obj_class == kClassSecret)
            t.push_back({P15A_KEY_TYPE, &key_type, sizeof(key_type)});
        uint16_t access[P15_ACCESS_VALUES];
        smvc_access_set(session->login_user, false, access);
        const uint32_t rc = smvc_new_object(obj_class, t.data(), t.size(), access, &m_obj);
        if (rc != 0) {
            SMVC_LOG("temporary key of class %u failed 0x%08x\n", obj_class, rc);
            m_obj = nullptr;
        }
    }
    // Runs on every way out of the caller's scope, after a returned step has finished, so the key
    // exists as long as the step needs it. A failed deletion is only logged and does not change
    // the caller's result.
    ~temp_key()
    {
        if (!m_obj)
            return;
        const uint32_t rc = smvc_remove_object(m_obj);
        if (rc != 0)
            SMVC_LOG("deleting the temporary key failed 0x%08x\n", rc);
    }
    // Copying is forbidden because two holders would both delete the same object.
    temp_key(const temp_key &) = delete;
    temp_key &operator=(const temp_key &) = delete;

    sc_pkcs15_object *get() const { return m_obj; }
    // Maps the class to a creation error for the caller; the object store's own code appears only
    // in the log.
    uint32_t failure() const
    {
        return m_class == kClassPublic    ? P15_ERR_CREATE_PUBKEY
               : m_class == kClassPrivate ? P15_ERR_CREATE_PRKEY
                                          : P15_ERR_CREATE_SKEY;
    }

private:
    uint32_t m_class;
    sc_pkcs15_object *m_obj = nullptr;
};

// A buffer wiped when it goes.
template <uint32_t N>
struct secret_buf {
    uint8_t bytes[N] = {};
    // The language runs this after the return expression has been evaluated, so `return
    // create_key(...)` still reads the real bytes and the wipe follows, on error returns too.
    ~secret_buf() { sk_wipe(bytes, N); }
};

bool is_sm4_mode(uint32_t mode)
{
    return mode == SC_CIPHER_MODE_SM4_CBC || mode == SC_CIPHER_MODE_SM4_ECB;
}

} // namespace

// Runs the SM2 key agreement with both sides' long-term and temporary public keys, this side's two
// private keys, both IDs and the role, then stores the first `key_len` bytes as a new key. The
// public keys are read first, so a bad one ends the call before private keys are brought into
// memory.
uint32_t smvc_derive_key_sm2_agreement(smvc_session *session, const smvc_agreement_params *p,
                                       const p15_attribute *tmpl, unsigned long count,
                                       uint32_t key_len, uint32_t index)
{
    sc_pkcs15_card *card = smvc_loaded_card();
    if (!session || !p || !tmpl || !card) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    // Bounds the write into the fixed `key` buffer below; the length also becomes the size of the
    // new object's value, so 0 is refused.
    if (key_len == 0 || key_len > SMVC_AGREEMENT_KEY_MAX) {
        SMVC_LOG("key length invalid. len:%u\n", key_len);
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    if (const uint32_t rc = check_target(__func__, index, count))
        return rc;
    uint8_t own_q[kPublicLen], own_temp_q[kPublicLen], peer_q[kPublicLen], peer_temp_q[kPublicLen];
    if (pkcs15_read_public_key_for_sm2(card, p->own_public, own_q) != 0
        || pkcs15_read_public_key_for_sm2(card, p->own_temp_public, own_temp_q) != 0
        || pkcs15_read_public_key_for_sm2(card, p->peer_public, peer_q) != 0
        || pkcs15_read_public_key_for_sm2(card, p->peer_temp_public, peer_temp_q) != 0) {
        SMVC_LOG("pkcs15_read_public_key_for_sm2 failed.\n");
        return SMVC_ERR_READ_PUBKEY;
    }
    secret_buf<kPrivateLen> own_d, own_temp_d;
    if (pkcs15_read_private_key_for_sm2(card, p->own_private, own_d.bytes) != 0
        || pkcs15_read_private_key_for_sm2(card, p->own_temp_private, own_temp_d.bytes) != 0) {
        SMVC_LOG("pkcs15_read_private_key_for_sm2 failed.\n");
        return SMVC_ERR_READ_PRKEY;
    }
    secret_buf<SMVC_AGREEMENT_KEY_MAX> key;
    if (const uint32_t rc = Sm2_Secret_Agreement(
            p->role, p->own_id.data, p->own_id.len, own_q, own_d.bytes, own_temp_q,
            own_temp_d.bytes, p->peer_id.data, p->peer_id.len, peer_q, peer_temp_q, key.bytes,
            key_len)) {
        // The agreement's own code goes to the log only; the caller sees a general device memory
        // error for whatever went wrong inside it.
        SMVC_LOG("Sm2_Secret_Agreement failed 0x%08x\n", rc);
        return SMVC_CKR_DEVICE_MEMORY;
    }
    return create_key(session, tmpl, count, key.bytes, key_len, index);
}

// Derives a symmetric key from a password, salt and iteration count with PBKDF2 and stores it. One
// length is accepted, SMVC_SYM_KEY_LEN, which is also the size of the buffer that receives the
// key. The session must already be in the PBKDF2 mode.
uint32_t smvc_derive_key_rfc2898_pbkd2(smvc_session *session, const smvc_pbkdf2_params *p,
                                       const p15_attribute *tmpl, unsigned long count,
                                       uint32_t key_len, uint32_t index)
{
    if (!session || !p || !tmpl || !smvc_loaded_card()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (key_len != SMVC_SYM_KEY_LEN) {
        SMVC_LOG("ulDeriveKeyLen is invalid. ulDeriveKeyLen:%d\n", key_len);
        return SMVC_ERR_BAD_ARGUMENTS;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    if (session->cipher_mode != SMVC_CIPHER_MODE_PBKDF2) {
        SMVC_LOG("cipher mode not support. mode:%d \n", session->cipher_mode);
        return SMVC_CKR_MECHANISM_INVALID;
    }
    if (const uint32_t rc = check_target(__func__, index, count))
        return rc;
    secret_buf<SMVC_SYM_KEY_LEN> key;
    if (const uint32_t rc = pkcs5_pbkdf2(p->password.data, p->password.len, p->salt.data,
                                         p->salt.len, p->iterations, key_len, key.bytes)) {
        SMVC_LOG("pkcs5_pbkdf2 failed 0x%08x\n", rc);
        return SMVC_CKR_DEVICE_MEMORY;
    }
    return create_key(session, tmpl, count, key.bytes, key_len, index);
}

// The new key's value is the 16-byte `data` block encrypted under `key` with SM4-ECB, so the same
// key and data give the same derived key again. No padding is added, because the input is exactly
// one block.
uint32_t smvc_derive_key_sm4key_bysm4ecb(smvc_session *session, sc_pkcs15_object *key,
                                         const uint8_t data[16], const p15_attribute *tmpl,
                                         unsigned long count, uint32_t index)
{
    if (!session || !key || !data || !tmpl || !smvc_loaded_card()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    if (session->cipher_mode != SC_CIPHER_MODE_SM4_ECB) {
        SMVC_LOG("cipher mode not support. mode:%d \n", session->cipher_mode);
        return SMVC_CKR_MECHANISM_INVALID;
    }
    if (const uint32_t rc = check_target(__func__, index, count))
        return rc;
    secret_buf<SMVC_SYM_KEY_LEN> derived;
    // Room on entry; the step replaces it with the length it wrote, and that length is what gets
    // stored.
    uint32_t len = SMVC_SYM_KEY_LEN;
    if (const uint32_t rc = one_step(session, key, SC_CIPHER_MODE_SM4_ECB, {nullptr, 0}, true,
                                     data, SMVC_SYM_KEY_LEN, derived.bytes, &len)) {
        SMVC_LOG("encryption failed 0x%08x\n", rc);
        return rc;
    }
    return create_key(session, tmpl, count, derived.bytes, len, index);
}

// Stretches the value of a stored symmetric key through the SM3 key derivation function to
// `derived_len` bytes, from 16 to 256, and stores the result. The length is checked before the
// pointers, so a call with both wrong gets SMVC_CKR_ARGUMENTS_BAD.
uint32_t smvc_derive_key_sm3_hmac_key(smvc_session *session, sc_pkcs15_object *key,
                                      uint32_t derived_len, const p15_attribute *tmpl,
                                      unsigned long count, uint32_t index)
{
    if (derived_len < kHmacKeyMin || derived_len > kHmacKeyMax) {
        LogFile(LOG_LEVEL_ERROR, "P11", __func__, "derived key length invalid. len:%u\n",
                derived_len);
        return SMVC_CKR_ARGUMENTS_BAD;
    }
    if (!session || !key || !tmpl || !smvc_loaded_card()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    if (const uint32_t rc = check_target(__func__, index, count))
        return rc;
    // The base key is read out of the card object into memory because the derivation runs on plain
    // bytes, not on a key object.
    secret_buf<SMVC_SYM_KEY_LEN> base;
    if (const uint32_t rc = smvc_read_sym_key(__func__, smvc_loaded_card(), key, base.bytes))
        return rc;
    secret_buf<kHmacKeyMax> derived;
    const int kdf = sm3_kdf(derived.bytes, base.bytes, SMVC_SYM_KEY_LEN, derived_len, 0);
    if (kdf != 1) {
        SMVC_LOG("kdf failed 0x%08x \n", kdf);
        return static_cast<uint32_t>(kdf);
    }
    return create_key(session, tmpl, count, derived.bytes, derived_len, index);
}

// Encrypts the value of `key` under a key object or, when there is none, under a raw key value
// turned into a temporary object. With `out` null it only reports the length needed; that query
// still requires a logged-in user and reads the key, because the length depends on the value's
// size.
uint32_t smvc_wrap_key(smvc_session *session, sc_pkcs15_object *wrapping_key,
                       smvc_bytes wrapping_value, sc_pkcs15_object *key, smvc_bytes iv,
                       uint8_t *out, uint32_t *out_len)
{
    if (!session || !key || !out_len || !smvc_loaded_card()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    // One block larger than the longest value, since padding adds up to 16 bytes in place.
    secret_buf<SMVC_WRAP_VALUE_MAX + kBlock> value;
    uint32_t n = 0;
    if (const uint32_t rc = read_value(session, key, value.bytes, SMVC_WRAP_VALUE_MAX, &n)) {
        SMVC_LOG("((key_data_size < 1) || (key_data_size > MAX_KEY_LEN))\n");
        return rc;
    }
    const uint32_t mode = session->cipher_mode;
    uint32_t result_len = 0;
    uint32_t prepared_len = n;
    if (mode == SC_CIPHER_MODE_SM2) {
        result_len = n + kSm2Overhead;
    } else if (is_sm4_mode(mode)) {
        // Between 1 and 16, never 0, so the padding can always be recognised on removal: a 20-byte
        // value gets 12 bytes of value 12 and becomes 32, while a 32-byte value gets a full block
        // of 16s and becomes 48.
        const uint32_t pad = kBlock - n % kBlock;
        std::memset(value.bytes + n, static_cast<int>(pad), pad);
        prepared_len = result_len = n + pad;
    } else {
        SMVC_LOG("cipher mode not support. mode:%d \n", mode);
        return SMVC_CKR_MECHANISM_INVALID;
    }
    if (!out) {
        *out_len = result_len;
        return 0;
    }
    // The needed length is reported along with the error, so the caller can retry with a larger
    // buffer. Checking here keeps the step from running with too little room.
    if (*out_len < result_len) {
        SMVC_LOG("output room %u below %u.\n", *out_len, result_len);
        *out_len = result_len;
        return SMVC_CKR_BUFFER_TOO_SMALL;
    }
    // A key object takes precedence; `wrapping_value` is looked at only without one.
    if (wrapping_key)
        return one_step(session, wrapping_key, mode, iv, true, value.bytes, prepared_len, out,
                        out_len);
    if (!wrapping_value.data || !wrapping_value.len) {
        SMVC_LOG("no wrapping key.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // SM2 encrypts with a public key, the SM4 modes with a secret one, so the class of the
    // temporary object follows the mode.
    const temp_key temp(session, mode == SC_CIPHER_MODE_SM2 ? kClassPublic : kClassSecret,
                        P15A_ENCRYPT, wrapping_value);
    if (!temp.get())
        return temp.failure();
    return one_step(session, temp.get(), mode, iv, true, value.bytes, prepared_len, out, out_len);
}

// Reverses smvc_wrap_key and stores the result as a new key. The decrypting key is an object or a
// raw value made into a temporary object, and the template, index and input length are all checked
// before anything is decrypted.
uint32_t smvc_unwrap_key(smvc_session *session, sc_pkcs15_object *unwrapping_key,
                         const smvc_unwrap_params *p, const p15_attribute *tmpl,
                         unsigned long count, uint32_t index)
{
    if (!session || !p || !p->wrapped.data || !tmpl || !smvc_loaded_card()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    const uint32_t mode = session->cipher_mode;
    if (mode != SC_CIPHER_MODE_SM2 && !is_sm4_mode(mode)) {
        SMVC_LOG("cipher mode not support. mode:%d \n", mode);
        return SMVC_CKR_MECHANISM_INVALID;
    }
    // The result goes to a buffer of 1024 bytes.
    const uint32_t overhead = mode == SC_CIPHER_MODE_SM2 ? kSm2Overhead : 0;
    // SM2 input may be 96 bytes longer than the buffer, because its plaintext is that much
    // shorter. SM4 output is as long as the input, padding included, so there the buffer size
    // itself is the limit.
    if (p->wrapped.len > SMVC_WRAP_VALUE_MAX + overhead) {
        SMVC_LOG("wrapped data too long. len:%u\n", p->wrapped.len);
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    if (const uint32_t rc = check_target(__func__, index, count))
        return rc;
    secret_buf<SMVC_WRAP_VALUE_MAX> plain;
    uint32_t n = SMVC_WRAP_VALUE_MAX;
    uint32_t rc = 0;
    if (unwrapping_key) {
        rc = one_step(session, unwrapping_key, mode, p->iv, false, p->wrapped.data,
                      p->wrapped.len, plain.bytes, &n);
    } else {
        if (!p->key_value.data || !p->key_value.len) {
            SMVC_LOG("no unwrapping key.\n");
            return SMVC_ERR_NULL_POINTER;
        }
        // From here on a nonzero `overhead` stands for SM2: it selects a private key here and
        // skips the padding removal below. The object lives only in this block and is deleted
        // before the new key is created.
        const temp_key temp(session, overhead ? kClassPrivate : kClassSecret, P15A_DECRYPT,
                            p->key_value);
        if (!temp.get())
            return temp.failure();
        rc = one_step(session, temp.get(), mode, p->iv, false, p->wrapped.data, p->wrapped.len,
                      plain.bytes, &n);
    }
    if (rc != 0) {
        SMVC_LOG("decryption failed 0x%08x\n", rc);
        return rc;
    }
    // Only the SM4 modes pad the value, so an SM2 result is stored as it comes.
    if (!overhead) {
        // The padding length must lie inside the data, or the value length would wrap around.
        const uint32_t pad = n ? plain.bytes[n - 1] : 0;
        if (pad == 0 || pad > n) {
            SMVC_LOG("padding invalid. pad:%u len:%u\n", pad, n);
            return SMVC_ERR_BUFFER_OVERFLOW;
        }
        // A 48-byte result ending in 16 leaves a 32-byte key; a 32-byte one ending in 12 leaves
        // 20.
        n -= pad;
    }
    return create_key(session, tmpl, count, plain.bytes, n, index);
}

namespace {

// The three parts of an enveloped SM2 key pair.
struct envelope {
    smvc_bytes key_cipher;
    smvc_bytes public_key;
    smvc_bytes private_cipher;
};

// Splits the wrapped data into its three parts without copying, so `wrapped` and any buffers it
// points to must stay valid until the last decryption. CKM_SM2_ENVELOPE is one flat byte string
// with the parts at offsets 0, 112 and 176; bytes past 224 are ignored. The other mechanism passes
// a record of pointers and lengths.
uint32_t parse_envelope(unsigned long mechanism, const void *wrapped, uint32_t wrapped_len,
                        envelope *e)
{
    const auto *w = static_cast<const uint8_t *>(wrapped);
    if (mechanism == CKM_SM2_ENVELOPE) {
        if (wrapped_len < kEnvelopeLen)
            return SMVC_ERR_BUFFER_OVERFLOW;
        *e = {{w, kEnvelopeKeyCipherLen},
              {w + kEnvelopeKeyCipherLen, kPublicLen},
              {w + kEnvelopeKeyCipherLen + kPublicLen, kEnvelopePrivateLen}};
        return 0;
    }
    if (wrapped_len < sizeof(CK_SM2_ENVELOPE_PARAMS))
        return SMVC_ERR_BUFFER_OVERFLOW;
    const auto *r = static_cast<const CK_SM2_ENVELOPE_PARAMS *>(wrapped);
    if (!r->pEncryptedKey || !r->pEncryptedPrivateKey)
        return SMVC_ERR_NULL_POINTER;
    // The lengths are compared as unsigned long before they are narrowed to 32 bits below, so a
    // huge value is refused and not cut to a small one. A null public key pointer is allowed and
    // yields an empty part.
    if (r->ulEncryptedKeyLen != kEnvelopeKeyCipherLen || r->ulPublicKeyLen > kPublicLen
        || r->ulEncryptedPrivateKeyLen < kPrivateLen
        || r->ulEncryptedPrivateKeyLen > SMVC_WRAP_VALUE_MAX)
        return SMVC_ERR_BUFFER_OVERFLOW;
    *e = {{r->pEncryptedKey, kEnvelopeKeyCipherLen},
          {r->pPublicKey, r->pPublicKey ? static_cast<uint32_t>(r->ulPublicKeyLen) : 0},
          {r->pEncryptedPrivateKey, static_cast<uint32_t>(r->ulEncryptedPrivateKeyLen)}};
    return 0;
}

bool has_value(const p15_attribute *tmpl, unsigned long count)
{
    for (unsigned long i = 0; i < count; ++i)
        if (tmpl[i].type == P15A_VALUE)
            return true;
    return false;
}

} // namespace

// Opens the envelope in two stages: the unwrapping key decrypts an SM4 key with SM2, then that SM4
// key decrypts the SM2 private key in ECB mode. The private key is stored together with the
// envelope's public key, which may be empty in the record form.
uint32_t smvc_unwrap_sm2key(smvc_session *session, const void *wrapped, uint32_t wrapped_len,
                            sc_pkcs15_object *unwrapping_key, const p15_attribute *tmpl,
                            unsigned long count, uint32_t index)
{
    if (!session || !wrapped || !unwrapping_key || !tmpl || !smvc_loaded_card()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    const unsigned long mechanism = session->mechanism.type;
    if (mechanism != CKM_SM2_ENVELOPE && mechanism != CKM_SM2_ENVELOPE_RECORD) {
        SMVC_LOG("mechanism not support. mechanism:0x%08lx\n", mechanism);
        return SMVC_CKR_MECHANISM_INVALID;
    }
    envelope e {};
    if (const uint32_t rc = parse_envelope(mechanism, wrapped, wrapped_len, &e)) {
        SMVC_LOG("wrapped key invalid 0x%08x\n", rc);
        return rc;
    }
    // The decrypted private key is appended as CKA_VALUE, so a value already in the template would
    // leave two in the list.
    if (has_value(tmpl, count)) {
        SMVC_LOG("template holds CKA_VALUE.\n");
        return SMVC_CKR_TEMPLATE_INCONSISTENT;
    }
    // Sized for the ciphertext, which is enough because the plaintext is 96 bytes shorter, 16 for
    // a 112-byte input.
    secret_buf<kEnvelopeKeyCipherLen> sm4_key;
    uint32_t key_len = kEnvelopeKeyCipherLen;
    if (const uint32_t rc = one_step(session, unwrapping_key, SC_CIPHER_MODE_SM2, {nullptr, 0},
                                     false, e.key_cipher.data, e.key_cipher.len, sm4_key.bytes,
                                     &key_len)) {
        SMVC_LOG("SM2 decryption of the key failed 0x%08x\n", rc);
        return rc;
    }
    // Declared after `sm4_key`, so at the end of the function the object is deleted first and the
    // bytes are wiped after it.
    const temp_key temp(session, kClassSecret, P15A_DECRYPT, {sm4_key.bytes, key_len});
    if (!temp.get())
        return temp.failure();
    secret_buf<SMVC_WRAP_VALUE_MAX> priv;
    uint32_t priv_len = SMVC_WRAP_VALUE_MAX;
    if (const uint32_t rc = one_step(session, temp.get(), SC_CIPHER_MODE_SM4_ECB, {nullptr, 0},
                                     false, e.private_cipher.data, e.private_cipher.len,
                                     priv.bytes, &priv_len)) {
        SMVC_LOG("SM4 decryption of the private key failed 0x%08x\n", rc);
        return rc;
    }
    // 48 bytes are a 32-byte key followed by a full block of padding, whose last byte must be 16.
    // Other lengths skip this test and only have to reach 32.
    if (priv_len == kEnvelopePrivateLen && priv.bytes[kEnvelopePrivateLen - 1] != kBlock) {
        SMVC_LOG("(16 != priKey[48-1]). \n");
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    if (priv_len < kPrivateLen) {
        SMVC_LOG("private key too short. len:%u\n", priv_len);
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    // Takes the first 32 bytes only, which drops the padding or whatever else follows the key.
    const std::vector<p15_attribute> t = with_value(tmpl, count, priv.bytes, kPrivateLen);
    uint16_t access[P15_ACCESS_VALUES];
    smvc_template_access_set(session, tmpl, count, access);
    return smvc_create_private_key(session, index, t.data(), t.size(), access,
                                   e.public_key.data, e.public_key.len);
}

namespace {

// Returns the table entry when it is in use and has an object, else null. The index is not checked
// here, so callers must keep it inside the table.
p11_object_entry *entry_at(smvc_session *session, uint32_t index)
{
    p11_object_entry &e = session->objects->entries[index];
    return smvc_entry_used(e) && e.object ? &e : nullptr;
}

uint32_t type_of(const sc_pkcs15_object *obj)
{
    return p15_get_u32(obj->common + P15_OFF_TYPE);
}

// An exact match: the lengths must be equal and the terminating zero of `text` is not counted, so
// a longer value that merely starts with the text does not pass.
bool bytes_equal(const p15_attribute &a, const char *text)
{
    const size_t len = std::strlen(text);
    return a.pValue && a.ulValueLen == len && std::memcmp(a.pValue, text, len) == 0;
}

// Gives 0 when the attribute is missing or is not 4 bytes long, which cannot be mistaken for
// kClassPublic.
uint32_t answered_ulong(const p15_attribute &a)
{
    uint32_t v = 0;
    if (a.pValue && a.ulValueLen == 4)
        std::memcpy(&v, a.pValue, 4);
    return v;
}

// Only a first byte of exactly 1 counts as true; a missing or empty value and other nonzero bytes
// do not.
bool answered_true(const p15_attribute &a)
{
    return a.pValue && a.ulValueLen >= 1 && *static_cast<const uint8_t *>(a.pValue) == 1;
}

} // namespace

// Searches the token objects for a readable SM2 public key labelled SMVC_EXCHANGE_LABEL and copies
// its 64 bytes to `out`. A key whose label or value cannot be read does not end the search; the
// first one that reads completely wins.
uint32_t smvc_get_exchange_pubkey(smvc_session *session, uint8_t *out, uint32_t *out_len)
{
    if (!session || !session->objects || !out || !out_len || !smvc_loaded_card()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (*out_len < kPublicLen) {
        SMVC_LOG("output room %u too small.\n", *out_len);
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    // Remembers the most recent failure for the final return. It stays at this value when no
    // readable SM2 public key is met at all, while a key with another label changes it to
    // SMVC_CKR_DEVICE_ERROR.
    uint32_t last = SMVC_CKR_FUNCTION_FAILED;
    for (uint32_t i = SMVC_FIRST_TOKEN_INDEX; i < SMVC_OBJECT_COUNT; ++i) {
        const p11_object_entry *e = entry_at(session, i);
        if (!e || type_of(e->object) != P15_TYPE_PUBKEY_SM2
            || !smvc_access_granted(session, e->object, SMVC_ACCESS_READ))
            continue;
        p15_attribute label {P15A_LABEL, nullptr, 0};
        if (smvc_read_object(session, e->object, 1, &label, 0) != 0
            || !bytes_equal(label, SMVC_EXCHANGE_LABEL)) {
            last = SMVC_CKR_DEVICE_ERROR;
            continue;
        }
        p15_attribute value {P15A_VALUE, out, kPublicLen};
        const uint32_t rc = smvc_read_object(session, e->object, 1, &value, 0);
        if (rc == 0) {
            *out_len = kPublicLen;
            return 0;
        }
        last = rc;
    }
    SMVC_LOG("no exchange public key found 0x%08x\n", last);
    return last;
}

namespace {

// The trusted peer's SM2 public key among the public keys of the table: its index, -1 when
// there is none; `*rc` the error of a failed read, which ends the search.
int32_t find_trusted_peer(smvc_session *session, uint32_t *rc)
{
    *rc = 0;
    for (uint32_t i = SMVC_FIRST_TOKEN_INDEX; i < SMVC_OBJECT_COUNT; ++i) {
        const p11_object_entry *e = entry_at(session, i);
        // The mask keeps one hex digit of the type, so 0x201 passes as a public key type and 0x301
        // does not.
        if (!e || (type_of(e->object) & 0xF00) != 0x200)
            continue;
        p15_attribute t[] = {{P15A_CLASS, nullptr, 0},
                             {P15A_KEY_TYPE, nullptr, 0},
                             {P15A_TRUSTED, nullptr, 0},
                             {P15A_ID, nullptr, 0}};
        if ((*rc = smvc_read_object(session, e->object, 4, t, 1)) != 0)
            return -1;
        // All four must hold: public key class, SM2 key type, the trusted flag and the expected
        // ID. The ID or label alone is not enough, so a key without the flag is passed over.
        if (answered_ulong(t[0]) == kClassPublic && answered_ulong(t[1]) == CKK_SM2
            && answered_true(t[2]) && bytes_equal(t[3], SMVC_TRUSTED_PEER_ID))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Ends the exchange's use of the session's operation state.
void end_exchange(smvc_session *session, p11_object_entry &peer, uint8_t state)
{
    // The whole buffer is wiped, not just the part in use, so nothing of the session key's
    // encryption stays in the session.
    if (session->buffer)
        sk_wipe(session->buffer, SMVC_BUFFER_LEN);
    session->result_len = 0;
    session->cipher_mode = state;
    session->direction = state;
    session->key_index = -1;
    peer.busy = 0;
}

} // namespace

// Encrypts a 32-byte session key under the trusted peer's SM2 public key for handing over. It
// borrows the session's operation state for this, so whatever operation the session held before is
// overwritten.
uint32_t smvc_get_exchange_sesskey(smvc_session *session, uint32_t key_index,
                                   uint8_t out[SMVC_EXCHANGE_CIPHER_LEN])
{
    // Keeps the index inside the session key slots; entry_at relies on this.
    if (key_index >= SMVC_SESSION_KEY_SLOTS) {
        SMVC_LOG(" key id is invalid. id:%d \n", key_index);
        return SMVC_CKR_ARGUMENTS_BAD;
    }
    if (!session || !session->objects || !out || !smvc_loaded_card()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    uint32_t rc = 0;
    const int32_t peer_index = find_trusted_peer(session, &rc);
    if (rc != 0)
        return rc;
    if (peer_index < 0) {
        SMVC_LOG("find tt key failed.\n");
        return SMVC_CKR_GENERAL_ERROR;
    }
    const p11_object_entry *key = entry_at(session, key_index);
    secret_buf<kSessionKeyLen> value;
    uint32_t len = 0;
    // The cap rejects a longer value and the last test a shorter one, so exactly 32 bytes go into
    // the encryption.
    if (!key || read_value(session, key->object, value.bytes, kSessionKeyLen, &len) != 0
        || len != kSessionKeyLen) {
        SMVC_LOG("session key length invalid.\n");
        return SMVC_CKR_DEVICE_ERROR;
    }
    p11_object_entry &peer = session->objects->entries[peer_index];
    // The session is set up as if the caller had started an SM2 encryption with the peer's key,
    // and the entry is marked busy. From here on, each way out must pass through end_exchange, or
    // the entry stays busy.
    session->mechanism = {CKM_SM2, nullptr, 0};
    session->cipher_mode = SC_CIPHER_MODE_SM2;
    session->direction = SMVC_DIR_ENCRYPT;
    session->key_index = peer_index;
    peer.busy = 1;
    rc = smvc_compute_crypt_init(session, peer.object, SC_CIPHER_MODE_SM2, SMVC_DIR_ENCRYPT,
                                 {nullptr, 0}, {nullptr, 0});
    if (rc != 0) {
        SMVC_LOG("compute_crypt_init failed 0x%08x\n", rc);
        end_exchange(session, peer, 0xFF);
        session->mechanism = {};
        return rc;
    }
    // Encrypts into a local buffer, so `out` is written only when the step has succeeded.
    uint8_t cipher[SMVC_EXCHANGE_CIPHER_LEN];
    uint32_t cipher_len = sizeof(cipher);
    rc = encryptData(session, peer.object, {{nullptr, 0}, value.bytes, kSessionKeyLen, cipher,
                                            &cipher_len},
                     SMVC_STEP_FINAL);
    // Called before the result is looked at, so a failed encryption releases the peer's entry as
    // well.
    end_exchange(session, peer, 0);
    if (rc != 0) {
        SMVC_LOG("encryption failed 0x%08x\n", rc);
        return rc;
    }
    std::memcpy(out, cipher, SMVC_EXCHANGE_CIPHER_LEN);
    return 0;
}

// Combines two 32-byte keys by XOR into a session key, stores it with the access set the caller
// gives and returns its second half in `out`. XOR does not depend on order, so two sides that hold
// the same pair with local and remote swapped get the same key.
uint32_t smvc_derive_sess_key(smvc_session *session, sc_pkcs15_object *local,
                              sc_pkcs15_object *remote, const p15_attribute *tmpl,
                              unsigned long count, uint32_t index, uint8_t out[16],
                              uint32_t *out_len, const uint16_t access[P15_ACCESS_VALUES])
{
    if (!session || !local || !remote || !tmpl || !out || !out_len || !access
        || !smvc_loaded_card()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    secret_buf<kSessionKeyLen> k, remote_value;
    uint32_t len = 0;
    if (read_value(session, local, k.bytes, kSessionKeyLen, &len) != 0 || len != kSessionKeyLen) {
        SMVC_LOG("local key data size mismatch.\n");
        return SMVC_ERR_MISMATCH;
    }
    if (read_value(session, remote, remote_value.bytes, kSessionKeyLen, &len) != 0
        || len != kSessionKeyLen) {
        SMVC_LOG("remote key data mismatch.\n");
        return SMVC_ERR_MISMATCH;
    }
    // Works in place on the local copy, byte by byte: 0x5A with 0x0F gives 0x55. Two identical
    // inputs would give an all-zero key.
    for (uint32_t i = 0; i < kSessionKeyLen; ++i)
        k.bytes[i] ^= remote_value.bytes[i];
    // Bytes 16 to 31 of the combined key go to the caller, while the stored object below holds all
    // 32.
    std::memcpy(out, k.bytes + kSessionKeyLen / 2, kSessionKeyLen / 2);
    *out_len = kSessionKeyLen / 2;
    if (const uint32_t rc = check_target(__func__, index, count))
        return rc;
    return create_key(session, tmpl, count, k.bytes, kSessionKeyLen, index, access);
}
