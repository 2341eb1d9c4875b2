/*
 * Creates, reads, updates, deletes and lists the objects of the loaded card for the PKCS#11 layer.
 * An object's stored type selects a row of one table, which supplies its PKCS#11 class and the
 * PKCS#15 functions that act on it; creation starts from the template's class instead. Operations
 * on existing keys are checked against the access rules stored in the object, while creating
 * anything but a certificate needs a logged-in user. Created objects are entered in the session's
 * object table at an index the caller chooses, and listing fills such a table from the card's two
 * object lists.
 */
#include "smvc_objects.h"

#include "card_status.h"
#include "log_file.h"
#include "smvc_card_ops.h"
#include "smvc_codes.h"
#include "smvc_sm2.h"
#include "vlt_codes.h"
#include "wipe.h"

#include <cstring>
#include <initializer_list>

// Names the function it is expanded in. Helpers that take `func` call LogFile directly, so that
// the log shows their caller.
#define SMVC_LOG(...) LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kClassPrivate = 3;
constexpr uint32_t kClassCertificate = 1;
// Entered as the size of every listed object, whatever its kind; it is not measured.
constexpr uint32_t kListedSize = 394;
// Entered as the size of generated key pairs and of keys made by smvc_create_private_key, where
// smvc_create_object asks p15_record_size instead.
constexpr uint32_t kKeyRecordSize = 1729;
constexpr uint32_t kParamsLen = 128;

using read_fn = uint32_t (*)(sc_pkcs15_card *, sc_pkcs15_object *, unsigned long, p15_attribute *);
using update_fn = uint32_t (*)(sc_pkcs15_card *, sc_pkcs15_object *, const p15_attribute *,
                               unsigned long);
using delete_fn = uint32_t (*)(sc_pkcs15_card *, sc_pkcs15_object *);

// What the object operations do with each object class of the card.
struct object_kind {
    // Bits 8 to 11 of the object type; the low byte is the subtype and is checked in kind_of.
    uint32_t class_code;
    uint32_t p11_class;
    const char *name;
    read_fn read;
    update_fn update;
    delete_fn remove;
};

// Type 0x302, for example, selects the "skey" row: PKCS#11 class 4 and the secret key functions. A
// new kind needs a row here, a case in smvc_new_object and an entry in df_of_class.
const object_kind kKinds[] = {
    {0x100, 3, "prkey", pkcs15_read_private_key, pkcs15_update_private_key,
     sc_pkcs15_delete_prkey_object},
    {0x200, 2, "pubkey", pkcs15_read_public_key, pkcs15_update_public_key,
     sc_pkcs15_delete_pubkey_object},
    {0x300, 4, "skey", pkcs15_read_secret_key, pkcs15_update_secret_key,
     sc_pkcs15_delete_skey_object},
    {0x400, 1, "cert", pkcs15_read_certificate, pkcs15_update_certificate,
     sc_pkcs15_delete_cert_object},
    {0x500, 0, "data", pkcs15_read_data_object, pkcs15_update_data_object,
     sc_pkcs15_delete_data_object},
};

uint32_t type_of(const sc_pkcs15_object *obj)
{
    return p15_get_u32(obj->common + P15_OFF_TYPE);
}

// The kind of an object whose type lies in one of the ranges the card handles (xx00..xx05, data
// only 0x500).
const object_kind *kind_of(uint32_t type)
{
    // 0x205 matches the public key row, 0x206 matches none, and 0x501 is refused because data
    // objects have no subtypes.
    for (const object_kind &k : kKinds)
        if ((type & 0xF00) == k.class_code && (type & 0xFF) <= (k.class_code == 0x500 ? 0 : 5))
            return &k;
    return nullptr;
}

// Relies on the three key kinds having the lowest class codes. What this returns decides whether
// the access rules are checked at all, so a new kind numbered up to 0x300 would be treated as a
// key.
bool is_key(const object_kind &k)
{
    return k.class_code <= 0x300;
}

// The DF type that holds objects of a PKCS#11 class (0 data .. 4 secret key).
uint32_t df_of_class(uint32_t obj_class)
{
    // Indexed without a check, so obj_class must be 0 to 4. smvc_create_object ensures this by
    // calling only after smvc_new_object has accepted the class.
    static const uint32_t dfs[] = {P15_DF_DODF, P15_DF_CDF, P15_DF_PUKDF, P15_DF_PRKDF,
                                   P15_DF_SKDF};
    return dfs[obj_class];
}

void write_entry(smvc_session *session, uint32_t index, uint32_t number, uint32_t size,
                 sc_pkcs15_object *obj, uint32_t obj_class)
{
    // A session without a table is allowed: the object then exists on the card but has no entry.
    // The index must have passed limits_ok.
    if (!session->objects)
        return;
    p11_object_entry &e = session->objects->entries[index];
    e = {number, size, obj, session->objects->slot, 0, 0, obj_class};
}

bool limits_ok(uint32_t index, unsigned long count)
{
    return index < SMVC_OBJECT_COUNT && count <= SMVC_TEMPLATE_MAX;
}

// The object's kind and the checks every object operation makes first.
uint32_t checked_kind(const char *func, smvc_session *session, sc_pkcs15_object *obj,
                      const object_kind **out)
{
    // Null pointers are refused before the type is read from the object. On success `*out` is
    // never null, so the callers use it without a test.
    if (!session || !obj || !smvc_loaded_card()) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    *out = kind_of(type_of(obj));
    if (!*out) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "the obj common type is not supported. type:%d\n",
                type_of(obj));
        return SMVC_ERR_MODE;
    }
    return 0;
}

// Delete and update of a certificate do nothing unless it is modifiable.
bool certificate_locked(const object_kind &k, const sc_pkcs15_object *obj)
{
    // The callers return 0 in this case, so a delete or update of a locked certificate reports
    // success with nothing changed.
    return k.class_code == 0x400 && obj->common[P15_OFF_MODIFIABLE] != 1;
}

// Logs and hands back the access code, so that a caller can refuse in a single return statement.
uint32_t refuse(const char *func, const char *action, const object_kind &k, uint32_t mode)
{
    LogFile(LOG_LEVEL_ERROR, "SMVC", func, "access mode not allow to %s %s. access flag:%d\n",
            action, k.name, mode);
    return SMVC_ERR_ACCESS;
}

} // namespace

// Fills nine values, three per row: read, modify and a third that is always 1. For login user 1
// and a non-private object the result is 1 0 1, 1 1 1, 1 0 1; for a private one the first column
// is 0 in all rows, the creator's included.
void smvc_access_set(uint32_t login_user, bool is_private, uint16_t out[P15_ACCESS_VALUES])
{
    const uint16_t read = is_private ? 0 : 1;
    // Rows SO, user, nobody; the modify column belongs to the creating role only.
    const uint32_t own_row = login_user == 0 ? 0 : login_user == 1 ? 1 : 2;
    for (uint32_t row = 0; row < 3; ++row) {
        out[3 * row] = read;
        out[3 * row + 1] = row == own_row ? 1 : 0;
        out[3 * row + 2] = 1;
    }
}

void smvc_template_access_set(const smvc_session *session, const p15_attribute *tmpl,
                              unsigned long count, uint16_t out[P15_ACCESS_VALUES])
{
    // Without a usable CKA_PRIVATE the object counts as not private. An attribute with a null or
    // empty value is skipped, only a first byte of exactly 1 means private, and with duplicates
    // the last usable one decides.
    bool is_private = false;
    for (unsigned long i = 0; tmpl && i < count; ++i)
        if (tmpl[i].type == P15A_PRIVATE && tmpl[i].pValue && tmpl[i].ulValueLen >= 1)
            is_private = *static_cast<const uint8_t *>(tmpl[i].pValue) == 1;
    smvc_access_set(session->login_user, is_private, out);
}

// Looks for one rule that names both the mode and the session's current login user and carries
// permission 1. Without such a rule access is denied, so a missing rule and a refusing one have
// the same effect.
bool smvc_access_granted(const smvc_session *session, const sc_pkcs15_object *obj, uint32_t mode)
{
    uint8_t common[P15_COMMON_LEN];
    std::memcpy(common, obj->common, sizeof(common));
    for (uint32_t i = 0; i < P15_ACCESS_VALUES; ++i) {
        // Each rule takes 10 bytes: the mode at 0, the permission at 4 as a little-endian 16-bit
        // value, and the user at 6. Rule 3 therefore starts 30 bytes into the access area.
        const uint8_t *rule = common + P15_OFF_ACCESS + 10 * i;
        const uint16_t permission = static_cast<uint16_t>(rule[4] | rule[5] << 8);
        if (p15_get_u32(rule) == mode && p15_get_u32(rule + 6) == session->login_user
            && permission == 1)
            return true;
    }
    return false;
}

// Leaves `*obj_class` untouched when the type is not supported.
uint32_t get_p11_obj_class(uint32_t type, uint32_t *obj_class)
{
    const object_kind *k = kind_of(type);
    if (!k) {
        SMVC_LOG("the obj common type is not supported. type:%d\n", type);
        return SMVC_ERR_MODE;
    }
    *obj_class = k->p11_class;
    return 0;
}

bool smvc_template_ulong(const p15_attribute *tmpl, unsigned long count, unsigned long type,
                         uint32_t *out)
{
    // The first attribute of the type decides: if its value cannot be converted the search ends
    // there, even when a duplicate follows. A null template gives false.
    for (unsigned long i = 0; tmpl && i < count; ++i)
        if (tmpl[i].type == type)
            return p15_attr_ulong(tmpl[i], out);
    return false;
}

// Passes null for the key records, so key values have to come from the template;
// smvc_generate_keypair calls the PKCS#15 functions itself because it has records to pass. The
// loaded card is not tested here, which smvc_create_object does beforehand.
uint32_t smvc_new_object(uint32_t obj_class, const p15_attribute *tmpl, unsigned long count,
                         const uint16_t access[P15_ACCESS_VALUES], sc_pkcs15_object **out)
{
    sc_pkcs15_card *card = smvc_loaded_card();
    switch (obj_class) {
    case 0:
        return pkcs15_create_data_object(card, tmpl, count, out, access);
    case 1:
        return pkcs15_create_certificate(card, tmpl, count, out, access);
    case 2:
        return pkcs15_create_public_key(card, tmpl, count, nullptr, out, access);
    case 3:
        return pkcs15_create_private_key(card, tmpl, count, nullptr, out, access, nullptr, 0);
    case 4:
        return pkcs15_create_secret_key(card, tmpl, count, nullptr, out, access);
    default:
        SMVC_LOG("object class not supported. class:%u\n", obj_class);
        return SMVC_ERR_MODE;
    }
}

// Removes without looking at access rules or the certificate lock, which makes it fit for undoing
// a creation. A null object gives the same code as an unsupported type.
uint32_t smvc_remove_object(sc_pkcs15_object *obj)
{
    const object_kind *k = obj ? kind_of(type_of(obj)) : nullptr;
    if (!k || !smvc_loaded_card())
        return SMVC_ERR_MODE;
    return k->remove(smvc_loaded_card(), obj);
}

uint32_t smvc_create_object(smvc_session *session, uint32_t index, const p15_attribute *tmpl,
                            unsigned long count, const uint16_t access[P15_ACCESS_VALUES])
{
    sc_pkcs15_card *card = smvc_loaded_card();
    if (!session || !tmpl || !access || !card) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (!limits_ok(index, count)) {
        SMVC_LOG("index or count out of range. index:%u count:%lu\n", index, count);
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    uint32_t obj_class = 0;
    if (!smvc_template_ulong(tmpl, count, P15A_CLASS, &obj_class)) {
        SMVC_LOG("CKA_CLASS not found.\n");
        return P15_CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // Certificates can be created without a login; every other class stops here unless the user is
    // logged in.
    if (obj_class != kClassCertificate)
        if (const uint32_t rc = smvc_require_user(__func__))
            return rc;
    sc_pkcs15_object *obj = nullptr;
    if (const uint32_t rc = smvc_new_object(obj_class, tmpl, count, access, &obj)) {
        SMVC_LOG("create object of class %u failed 0x%08x\n", obj_class, rc);
        return rc;
    }
    // Reached only after the creation succeeded, so a failure leaves the table entry at this index
    // as it was.
    write_entry(session, index, index, p15_record_size(df_of_class(obj_class)), obj, obj_class);
    return 0;
}

uint32_t smvc_delete_object(smvc_session *session, sc_pkcs15_object *obj, uint32_t force)
{
    const object_kind *k = nullptr;
    if (const uint32_t rc = checked_kind(__func__, session, obj, &k))
        return rc;
    if (certificate_locked(*k, obj))
        return 0;
    // Only a `force` of exactly 1 skips the rule check. Certificates and data objects have no rule
    // check here, and a locked certificate has already returned, with or without force.
    if (is_key(*k) && force != 1 && !smvc_access_granted(session, obj, SMVC_ACCESS_MODIFY))
        return refuse(__func__, "delete", *k, SMVC_ACCESS_MODIFY);
    const uint32_t rc = k->remove(smvc_loaded_card(), obj);
    if (rc != 0)
        SMVC_LOG("delete %s failed 0x%08x\n", k->name, rc);
    return rc;
}

uint32_t smvc_update_object(smvc_session *session, sc_pkcs15_object *obj, unsigned long count,
                            const p15_attribute *tmpl)
{
    const object_kind *k = nullptr;
    if (const uint32_t rc = checked_kind(__func__, session, obj, &k))
        return rc;
    // A null template is accepted only together with a count of 0.
    if (!tmpl && count) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (certificate_locked(*k, obj))
        return 0;
    // Unlike delete and read, update has no force argument, so a key's modify rule always applies.
    if (is_key(*k) && !smvc_access_granted(session, obj, SMVC_ACCESS_MODIFY))
        return refuse(__func__, "pudate", *k, SMVC_ACCESS_MODIFY);
    const uint32_t rc = k->update(smvc_loaded_card(), obj, tmpl, count);
    if (rc != 0)
        SMVC_LOG("update %s failed 0x%08x\n", k->name, rc);
    return rc;
}

uint32_t smvc_read_object(smvc_session *session, sc_pkcs15_object *obj, unsigned long count,
                          p15_attribute *tmpl, uint32_t force)
{
    const object_kind *k = nullptr;
    if (const uint32_t rc = checked_kind(__func__, session, obj, &k))
        return rc;
    if (!tmpl && count) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // The certificate lock plays no part in reading. A key needs a read rule for the current user
    // unless `force` is 1.
    if (is_key(*k) && force != 1 && !smvc_access_granted(session, obj, SMVC_ACCESS_READ))
        return refuse(__func__, "read", *k, SMVC_ACCESS_READ);
    const uint32_t rc = k->read(smvc_loaded_card(), obj, count, tmpl);
    if (rc != 0)
        SMVC_LOG("read %s failed 0x%08x\n", k->name, rc);
    return rc;
}

uint32_t smvc_list_objects(smvc_object_table *table)
{
    sc_pkcs15_card *card = smvc_loaded_card();
    if (!table || !card) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // Entries below this index are left alone, as are those after the last object listed.
    uint32_t index = SMVC_FIRST_TOKEN_INDEX;
    for (sc_pkcs15_object *list : {card->token_objects, card->session_objects}) {
        // Token objects come first, then session objects. When the table is full the remaining
        // objects are left out and the result is still 0.
        for (sc_pkcs15_object *obj = list; obj && index < SMVC_OBJECT_COUNT; obj = obj->next) {
            const object_kind *k = kind_of(type_of(obj));
            if (!k) {
                // PIN objects are not listed; nor is anything the card cannot handle.
                continue;
            }
            p11_object_entry &e = table->entries[index];
            // Numbers run one ahead of the index: the entry at index 5 gets number 6.
            e.number = index + 1;
            e.size = kListedSize;
            e.object = obj;
            e.slot = table->slot;
            e.owner = 0;
            e.obj_class = k->p11_class;
            ++index;
        }
    }
    return 0;
}

namespace {

// The two key records of a generated pair, wiped and freed with the holder.
struct keypair_records {
    uint8_t d[32] = {};
    uint8_t q[64] = {};
    uint8_t private_params[kParamsLen] = {};
    uint8_t public_params[kParamsLen];
    sc_pkcs15_prkey prkey {};
    sc_pkcs15_pubkey pubkey {};

    keypair_records()
    {
        std::memset(public_params, 0x01, sizeof(public_params));
        // Both records point into this holder's own arrays and share q, so the holder must outlive
        // every use of them.
        prkey = {P15_ALG_SM2, {private_params, kParamsLen}, {d, 32}, {q, 64}};
        pubkey = {P15_ALG_SM2, {public_params, kParamsLen}, {q, 64}};
    }
    // Only d is secret; q and the parameter blocks need no wiping.
    ~keypair_records() { sk_wipe(d, sizeof(d)); }
    // A copy's records would still point at the arrays of the holder it was copied from.
    keypair_records(const keypair_records &) = delete;
    keypair_records &operator=(const keypair_records &) = delete;
};

} // namespace

// Checks arguments, algorithm and login before any key is generated, then stores the public key
// and after it the private key. The two indexes must differ, or the second table entry would
// replace the first.
uint32_t smvc_generate_keypair(smvc_session *session, uint32_t private_index,
                               const p15_attribute *private_tmpl, unsigned long private_count,
                               uint32_t public_index, const p15_attribute *public_tmpl,
                               unsigned long public_count, const smvc_keypair_alg *alg)
{
    sc_pkcs15_card *card = smvc_loaded_card();
    if (!session || !alg || !card || (private_count && !private_tmpl)
        || (public_count && !public_tmpl)) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (!limits_ok(private_index, private_count) || !limits_ok(public_index, public_count)) {
        SMVC_LOG("index or count out of range.\n");
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    if (alg->type != SC_GEN_ALG_SM2) {
        SMVC_LOG("algo type is not SC_GEN_ALG_SM2. \n");
        return SMVC_ERR_MISMATCH;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    keypair_records keys;
    if (__SM2_Generate_Keypair(keys.q, keys.d) != 0) {
        SMVC_LOG("__SM2_Generate_Keypair failed.\n");
        return SMVC_ERR_SM2_KEYPAIR;
    }
    sc_pkcs15_object *pub = nullptr;
    // The store's own code is dropped: any failure here is reported as P15_ERR_CREATE_PUBKEY. No
    // private key exists yet, so nothing has to be undone.
    if (pkcs15_create_public_key(card, public_tmpl, public_count, &keys.pubkey, &pub,
                                 alg->public_access)
        != 0) {
        SMVC_LOG("pkcs15_create_public_key failed.\n");
        return P15_ERR_CREATE_PUBKEY;
    }
    sc_pkcs15_object *prv = nullptr;
    if (pkcs15_create_private_key(card, private_tmpl, private_count, &keys.prkey, &prv,
                                  alg->private_access, nullptr, 0)
        != 0) {
        SMVC_LOG("pkcs15_create_private_key failed.\n");
        // A public key without its private key would pass for a container that cannot sign.
        if (const uint32_t rc = smvc_remove_object(pub))
            SMVC_LOG("removing the public key failed 0x%08x\n", rc);
        return P15_ERR_CREATE_PRKEY;
    }
    // Entries are written only once both objects exist, so the table never shows half a pair.
    write_entry(session, private_index, private_index, kKeyRecordSize, prv, 0);
    write_entry(session, public_index, public_index, kKeyRecordSize, pub, 0);
    return 0;
}

// Differs from smvc_create_object in handing a separate public key to the PKCS#15 layer and in not
// looking at CKA_CLASS: the entry gets the private key class whatever the template says.
uint32_t smvc_create_private_key(smvc_session *session, uint32_t index, const p15_attribute *tmpl,
                                 unsigned long count, const uint16_t access[P15_ACCESS_VALUES],
                                 const uint8_t *public_key, uint32_t public_len)
{
    sc_pkcs15_card *card = smvc_loaded_card();
    if (!session || !tmpl || !access || !card) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (!limits_ok(index, count)) {
        SMVC_LOG("index or count out of range.\n");
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    sc_pkcs15_object *obj = nullptr;
    if (const uint32_t rc = pkcs15_create_private_key(card, tmpl, count, nullptr, &obj, access,
                                                      public_key, public_len)) {
        SMVC_LOG("pkcs15_create_private_key failed 0x%08x\n", rc);
        // A value that is no private key is the caller's fault, not the store's.
        return rc == P15_CKR_ATTRIBUTE_VALUE_INVALID ? rc : P15_ERR_CREATE_PRKEY;
    }
    write_entry(session, index, index, kKeyRecordSize, obj, kClassPrivate);
    return 0;
}
