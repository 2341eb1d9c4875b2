/*
 * Creates, reads, updates and deletes card objects of five families: private key, public key,
 * secret key, certificate and data. The exported functions mostly pick a row of kFamilies and pass
 * it to one shared routine per operation, which walks the attribute template and reads or writes
 * fixed offsets of the object's info record. The value itself is kept apart, as an image cached on
 * the object and, for token objects, in a value file that the record names. An object therefore
 * needs its final id before its value is stored, and its record must be complete before it is
 * added to the card.
 */
#include "pkcs15_object.h"

#include "log_file.h"
#include "sm2.h"
#include "ssp_file.h"
#include "ssp_object.h"
#include "wipe.h"
#include "zarv_mem.h"

#include <cstring>
#include <mutex>

#define P15_LOG(...) LogFile(LOG_LEVEL_ERROR, "P15", __func__, __VA_ARGS__)

namespace {

// These enumerators index kFamilies, so their order must stay that of its rows.
enum family_id { FAM_PRKEY, FAM_PUBKEY, FAM_SKEY, FAM_CERT, FAM_DATA };

// What sets the families apart. Offsets are those of the info record; 0 where the family has
// no such field.
struct family {
    // Selects the record size and the offset of the value reference, and is what the
    // family-specific branches below test.
    uint32_t df_type;
    // Differs from df_type for data objects only: their value files are named with the SKDF type,
    // while the reference is still stored at the data record's own offset.
    uint32_t value_df;        // DF type written into the value reference
    uint32_t type_code;
    uint32_t flags;
    // The label an object starts with; a CKA_LABEL in the template replaces it.
    const char *label;
    // Index into kClassNumbers, from which CKA_CLASS is answered.
    uint32_t class_number;
    uint32_t value_kind;
    // True for the three key families. It decides whether apply_key sees an attribute and whether
    // the key fields of the record may be read.
    bool key;
    // First of three one-byte flags in a row: trusted, wrap-with-trusted, extractable. For a
    // secret key they are at 1418, 1419 and 1420, directly before the key type at 1421.
    uint32_t off_trusted;
    uint32_t off_key_type;    // then WRAP_WITH_TRUSTED and EXTRACTABLE sit before it
    // This mask and update_usage are made of usage_bit() values, whereas read_usage counts bits
    // from CKA_ENCRYPT. The two encodings are not interchangeable: CKA_WRAP is 0x10 here but bit
    // 2, that is 0x04, in read_usage.
    uint32_t create_usage;    // usage bits a template may set at creation
    uint32_t update_usage;    // ... and by an update
    // For a private key 0x13F has bits 0 to 5 and bit 8 set, so the usages at distance 6 and 7
    // from CKA_ENCRYPT are refused on reading.
    uint32_t read_usage;      // usage attributes answered: bit (type - CKA_ENCRYPT)
    // The families do not agree on this code, so delete_object takes it from here rather than
    // returning one constant.
    uint32_t missing_info;    // result for an object without info record at deletion
};

// Rows are in family_id order. The public key row is the one whose creation and update masks
// differ: 0x1D1 against 0x151, so the usage bit 0x80 can be set at creation but not later.
const family kFamilies[] = {
    {P15_DF_PRKDF, P15_DF_PRKDF, P15_TYPE_PRKEY_SM2, 3, "PrivateKey", 3, 256, true, 1422, 1425,
     0x12E, 0x12E, 0x13F, P15_ERR_PARAMS},
    {P15_DF_PUKDF, P15_DF_PUKDF, P15_TYPE_PUBKEY_SM2, 2, "PublicKey", 2, 512, true, 1422, 1425,
     0x1D1, 0x151, 0x1CF, P15_ERR_PARAMS},
    {P15_DF_SKDF, P15_DF_SKDF, P15_TYPE_SKEY, 2, "SecretKey", 4, 768, true, 1418, 1421, 0x133,
     0x133, 0x11F, P15_ERR_NULL},
    {P15_DF_CDF, P15_DF_CDF, P15_TYPE_CERT_X509, 2, "Certificate", 1, 1024, false, 0, 0, 0, 0, 0,
     P15_ERR_NULL},
    {P15_DF_DODF, P15_DF_SKDF, P15_TYPE_DATA, 2, "Data", 0, 1280, false, 0, 0, 0, 0, 0,
     P15_ERR_NULL},
};

// Valid for the key families only. A data object keeps its application label from this same
// offset, so usage code must not run on a record whose family has key false.
constexpr uint32_t kOffUsage = 1398;
constexpr uint32_t kOffAccessFlags = 1402;
// Used for certificates only; in a key record this byte lies inside the four-byte usage field that
// starts at 1398.
constexpr uint32_t kOffCertType = 1399;
// Stored as a whole when CKA_SENSITIVE or CKA_LOCAL is true. It contains both bits that
// read_object tests for these attributes, 0x04 and 0x10.
constexpr uint32_t kAccessFlagsSensitive = 0x1D;
constexpr uint32_t kAppLabelLen = P15_APP_LABEL_LEN;
constexpr char kDefaultAppLabel[] = "Application Label";

// One mutex for the objects of every card. value_content holds it from the check for a cached
// image to the storing of the loaded one, so two threads reading the same object do not both load
// the file and lose one buffer.
std::mutex g_value_load_mutex;

// These constants need static storage because read_object hands out their addresses, which the
// caller uses after the call has returned.
const uint8_t kTrue = 1;
const uint8_t kFalse = 0;
// Each entry is four bytes wide, the length that read_object reports for CKA_CLASS.
const uint32_t kClassNumbers[] = {0, 1, 2, 3, 4};

// Maps a usage attribute to its bit in the record's usage field, or to 0 for any other attribute,
// so callers also use it as the test for "is this a usage attribute". The order follows the
// attribute numbers, not the bits: the third one, CKA_WRAP, gives 0x10 and the fifth, CKA_SIGN,
// gives 0x04.
uint32_t usage_bit(unsigned long type)
{
    static const uint32_t bits[] = {0x01, 0x02, 0x10, 0x20, 0x04, 0x08, 0x40, 0x80, 0x100};
    return type >= P15A_ENCRYPT && type <= P15A_DERIVE ? bits[type - P15A_ENCRYPT] : 0;
}

// Reads just the first byte and turns any non-zero value into 1, so the record holds nothing but 0
// or 1 for a flag. A null pointer or zero length fails and leaves *out alone.
bool attr_bool(const p15_attribute &a, uint8_t *out)
{
    if (!a.pValue || a.ulValueLen < 1)
        return false;
    *out = *static_cast<const uint8_t *>(a.pValue) ? 1 : 0;
    return true;
}

} // namespace

// Takes a number either as a native unsigned long or as four bytes, because the two sizes differ
// on platforms with a 64-bit long. A native long is cut to its low 32 bits; any other length is
// refused and *out is not written.
bool p15_attr_ulong(const p15_attribute &a, uint32_t *out)
{
    if (!a.pValue)
        return false;
    if (a.ulValueLen == sizeof(unsigned long)) {
        // Copied rather than dereferenced, since the caller's buffer need not be aligned for an
        // unsigned long.
        unsigned long v = 0;
        std::memcpy(&v, a.pValue, sizeof(v));
        *out = static_cast<uint32_t>(v);
        return true;
    }
    if (a.ulValueLen == 4) {
        std::memcpy(out, a.pValue, 4);
        return true;
    }
    return false;
}

namespace {

// The object must have an info record; the entry points check that before they get here.
uint8_t *rec(sc_pkcs15_object *obj)
{
    return obj->info->record;
}

// A value reference's name: empty when the object has no value file.
bool has_value_file(const sc_pkcs15_object *obj, const family &f)
{
    // One byte is enough to tell: a new record is zero-filled, and a value file name starts with
    // the printed DF type, so it never begins with a zero byte.
    return obj->info->record[p15_value_ref_offset(f.df_type)] != 0;
}

void value_file_name(const sc_pkcs15_object *obj, const family &f, char name[P15_PATH_MAX])
{
    // Copying one byte less than the buffer and adding the terminator gives a valid string even
    // when the stored field has no zero byte in it.
    std::memcpy(name, obj->info->record + p15_value_ref_offset(f.df_type), P15_PATH_MAX - 1);
    name[P15_PATH_MAX - 1] = '\0';
}

// A label of exactly P15_LABEL_LEN bytes is accepted but loses its last byte, so the field always
// ends in a zero. A longer one is refused, and an empty one clears the label.
uint32_t set_label(uint8_t *record, const p15_attribute &a)
{
    if (a.ulValueLen > P15_LABEL_LEN || (a.ulValueLen && !a.pValue)) {
        P15_LOG("the buffer len is overflow.\n");
        return P15_ERR_LEN_OVERFLOW;
    }
    const uint32_t keep = a.ulValueLen < P15_LABEL_LEN ? a.ulValueLen : P15_LABEL_LEN - 1;
    // The whole field is cleared first: the length of a label is found by stripping trailing
    // zeros, so leftovers of a longer old label would become part of the new one.
    std::memset(record + P15_OFF_LABEL, 0, P15_LABEL_LEN);
    if (keep)
        std::memcpy(record + P15_OFF_LABEL, a.pValue, keep);
    return P15_OK;
}

// Unlike a label, an identifier may fill its field completely and may end in zero bytes, because
// its length is stored separately. An empty one stores length 0, which at creation makes
// pkcs15_select_id choose an identifier.
uint32_t set_id(uint8_t *record, const p15_attribute &a)
{
    if (a.ulValueLen > P15_ID_MAX || (a.ulValueLen && !a.pValue)) {
        P15_LOG("the buffer len is overflow.\n");
        return P15_ERR_LEN_OVERFLOW;
    }
    std::memset(record + P15_OFF_ID, 0, P15_ID_MAX);
    if (a.ulValueLen)
        std::memcpy(record + P15_OFF_ID, a.pValue, a.ulValueLen);
    p15_put_u32(record + P15_OFF_ID_LEN, static_cast<uint32_t>(a.ulValueLen));
    return P15_OK;
}

// Works as set_label does on the data object's own field: 255 bytes are accepted and 254 of them
// kept, 256 are refused.
uint32_t set_app_label(uint8_t *record, const p15_attribute &a)
{
    if (a.ulValueLen > kAppLabelLen || (a.ulValueLen && !a.pValue)) {
        P15_LOG("the buffer len is overflow.\n");
        return P15_ERR_LEN_OVERFLOW;
    }
    std::memset(record + P15_OFF_APP_LABEL, 0, kAppLabelLen);
    if (a.ulValueLen)
        std::memcpy(record + P15_OFF_APP_LABEL, a.pValue,
                    a.ulValueLen < kAppLabelLen ? a.ulValueLen : kAppLabelLen - 1);
    return P15_OK;
}

// A generic secret may have 16 to 256 bytes, both ends included. Every other key type must have
// exactly 16, which is the key size of SM4 and of 128-bit ZUC.
bool skey_len_ok(uint32_t key_type, uint32_t len)
{
    if (key_type == P15_KEY_GENERIC)
        return len >= 16 && len <= 256;
    return len == 16;
}

// The value a template carries for an object, in the family's value record form.
struct pending_value {
    // One of the three members is filled, according to the family: prkey, pubkey, or bytes for
    // secret keys, certificates and data.
    sc_pkcs15_prkey prkey;
    sc_pkcs15_pubkey pubkey;
    p15_bytes bytes;
    // Releases all three members whichever was used, so a variable of this type must be
    // zero-initialised; that also lets every early return drop key material without cleanup code
    // of its own.
    ~pending_value()
    {
        ssp_free_prkey(&prkey);
        ssp_free_pubkey(&pubkey);
        ssp_free_bytes(&bytes);
    }
};

// Replaces the contents of out with a copy of src. The old buffer is freed first, so an attribute
// that appears twice in a template leaks nothing and the last one wins; out must therefore be
// initialised, and src must not point into it. With len 0 src is not read and may be null.
uint32_t dup_into(p15_bytes *out, const void *src, uint32_t len)
{
    ssp_free_bytes(out);
    if (len == 0)
        return P15_OK;
    out->value = static_cast<uint8_t *>(zarvMalloc(len));
    if (!out->value) {
        P15_LOG("malloc for value failed.\n");
        return P15_ERR_MALLOC;
    }
    std::memcpy(out->value, src, len);
    out->len = len;
    return P15_OK;
}

// The pointer's real type depends on the family, and has to be the one that the family's
// value_kind makes the image builder expect. It points into v, so v must outlive its use.
const void *value_of(const family &f, const pending_value &v)
{
    switch (f.df_type) {
    case P15_DF_PRKDF:
        return &v.prkey;
    case P15_DF_PUKDF:
        return &v.pubkey;
    default:
        return &v.bytes;
    }
}

// The length recorded as the value size, which read_object later compares with the caller's
// buffer. For a private key it counts the scalar alone, 32 bytes, and not the public point stored
// with it.
uint32_t value_len_of(const family &f, const pending_value &v)
{
    switch (f.df_type) {
    case P15_DF_PRKDF:
        return v.prkey.privateD.len;
    case P15_DF_PUKDF:
        return v.pubkey.ecpointQ.len;
    default:
        return v.bytes.len;
    }
}

// Allocates an info with a zero-filled record of the size that belongs to the DF type. The zeros
// matter: they stand for an empty id, no value file and a session object until something is
// written. If the record cannot be allocated the info is freed as well.
p15_info *new_info(const family &f)
{
    auto *info = static_cast<p15_info *>(zarvCalloc(1, sizeof(p15_info)));
    if (!info)
        return nullptr;
    info->size = p15_record_size(f.df_type);
    info->record = static_cast<uint8_t *>(zarvCalloc(1, info->size));
    if (!info->record) {
        zarvFree(info);
        return nullptr;
    }
    return info;
}

// Builds the value image; for a token object also stores it in a new value file whose
// reference goes into the record. On failure nothing stays on disk.
uint32_t store_value(sc_pkcs15_card *card, sc_pkcs15_object *obj, const family &f,
                     const pending_value &v, uint8_t **image, char *written)
{
    // The image is built for session objects too, since it becomes the cached value from which all
    // reads are served.
    if (ssp_create_object_value_file_content(f.value_kind, value_of(f, v), image) != SSP_OK) {
        P15_LOG("create value file content failed.\n");
        return P15_ERR_SAVE_VALUE;
    }
    // A session object is finished here: no file, no reference, and written stays empty, which
    // tells the caller there is nothing to delete.
    if (rec(obj)[P15_OFF_TOKEN] != 1)
        return P15_OK;
    // The file name contains the first four bytes of the id, so the id must have been settled
    // before this point.
    const p15_id id = p15_object_id(obj);
    uint8_t ref[P15_VALUE_REF_LEN];
    // The name carries value_df while the reference goes to the offset of df_type; for data
    // objects these are two different DF types.
    if (__pkcs15_create_value_file_path(card->store_dir, &id, f.value_df, ref) != P15_OK) {
        P15_LOG("__pkcs15_create_value_file_path failed.\n");
        return P15_ERR_VALUE_PATH;
    }
    const char *name = reinterpret_cast<const char *>(ref);
    if (sc_pkcs15_save_object_value_file_content(card, name, *image) != SSP_OK) {
        P15_LOG("save object value failed.\n");
        return P15_ERR_SAVE_VALUE;
    }
    // The record gets the reference only once the file has been saved, so it does not name a file
    // that failed to be written.
    std::memcpy(rec(obj) + p15_value_ref_offset(f.df_type), ref, P15_VALUE_REF_LEN);
    // Lets the caller delete the new file if one of its later steps fails. The buffer must hold
    // P15_PATH_MAX bytes and start out empty.
    std::strcpy(written, name);
    return P15_OK;
}

// ---- create --------------------------------------------------------------------------------

struct create_args {
    // Ready key material from the caller. When one of these three pointers is set it takes the
    // place of the template's CKA_VALUE for that family.
    const sc_pkcs15_prkey *prkey;
    const sc_pkcs15_pubkey *pubkey;
    const p15_bytes *skey;
    // The public point to store next to a private key that comes as a bare CKA_VALUE; used only if
    // its length is 64.
    const uint8_t *pub_point;
    uint32_t pub_point_len;
};

// The attributes every family keeps: token, private, label, id, the three flags.
// Returns 1 when the attribute was not one of them.
uint32_t apply_common(const p15_attribute &a, uint8_t *r, const family &f, bool creating)
{
    uint8_t b = 0;
    switch (a.type) {
    case P15A_TOKEN:
        // Whether an object is a token object is fixed at creation. In an update the result 1
        // sends the attribute on to the other handlers, none of which takes it, and so it is
        // ignored.
        if (!creating)
            return 1;
        if (!attr_bool(a, &b))
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        r[P15_OFF_TOKEN] = b;
        return P15_OK;
    case P15A_PRIVATE:
        if (!attr_bool(a, &b))
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        // A private key must stay private. The same refusal has two codes: an inconsistent
        // template at creation, a prohibited action on update.
        if (f.df_type == P15_DF_PRKDF && !b) {
            P15_LOG(creating ? "the CKA_PRIVATE of prk must be CK_TRUE.\n"
                             : "the CKA_PRIVATE for prk must be CK_TRUE. \n");
            return creating ? P15_CKR_TEMPLATE_INCONSISTENT : P15_CKR_ACTION_PROHIBITED;
        }
        // On update only a certificate stores the flag. A private key that gets here already has
        // it true, and update_object skips the attribute for the remaining families.
        if (creating || f.df_type == P15_DF_CDF)
            r[P15_OFF_PRIVATE] = b;
        return P15_OK;
    case P15A_LABEL:
        return set_label(r, a);
    case P15A_ID:
        return set_id(r, a);
    case P15A_MODIFIABLE:
        if (!creating)
            return 1;
        if (!attr_bool(a, &b))
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        r[P15_OFF_MODIFIABLE] = b;
        return P15_OK;
    case P15A_COPYABLE:
    case P15A_DESTROYABLE:
        if (!attr_bool(a, &b))
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        r[a.type == P15A_COPYABLE ? P15_OFF_COPYABLE : P15_OFF_DESTROYABLE] = b;
        return P15_OK;
    default:
        return 1;
    }
}

// Key attributes: key type, trusted, extractable, wrap-with-trusted, sensitive/local, usage.
uint32_t apply_key(const p15_attribute &a, uint8_t *r, const family &f, bool creating)
{
    uint8_t b = 0;
    uint32_t u = 0;
    if (usage_bit(a.type)) {
        const uint32_t allowed = creating ? f.create_usage : f.update_usage;
        // A usage the family does not permit is not an error: the result 1 makes it pass as an
        // unknown attribute, and it is ignored. For example CKA_SIGN, bit 0x04, is outside the
        // 0x133 of a secret key.
        if (!(usage_bit(a.type) & allowed))
            return 1;
        if (!attr_bool(a, &b))
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        // A true value adds its bit to those already recorded; a false one is accepted and leaves
        // the field as it is.
        if (b)
            p15_put_u32(r + kOffUsage, p15_get_u32(r + kOffUsage) | usage_bit(a.type));
        return P15_OK;
    }
    switch (a.type) {
    case P15A_KEY_TYPE:
        // The key type cannot change after creation, which is why update_object can check the
        // length of a new secret value against the type in the record.
        if (!creating)
            return 1;
        if (!p15_attr_ulong(a, &u))
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        p15_put_u32(r + f.off_key_type, u);
        return P15_OK;
    case P15A_TRUSTED:
    case P15A_WRAP_WITH_TRUSTED:
    case P15A_EXTRACTABLE:
        if (!attr_bool(a, &b))
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        // The flags are neighbours, so the attribute selects a distance of 0, 1 or 2. For a public
        // key CKA_EXTRACTABLE is written to 1422 + 2 = 1424.
        r[f.off_trusted + (a.type == P15A_TRUSTED ? 0 : a.type == P15A_WRAP_WITH_TRUSTED ? 1 : 2)] =
            b;
        return P15_OK;
    case P15A_SENSITIVE:
    case P15A_LOCAL:
        // These two attributes are ignored in an update of a public key, while the other key
        // families accept them.
        if (!creating && f.df_type == P15_DF_PUKDF)
            return 1;
        if (!attr_bool(a, &b))
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        if (b)
            p15_put_u32(r + kOffAccessFlags, kAccessFlagsSensitive);
        return P15_OK;
    default:
        return 1;
    }
}

// CKA_VALUE and the family's own value attributes into `v` (and the record).
uint32_t apply_value(const p15_attribute &a, sc_pkcs15_object *obj, const family &f,
                     pending_value &v, const create_args *args, bool *value_set)
{
    uint8_t *r = rec(obj);
    const uint32_t len = static_cast<uint32_t>(a.ulValueLen);
    // The limit is tested on the full-width length, so the narrowed len is exact for everything
    // that continues. It applies to each attribute that reaches this function, even one that would
    // then be ignored.
    if (a.ulValueLen > 0x7FFFFFFF || (len && !a.pValue))
        return P15_CKR_ATTRIBUTE_VALUE_INVALID;
    switch (a.type) {
    case P15A_VALUE:
        *value_set = true;
        // value_set is already true here, even if a supplied key makes the attribute's own bytes
        // irrelevant.
        switch (f.df_type) {
        case P15_DF_PRKDF: {
            if (args && args->prkey)
                return P15_OK;
            if (len != 32) {
                P15_LOG("the prk value len is invalid. \n");
                return P15_ERR_DATA_LEN;
            }
            // Length and curve checks come before anything is copied, so a scalar that is no
            // private key of the curve never reaches a value file.
            if (ECC_CheckPrivateKey(nullptr, static_cast<const uint8_t *>(a.pValue)) != ECC_OK) {
                P15_LOG("the prk value is not a private key of the curve.\n");
                return P15_CKR_ATTRIBUTE_VALUE_INVALID;
            }
            // The stored key always has a 64-byte point at creation: the caller's if it gave one
            // of that size, otherwise 64 zero bytes. update_object drops the point again after
            // this call.
            uint8_t q[64] = {};
            if (args && args->pub_point && args->pub_point_len == 64)
                std::memcpy(q, args->pub_point, 64);
            v.prkey.algorithm = P15_ALG_SM2;
            uint32_t rc = dup_into(&v.prkey.privateD, a.pValue, 32);
            if (rc == P15_OK)
                rc = dup_into(&v.prkey.ecpointQ, q, sizeof(q));
            return rc;
        }
        case P15_DF_PUKDF:
            if (args && args->pubkey)
                return P15_OK;
            if (len != 64) {
                P15_LOG("the pubkey value len is invalid. \n");
                return P15_ERR_DATA_LEN;
            }
            if (ECC_CheckPublicKey(nullptr, static_cast<const uint8_t *>(a.pValue)) != ECC_OK) {
                P15_LOG("the pubkey value is not a point of the curve.\n");
                return P15_CKR_ATTRIBUTE_VALUE_INVALID;
            }
            v.pubkey.algorithm = P15_ALG_SM2;
            return dup_into(&v.pubkey.ecpointQ, a.pValue, 64);
        // Any length is taken here. It can be judged only together with the key type, which
        // create_object and update_object do once this function has returned.
        case P15_DF_SKDF:
            if (args && args->skey)
                return P15_OK;
            return dup_into(&v.bytes, a.pValue, len);
        default:
            // Certificates and data objects may not have an empty value.
            if (len == 0) {
                P15_LOG("the value len is zero.\n");
                return P15_CKR_TEMPLATE_INCOMPLETE;
            }
            return dup_into(&v.bytes, a.pValue, len);
        }
    case P15A_EC_PARAMS:
        // Curve parameters from the template count only when no ready key was passed, because that
        // key brings its own; otherwise the attribute is ignored.
        if (f.df_type == P15_DF_PRKDF && !(args && args->prkey))
            return dup_into(&v.prkey.params, a.pValue, len);
        if (f.df_type == P15_DF_PUKDF && !(args && args->pubkey))
            return dup_into(&v.pubkey.params, a.pValue, len);
        return 1;
    case P15A_SERIAL_NUMBER:
    case P15A_ISSUER:
    case P15A_SUBJECT: {
        if (f.df_type != P15_DF_CDF)
            return 1;
        const uint32_t part = a.type == P15A_SERIAL_NUMBER ? P15_CERT_SERIAL
                              : a.type == P15A_ISSUER      ? P15_CERT_ISSUER
                                                           : P15_CERT_SUBJECT;
        // These parts live beside the record in the info, not at an offset inside it, so a copy of
        // the record alone does not carry them.
        return dup_into(&obj->info->parts[part], a.pValue, len);
    }
    case P15A_CERTIFICATE_TYPE: {
        if (f.df_type != P15_DF_CDF)
            return 1;
        // Zero is CKC_X_509 in PKCS#11 and the one certificate type accepted.
        uint32_t t = 1;
        if (!p15_attr_ulong(a, &t) || t != 0) {
            P15_LOG("the type of cert is not CKC_X_509. \n");
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        }
        p15_put_u32(r + kOffCertType, 0);
        return P15_OK;
    }
    case P15A_APPLICATION:
        return f.df_type == P15_DF_DODF ? set_app_label(r, a) : 1;
    default:
        return 1;
    }
}

// Returns the first attribute of the type, or null if the template has none. The pointer refers to
// the caller's template.
const p15_attribute *find_attr(const p15_attribute *tmpl, unsigned long count, unsigned long type)
{
    for (unsigned long i = 0; i < count; ++i)
        if (tmpl[i].type == type)
            return &tmpl[i];
    return nullptr;
}

// The checks a family makes on the whole template before building anything.
uint32_t precheck(const family &f, const p15_attribute *tmpl, unsigned long count,
                  uint32_t *key_type)
{
    // Runs before any allocation. A secret key must name its type, and the type is handed back
    // because the length of the value depends on it.
    if (f.df_type == P15_DF_SKDF) {
        const p15_attribute *a = find_attr(tmpl, count, P15A_KEY_TYPE);
        if (!a) {
            LogFile(LOG_LEVEL_ERROR, "P11", __func__,
                    "Key Object Must Set CKA_KEY_TYPE Attribute. \n");
            return P15_CKR_TEMPLATE_INCOMPLETE;
        }
        if (!p15_attr_ulong(*a, key_type)
            || (*key_type != P15_KEY_SM4 && *key_type != P15_KEY_ZUC
                && *key_type != P15_KEY_GENERIC)) {
            LogFile(LOG_LEVEL_ERROR, "P11", __func__, "Secret Key CKA_KEY_TYPE Attribute Invalid. \n");
            return P15_CKR_TEMPLATE_INCONSISTENT;
        }
    }
    if (f.df_type == P15_DF_CDF) {
        // Only the presence of the attribute is checked here; apply_value checks its value when
        // the template is walked.
        if (!find_attr(tmpl, count, P15A_CERTIFICATE_TYPE)) {
            P15_LOG("the type of cert is not CKC_X_509. \n");
            return P15_CKR_ATTRIBUTE_VALUE_INVALID;
        }
    }
    return P15_OK;
}

// Fills a new record with defaults, lets the template override them, settles the id, stores the
// value and finally adds the object to the card. Errors are collected in rc, so later steps are
// skipped and one cleanup at the end serves them all. *out is written only on success. access may
// be null, which leaves the access rules zero.
uint32_t create_object(sc_pkcs15_card *card, const family &f, const p15_attribute *tmpl,
                       unsigned long count, const create_args &args, sc_pkcs15_object **out,
                       const uint16_t access[9])
{
    if (!card || !out || (count && !tmpl)) {
        P15_LOG("the attr is NULL. \n");
        return P15_CKR_DEVICE_ERROR;
    }
    uint32_t key_type = 0;
    if (const uint32_t rc = precheck(f, tmpl, count, &key_type))
        return rc;
    sc_pkcs15_object *obj = sc_pkcs15_new_object();
    if (obj)
        obj->info = new_info(f);
    if (!obj || !obj->info) {
        sc_pkcs15_free_object(obj);
        P15_LOG("malloc for object failed.\n");
        return P15_ERR_MALLOC;
    }
    uint8_t *r = rec(obj);
    // Defaults are written before the template is applied, so each attribute that is present
    // simply overwrites its default.
    p15_put_u32(r + P15_OFF_TYPE, f.type_code);
    std::memcpy(r + P15_OFF_LABEL, f.label, std::strlen(f.label));
    p15_put_u32(r + P15_OFF_FLAGS, f.flags);
    r[P15_OFF_MODIFIABLE] = r[P15_OFF_COPYABLE] = r[P15_OFF_DESTROYABLE] = 1;
    if (f.df_type == P15_DF_DODF)
        std::memcpy(r + P15_OFF_APP_LABEL, kDefaultAppLabel, sizeof(kDefaultAppLabel) - 1);

    // Must be zero-initialised: the destructor frees every member, including those never filled.
    pending_value v {};
    uint32_t rc = P15_OK;
    bool value_set = false;
    // The supplied key is copied, so the caller keeps ownership of its own buffers.
    if (args.prkey) {
        v.prkey.algorithm = args.prkey->algorithm;
        rc = dup_into(&v.prkey.params, args.prkey->params.value, args.prkey->params.len);
        if (rc == P15_OK)
            rc = dup_into(&v.prkey.privateD, args.prkey->privateD.value, args.prkey->privateD.len);
        if (rc == P15_OK)
            rc = dup_into(&v.prkey.ecpointQ, args.prkey->ecpointQ.value, args.prkey->ecpointQ.len);
    } else if (args.pubkey) {
        v.pubkey.algorithm = args.pubkey->algorithm;
        rc = dup_into(&v.pubkey.params, args.pubkey->params.value, args.pubkey->params.len);
        if (rc == P15_OK)
            rc = dup_into(&v.pubkey.ecpointQ, args.pubkey->ecpointQ.value, args.pubkey->ecpointQ.len);
    }
    // Each handler returns 1 for an attribute it does not know, which passes it to the next. One
    // that is still unknown after the last handler is ignored, and any other non-zero result ends
    // the loop.
    for (unsigned long i = 0; rc == P15_OK && i < count; ++i) {
        const p15_attribute &a = tmpl[i];
        uint32_t step = apply_common(a, r, f, true);
        if (step == 1 && f.key)
            step = apply_key(a, r, f, true);
        if (step == 1)
            step = apply_value(a, obj, f, v, &args, &value_set);
        rc = step == 1 ? P15_OK : step;
    }
    // Comes after the template on purpose: apply_value left CKA_VALUE alone for a supplied secret,
    // and the length check below must see the supplied bytes.
    if (rc == P15_OK && args.skey)
        rc = dup_into(&v.bytes, args.skey->value, args.skey->len);
    // Checked after the loop because the type and the value may come in either order, and the
    // value may not be in the template at all. An SM4 key without any value has length 0 and fails
    // here.
    if (rc == P15_OK && f.df_type == P15_DF_SKDF && !skey_len_ok(key_type, v.bytes.len)) {
        P15_LOG("the skey value len is invalid. value len:%d!!\n", v.bytes.len);
        rc = P15_ERR_DATA_LEN;
    }
    // Certificates and data objects have no other source than CKA_VALUE, so a template without it
    // is incomplete.
    if (rc == P15_OK && (f.df_type == P15_DF_CDF || f.df_type == P15_DF_DODF) && !value_set) {
        P15_LOG("the value len is zero.\n");
        rc = P15_CKR_TEMPLATE_INCOMPLETE;
    }
    if (rc == P15_OK) {
        // An id from the template must be unused for this type code; an empty one is replaced by
        // the first free number as four little-endian bytes. This has to come before store_value,
        // which puts the id into the file name.
        p15_id id = p15_object_id(obj);
        if (pkcs15_select_id(card, f.type_code, &id) != P15_OK) {
            P15_LOG("pkcs15_select_id failed.\n");
            rc = P15_ERR_SELECT_ID;
        } else {
            p15_set_object_id(obj, &id);
        }
    }
    // This and the access rules are written even after an error, which does no harm since the
    // record is then freed.
    p15_put_u32(r + P15_OFF_VALUE_SIZE, value_len_of(f, v));
    if (access)
        pkcs15_fix_access_rules(r, access);
    char written[P15_PATH_MAX] = {};
    if (rc == P15_OK)
        rc = store_value(card, obj, f, v, &obj->value_file_content, written);
    // The object must point at its card's DF entry, as value_content refuses an object whose df is
    // not valid for the card.
    obj->df = sc_pkcs15_get_df(card, f.df_type);
    // Done after the last change to the record and before the object becomes visible on the card.
    if (rc == P15_OK && sc_pkcs15_set_object_common(obj, f.df_type) != P15_OK)
        rc = P15_ERR_SET_COMMON;
    if (rc == P15_OK && sc_pkcs15_add_object(card, obj) != P15_OK) {
        P15_LOG("sc_pkcs15_add_object failed.\n");
        rc = P15_ERR_ADD_OBJECT;
    }
    // Adding to the card is the last step that can fail, so an object freed here has not been
    // added successfully. The file goes first; written is empty if none was created.
    if (rc != P15_OK) {
        if (written[0])
            ssp_delete_object_value(card->store_dir, written);
        sc_pkcs15_free_object(obj);
        return rc;
    }
    *out = obj;
    return P15_OK;
}

// ---- values --------------------------------------------------------------------------------

// The object's value file image, loaded from its value file the first time.
uint32_t value_content(sc_pkcs15_card *card, sc_pkcs15_object *obj, const family &f,
                       const uint8_t **image)
{
    // The image returned belongs to the object and stays valid until its value is replaced or it
    // is freed, so callers decode it and do not free it. The DF check keeps an object from being
    // read through a card it does not belong to.
    if (!card || !obj || !obj->info || sc_pkcs15_df_isvalid(card, obj->df) != P15_OK) {
        P15_LOG("the object df is invalid in p15card.\n");
        return P15_ERR_PARAM;
    }
    std::lock_guard<std::mutex> lock(g_value_load_mutex);
    if (!obj->value_file_content) {
        // Objects without a value file carry their image from creation, so having neither means
        // there is nothing to read.
        if (!has_value_file(obj, f)) {
            P15_LOG("the object has no value.\n");
            return P15_ERR_READ_VALUE;
        }
        char name[P15_PATH_MAX];
        value_file_name(obj, f, name);
        uint8_t *loaded = nullptr;
        // A failed read caches nothing, so the next call tries the file again.
        if (const uint32_t rc = ssp_read_object_value_file_content(card->store_dir, name, &loaded))
            return rc;
        obj->value_file_content = loaded;
    }
    *image = obj->value_file_content;
    return P15_OK;
}

// The distance of the type from its class base selects an algorithm: 0x105 with base 0x100 gives
// entry 5, which is 4. Types outside base to base + 5 are refused, as is any algorithm other than
// P15_ALG_SM2, although *alg is already set in that case.
uint32_t key_algorithm(uint32_t type, uint32_t base, uint32_t *alg)
{
    static const uint32_t algs[] = {4, 0, 1, 3, 2, 4};
    if (type < base || type > base + 5)
        return P15_ERR_ALG;
    *alg = algs[type - base];
    return *alg == P15_ALG_SM2 ? P15_OK : P15_ERR_ALG;
}

const family &family_of(family_id id)
{
    return kFamilies[id];
}

// Shared by the three families whose value is a plain byte string; reader decodes the cached image
// into out, which the caller frees.
uint32_t read_bytes(sc_pkcs15_card *card, sc_pkcs15_object *obj, family_id fid, p15_bytes *out,
                    uint32_t (*reader)(const uint8_t *, p15_bytes *))
{
    if (!out)
        return P15_ERR_NULL;
    const uint8_t *image = nullptr;
    if (const uint32_t rc = value_content(card, obj, family_of(fid), &image))
        return rc;
    return reader(image, out);
}

// ---- read ----------------------------------------------------------------------------------

void answer(p15_attribute &a, const void *p, uint32_t len)
{
    // Points the attribute at stored bytes instead of filling the caller's buffer. Such an answer
    // must not be written to or freed, and for record fields it ends when the object is updated or
    // deleted, since both free the record.
    a.pValue = const_cast<void *>(p);
    a.ulValueLen = len;
}

// Answers the template in order and stops at the first error, with earlier attributes already
// answered. An attribute that is unknown or belongs to another family is left untouched and does
// not fail the call, so callers cannot take success as proof that everything was filled in.
uint32_t read_object(sc_pkcs15_card *card, sc_pkcs15_object *obj, family_id fid,
                     unsigned long count, p15_attribute *tmpl)
{
    const family &f = family_of(fid);
    if (!card || !obj || !obj->info || (count && !tmpl)) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    uint8_t *r = rec(obj);
    for (unsigned long i = 0; i < count; ++i) {
        p15_attribute &a = tmpl[i];
        const unsigned long t = a.type;
        if (usage_bit(t)) {
            // Usage attributes on a certificate or data object are skipped, whereas a key refuses
            // those missing from its read_usage.
            if (!f.key)
                continue;
            if (!(f.read_usage & (1u << (t - P15A_ENCRYPT))))
                return P15_CKR_ATTRIBUTE_TYPE_INVALID;
            answer(a, (p15_get_u32(r + kOffUsage) & usage_bit(t)) ? &kTrue : &kFalse, 1);
            continue;
        }
        switch (t) {
        case P15A_CLASS:
            answer(a, &kClassNumbers[f.class_number], 4);
            break;
        case P15A_PRIVATE:
            // A certificate marked private makes the whole read fail as soon as this attribute is
            // asked for.
            if (f.df_type == P15_DF_CDF && r[P15_OFF_PRIVATE] == 1) {
                P15_LOG("the private certificate is refused.\n");
                return P15_CKR_TEMPLATE_INCONSISTENT;
            }
            answer(a, r + P15_OFF_PRIVATE, 1);
            break;
        case P15A_TOKEN:
            answer(a, r + P15_OFF_TOKEN, 1);
            break;
        case P15A_MODIFIABLE:
            answer(a, r + P15_OFF_MODIFIABLE, 1);
            break;
        case P15A_COPYABLE:
            answer(a, r + P15_OFF_COPYABLE, 1);
            break;
        case P15A_DESTROYABLE:
            answer(a, r + P15_OFF_DESTROYABLE, 1);
            break;
        case P15A_LABEL:
            answer(a, r + P15_OFF_LABEL, p15_padded_value_len(r + P15_OFF_LABEL, P15_LABEL_LEN));
            break;
        case P15A_ID:
            // Takes the length from its own field rather than by stripping zeros, because an id
            // may end in zero bytes: id 0 is stored as four of them.
            answer(a, r + P15_OFF_ID, p15_object_id(obj).len);
            break;
        case P15A_VALUE_LEN:
            answer(a, r + P15_OFF_VALUE_SIZE, 4);
            break;
        case P15A_TRUSTED:
        case P15A_WRAP_WITH_TRUSTED:
        case P15A_EXTRACTABLE:
            if (f.key)
                answer(a, r + f.off_trusted
                              + (t == P15A_TRUSTED ? 0 : t == P15A_WRAP_WITH_TRUSTED ? 1 : 2),
                       1);
            break;
        case P15A_KEY_TYPE:
            if (f.key)
                answer(a, r + f.off_key_type, 4);
            break;
        case P15A_SENSITIVE:
        case P15A_LOCAL:
            if (f.key)
                answer(a,
                       (p15_get_u32(r + kOffAccessFlags) & (t == P15A_SENSITIVE ? 0x04 : 0x10))
                           ? &kTrue
                           : &kFalse,
                       1);
            break;
        case P15A_CERTIFICATE_TYPE:
            if (f.df_type == P15_DF_CDF)
                answer(a, r + kOffCertType, 4);
            break;
        case P15A_SERIAL_NUMBER:
        case P15A_ISSUER:
        case P15A_SUBJECT:
            if (f.df_type == P15_DF_CDF) {
                // The literals 0, 1 and 2 have to agree with P15_CERT_SERIAL, P15_CERT_ISSUER and
                // P15_CERT_SUBJECT, under which apply_value stored the parts. A part that was
                // never set is answered with length 0.
                const p15_bytes &p = obj->info->parts[t == P15A_SERIAL_NUMBER ? 0
                                                      : t == P15A_ISSUER      ? 1
                                                                              : 2];
                answer(a, p.value, p.len);
            }
            break;
        case P15A_APPLICATION:
            if (f.df_type == P15_DF_DODF)
                answer(a, r + P15_OFF_APP_LABEL, p15_padded_value_len(r + P15_OFF_APP_LABEL, kAppLabelLen));
            break;
        case P15A_VALUE: {
            // The one attribute that is copied into the caller's buffer. The length must equal the
            // stored size exactly, so there is no size query here; CKA_VALUE_LEN gives the size
            // beforehand.
            const uint32_t stored = p15_get_u32(r + P15_OFF_VALUE_SIZE);
            uint8_t *buf = static_cast<uint8_t *>(a.pValue);
            if (!buf) {
                P15_LOG("the value buffer is NULL.\n");
                return P15_ERR_DATA_LEN;
            }
            uint32_t rc = P15_OK;
            switch (f.df_type) {
            case P15_DF_PRKDF:
                if (a.ulValueLen != stored || stored != 32)
                    return P15_ERR_DATA_LEN;
                if (pkcs15_read_private_key_for_sm2(card, obj, buf) != P15_OK)
                    return SMVC_ERR_READ_PRKEY;
                break;
            case P15_DF_PUKDF:
                if (a.ulValueLen != stored || stored != 64)
                    return P15_ERR_DATA_LEN;
                if (pkcs15_read_public_key_for_sm2(card, obj, buf) != P15_OK)
                    return SMVC_ERR_READ_PUBKEY;
                break;
            case P15_DF_SKDF: {
                if (a.ulValueLen != stored)
                    return P15_CKR_DATA_LEN_RANGE;
                // The length rule of creation is applied again, against the key type in the
                // record, before the value is released.
                if (!skey_len_ok(p15_get_u32(r + f.off_key_type), stored))
                    return P15_ERR_DATA_LEN;
                uint32_t len = stored;
                if (pkcs15_read_secret_key_value(card, obj, buf, &len) != P15_OK)
                    return SMVC_ERR_READ_SKEY;
                break;
            }
            case P15_DF_CDF:
                if (a.ulValueLen != stored)
                    return P15_ERR_DATA_LEN;
                rc = pkcs15_read_certificate_value(card, obj, buf, stored);
                if (rc != P15_OK)
                    return P15_ERR_DATA_LEN;
                break;
            default:
                if (a.ulValueLen != stored)
                    return P15_ERR_DATA_LEN;
                if (pkcs15_read_data_object_value(card, obj, buf, stored) != P15_OK)
                    return P15_ERR_READ_VALUE;
                break;
            }
            break;
        }
        default:
            break;
        }
    }
    return P15_OK;
}

// ---- update --------------------------------------------------------------------------------

uint32_t replace_value(sc_pkcs15_card *card, sc_pkcs15_object *obj, const family &f,
                       const pending_value &v)
{
    uint8_t *image = nullptr;
    // Remembers the old name and reference before store_value overwrites the reference in the
    // record.
    const bool had_file = has_value_file(obj, f);
    char old_name[P15_PATH_MAX] = {};
    if (had_file)
        value_file_name(obj, f, old_name);
    uint8_t old_ref[P15_VALUE_REF_LEN];
    std::memcpy(old_ref, rec(obj) + p15_value_ref_offset(f.df_type), P15_VALUE_REF_LEN);
    char written[P15_PATH_MAX] = {};
    // A session object keeps its value in memory only; a token object with a value file gets
    // a new file, written before the old one goes, so a failure never loses the value.
    const uint8_t token = rec(obj)[P15_OFF_TOKEN];
    // With the token flag off, store_value builds the image and stops, so an object that had no
    // value file does not gain one.
    if (!had_file)
        rec(obj)[P15_OFF_TOKEN] = 0;
    uint32_t rc = store_value(card, obj, f, v, &image, written);
    // Put back at once, before the result is looked at, so neither outcome leaves the record with
    // the temporary flag.
    rec(obj)[P15_OFF_TOKEN] = token;
    if (rc != P15_OK) {
        if (written[0])
            ssp_delete_object_value(card->store_dir, written);
        std::memcpy(rec(obj) + p15_value_ref_offset(f.df_type), old_ref, P15_VALUE_REF_LEN);
        ssp_free_image(image);
        return rc;
    }
    // The new file already exists here. If the old one cannot be deleted, the new file is removed
    // and the old reference restored, so the record names the file that is still there.
    if (had_file && sc_pkcs15_delete_df(card, old_name) != P15_OK) {
        P15_LOG("sc_pkcs15_delete_df failed.\n");
        ssp_delete_object_value(card->store_dir, written);
        std::memcpy(rec(obj) + p15_value_ref_offset(f.df_type), old_ref, P15_VALUE_REF_LEN);
        ssp_free_image(image);
        return P15_ERR_DELETE_DF;
    }
    // The cached image is exchanged only after the files are settled; any pointer obtained earlier
    // from value_content ends here.
    ssp_free_image(obj->value_file_content);
    obj->value_file_content = image;
    p15_put_u32(rec(obj) + P15_OFF_VALUE_SIZE, value_len_of(f, v));
    return P15_OK;
}

// Applies the template to a working copy of the info that stands in for the object's own while the
// helpers run, then saves the object. On success the old info is freed, on failure it is put back.
uint32_t update_object(sc_pkcs15_card *card, sc_pkcs15_object *obj, family_id fid,
                       const p15_attribute *tmpl, unsigned long count)
{
    const family &f = family_of(fid);
    if (!card || !obj || !obj->info || (count && !tmpl)) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    if (rec(obj)[P15_OFF_MODIFIABLE] == 0) {
        P15_LOG("the object is not modifiable.\n");
        return P15_CKR_ATTRIBUTE_READ_ONLY;
    }
    // Changes are made on a copy of the record, so a refused template changes nothing.
    p15_info *work = new_info(f);
    if (!work) {
        P15_LOG("malloc for info failed.\n");
        return P15_ERR_MALLOC;
    }
    std::memcpy(work->record, obj->info->record, work->size);
    // The certificate parts need deep copies: both infos are freed separately, so they must not
    // share buffers.
    for (uint32_t i = 0; i < P15_CERT_PART_COUNT; ++i)
        dup_into(&work->parts[i], obj->info->parts[i].value, obj->info->parts[i].len);
    p15_info *saved = obj->info;
    // From here on rec(obj) means the working copy, which is what lets apply_value and
    // replace_value be used without change.
    obj->info = work;

    pending_value v {};
    bool value_set = false;
    uint32_t rc = P15_OK;
    for (unsigned long i = 0; rc == P15_OK && i < count; ++i) {
        const p15_attribute &a = tmpl[i];
        // Skipped before its value is even looked at, so a malformed CKA_PRIVATE does not fail the
        // update of a public key, secret key or data object.
        if (a.type == P15A_PRIVATE && f.df_type != P15_DF_PRKDF && f.df_type != P15_DF_CDF)
            continue;
        uint32_t step = apply_common(a, work->record, f, false);
        if (step == 1 && f.key)
            step = apply_key(a, work->record, f, false);
        // Curve parameters and the certificate type are fixed at creation, and attempts to change
        // them are ignored.
        if (step == 1 && a.type != P15A_EC_PARAMS && a.type != P15A_CERTIFICATE_TYPE)
            step = apply_value(a, obj, f, v, nullptr, &value_set);
        rc = step == 1 ? P15_OK : step;
        // Each new secret value is checked at once, which is possible because the key type in the
        // record cannot change during an update.
        if (rc == P15_OK && a.type == P15A_VALUE && f.df_type == P15_DF_SKDF
            && !skey_len_ok(p15_get_u32(work->record + f.off_key_type), v.bytes.len)) {
            P15_LOG("the skey value len is invalid. value len:%d!!\n", v.bytes.len);
            rc = P15_ERR_DATA_LEN;
        }
        if (rc == P15_OK && a.type == P15A_VALUE && f.df_type == P15_DF_PRKDF)
            ssp_free_bytes(&v.prkey.ecpointQ);   // a replaced private value has no Q
    }
    if (rc == P15_OK && value_set)
        rc = replace_value(card, obj, f, v);
    if (rc == P15_OK && sc_pkcs15_set_object_common(obj, f.df_type) != P15_OK)
        rc = P15_ERR_SET_COMMON;
    if (rc == P15_OK && sc_pkcs15_update_object(card, obj) != P15_OK) {
        P15_LOG("sc_pkcs15_update_object failed.\n");
        rc = P15_ERR_UPDATE_OBJECT;
    }
    if (rc != P15_OK) {
        obj->info = saved;
        ssp_free_object_info(work);
        // Called again because the common part may already have been set from the discarded
        // record.
        sc_pkcs15_set_object_common(obj, f.df_type);
        return rc;
    }
    // Ends the life of every record pointer that read_object answered before this update.
    ssp_free_object_info(saved);
    return P15_OK;
}

uint32_t delete_object(sc_pkcs15_card *card, sc_pkcs15_object *obj, family_id fid)
{
    const family &f = family_of(fid);
    if (!card || !obj) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    if (!obj->info) {
        P15_LOG("the object has no info.\n");
        // The object is neither removed nor freed in this case, nor when its value file cannot be
        // deleted.
        return f.missing_info;
    }
    if (has_value_file(obj, f)) {
        char name[P15_PATH_MAX];
        value_file_name(obj, f, name);
        // The value file goes first: if that fails the object stays on the card with its reference
        // intact, and the deletion can be tried again.
        if (const uint32_t rc = ssp_delete_object_value(card->store_dir, name)) {
            P15_LOG("ssp_delete_object_value failed 0x%08x\n", rc);
            return P15_ERR_DELETE_VALUE;
        }
        std::memset(rec(obj) + p15_value_ref_offset(f.df_type), 0, P15_VALUE_REF_LEN);
    }
    const uint32_t rc = sc_pkcs15_remove_object(card, obj);
    // The object is freed whatever the removal returned, so the caller must not use its pointer
    // once this point is reached.
    sc_pkcs15_free_object(obj);
    return rc;
}

} // namespace

// Writes the access rules as consecutive 10-byte entries: a four-byte mode, the caller's 16-bit
// value with its low byte first, and a four-byte role. Entry 4, for instance, starts 40 bytes in
// and has mode 2 and role 1. Modes repeat every three entries and the role changes every three, so
// the order of access matters.
void pkcs15_fix_access_rules(uint8_t *record, const uint16_t access[9])
{
    static const uint32_t modes[] = {1, 2, 4, 1, 2, 4, 1, 2, 4};
    static const uint32_t roles[] = {0, 0, 0, 1, 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t i = 0; i < P15_ACCESS_VALUES; ++i) {
        uint8_t *rule = record + P15_OFF_ACCESS + 10 * i;
        p15_put_u32(rule, modes[i]);
        rule[4] = static_cast<uint8_t>(access[i]);
        rule[5] = static_cast<uint8_t>(access[i] >> 8);
        p15_put_u32(rule + 6, roles[i]);
    }
}

// ---- create --------------------------------------------------------------------------------

uint32_t pkcs15_create_private_key(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                   unsigned long count, const sc_pkcs15_prkey *key,
                                   sc_pkcs15_object **out, const uint16_t access[9],
                                   const uint8_t *pub_point, uint32_t pub_point_len)
{
    // The point is used only when key is null and the template carries the private value; a ready
    // key brings its own.
    const create_args args {key, nullptr, nullptr, pub_point, pub_point_len};
    return create_object(card, family_of(FAM_PRKEY), tmpl, count, args, out, access);
}

uint32_t pkcs15_create_public_key(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                  unsigned long count, const sc_pkcs15_pubkey *key,
                                  sc_pkcs15_object **out, const uint16_t access[9])
{
    const create_args args {nullptr, key, nullptr, nullptr, 0};
    return create_object(card, family_of(FAM_PUBKEY), tmpl, count, args, out, access);
}

// A value passed here replaces the template's CKA_VALUE, but the template must still name the key
// type, and the value has to satisfy that type's length rule.
uint32_t pkcs15_create_secret_key(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                  unsigned long count, const p15_bytes *value,
                                  sc_pkcs15_object **out, const uint16_t access[9])
{
    const create_args args {nullptr, nullptr, value, nullptr, 0};
    return create_object(card, family_of(FAM_SKEY), tmpl, count, args, out, access);
}

uint32_t pkcs15_create_certificate(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                   unsigned long count, sc_pkcs15_object **out,
                                   const uint16_t access[9])
{
    return create_object(card, family_of(FAM_CERT), tmpl, count, create_args {}, out, access);
}

uint32_t pkcs15_create_data_object(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                   unsigned long count, sc_pkcs15_object **out,
                                   const uint16_t access[9])
{
    return create_object(card, family_of(FAM_DATA), tmpl, count, create_args {}, out, access);
}

// ---- read ----------------------------------------------------------------------------------

uint32_t pkcs15_read_private_key(sc_pkcs15_card *c, sc_pkcs15_object *o, unsigned long n,
                                 p15_attribute *t)
{
    return read_object(c, o, FAM_PRKEY, n, t);
}
uint32_t pkcs15_read_public_key(sc_pkcs15_card *c, sc_pkcs15_object *o, unsigned long n,
                                p15_attribute *t)
{
    return read_object(c, o, FAM_PUBKEY, n, t);
}
uint32_t pkcs15_read_secret_key(sc_pkcs15_card *c, sc_pkcs15_object *o, unsigned long n,
                                p15_attribute *t)
{
    return read_object(c, o, FAM_SKEY, n, t);
}
uint32_t pkcs15_read_certificate(sc_pkcs15_card *c, sc_pkcs15_object *o, unsigned long n,
                                 p15_attribute *t)
{
    return read_object(c, o, FAM_CERT, n, t);
}
uint32_t pkcs15_read_data_object(sc_pkcs15_card *c, sc_pkcs15_object *o, unsigned long n,
                                 p15_attribute *t)
{
    return read_object(c, o, FAM_DATA, n, t);
}

// Checks the type in the object's common part, not in the record, before loading the value. On
// success out holds buffers of its own, to be released with sc_pkcs15_free_prkey.
uint32_t sc_pkcs15_read_prkey(sc_pkcs15_card *card, sc_pkcs15_object *obj, sc_pkcs15_prkey *out)
{
    if (!out || !obj)
        return P15_ERR_NULL;
    uint32_t alg = 0;
    if (key_algorithm(p15_get_u32(obj->common + P15_OFF_TYPE), 0x100, &alg) != P15_OK) {
        P15_LOG(" unsupported private key type. :%d\n", p15_get_u32(obj->common));
        return P15_ERR_ALG;
    }
    const uint8_t *image = nullptr;
    if (const uint32_t rc = value_content(card, obj, family_of(FAM_PRKEY), &image))
        return rc;
    return ssp_read_prkey_object_value(image, out);
}

uint32_t sc_pkcs15_read_pubkey(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                               sc_pkcs15_pubkey *out)
{
    if (!out || !obj)
        return P15_ERR_NULL;
    uint32_t alg = 0;
    if (key_algorithm(p15_get_u32(obj->common + P15_OFF_TYPE), 0x200, &alg) != P15_OK) {
        P15_LOG("unsupported public key type.:%d\n", p15_get_u32(obj->common));
        return P15_ERR_ALG;
    }
    const uint8_t *image = nullptr;
    if (const uint32_t rc = value_content(card, obj, family_of(FAM_PUBKEY), &image))
        return rc;
    return ssp_read_pubkey_object_value(image, out);
}

uint32_t sc_pkcs15_read_skey(sc_pkcs15_card *c, sc_pkcs15_object *o, p15_bytes *out)
{
    return read_bytes(c, o, FAM_SKEY, out, ssp_read_skey_object_value);
}
uint32_t sc_pkcs15_read_cert(sc_pkcs15_card *c, sc_pkcs15_object *o, p15_bytes *out)
{
    return read_bytes(c, o, FAM_CERT, out, ssp_read_cert_object_value);
}
uint32_t sc_pkcs15_read_data(sc_pkcs15_card *c, sc_pkcs15_object *o, p15_bytes *out)
{
    return read_bytes(c, o, FAM_DATA, out, ssp_read_data_object_value);
}

// Reads by reference directly from the store directory, with no object and no cached image
// involved. Every read failure is reported as not found.
uint32_t sc_pkcs15_read_auth_value(sc_pkcs15_card *card, const uint8_t value_ref[],
                                   p15_bytes *out)
{
    if (!card || !value_ref || !out) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    if (ssp_read_object_value(card->store_dir, value_ref, out) != SSP_OK) {
        P15_LOG("ssp_read_object_value failed.\n");
        return P15_ERR_NOT_FOUND;
    }
    return P15_OK;
}

void sc_pkcs15_free_prkey(sc_pkcs15_prkey *key)
{
    ssp_free_prkey(key);
}

void sc_pkcs15_free_pubkey(sc_pkcs15_pubkey *key)
{
    ssp_free_pubkey(key);
}

uint32_t pkcs15_read_private_key_for_sm2(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                         uint8_t d[32])
{
    if (!d)
        return P15_CKR_DEVICE_ERROR;
    sc_pkcs15_prkey key {};
    if (sc_pkcs15_read_prkey(card, obj, &key) != P15_OK) {
        P15_LOG("sc_pkcs15_read_prkey failed.\n");
        return P15_CKR_DEVICE_ERROR;
    }
    // The buffer is cleared first so that a stored scalar shorter than 32 bytes leaves none of the
    // caller's old content behind it; a longer one is cut at 32.
    std::memset(d, 0, 32);
    std::memcpy(d, key.privateD.value, key.privateD.len < 32 ? key.privateD.len : 32);
    sc_pkcs15_free_prkey(&key);
    return P15_OK;
}

uint32_t pkcs15_read_public_key_for_sm2(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                        uint8_t q[64])
{
    if (!q)
        return P15_CKR_DEVICE_ERROR;
    sc_pkcs15_pubkey key {};
    // Also refuses a key whose point is not 64 bytes. That case has a filled key, hence the free
    // on the error path.
    if (sc_pkcs15_read_pubkey(card, obj, &key) != P15_OK || key.ecpointQ.len != 64) {
        sc_pkcs15_free_pubkey(&key);
        P15_LOG("sc_pkcs15_read_pubkey failed.\n");
        return P15_CKR_DEVICE_ERROR;
    }
    std::memcpy(q, key.ecpointQ.value, 64);
    sc_pkcs15_free_pubkey(&key);
    return P15_OK;
}

// With a null buffer this is a size query. Otherwise *length gives the room available, and on
// return it is the real key length even when the buffer was too small, so the caller can retry
// with the right size.
uint32_t pkcs15_read_secret_key_value(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                      uint8_t *buffer, uint32_t *length)
{
    if (!length)
        return P15_CKR_DEVICE_ERROR;
    p15_bytes key {};
    if (sc_pkcs15_read_skey(card, obj, &key) != P15_OK) {
        P15_LOG("sc_pkcs15_read_skey failed.\n");
        return P15_CKR_DEVICE_ERROR;
    }
    uint32_t rc = P15_OK;
    if (buffer && *length < key.len) {
        P15_LOG("key_len error. \n");
        rc = P15_CKR_BUFFER_TOO_SMALL;
    } else if (buffer) {
        std::memcpy(buffer, key.value, key.len);
    }
    *length = key.len;
    ssp_free_bytes(&key);
    return rc;
}

// Copies a value only if it is exactly length bytes long, and reports every failure with the same
// code. value starts out zeroed so that it can be freed even when a null buffer kept the reader
// from running.
static uint32_t read_exact(sc_pkcs15_card *card, sc_pkcs15_object *obj, uint8_t *buffer,
                           uint32_t length,
                           uint32_t (*reader)(sc_pkcs15_card *, sc_pkcs15_object *, p15_bytes *))
{
    p15_bytes value {};
    if (!buffer || reader(card, obj, &value) != P15_OK || value.len != length) {
        ssp_free_bytes(&value);
        P15_LOG("read value failed.\n");
        return P15_ERR_DATA_LEN;
    }
    std::memcpy(buffer, value.value, length);
    ssp_free_bytes(&value);
    return P15_OK;
}

uint32_t pkcs15_read_certificate_value(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                       uint8_t *buffer, uint32_t length)
{
    return read_exact(card, obj, buffer, length, sc_pkcs15_read_cert);
}

uint32_t pkcs15_read_data_object_value(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                       uint8_t *buffer, uint32_t length)
{
    return read_exact(card, obj, buffer, length, sc_pkcs15_read_data);
}

// ---- update and delete ---------------------------------------------------------------------

uint32_t pkcs15_update_private_key(sc_pkcs15_card *c, sc_pkcs15_object *o,
                                   const p15_attribute *t, unsigned long n)
{
    return update_object(c, o, FAM_PRKEY, t, n);
}
uint32_t pkcs15_update_public_key(sc_pkcs15_card *c, sc_pkcs15_object *o,
                                  const p15_attribute *t, unsigned long n)
{
    return update_object(c, o, FAM_PUBKEY, t, n);
}
uint32_t pkcs15_update_secret_key(sc_pkcs15_card *c, sc_pkcs15_object *o,
                                  const p15_attribute *t, unsigned long n)
{
    return update_object(c, o, FAM_SKEY, t, n);
}
uint32_t pkcs15_update_certificate(sc_pkcs15_card *c, sc_pkcs15_object *o,
                                   const p15_attribute *t, unsigned long n)
{
    return update_object(c, o, FAM_CERT, t, n);
}
uint32_t pkcs15_update_data_object(sc_pkcs15_card *c, sc_pkcs15_object *o,
                                   const p15_attribute *t, unsigned long n)
{
    return update_object(c, o, FAM_DATA, t, n);
}

uint32_t sc_pkcs15_delete_prkey_object(sc_pkcs15_card *c, sc_pkcs15_object *o)
{
    return delete_object(c, o, FAM_PRKEY);
}
uint32_t sc_pkcs15_delete_pubkey_object(sc_pkcs15_card *c, sc_pkcs15_object *o)
{
    return delete_object(c, o, FAM_PUBKEY);
}
uint32_t sc_pkcs15_delete_skey_object(sc_pkcs15_card *c, sc_pkcs15_object *o)
{
    return delete_object(c, o, FAM_SKEY);
}
uint32_t sc_pkcs15_delete_cert_object(sc_pkcs15_card *c, sc_pkcs15_object *o)
{
    return delete_object(c, o, FAM_CERT);
}
uint32_t sc_pkcs15_delete_data_object(sc_pkcs15_card *c, sc_pkcs15_object *o)
{
    return delete_object(c, o, FAM_DATA);
}

// ---- PIN -----------------------------------------------------------------------------------

uint32_t pkcs15_change_pin(sc_pkcs15_card *card, uint32_t user, const uint8_t *pin,
                           uint32_t pin_len)
{
    if (!card || !pin) {
        P15_LOG("parameter invalid.\n");
        return P15_CKR_PIN_INVALID;
    }
    sc_pkcs15_object *obj = nullptr;
    // User 1 selects the user PIN; every other number selects the security officer PIN.
    if (user == 1 ? sc_pkcs15_find_user_pin(card, &obj) : sc_pkcs15_find_so_pin(card, &obj)) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, "find PIN object failed.\n");
        return user == 1 ? P15_ERR_FIND_USER_PIN : P15_ERR_FIND_SO_PIN;
    }
    // The stored value is a four-byte header followed by the PIN: the first byte is 1 for the user
    // and 0 for the officer, the next three stay zero. A six-byte PIN takes ten bytes.
    p15_bytes value {static_cast<uint8_t *>(zarvCalloc(1, static_cast<size_t>(pin_len) + 4)),
                     pin_len + 4};
    if (!value.value) {
        P15_LOG("malloc for pin value failed.\n");
        return P15_ERR_MALLOC;
    }
    value.value[0] = user == 1 ? 1 : 0;
    if (pin_len)
        std::memcpy(value.value + 4, pin, pin_len);
    const uint32_t size = pin_len + 4;
    // Saves under the reference the PIN object already has, so its record needs no change.
    const uint32_t rc = sc_pkcs15_save_object_value(
        card, obj->info->record + p15_value_ref_offset(P15_DF_AODF), &value);
    // The plain PIN is wiped before the memory is released and before the result is looked at, so
    // a failed save leaves no copy either.
    sk_wipe(value.value, size);
    zarvFree(value.value);
    if (rc != SSP_OK) {
        P15_LOG("sc_pkcs15_save_object_value failed 0x%08x\n", rc);
        return P15_ERR_SAVE_VALUE;
    }
    return P15_OK;
}
