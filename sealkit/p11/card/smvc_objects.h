// The card's object operations: creating, reading, changing, deleting and listing PKCS#15
// objects, generating SM2 key pairs and creating unwrapped SM2 private keys; the access rules
// that decide which session may read, change or use an object; and the slot's object table, the
// records through which the PKCS#11 object layer turns objects into handles.
//
// Every operation works on the loaded card (p15_smvc_card, smvc_card_ops.h) and returns 0, a
// module code or a PKCS#11 value: 0x4000001 for a missing argument or card, 0x4000007 for an
// index above 4095 or more than 64 attributes, 27 (CKR_ACTION_PROHIBITED) where the user must be
// logged in (card status 515) and is not, 0x400000d when the access rules refuse, 0x400000f for
// an object type the card does not handle, else the PKCS#15 layer's code. Failures are logged
// under "SMVC". Called under the PKCS#11 module lock; nothing here locks beyond the status checks.
#pragma once

#include "pkcs15_object.h"
#include "smvc_session.h"

#include <cstdint>

constexpr uint32_t SMVC_OBJECT_COUNT = 4096;
constexpr uint32_t SMVC_FIRST_TOKEN_INDEX = 16;   // 0..15 hold session keys
constexpr uint32_t SMVC_TEMPLATE_MAX = 64;
constexpr uint32_t SMVC_NO_CLASS = 0x80000000;

constexpr uint32_t SMVC_ERR_ACCESS = 0x0400000D;
constexpr uint32_t SMVC_ERR_MISMATCH = 0x0400000E;
constexpr uint32_t SMVC_ERR_MODE = 0x0400000F;
constexpr uint32_t P15_ERR_CREATE_PRKEY = 0x0300005B;
constexpr uint32_t P15_ERR_CREATE_PUBKEY = 0x0300005C;
constexpr uint32_t P15_ERR_CREATE_SKEY = 0x0300005D;

// Access modes of the access rules.
constexpr uint32_t SMVC_ACCESS_READ = 1;
constexpr uint32_t SMVC_ACCESS_MODIFY = 2;
constexpr uint32_t SMVC_ACCESS_USE = 4;

// One entry of a slot's object table. It is in use while any of its first four fields is set;
// the object layer hands out index | 0x40000000 as the object's handle.
struct p11_object_entry {
    uint32_t number;              // index + 1 at load, the index at creation
    uint32_t size;                // the info-record size, reported as the object's size
    sc_pkcs15_object *object;     // the card's object
    void *slot;                   // the slot record that owns the table
    uint32_t owner;               // the session that created the object; 0 found at load
    uint32_t busy;                // 1 while an operation uses the object
    uint32_t obj_class;           // CKO_ value, SMVC_NO_CLASS when none
};

// A slot's object table; `slot` is written into every entry the card fills.
struct smvc_object_table {
    p11_object_entry entries[SMVC_OBJECT_COUNT];
    void *slot;
};

inline bool smvc_entry_used(const p11_object_entry &e)
{
    return e.number || e.size || e.object || e.slot;
}

// The nine permissions of a new object (SO, user, nobody; each read, modify, use): reads granted
// unless the object is private, uses always, modify only to the creating session's own role.
void smvc_access_set(uint32_t login_user, bool is_private, uint16_t out[P15_ACCESS_VALUES]);
// The access set for a template: private when its CKA_PRIVATE is true.
void smvc_template_access_set(const smvc_session *session, const p15_attribute *tmpl,
                              unsigned long count, uint16_t out[P15_ACCESS_VALUES]);
// True when one of the object's access rules grants `mode` to the session's login role.
bool smvc_access_granted(const smvc_session *session, const sc_pkcs15_object *obj, uint32_t mode);
// The PKCS#11 class of an object type code (0x4000f for PIN objects and unknown codes).
uint32_t get_p11_obj_class(uint32_t type, uint32_t *obj_class);
// A template value of type CK_ULONG, given in 4 or sizeof(CK_ULONG) bytes; false when absent.
bool smvc_template_ulong(const p15_attribute *tmpl, unsigned long count, unsigned long type,
                         uint32_t *out);

// The PKCS#15 object of a class (0 data, 1 certificate, 2 public, 3 private, 4 secret key) with
// no checks of its own (0x400000f for another class), and its removal.
uint32_t smvc_new_object(uint32_t obj_class, const p15_attribute *tmpl, unsigned long count,
                         const uint16_t access[P15_ACCESS_VALUES], sc_pkcs15_object **out);
uint32_t smvc_remove_object(sc_pkcs15_object *obj);

uint32_t smvc_create_object(smvc_session *session, uint32_t index, const p15_attribute *tmpl,
                            unsigned long count, const uint16_t access[P15_ACCESS_VALUES]);
// `force` 1 (internal use) skips the access check.
uint32_t smvc_delete_object(smvc_session *session, sc_pkcs15_object *obj, uint32_t force);
uint32_t smvc_update_object(smvc_session *session, sc_pkcs15_object *obj, unsigned long count,
                            const p15_attribute *tmpl);
uint32_t smvc_read_object(smvc_session *session, sc_pkcs15_object *obj, unsigned long count,
                          p15_attribute *tmpl, uint32_t force);
// Fills the table from index 16 with the card's token objects, then its session objects.
uint32_t smvc_list_objects(smvc_object_table *table);

// The key-pair algorithm record the object layer builds.
constexpr uint8_t SC_GEN_ALG_SM2 = 3;
struct smvc_keypair_alg {
    uint8_t type;   // SC_GEN_ALG_SM2
    uint8_t reserved;
    uint16_t bits;  // 256
    uint16_t private_access[P15_ACCESS_VALUES];
    uint16_t public_access[P15_ACCESS_VALUES];
};

// 0x400000e for another algorithm, 0x4000012 when generation fails, 0x300005c / 0x300005b when
// the public / private object cannot be created. Both objects are made or neither.
uint32_t smvc_generate_keypair(smvc_session *session, uint32_t private_index,
                               const p15_attribute *private_tmpl, unsigned long private_count,
                               uint32_t public_index, const p15_attribute *public_tmpl,
                               unsigned long public_count, const smvc_keypair_alg *alg);
// A private key (the template's CKA_VALUE is D) stored with its public point; 0x300005b.
uint32_t smvc_create_private_key(smvc_session *session, uint32_t index, const p15_attribute *tmpl,
                                 unsigned long count, const uint16_t access[P15_ACCESS_VALUES],
                                 const uint8_t *public_key, uint32_t public_len);
