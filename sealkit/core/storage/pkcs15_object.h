// The object families of the PKCS#15 card: private keys, public keys, secret keys, certificates
// and data objects made from PKCS#11 attribute templates, answered back into templates, updated
// and deleted; the PIN objects' values; and the readers of raw key values.
//
// Results are 0, a PKCS#11 return value (below 0x1000) or a module code (PKCS15 0x03, card
// layer 0x04). Failures are logged under "P15".
#pragma once

#include "pkcs11.h"
#include "pkcs15.h"

#include <cstdint>

// A PKCS#11 attribute: the standard record itself, so the PKCS#11 layer passes its templates
// through unchanged.
using p15_attribute = CK_ATTRIBUTE;

// Attribute types.
constexpr unsigned long P15A_CLASS = 0x000;
constexpr unsigned long P15A_TOKEN = 0x001;
constexpr unsigned long P15A_PRIVATE = 0x002;
constexpr unsigned long P15A_LABEL = 0x003;
constexpr unsigned long P15A_APPLICATION = 0x010;
constexpr unsigned long P15A_VALUE = 0x011;
constexpr unsigned long P15A_CERTIFICATE_TYPE = 0x080;
constexpr unsigned long P15A_ISSUER = 0x081;
constexpr unsigned long P15A_SERIAL_NUMBER = 0x082;
constexpr unsigned long P15A_TRUSTED = 0x086;
constexpr unsigned long P15A_KEY_TYPE = 0x100;
constexpr unsigned long P15A_SUBJECT = 0x101;
constexpr unsigned long P15A_ID = 0x102;
constexpr unsigned long P15A_SENSITIVE = 0x103;
constexpr unsigned long P15A_ENCRYPT = 0x104;
constexpr unsigned long P15A_DECRYPT = 0x105;
constexpr unsigned long P15A_WRAP = 0x106;
constexpr unsigned long P15A_UNWRAP = 0x107;
constexpr unsigned long P15A_SIGN = 0x108;
constexpr unsigned long P15A_SIGN_RECOVER = 0x109;
constexpr unsigned long P15A_VERIFY = 0x10A;
constexpr unsigned long P15A_VERIFY_RECOVER = 0x10B;
constexpr unsigned long P15A_DERIVE = 0x10C;
constexpr unsigned long P15A_EXTRACTABLE = 0x162;
constexpr unsigned long P15A_LOCAL = 0x163;
constexpr unsigned long P15A_MODIFIABLE = 0x170;
constexpr unsigned long P15A_COPYABLE = 0x171;
constexpr unsigned long P15A_DESTROYABLE = 0x172;
constexpr unsigned long P15A_EC_PARAMS = 0x180;
constexpr unsigned long P15A_WRAP_WITH_TRUSTED = 0x210;
constexpr unsigned long P15A_VALUE_LEN = 0x80000090;   // vendor: the value's length

// Secret key types accepted.
constexpr uint32_t P15_KEY_SM4 = 0x80000005;
constexpr uint32_t P15_KEY_ZUC = 0x80000006;
constexpr uint32_t P15_KEY_GENERIC = 0x80000008;

// PKCS#11 return values given directly.
constexpr uint32_t P15_CKR_ATTRIBUTE_READ_ONLY = 16;
constexpr uint32_t P15_CKR_ATTRIBUTE_TYPE_INVALID = 18;
constexpr uint32_t P15_CKR_ATTRIBUTE_VALUE_INVALID = 19;
constexpr uint32_t P15_CKR_ACTION_PROHIBITED = 27;
constexpr uint32_t P15_CKR_DATA_LEN_RANGE = 33;
constexpr uint32_t P15_CKR_DEVICE_ERROR = 48;
constexpr uint32_t P15_CKR_PIN_INVALID = 161;
constexpr uint32_t P15_CKR_TEMPLATE_INCOMPLETE = 208;
constexpr uint32_t P15_CKR_TEMPLATE_INCONSISTENT = 209;
constexpr uint32_t P15_CKR_BUFFER_TOO_SMALL = 336;

// Module codes.
constexpr uint32_t P15_ERR_PARAMS = 0x03000016;
constexpr uint32_t P15_ERR_ALG = 0x03000032;
constexpr uint32_t P15_ERR_FIND_SO_PIN = 0x0300005F;
constexpr uint32_t P15_ERR_FIND_USER_PIN = 0x03000060;
constexpr uint32_t P15_ERR_READ_VALUE = 0x03000062;
constexpr uint32_t P15_ERR_DELETE_DF = 0x03000063;
constexpr uint32_t P15_ERR_SAVE_VALUE = 0x03000065;
constexpr uint32_t P15_ERR_UPDATE_OBJECT = 0x0300006A;
constexpr uint32_t P15_ERR_SET_COMMON = 0x0300006B;
constexpr uint32_t P15_ERR_ADD_OBJECT = 0x0300006C;
constexpr uint32_t P15_ERR_DELETE_VALUE = 0x0300006F;
constexpr uint32_t SMVC_ERR_READ_PRKEY = 0x0400001E;
constexpr uint32_t SMVC_ERR_READ_PUBKEY = 0x0400001F;
constexpr uint32_t SMVC_ERR_READ_SKEY = 0x04000036;

constexpr uint32_t P15_ACCESS_VALUES = 9;

// A value of type CK_ULONG from an attribute, given in sizeof(CK_ULONG) or 4 bytes; false for
// any other length or no value.
bool p15_attr_ulong(const p15_attribute &a, uint32_t *out);

// Create. The object is handed out only on success.
uint32_t pkcs15_create_private_key(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                   unsigned long count, const sc_pkcs15_prkey *key,
                                   sc_pkcs15_object **out, const uint16_t access[9],
                                   const uint8_t *pub_point, uint32_t pub_point_len);
uint32_t pkcs15_create_public_key(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                  unsigned long count, const sc_pkcs15_pubkey *key,
                                  sc_pkcs15_object **out, const uint16_t access[9]);
uint32_t pkcs15_create_secret_key(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                  unsigned long count, const p15_bytes *value,
                                  sc_pkcs15_object **out, const uint16_t access[9]);
uint32_t pkcs15_create_certificate(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                   unsigned long count, sc_pkcs15_object **out,
                                   const uint16_t access[9]);
uint32_t pkcs15_create_data_object(sc_pkcs15_card *card, const p15_attribute *tmpl,
                                   unsigned long count, sc_pkcs15_object **out,
                                   const uint16_t access[9]);

// Read: each entry's pointer is set to the object's own bytes (valid while the object lives),
// except CKA_VALUE, which is copied into the caller's buffer of the exact length.
uint32_t pkcs15_read_private_key(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                 unsigned long count, p15_attribute *tmpl);
uint32_t pkcs15_read_public_key(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                unsigned long count, p15_attribute *tmpl);
uint32_t pkcs15_read_secret_key(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                unsigned long count, p15_attribute *tmpl);
uint32_t pkcs15_read_certificate(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                 unsigned long count, p15_attribute *tmpl);
uint32_t pkcs15_read_data_object(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                 unsigned long count, p15_attribute *tmpl);

// Raw values.
uint32_t pkcs15_read_private_key_for_sm2(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                         uint8_t d[32]);
uint32_t pkcs15_read_public_key_for_sm2(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                        uint8_t q[64]);
uint32_t pkcs15_read_secret_key_value(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                      uint8_t *buffer, uint32_t *length);
uint32_t pkcs15_read_certificate_value(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                       uint8_t *buffer, uint32_t length);
uint32_t pkcs15_read_data_object_value(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                       uint8_t *buffer, uint32_t length);

// Value loaders: the object's value file image is loaded once and kept with the object (safe
// when several threads use an object first at the same time). Callers free the record with
// sc_pkcs15_free_prkey, sc_pkcs15_free_pubkey or ssp_free_bytes.
uint32_t sc_pkcs15_read_prkey(sc_pkcs15_card *card, sc_pkcs15_object *obj, sc_pkcs15_prkey *out);
uint32_t sc_pkcs15_read_pubkey(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                               sc_pkcs15_pubkey *out);
uint32_t sc_pkcs15_read_skey(sc_pkcs15_card *card, sc_pkcs15_object *obj, p15_bytes *out);
uint32_t sc_pkcs15_read_cert(sc_pkcs15_card *card, sc_pkcs15_object *obj, p15_bytes *out);
uint32_t sc_pkcs15_read_data(sc_pkcs15_card *card, sc_pkcs15_object *obj, p15_bytes *out);
uint32_t sc_pkcs15_read_auth_value(sc_pkcs15_card *card, const uint8_t value_ref[],
                                   p15_bytes *out);
void sc_pkcs15_free_prkey(sc_pkcs15_prkey *key);
void sc_pkcs15_free_pubkey(sc_pkcs15_pubkey *key);

// Update and delete.
uint32_t pkcs15_update_private_key(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                   const p15_attribute *tmpl, unsigned long count);
uint32_t pkcs15_update_public_key(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                  const p15_attribute *tmpl, unsigned long count);
uint32_t pkcs15_update_secret_key(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                  const p15_attribute *tmpl, unsigned long count);
uint32_t pkcs15_update_certificate(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                   const p15_attribute *tmpl, unsigned long count);
uint32_t pkcs15_update_data_object(sc_pkcs15_card *card, sc_pkcs15_object *obj,
                                   const p15_attribute *tmpl, unsigned long count);
uint32_t sc_pkcs15_delete_prkey_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_delete_pubkey_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_delete_skey_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_delete_cert_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_delete_data_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);

// PIN objects: stores the verify data of the new PIN in the user (flag 1) or SO PIN's value
// file.
uint32_t pkcs15_change_pin(sc_pkcs15_card *card, uint32_t user, const uint8_t *pin,
                           uint32_t pin_len);

// Fills the nine access rules of a record from the object layer's nine permission values.
void pkcs15_fix_access_rules(uint8_t *record, const uint16_t access[9]);
