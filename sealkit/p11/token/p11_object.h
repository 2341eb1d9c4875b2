// The PKCS#11 object layer: which attribute types a template may use, which role may create,
// change, copy or destroy what, how a new object gets its table index (its handle is the index |
// 0x40000000), how a search walks the slot's object table, how attribute values are read back
// and written, and key and key-pair generation. It drives the card through its object
// operations (smvc_objects.h).
//
// Values of type CK_ULONG (CKA_CLASS, CKA_KEY_TYPE, CKA_CERTIFICATE_TYPE and the value length
// 0x80000090) are sizeof(CK_ULONG) bytes at this boundary: reads answer with that size, searches
// compare them as numbers; templates may still give them in 4 bytes.
//
// Sessions are record indexes, objects table indexes. Results are CK_RV; card failures are
// mapped (slot_map_rv). Threads as p11x_slot.h; failures are logged under "P11".
#pragma once

#include "p11x_slot.h"

constexpr CK_RV CKR_VENDOR_ATTRIBUTE_UNSUPPORTED = 0x8000010BUL;
constexpr uint32_t P11_INFO_COUNT = 27;

// An object's 27 info attributes in their fixed order, CK_ULONG values in `numbers`.
struct p11_info {
    CK_ATTRIBUTE attrs[P11_INFO_COUNT];
    CK_ULONG numbers[P11_INFO_COUNT];
};

CK_RV Sc_CheckTemplatesSurported(const CK_ATTRIBUTE *tmpl, CK_ULONG count);
// The first attribute of `type`: its value copied when `buffer` is given, its length reported;
// 0xD0 when the template is empty or lacks it.
CK_RV object_TemplateGetAttribValue(const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                    CK_ATTRIBUTE_TYPE type, void *buffer, CK_ULONG *len);
// The first attribute of a CK_ULONG `type` as a number (4 or sizeof(CK_ULONG) bytes).
bool object_TemplateNumber(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                           CK_ULONG *out);
CK_RV object_SetObjectAcl(uint32_t session, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                          uint16_t acl[P15_ACCESS_VALUES]);
CK_RV object_ReadObject(uint32_t session, int32_t object, p11_info *info);
CK_RV object_ObjectClassJuage(uint32_t session, CK_OBJECT_CLASS expected, int32_t object);
CK_RV object_AttributeJuage(uint32_t session, CK_ATTRIBUTE_TYPE type, CK_BBOOL expected,
                            int32_t object);

CK_RV object_OrderNewObjectID(const p11_slot *slot, uint32_t *index);
CK_RV object_OrderNewKeyPairNumber(const p11_slot *slot, uint32_t count, uint32_t *first);

CK_RV object_CreateObject(uint32_t session, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                          uint32_t *object);
// A new object from `object`'s attributes and value with the template's values in their place.
CK_RV object_CopyObject(uint32_t session, uint32_t object, const CK_ATTRIBUTE *tmpl,
                        CK_ULONG count, uint32_t *new_object);
// `flag` 1 for a session object released at close, 0 from C_DestroyObject.
CK_RV object_DeleteObject(uint32_t session, uint32_t object, uint32_t flag);
CK_RV free_SessionObject(uint32_t session);

CK_RV object_FindObjectsInit(uint32_t session, const CK_ATTRIBUTE *tmpl, CK_ULONG count);
CK_RV object_FindObjects(uint32_t session, CK_OBJECT_HANDLE *handles, CK_ULONG max,
                         CK_ULONG *found);
CK_RV object_FindObjectsFinal(uint32_t session);

CK_RV object_ReadObjectSomeAttr(uint32_t session, uint32_t object, CK_ATTRIBUTE *tmpl,
                                CK_ULONG count);
CK_RV object_WriteObjectSomeAttr(uint32_t session, uint32_t object, const CK_ATTRIBUTE *tmpl,
                                 CK_ULONG count);

CK_RV object_GenKey(uint32_t session, const CK_MECHANISM *mechanism, const CK_ATTRIBUTE *tmpl,
                    CK_ULONG count, uint32_t *object);
CK_RV object_GenKeyPair(uint32_t session, const CK_MECHANISM *mechanism,
                        const CK_ATTRIBUTE *public_tmpl, CK_ULONG public_count,
                        const CK_ATTRIBUTE *private_tmpl, CK_ULONG private_count,
                        uint32_t *public_object, uint32_t *private_object);

// Derivations by mechanism (CK_SM2_AGREEMENT_PARAMS, CK_PBKDF2_SM3_PARAMS,
// CK_SM4_ECB_DERIVE_PARAMS, CK_SM3_HMAC_KEY_DERIVE_PARAMS): `base` must be 0 and the parameter
// exactly its structure (0x07); handles inside it carry 0x40000000 (0x82) and name used entries
// (0x60).
CK_RV object_DeriveKey(uint32_t session, const CK_MECHANISM *mechanism, CK_OBJECT_HANDLE base,
                       const CK_ATTRIBUTE *tmpl, CK_ULONG count, uint32_t *object);
// Wraps `key` under `wrapping` (or, for CKM_SM2_WRAP_WITH_KEY, the 64-byte public key in the
// parameter); a NULL `out` reports the length.
CK_RV object_WrapKey(uint32_t session, const CK_MECHANISM *mechanism, uint32_t wrapping,
                     uint32_t key, uint8_t *out, CK_ULONG *out_len);
CK_RV object_UnwrapKey(uint32_t session, const CK_MECHANISM *mechanism, uint32_t unwrapping,
                       const uint8_t *wrapped, CK_ULONG wrapped_len, const CK_ATTRIBUTE *tmpl,
                       CK_ULONG count, uint32_t *object);
// The public key of an unwrapped SM2 pair as a token object labelled like the private key.
CK_RV object_SM2Unwarp_SavePubKey(uint32_t session, const uint8_t *public_key, CK_ULONG len,
                                  const void *label, CK_ULONG label_len);

// Clears the slot's object table and has the card fill it.
CK_RV object_ListAllObjs(p11_slot *slot);
