/*
 * Runs cipher, digest, signature and verification operations as a small state machine held in the
 * session. An init function checks the mechanism, and for most mechanisms the key too, then
 * start() records mode, direction, mechanism and key index and has the reader begin. Single-part,
 * update and final steps pass through card_step(), which leaves the result in the session's
 * buffer, and deliver() copies it out or keeps it for a repeated call. Verification bypasses that
 * buffer because it yields only a return code. A nonzero result_len means a result still awaits
 * collection, so most steps test it before computing.
 */
#include "p11x_crypt.h"

#include "log_file.h"
#include "p11_object.h"
#include "sealkit_vendor.h"
#include "smvc_crypt.h"
#include "wipe.h"

#include <cstddef>
#include <cstring>
#include <vector>

// A macro rather than a function, so that __func__ names the function that logs.
#define P11_LOG(...) LogFile(LOG_LEVEL_ERROR, "P11", __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kSm2EncryptMax = 256;   // inputs below this
// Exclusive like the bound above: 351 bytes of SM2 input pass for decryption and 352 are refused.
constexpr uint32_t kSm2DecryptMax = 352;
constexpr uint32_t kBlock = 16;
constexpr int32_t kSm3KeyReference = 1025;
constexpr CK_MECHANISM_TYPE kRsaPkcs = 1;
// Put in both mode and direction when the reader refuses an init, so the session no longer shows
// the mode and direction that were asked for.
constexpr uint8_t kFailedInit = 0xFF;

// Ties a mechanism to the mode the reader is given. SM2 has no row because its key class depends
// on the direction; cipher_init() handles it apart.
struct mode_row {
    CK_MECHANISM_TYPE mechanism;
    uint8_t mode;
    CK_ULONG param_min;   // the parameter the mode reads
};

// Encryption and decryption mechanisms of secret keys.
const mode_row kCipherModes[] = {
    {CKM_SM4_ECB, SC_CIPHER_MODE_SM4_ECB, 0},
    {CKM_SM4_CBC, SC_CIPHER_MODE_SM4_CBC, 16},
    {CKM_SM4_OFB, SC_CIPHER_MODE_SM4_OFB, 16},
    {CKM_SM4_OFB_2, SC_CIPHER_MODE_SM4_OFB_2, 16},
    {CKM_ZUC_EEA3, SC_CIPHER_MODE_ZUC, 5},
    {CKM_FPE_LONGITUDE, SC_CIPHER_MODE_FPE_LONGITUDE, 7},
    {CKM_FPE_LATITUDE, SC_CIPHER_MODE_FPE_LATITUDE, 7},
    {CKM_FPE_ELEVATION, SC_CIPHER_MODE_FPE_ELEVATION, 7},
};

const mode_row *cipher_mode_of(CK_MECHANISM_TYPE mechanism)
{
    // A linear search over a handful of rows; null tells cipher_init() that the mechanism is not
    // offered.
    for (const mode_row &r : kCipherModes)
        if (r.mechanism == mechanism)
            return &r;
    return nullptr;
}

// Block modes accept whole 16-byte blocks only, so cipher_update() holds back a remainder for them
// and cipher_final() refuses one.
bool is_block(uint8_t mode)
{
    return mode == SC_CIPHER_MODE_SM4_ECB || mode == SC_CIPHER_MODE_SM4_CBC;
}

bool is_stream(uint8_t mode)
{
    // The last comparison is a range: it takes in the mode numbers from the longitude mode
    // upwards. A mode newly numbered above it would count as a stream mode here without being
    // listed.
    return mode == SC_CIPHER_MODE_SM4_OFB || mode == SC_CIPHER_MODE_SM4_OFB_2
           || mode == SC_CIPHER_MODE_ZUC || mode >= SC_CIPHER_MODE_FPE_LONGITUDE;
}

// Looks the key up afresh at each step from the stored index. An index outside the slot's table,
// such as the -1 that slot_CleanOperation() sets, yields null, which is handed to the reader as it
// is.
sc_pkcs15_object *key_object(const p11_session *s)
{
    const int32_t i = s->card.key_index;
    if (i < 0 || i >= int32_t(SMVC_OBJECT_COUNT))
        return nullptr;
    return s->slot->objects.entries[i].object;
}

// Wipes as many bytes as the recorded result has, so it must run while result_len still holds that
// length. Dropping final_kept matters as well: left set, it would make the next cipher_final()
// deliver an empty result instead of computing one.
void clear_buffer(p11_session *s)
{
    if (s->card.buffer && s->card.result_len)
        sk_wipe(s->card.buffer, s->card.result_len);
    s->card.result_len = 0;
    s->final_kept = 0;
}

// Wipes the whole array rather than pending_len bytes, so nothing depends on the count being
// right.
void clear_pending(p11_session *s)
{
    sk_wipe(s->pending, sizeof(s->pending));
    s->pending_len = 0;
}

// Starts an operation on the card: mode, direction, mechanism, key, buffer and pending cleared.
CK_RV start(p11_session *s, const CK_MECHANISM *m, uint8_t mode, uint8_t direction, int32_t key,
            smvc_bytes hmac_key, smvc_bytes iv)
{
    if (!s->slot->reader->ops->compute_crypt_init) {
        P11_LOG("slot->reader->ops->compute_crypt_init Is NULL.\n");
        return CKR_DEVICE_MEMORY;
    }
    // The session's fields are set before the reader is called because it receives &s->card and
    // can read them there.
    s->card.cipher_mode = mode;
    s->card.direction = direction;
    s->card.mechanism = {m->mechanism, m->pParameter, m->ulParameterLen};
    s->card.key_index = key;
    // Leftovers of an earlier operation must go first. A stale result_len would be delivered as
    // the first result of the new operation, and stale pending bytes would be put in front of its
    // input.
    clear_buffer(s);
    clear_pending(s);
    const uint32_t rc = s->slot->reader->ops->compute_crypt_init(&s->card, key_object(s), mode,
                                                                 direction, hmac_key, iv);
    if (rc != 0) {
        P11_LOG("compute_crypt_init Failed 0x%08x \n", rc);
        s->card.cipher_mode = s->card.direction = kFailedInit;
        return slot_map_rv(rc);
    }
    return CKR_OK;
}

// A view of the host's parameter, not a copy; nothing is checked here, so callers needing a
// minimum length test it themselves.
smvc_bytes param_of(const CK_MECHANISM *m)
{
    return {static_cast<const uint8_t *>(m->pParameter), static_cast<uint32_t>(m->ulParameterLen)};
}

CK_RV cipher_init(uint32_t index, const CK_MECHANISM *m, int32_t key, bool encrypt)
{
    p11_session *s = session_of(index);
    if (!s || !m)
        return s ? CKR_ARGUMENTS_BAD : CKR_SESSION_HANDLE_INVALID;
    uint8_t mode = 0;
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_ULONG param_min = 0;
    // SM2 encrypts with the public key and decrypts with the private one, whereas the table's
    // mechanisms use a secret key both ways.
    if (m->mechanism == CKM_SM2) {
        mode = SC_CIPHER_MODE_SM2;
        cls = encrypt ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY;
    } else if (const mode_row *r = cipher_mode_of(m->mechanism)) {
        mode = r->mode;
        param_min = r->param_min;
    } else {
        P11_LOG("mechanism not supported.\n");
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    // The key's class and its usage attribute are checked before the parameter, so a wrong key is
    // reported ahead of a short parameter.
    if (const CK_RV rv = object_ObjectClassJuage(index, cls, key)) {
        P11_LOG("object_ObjectClassJuage Failed 0x%08lx\n", rv);
        return rv;
    }
    if (const CK_RV rv = object_AttributeJuage(index, encrypt ? CKA_ENCRYPT : CKA_DECRYPT,
                                               CK_TRUE, key))
        return rv;
    // For example, SM4-CBC needs 16 bytes: 15 are refused, and so is a length of 16 with a null
    // pointer. SM4-ECB has a minimum of 0 and accepts no parameter at all. A longer parameter
    // passes and is handed on whole.
    if (m->ulParameterLen < param_min || (param_min && !m->pParameter)) {
        P11_LOG("mechanism parameter too short. len:%lu\n", m->ulParameterLen);
        return CKR_MECHANISM_PARAM_INVALID;
    }
    return start(s, m, mode, encrypt ? SMVC_DIR_ENCRYPT : SMVC_DIR_DECRYPT, key, {nullptr, 0},
                 param_of(m));
}

// The output convention of every step.
CK_RV deliver(p11_session *s, uint8_t *out, CK_ULONG *out_len, const char *too_small)
{
    const uint32_t len = s->card.result_len;
    // A length query changes nothing in the session, so the host can allocate and call again for
    // the same result.
    if (!out) {
        *out_len = len;
        return CKR_OK;
    }
    // The result survives a short output too. With 32 bytes waiting and room for 16, the host gets
    // 32 in out_len and may retry.
    if (*out_len < len) {
        LogFile(LOG_LEVEL_ERROR, "P11", "deliver", "%s", too_small);
        *out_len = len;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, s->card.buffer, len);
    *out_len = len;
    // Clearing after the copy is what marks the result as collected; without it the next step
    // would hand out the same bytes again instead of computing.
    clear_buffer(s);
    return CKR_OK;
}

// Only encryption and decryption give output at an update step: digests, signatures and
// verifications collect their input there and leave the buffer's length as it was given.
bool update_has_output(uint8_t direction)
{
    return direction == SMVC_DIR_ENCRYPT || direction == SMVC_DIR_DECRYPT;
}

// One card step into the session's buffer; the result length becomes the buffer's content.
CK_RV card_step(p11_session *s, const uint8_t *in, uint32_t len, uint32_t kind)
{
    if (!s->slot->reader->ops->compute_crypt) {
        P11_LOG("slot->reader->ops->compute_crypt Is NULL.\n");
        return CKR_DEVICE_MEMORY;
    }
    if (!s->card.buffer) {
        P11_LOG("Session Buffer Is NULL.\n");
        return CKR_DEVICE_MEMORY;
    }
    // Goes in as the buffer's capacity and comes back as the length the reader produced.
    uint32_t out_len = SMVC_BUFFER_LEN;
    // The recorded mechanism parameter goes along with each step, and an empty input is passed as
    // null whatever pointer the caller gave.
    const smvc_step st {{static_cast<const uint8_t *>(s->card.mechanism.param),
                         static_cast<uint32_t>(s->card.mechanism.param_len)},
                        len ? in : nullptr, len, s->card.buffer, &out_len};
    const uint32_t rc = s->slot->reader->ops->compute_crypt(&s->card, key_object(s), &st, kind);
    if (rc != 0) {
        P11_LOG("compute_crypt Failed 0x%08x \n", rc);
        return slot_map_rv(rc);
    }
    // Digest, signature and verification updates leave out_len at the full capacity. Storing that
    // would make the following final step believe a result of SMVC_BUFFER_LEN bytes was waiting
    // and deliver it without computing.
    s->card.result_len = kind == SMVC_STEP_UPDATE && !update_has_output(s->card.direction)
                             ? 0
                             : out_len;
    return CKR_OK;
}

// A null input is acceptable only with length zero, while the place for the output length is
// required.
bool valid_io(const uint8_t *in, CK_ULONG len, const CK_ULONG *out_len)
{
    return out_len && (in || !len);
}

// The input rule of a single-part encryption (true) or decryption.
CK_RV single_rule(uint8_t mode, CK_ULONG len, bool encrypt)
{
    // The SM2 limits exclude their own value: 255 bytes may be encrypted, 256 may not.
    if (mode == SC_CIPHER_MODE_SM2)
        return len < (encrypt ? kSm2EncryptMax : kSm2DecryptMax) ? CKR_OK : CKR_DATA_LEN_RANGE;
    // No padding is added, so 32 bytes pass and 33 are refused. Zero is a multiple of the block
    // size and passes.
    if (is_block(mode))
        return len % kBlock == 0 && len <= SMVC_BUFFER_LEN ? CKR_OK : CKR_DATA_LEN_RANGE;
    if (is_stream(mode))
        return len <= SMVC_BUFFER_LEN ? CKR_OK : CKR_DATA_LEN_RANGE;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

const char *too_small_text(bool encrypt)
{
    return encrypt ? "Encrypted Data Len Too Small.\n" : "Decrypted Data Len Too Small.\n";
}

// Internal: a result kept from an earlier call is to be delivered.
constexpr CK_RV CKR_VENDOR_RESULT_KEPT = 0xFFFFFFFFUL;

// The checks that open a single-part or update step.
CK_RV cipher_entry(uint32_t index, const uint8_t *in, CK_ULONG len, uint8_t *, CK_ULONG *out_len,
                   bool, p11_session **s)
{
    *s = session_of(index);
    if (!*s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!valid_io(in, len, out_len))
        return CKR_ARGUMENTS_BAD;
    // The kept-result code never reaches the host: cipher_single() and cipher_update() turn it
    // into a deliver() call. The arguments are checked before it, so even a call that merely
    // collects a result needs a valid input pair.
    return (*s)->card.result_len ? CKR_VENDOR_RESULT_KEPT : CKR_OK;
}

CK_RV cipher_single(uint32_t index, const uint8_t *in, CK_ULONG len, uint8_t *out,
                    CK_ULONG *out_len, bool encrypt)
{
    p11_session *s = nullptr;
    const char *text = too_small_text(encrypt);
    if (const CK_RV rv = cipher_entry(index, in, len, out, out_len, encrypt, &s))
        return rv == CKR_VENDOR_RESULT_KEPT ? deliver(s, out, out_len, text) : rv;
    // Relies on the mode that the init step stored, so the rule follows the mechanism chosen
    // there.
    if (const CK_RV rv = single_rule(s->card.cipher_mode, len, encrypt))
        return rv;
    if (const CK_RV rv = card_step(s, in, static_cast<uint32_t>(len), SMVC_STEP_FINAL))
        return rv;
    // Encryption gives up its mode and direction before delivery. An uncollected result can still
    // be fetched, because cipher_entry() looks at result_len before single_rule() looks at the
    // mode. Decryption keeps both.
    if (encrypt)
        s->card.cipher_mode = s->card.direction = 0;
    return deliver(s, out, out_len, text);
}

CK_RV cipher_update(uint32_t index, const uint8_t *in, CK_ULONG len, uint8_t *out,
                    CK_ULONG *out_len, bool encrypt)
{
    p11_session *s = nullptr;
    const char *text = too_small_text(encrypt);
    if (const CK_RV rv = cipher_entry(index, in, len, out, out_len, encrypt, &s))
        return rv == CKR_VENDOR_RESULT_KEPT ? deliver(s, out, out_len, text) : rv;
    const uint8_t mode = s->card.cipher_mode;
    // Counts held-back and new bytes together. With 10 pending and 30 arriving the total is 40: a
    // block mode processes 32 now and holds back 8, a stream mode processes all 40.
    const CK_ULONG total = s->pending_len + len;
    if (mode == SC_CIPHER_MODE_SM2) {
        // SM2 only collects; the final step encrypts or decrypts the whole.
        if (total >= (encrypt ? kSm2EncryptMax : kSm2DecryptMax)) {
            // Exceeding the SM2 limit ends the whole operation. With 200 bytes collected, 60 more
            // make 260, which is not below 256, and the 200 are wiped as well.
            slot_CleanOperation(s);
            return CKR_DATA_LEN_RANGE;
        }
        if (len)
            std::memcpy(s->pending + s->pending_len, in, len);
        s->pending_len = static_cast<uint32_t>(total);
        *out_len = 0;
        return CKR_OK;
    }
    if (!is_block(mode) && !is_stream(mode)) {
        slot_CleanOperation(s);
        return encrypt ? CKR_MECHANISM_INVALID : CKR_FUNCTION_NOT_SUPPORTED;
    }
    // What is processed now must fit the buffer.
    const CK_ULONG now = is_block(mode) ? total - total % kBlock : total;
    // Refused before the pending bytes are touched, so the operation stands as it was before the
    // call.
    if (now > SMVC_BUFFER_LEN)
        return CKR_DATA_LEN_RANGE;
    // The held-back bytes come first in the joined input, since they precede the new ones in the
    // message.
    std::vector<uint8_t> joined(s->pending, s->pending + s->pending_len);
    if (len)
        joined.insert(joined.end(), in, in + len);
    clear_pending(s);
    CK_RV rv = CKR_OK;
    // Too little input for a block skips the reader: 5 bytes with nothing pending are just stored,
    // and the call reports an output length of 0.
    if (now)
        rv = card_step(s, joined.data(), static_cast<uint32_t>(now), SMVC_STEP_UPDATE);
    if (rv == CKR_OK) {
        // For block modes the tail is at most 15 bytes; for stream modes it is empty.
        std::memcpy(s->pending, joined.data() + now, total - now);
        s->pending_len = static_cast<uint32_t>(total - now);
    } else {
        clear_buffer(s);
    }
    // The vector frees its memory without clearing it, so this copy of the input is wiped by hand
    // on success and failure alike.
    sk_wipe(joined.data(), joined.size());
    if (rv != CKR_OK)
        return rv;
    // The input is already consumed here. If the host only asked for the length of a nonempty
    // result, its repeated call collects that result through cipher_entry() and its input is not
    // taken in again.
    return deliver(s, out, out_len, text);
}

CK_RV cipher_final(uint32_t index, uint8_t *out, CK_ULONG *out_len, bool encrypt)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!out_len)
        return CKR_ARGUMENTS_BAD;
    const char *text = too_small_text(encrypt);
    // final_kept covers a final result of zero length, which result_len alone cannot tell from no
    // result. Without it, a length query followed by the real call would run the final step twice.
    if (s->card.result_len || s->final_kept)
        return deliver(s, out, out_len, text);
    const uint8_t mode = s->card.cipher_mode;
    const uint32_t pending = s->pending_len;
    if (mode == SC_CIPHER_MODE_SM2 && pending >= (encrypt ? kSm2EncryptMax : kSm2DecryptMax))
        return CKR_DATA_LEN_RANGE;
    // cipher_update() leaves fewer than 16 bytes pending, so for block modes only an empty
    // remainder passes. A message of 21 bytes leaves 5 and is refused here.
    if (is_block(mode) && pending % kBlock != 0)
        return CKR_DATA_LEN_RANGE;
    // For SM2 this is where the collected input reaches the reader, in one piece.
    if (const CK_RV rv = card_step(s, s->pending, pending, SMVC_STEP_FINAL))
        return rv;
    clear_pending(s);
    if (encrypt)
        s->card.cipher_mode = s->card.direction = 0;
    // Set before delivery, because deliver() clears it again once the result has been copied out.
    s->final_kept = 1;
    return deliver(s, out, out_len, text);
}

// Names the mechanisms that slot_DigestInit() has not yet dealt with when it asks; any other is
// refused. The key itself still comes from the caller's key argument.
bool key_in_parameter(CK_MECHANISM_TYPE mechanism)
{
    return mechanism == CKM_SM3_HMAC || mechanism == CKM_SM4_MAC || mechanism == CKM_SM3_SM2_PRET;
}

} // namespace

CK_RV slot_EncryptInit(uint32_t s, const CK_MECHANISM *m, int32_t key)
{
    return cipher_init(s, m, key, true);
}
CK_RV slot_DecryptInit(uint32_t s, const CK_MECHANISM *m, int32_t key)
{
    return cipher_init(s, m, key, false);
}
CK_RV slot_Encrypt(uint32_t s, const uint8_t *in, CK_ULONG len, uint8_t *out, CK_ULONG *out_len)
{
    return cipher_single(s, in, len, out, out_len, true);
}
CK_RV slot_Decrypt(uint32_t s, const uint8_t *in, CK_ULONG len, uint8_t *out, CK_ULONG *out_len)
{
    return cipher_single(s, in, len, out, out_len, false);
}
CK_RV slot_EncryptUpdate(uint32_t s, const uint8_t *in, CK_ULONG len, uint8_t *out,
                         CK_ULONG *out_len)
{
    return cipher_update(s, in, len, out, out_len, true);
}
CK_RV slot_DecryptUpdate(uint32_t s, const uint8_t *in, CK_ULONG len, uint8_t *out,
                         CK_ULONG *out_len)
{
    return cipher_update(s, in, len, out, out_len, false);
}
CK_RV slot_EncryptFinal(uint32_t s, uint8_t *out, CK_ULONG *out_len)
{
    return cipher_final(s, out, out_len, true);
}
CK_RV slot_DecryptFinal(uint32_t s, uint8_t *out, CK_ULONG *out_len)
{
    return cipher_final(s, out, out_len, false);
}

CK_RV slot_DigestInit(uint32_t index, const CK_MECHANISM *m, int32_t key)
{
    p11_session *s = session_of(index);
    if (!s || !m)
        return s ? CKR_ARGUMENTS_BAD : CKR_SESSION_HANDLE_INVALID;
    const smvc_bytes param = param_of(m);
    switch (m->mechanism) {
    case CKM_SM3:
        // SM3 is started with the fixed reference in place of the caller's key, which is ignored.
        return start(s, m, SC_CIPHER_MODE_SM3, SMVC_DIR_DIGEST, kSm3KeyReference, {}, {});
    case CKM_ZUC_EIA3:
        return start(s, m, SC_CIPHER_MODE_ZUC_HASH, SMVC_DIR_DIGEST, key, {}, {});
    // Here the mechanism parameter itself is passed on as the HMAC key bytes.
    case CKM_SM3_HMAC_PRESET:
        return start(s, m, SC_CIPHER_MODE_SM3_HMAC_PRESET, SMVC_DIR_DIGEST, key, param, {});
    default:
        break;
    }
    if (!key_in_parameter(m->mechanism)) {
        P11_LOG("mechanism Not Supported.\n");
        return CKR_MECHANISM_INVALID;
    }
    const bool pret = m->mechanism == CKM_SM3_SM2_PRET;
    if (pret && !smvc_pret_id_fits(m->pParameter, m->ulParameterLen)) {
        P11_LOG("user id too long.\n");
        return CKR_MECHANISM_PARAM_INVALID;
    }
    // The pretreatment works with a public key, the two MACs with a secret one.
    if (const CK_RV rv = object_ObjectClassJuage(index, pret ? CKO_PUBLIC_KEY : CKO_SECRET_KEY, key))
        return rv;
    // The size is checked before the cast, since the IV is read from inside the structure.
    if (m->mechanism == CKM_SM4_MAC) {
        // The IV follows the key handle in the parameter.
        if (!m->pParameter || m->ulParameterLen < sizeof(CK_SM4_MAC_PARAMS)) {
            P11_LOG("mechanism parameter too short. len:%lu\n", m->ulParameterLen);
            return CKR_MECHANISM_PARAM_INVALID;
        }
        const auto *p = static_cast<const CK_SM4_MAC_PARAMS *>(m->pParameter);
        return start(s, m, SC_CIPHER_MODE_SM4_CMAC, SMVC_DIR_DIGEST, key, {},
                     {p->iv, sizeof(p->iv)});
    }
    return start(s, m, pret ? SC_CIPHER_MODE_SM2_PRET : SC_CIPHER_MODE_SM3_HMAC, SMVC_DIR_DIGEST,
                 key, {}, {});
}

CK_RV slot_Digest(uint32_t index, const uint8_t *in, CK_ULONG len, uint8_t *out,
                  CK_ULONG *out_len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    // The length is narrowed to 32 bits below. Where CK_ULONG has 64 bits, 0x100000005 would
    // otherwise become 5 and only the first five bytes would be digested.
    if (!valid_io(in, len, out_len) || len > 0xFFFFFFFFUL)
        return CKR_ARGUMENTS_BAD;
    if (s->card.result_len)
        return deliver(s, out, out_len, "Digested Data Len Too Small.\n");
    uint32_t kind = 0;
    switch (s->card.cipher_mode) {
    case SC_CIPHER_MODE_SM3:
    case SC_CIPHER_MODE_SM2_PRET:
    case SC_CIPHER_MODE_SM4_CMAC:
        // These modes take the entire input in a one-shot step, while the HMAC modes below take it
        // as the input of a final step. Modes not listed, the ZUC hash among them, have no
        // single-part form here.
        kind = SMVC_STEP_ONESHOT;
        break;
    case SC_CIPHER_MODE_SM3_HMAC:
    case SC_CIPHER_MODE_SM3_HMAC_PRESET:
        kind = SMVC_STEP_FINAL;
        break;
    default:
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    if (const CK_RV rv = card_step(s, in, static_cast<uint32_t>(len), kind))
        return rv;
    return deliver(s, out, out_len, "Digested Data Len Too Small.\n");
}

CK_RV slot_DigestUpdate(uint32_t index, const uint8_t *in, CK_ULONG len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if ((!in && len) || len > 0xFFFFFFFFUL)
        return CKR_ARGUMENTS_BAD;
    const CK_RV rv = card_step(s, in, static_cast<uint32_t>(len), SMVC_STEP_UPDATE);
    if (rv != CKR_OK)
        clear_buffer(s);
    return rv;
}

CK_RV slot_DigestFinal(uint32_t index, uint8_t *out, CK_ULONG *out_len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!out_len)
        return CKR_ARGUMENTS_BAD;
    // Computes only when nothing is waiting, so a length query followed by the real call runs the
    // final step once.
    if (!s->card.result_len)
        if (const CK_RV rv = card_step(s, nullptr, 0, SMVC_STEP_FINAL))
            return rv;
    return deliver(s, out, out_len, "Digested Data Len Too Small.\n");
}

namespace {

// Sign and verify check the key before the mechanism: only SM2 is offered; RSA is prohibited.
CK_RV sm2_init(uint32_t index, const CK_MECHANISM *m, int32_t key, bool sign)
{
    p11_session *s = session_of(index);
    if (!s || !m)
        return s ? CKR_ARGUMENTS_BAD : CKR_SESSION_HANDLE_INVALID;
    if (const CK_RV rv = object_ObjectClassJuage(index, sign ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY,
                                                 key))
        return rv;
    if (const CK_RV rv = object_AttributeJuage(index, sign ? CKA_SIGN : CKA_VERIFY, CK_TRUE, key))
        return rv;
    // Recognised only to answer with a code of its own, distinct from that of an unknown
    // mechanism.
    if (m->mechanism == kRsaPkcs)
        return CKR_ACTION_PROHIBITED;
    if (m->mechanism != CKM_SM2) {
        P11_LOG("mechanism not supported.\n");
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    return start(s, m, SC_CIPHER_MODE_SM2, sign ? SMVC_DIR_SIGN : SMVC_DIR_VERIFY, key, {}, {});
}

// Shared by signing and verification. The length limit applies to each call, not to the message as
// a whole, and card_step() records no output for either direction.
CK_RV sm2_update(uint32_t index, const uint8_t *in, CK_ULONG len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if ((!in && len) || len > SMVC_BUFFER_LEN)
        return CKR_ARGUMENTS_BAD;
    const CK_RV rv = card_step(s, in, static_cast<uint32_t>(len), SMVC_STEP_UPDATE);
    if (rv != CKR_OK)
        clear_buffer(s);
    return rv;
}

// A verification step: the signature travels in the step's output field.
CK_RV verify_step(uint32_t index, const uint8_t *in, CK_ULONG len, const uint8_t *signature,
                  CK_ULONG signature_len, uint32_t kind)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!signature || (!in && len) || len > SMVC_BUFFER_LEN || signature_len > SMVC_BUFFER_LEN)
        return CKR_ARGUMENTS_BAD;
    if (!s->slot->reader->ops->compute_crypt)
        return CKR_DEVICE_MEMORY;
    uint32_t sig_len = static_cast<uint32_t>(signature_len);
    // The step's output field points to writable memory, so the reader gets a copy and the host's
    // signature stays untouched.
    std::vector<uint8_t> copy(signature, signature + signature_len);
    const smvc_step st {{}, len ? in : nullptr, static_cast<uint32_t>(len), copy.data(), &sig_len};
    const uint32_t rc = s->slot->reader->ops->compute_crypt(&s->card, key_object(s), &st, kind);
    // Any nonzero reader code becomes the mapped error; CKR_OK is returned only when the reader
    // reports zero.
    if (rc != 0) {
        P11_LOG("compute_crypt Failed 0x%08x \n", rc);
        return slot_map_rv(rc);
    }
    return CKR_OK;
}

} // namespace

CK_RV slot_SignInit(uint32_t s, const CK_MECHANISM *m, int32_t key)
{
    return sm2_init(s, m, key, true);
}
CK_RV slot_VerifyInit(uint32_t s, const CK_MECHANISM *m, int32_t key)
{
    return sm2_init(s, m, key, false);
}
CK_RV slot_Sign(uint32_t index, const uint8_t *in, CK_ULONG len, uint8_t *out, CK_ULONG *out_len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!valid_io(in, len, out_len) || len > SMVC_BUFFER_LEN)
        return CKR_ARGUMENTS_BAD;
    // On a repeated call the input is still checked but not signed again; the signature already
    // made is delivered.
    if (!s->card.result_len)
        if (const CK_RV rv = card_step(s, in, static_cast<uint32_t>(len), SMVC_STEP_ONESHOT))
            return rv;
    return deliver(s, out, out_len, "Signature Data Len Too Small.\n");
}
CK_RV slot_SignUpdate(uint32_t s, const uint8_t *in, CK_ULONG len)
{
    return sm2_update(s, in, len);
}
CK_RV slot_SignFinal(uint32_t index, uint8_t *out, CK_ULONG *out_len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!out_len)
        return CKR_ARGUMENTS_BAD;
    if (!s->card.result_len)
        if (const CK_RV rv = card_step(s, nullptr, 0, SMVC_STEP_FINAL))
            return rv;
    return deliver(s, out, out_len, "Signature Data Len Too Small.\n");
}
CK_RV slot_Verify(uint32_t s, const uint8_t *in, CK_ULONG len, const uint8_t *sig, CK_ULONG sig_len)
{
    return verify_step(s, in, len, sig, sig_len, SMVC_STEP_ONESHOT);
}
CK_RV slot_VerifyUpdate(uint32_t s, const uint8_t *in, CK_ULONG len)
{
    return sm2_update(s, in, len);
}
// The message went in through the updates, so the final step carries the signature alone.
CK_RV slot_VerifyFinal(uint32_t s, const uint8_t *sig, CK_ULONG sig_len)
{
    return verify_step(s, nullptr, 0, sig, sig_len, SMVC_STEP_FINAL);
}

// Also called by cipher_update() to abandon an operation. It tolerates a session without a slot or
// reader, and a reader without this hook; the session's own state is cleared regardless.
void slot_CleanOperation(p11_session *s)
{
    // The reader's hook runs first, while mode, mechanism and key index still describe the
    // operation being ended.
    if (s->slot && s->slot->reader && s->slot->reader->ops->compute_crypt_unit)
        s->slot->reader->ops->compute_crypt_unit(&s->card);
    s->card.cipher_mode = s->card.direction = 0;
    s->card.mechanism = {};
    s->card.key_index = -1;
    clear_buffer(s);
    clear_pending(s);
}
