/*
 * Reads key values out of card objects into caller buffers, adding length checks and a log line to
 * the PKCS#15 readers. The 16-byte reader is built on the general secret key reader and narrows
 * what that one accepts.
 */
#include "smvc_keys.h"

#include "log_file.h"
#include "wipe.h"

#include <cstring>

uint32_t smvc_read_secret_key(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key,
                              uint8_t *out, uint32_t capacity, uint32_t *length)
{
    *length = capacity;
    // `length` carries the room in and the value's length out, which is why it is set to the
    // capacity first.
    uint32_t rc = pkcs15_read_secret_key_value(card, key, out, length);
    if (rc == 0 && *length == 0)
        rc = SMVC_ERR_READ_SKEY;
    if (rc != 0)
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "pkcs15_read_secret_key_value failed 0x%08x\n", rc);
    return rc;
}

uint32_t smvc_read_sym_key(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key,
                           uint8_t out[SMVC_SYM_KEY_LEN])
{
    uint32_t length = 0;
    uint32_t rc = smvc_read_secret_key(func, card, key, out, SMVC_SYM_KEY_LEN, &length);
    if (rc == 0 && length != SMVC_SYM_KEY_LEN) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "key length %u invalid.\n", length);
        // A shorter key, say 8 bytes, has already been copied to `out` by now, so it is wiped
        // before the refusal.
        sk_wipe(out, SMVC_SYM_KEY_LEN);
        rc = SMVC_ERR_READ_SKEY;
    }
    return rc;
}

uint32_t smvc_read_sm2_private(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key,
                               uint8_t d[32])
{
    // Zeroed so that the free below can run on every path, also after a failed read.
    sc_pkcs15_prkey prkey {};
    uint32_t rc = sc_pkcs15_read_prkey(card, key, &prkey);
    // The bound protects the copy below: a longer value would start before d.
    if (rc == 0 && (prkey.privateD.len == 0 || prkey.privateD.len > 32))
        rc = SMVC_ERR_READ_PRKEY;
    if (rc == 0) {
        std::memset(d, 0, 32);
        // A 31-byte D lands in d[1] to d[31] behind a zero byte, keeping its value as a big-endian
        // number.
        std::memcpy(d + 32 - prkey.privateD.len, prkey.privateD.value, prkey.privateD.len);
    } else {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "sc_pkcs15_read_prkey failed 0x%08x\n", rc);
    }
    sc_pkcs15_free_prkey(&prkey);
    return rc;
}

uint32_t smvc_read_sm2_public(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key,
                              uint8_t q[64])
{
    const uint32_t rc = pkcs15_read_public_key_for_sm2(card, key, q);
    if (rc != 0)
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "pkcs15_read_public_key_for_sm2 failed 0x%08x\n",
                rc);
    return rc;
}
