/*
 * Carries out the object operations of a session: create, find, read, change, copy, generate,
 * derive, wrap, unwrap and delete. An object is named by its index in the slot's entry table;
 * entry_of turns the index into a used entry, and object_ReadObject gathers the attributes the
 * rule checks look at. Operations that make objects check the template, work out access rights or
 * a free index, call the reader's ops and then record the session as owner, which lets
 * free_SessionObject clean up at close. Search state lives in the session between
 * object_FindObjectsInit and object_FindObjectsFinal. Card codes pass through slot_map_rv to
 * become PKCS#11 results.
 */
#include "p11_object.h"

#include "log_file.h"
#include "sealkit_vendor.h"
#include "smvc_derive.h"
#include "smvc_keys.h"
#include "wipe.h"

#include <cstring>
#include <new>
#include <vector>

// A macro and not a function, so that __func__ names the function that logs.
#define P11_LOG(...) LogFile(LOG_LEVEL_ERROR, "P11", __func__, __VA_ARGS__)

namespace {

// Marks the session as the owner of the slot's entry, for free_SessionObject at its close.
void make_owner(p11_session *s, uint32_t index)
{
    // The owner is the full handle, while may_own is indexed by the handle without its marker bit,
    // the form in which free_SessionObject gets the session.
    s->slot->objects.entries[index].owner = s->handle;
    s->slot->may_own[s->handle & ~P11_SESSION_BIT] = true;
}

// An attribute's position here is its position in p11_info::attrs and numbers, so list and count
// must change together; a missing entry would be 0, which is CKA_CLASS. CKA_VALUE and
// CKA_EC_PARAMS are not listed, so reading an object's info does not ask for its key value.
const CK_ATTRIBUTE_TYPE kInfoTypes[P11_INFO_COUNT] = {
    CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_SUBJECT, CKA_KEY_TYPE,
    CKA_CERTIFICATE_TYPE, CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_DERIVE, CKA_ENCRYPT,
    CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_SIGN, CKA_VERIFY, CKA_EXTRACTABLE, CKA_SENSITIVE,
    CKA_LOCAL, CKA_COPYABLE, CKA_DESTROYABLE, CKA_APPLICATION, CKA_TRUSTED,
    CKA_WRAP_WITH_TRUSTED, CKA_VENDOR_VALUE_LEN};
// The last index object_OrderNewKeyPairNumber may hand out, itself included.
constexpr uint32_t kKeyPairLast = 1023;
// SM4 and ZUC both use 128-bit keys.
constexpr uint32_t kGeneratedKeyLen = 16;

// The types that object_ReadObject widens to CK_ULONG and that a search compares by value rather
// than by bytes.
bool is_number(CK_ATTRIBUTE_TYPE type)
{
    return type == CKA_CLASS || type == CKA_KEY_TYPE || type == CKA_CERTIFICATE_TYPE
           || type == CKA_VENDOR_VALUE_LEN;
}

// The info types plus CKA_VALUE and CKA_EC_PARAMS, which are read separately where needed.
bool supported(CK_ATTRIBUTE_TYPE type)
{
    for (CK_ATTRIBUTE_TYPE t : kInfoTypes)
        if (t == type)
            return true;
    return type == CKA_VALUE || type == CKA_EC_PARAMS;
}

int info_slot(CK_ATTRIBUTE_TYPE type)
{
    for (uint32_t i = 0; i < P11_INFO_COUNT; ++i)
        if (kInfoTypes[i] == type)
            return int(i);
    return -1;
}

// NULL stands both for a type outside the info list and for an attribute the object does not have;
// callers treat the two alike.
const CK_ATTRIBUTE *info_attr(const p11_info &info, CK_ATTRIBUTE_TYPE type)
{
    const int i = info_slot(type);
    return i < 0 || !info.attrs[i].pValue ? nullptr : &info.attrs[i];
}

bool info_true(const p11_info &info, CK_ATTRIBUTE_TYPE type)
{
    const CK_ATTRIBUTE *a = info_attr(info, type);
    return a && a->ulValueLen >= 1 && *static_cast<const CK_BBOOL *>(a->pValue) == CK_TRUE;
}

// Not the opposite of info_true: for a missing attribute both are false. Rules written with
// info_false therefore block on an explicit CK_FALSE and let an object without the attribute
// through.
bool info_false(const p11_info &info, CK_ATTRIBUTE_TYPE type)
{
    const CK_ATTRIBUTE *a = info_attr(info, type);
    return a && a->ulValueLen >= 1 && *static_cast<const CK_BBOOL *>(a->pValue) == CK_FALSE;
}

// Expects the full CK_ULONG width, which object_ReadObject provides by widening 4-byte values. On
// failure `out` keeps its value, so callers set it beforehand.
bool info_number(const p11_info &info, CK_ATTRIBUTE_TYPE type, CK_ULONG *out)
{
    const CK_ATTRIBUTE *a = info_attr(info, type);
    if (!a || a->ulValueLen != sizeof(CK_ULONG))
        return false;
    std::memcpy(out, a->pValue, sizeof(CK_ULONG));
    return true;
}

// A template value of a CK_ULONG type, in 4 or sizeof(CK_ULONG) bytes.
bool template_number(const CK_ATTRIBUTE &a, CK_ULONG *out)
{
    // The value is read into 32 bits and then widened, so it has the same width as the card's
    // numbers when the two are compared.
    uint32_t v = 0;
    if (!p15_attr_ulong(a, &v))
        return false;
    *out = v;
    return true;
}

// When a type occurs twice, the first one counts. A NULL template holds nothing.
const CK_ATTRIBUTE *find_type(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE type)
{
    for (CK_ULONG i = 0; tmpl && i < count; ++i)
        if (tmpl[i].type == type)
            return &tmpl[i];
    return nullptr;
}

// A missing, NULL or empty value counts as not true, so a caller that must tell "absent" from
// "false" also needs find_type.
bool template_true(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE type)
{
    const CK_ATTRIBUTE *a = find_type(tmpl, count, type);
    return a && a->pValue && a->ulValueLen >= 1
           && *static_cast<const CK_BBOOL *>(a->pValue) == CK_TRUE;
}

// Login 0 is the SO, 1 the user, and SMVC_NOBODY means no login.
bool so_logged_in(const p11_session *s)
{
    return s->card.login_user == 0;
}

// Turns an index into its entry, or NULL when the index is out of range or the entry is unused or
// has no object. Callers cast unsigned numbers to int32_t; one above 0x7FFFFFFF turns negative and
// is refused by the first test.
p11_object_entry *entry_of(p11_session *s, int32_t object)
{
    if (object < 0 || object >= int32_t(SMVC_OBJECT_COUNT))
        return nullptr;
    p11_object_entry &e = s->slot->objects.entries[object];
    return smvc_entry_used(e) && e.object ? &e : nullptr;
}

// The checks of the class and attribute judges.
CK_RV judged_entry(uint32_t session, int32_t object, p11_session **s, p11_info *info)
{
    *s = session_of(session);
    if (!*s || !(*s)->slot)
        return CKR_SLOT_ID_INVALID;
    if (!(*s)->slot->reader->ops->read_object)
        return CKR_DEVICE_ERROR;
    if (!entry_of(*s, object))
        return CKR_KEY_HANDLE_INVALID;
    return object_ReadObject(session, object, info);
}

// The checks of a template for a new object: supported types, and no private object by the SO.
CK_RV check_new_template(const p11_session *s, const CK_ATTRIBUTE *tmpl, CK_ULONG count)
{
    if (const CK_RV rv = Sc_CheckTemplatesSurported(tmpl, count))
        return rv;
    // The SO has no access to the user's private objects, so it may not make one either. An absent
    // CKA_PRIVATE counts as not private here.
    if (template_true(tmpl, count, CKA_PRIVATE) && so_logged_in(s)) {
        LogFile(LOG_LEVEL_ERROR, "P11", "check_new_template", "SO Can't Create Private Object.\n");
        return CKR_ACTION_PROHIBITED;
    }
    return CKR_OK;
}

// The last step of creating, copying and generating a key. The session becomes owner after the
// card has accepted the object, so a refused creation leaves no owner mark behind.
CK_RV create_on_card(p11_session *s, uint32_t index, const std::vector<CK_ATTRIBUTE> &t,
                     const uint16_t acl[P15_ACCESS_VALUES])
{
    const uint32_t rc = s->slot->reader->ops->create_object(&s->card, index, t.data(), t.size(),
                                                            acl);
    if (rc != 0) {
        P11_LOG("create_object Failed 0x%08x\n", rc);
        return slot_map_rv(rc);
    }
    make_owner(s, index);
    return CKR_OK;
}

} // namespace

// Stops at the first type that is not supported. A NULL template passes even with a count, so
// callers that go on to use the template test for that themselves.
CK_RV Sc_CheckTemplatesSurported(const CK_ATTRIBUTE *tmpl, CK_ULONG count)
{
    for (CK_ULONG i = 0; tmpl && i < count; ++i) {
        if (!supported(tmpl[i].type)) {
            P11_LOG("Template[i].type: 0x%08lx Not Surported\n", tmpl[i].type);
            return CKR_VENDOR_ATTRIBUTE_UNSUPPORTED;
        }
    }
    return CKR_OK;
}

// `len` is output only: the whole value is copied whatever it held before. Ask with a NULL buffer
// first and then hand in a buffer of at least that length.
CK_RV object_TemplateGetAttribValue(const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                    CK_ATTRIBUTE_TYPE type, void *buffer, CK_ULONG *len)
{
    const CK_ATTRIBUTE *a = find_type(tmpl, count, type);
    if (!a)
        return CKR_TEMPLATE_INCOMPLETE;
    if (buffer && a->pValue)
        std::memcpy(buffer, a->pValue, a->ulValueLen);
    if (len)
        *len = a->ulValueLen;
    return CKR_OK;
}

// False for a missing attribute as well as for one that cannot be read as a number; `out` is then
// unchanged.
bool object_TemplateNumber(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                           CK_ULONG *out)
{
    const CK_ATTRIBUTE *a = find_type(tmpl, count, type);
    return a && template_number(*a, out);
}

// Works out the access rights of a new object from who is logged in and whether the template makes
// it private. As each way of making an object except derivation calls it, it is also where a
// read-only session is turned away.
CK_RV object_SetObjectAcl(uint32_t session, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                          uint16_t acl[P15_ACCESS_VALUES])
{
    p11_session *s = session_of(session);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    const uint32_t user = s->card.login_user;
    // The SO needs no test of its own, since PKCS#11 knows no read-only SO session.
    if ((user == 1 && s->info.state == CKS_RO_USER_FUNCTIONS)
        || (user == SMVC_NOBODY && s->info.state == CKS_RO_PUBLIC_SESSION)) {
        P11_LOG("Session Read Only.\n");
        return CKR_SESSION_READ_ONLY;
    }
    smvc_access_set(user, template_true(tmpl, count, CKA_PRIVATE), acl);
    return CKR_OK;
}

// Fills `info` with what the card tells about the object. The number values point into `info`
// itself, so use them while it exists and do not move it.
CK_RV object_ReadObject(uint32_t session, int32_t object, p11_info *info)
{
    p11_session *s = session_of(session);
    p11_object_entry *e = s ? entry_of(s, object) : nullptr;
    if (!e)
        return CKR_OBJECT_HANDLE_INVALID;
    *info = {};
    const auto read = s->slot->reader->ops->read_object;
    // One attribute per call: in a joint read, one that the object lacks could not be told from
    // the others.
    for (uint32_t i = 0; i < P11_INFO_COUNT; ++i) {
        CK_ATTRIBUTE &a = info->attrs[i];
        a = {kInfoTypes[i], nullptr, 0};
        // An attribute the object's family does not have stays empty.
        if (read(&s->card, e->object, 1, &a, 1) != 0) {
            a = {kInfoTypes[i], nullptr, 0};
            continue;
        }
        // The card's 4-byte numbers are widened into the info's own storage, so that info_number
        // finds the CK_ULONG width. A key type stored as 4 bytes thus ends up as 8 where CK_ULONG
        // has 8.
        if (is_number(a.type) && a.pValue && a.ulValueLen == 4) {
            uint32_t v = 0;
            std::memcpy(&v, a.pValue, 4);
            info->numbers[i] = v;
            a.pValue = &info->numbers[i];
            a.ulValueLen = sizeof(CK_ULONG);
        }
    }
    return CKR_OK;
}

// Checks that an object has the expected class; one without a readable class fails too, and is
// logged as class 0. A CKR_OK also tells the caller that the index has a used entry.
CK_RV object_ObjectClassJuage(uint32_t session, CK_OBJECT_CLASS expected, int32_t object)
{
    p11_session *s = nullptr;
    p11_info info;
    if (const CK_RV rv = judged_entry(session, object, &s, &info))
        return rv;
    CK_ULONG cls = 0;
    if (!info_number(info, CKA_CLASS, &cls) || cls != expected) {
        P11_LOG("object class 0x%08lx is not 0x%08lx\n", cls, expected);
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

// Compares one boolean attribute with the expected value. A missing attribute counts as CK_FALSE,
// so asking for CK_FALSE accepts an object without it.
CK_RV object_AttributeJuage(uint32_t session, CK_ATTRIBUTE_TYPE type, CK_BBOOL expected,
                            int32_t object)
{
    p11_session *s = nullptr;
    p11_info info;
    if (const CK_RV rv = judged_entry(session, object, &s, &info))
        return rv;
    if ((info_true(info, type) ? CK_TRUE : CK_FALSE) != expected) {
        P11_LOG("attribute 0x%08lx is not %d\n", type, expected);
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

// Finds the lowest free index but does not reserve it: the entry stays free until the card
// operation fills it, so two searches in a row give the same number. A full table gives
// CKR_HOST_MEMORY.
CK_RV object_OrderNewObjectID(const p11_slot *slot, uint32_t *index)
{
    for (uint32_t i = SMVC_FIRST_TOKEN_INDEX; i < SMVC_OBJECT_COUNT; ++i) {
        if (!smvc_entry_used(slot->objects.entries[i])) {
            *index = i;
            return CKR_OK;
        }
    }
    return CKR_HOST_MEMORY;
}

// Collects `count` free indexes in rising order; `first` must have room for them all. They need
// not be neighbours: if the second index of the range is taken, a pair gets the first and the
// third. As above, nothing is reserved.
CK_RV object_OrderNewKeyPairNumber(const p11_slot *slot, uint32_t count, uint32_t *first)
{
    uint32_t found = 0;
    for (uint32_t i = SMVC_FIRST_TOKEN_INDEX; i <= kKeyPairLast && found < count; ++i) {
        if (smvc_entry_used(slot->objects.entries[i]))
            continue;
        if (found == 0)
            *first = i;
        first[found++] = i;
    }
    return found == count ? CKR_OK : CKR_HOST_MEMORY;
}

// Makes an object from the caller's template. The checks run before an index is looked for, and
// `object` is written after the card has succeeded.
CK_RV object_CreateObject(uint32_t session, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                          uint32_t *object)
{
    p11_session *s = session_of(session);
    if (!s || !object)
        return s ? CKR_ARGUMENTS_BAD : CKR_SESSION_HANDLE_INVALID;
    if (!s->slot->reader->ops->create_object)
        return CKR_DEVICE_ERROR;
    if (const CK_RV rv = Sc_CheckTemplatesSurported(tmpl, count)) {
        P11_LOG("Attribute Not Surported. \n");
        return rv;
    }
    uint16_t acl[P15_ACCESS_VALUES];
    // Also refuses a read-only session, before the class rules are looked at.
    if (const CK_RV rv = object_SetObjectAcl(session, tmpl, count, acl))
        return rv;
    const CK_ATTRIBUTE *cls_attr = find_type(tmpl, count, CKA_CLASS);
    CK_ULONG cls = 0;
    if (!cls_attr || !template_number(*cls_attr, &cls))
        return CKR_TEMPLATE_INCOMPLETE;
    // A private key gets onto the card through object_GenKeyPair or object_UnwrapKey; its value is
    // not taken from a template.
    if (cls == CKO_PRIVATE_KEY) {
        P11_LOG("Can't Create Private Key Object..\n");
        return CKR_ACTION_PROHIBITED;
    }
    if (template_true(tmpl, count, CKA_PRIVATE) && so_logged_in(s)) {
        P11_LOG("SO Can't Create Private Object.\n");
        return CKR_ACTION_PROHIBITED;
    }
    // Other classes, such as certificates and data, need no key type.
    if ((cls == CKO_PUBLIC_KEY || cls == CKO_SECRET_KEY) && !find_type(tmpl, count, CKA_KEY_TYPE)) {
        P11_LOG("Key Object Must Set Key_Type Attribute. \n");
        return CKR_TEMPLATE_INCOMPLETE;
    }
    uint32_t index = 0;
    if (const CK_RV rv = object_OrderNewObjectID(s->slot, &index))
        return rv;
    // `tmpl` cannot be NULL here, since CKA_CLASS was found in it.
    if (const CK_RV rv = create_on_card(s, index, std::vector<CK_ATTRIBUTE>(tmpl, tmpl + count), acl))
        return rv;
    *object = index;
    return CKR_OK;
}

// Deletes one object from the card and then empties its entry; when the card refuses, the entry
// stays as it was. The emptied entry keeps its busy value and loses the rest, its owner included.
// `flag` goes to the card unchanged.
CK_RV object_DeleteObject(uint32_t session, uint32_t object, uint32_t flag)
{
    p11_session *s = session_of(session);
    p11_object_entry *e = s ? entry_of(s, int32_t(object)) : nullptr;
    if (!e)
        return s ? CKR_OBJECT_HANDLE_INVALID : CKR_SESSION_HANDLE_INVALID;
    p11_info info;
    if (const CK_RV rv = object_ReadObject(session, int32_t(object), &info)) {
        P11_LOG("read_object For Object Info Failed 0x%08lx\n", rv);
        return rv;
    }
    // An object without CKA_DESTROYABLE may be deleted; just an explicit CK_FALSE stops it.
    if (info_false(info, CKA_DESTROYABLE)) {
        P11_LOG("Object can't destroy.\n");
        return CKR_ACTION_PROHIBITED;
    }
    if (const uint32_t rc = s->slot->reader->ops->delete_object(&s->card, e->object, flag)) {
        P11_LOG("delete_object Failed 0x%08x\n", rc);
        return slot_map_rv(rc);
    }
    *e = {0, 0, nullptr, nullptr, 0, e->busy, SMVC_NO_CLASS};
    return CKR_OK;
}

// Called at the close of a session: deletes the session objects it made and gives up its token
// objects. One object's failure does not stop the pass; the last error is returned.
CK_RV free_SessionObject(uint32_t session)
{
    p11_session *s = session_of(session);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    // A session that never owned an entry (the common case) skips the pass over the table.
    bool &may_own = s->slot->may_own[session];
    if (!may_own)
        return CKR_OK;
    CK_RV result = CKR_OK;
    for (uint32_t i = 0; i < SMVC_OBJECT_COUNT; ++i) {
        p11_object_entry &e = s->slot->objects.entries[i];
        // The owner is compared with the full handle, marker bit included, as make_owner stored
        // it.
        if (!smvc_entry_used(e) || e.owner != s->handle)
            continue;
        p11_info info;
        // Without the info it is not known whether this is a token object, so it is neither
        // deleted nor disowned.
        if (object_ReadObject(session, int32_t(i), &info) != CKR_OK) {
            P11_LOG("read_object For Object Value Failed 0x%08lx\n", CKR_OBJECT_HANDLE_INVALID);
            result = CKR_OBJECT_HANDLE_INVALID;
            continue;
        }
        // Token objects outlive the session. Clearing the owner keeps a later session with the
        // same handle from being taken for their maker.
        if (info_true(info, CKA_TOKEN)) {
            e.owner = 0;
            continue;
        }
        if (const uint32_t rc = s->slot->reader->ops->delete_object(&s->card, e.object, 1)) {
            P11_LOG("delete_object Failed 0x%08x\n", rc);
            result = slot_map_rv(rc);
            continue;
        }
        e = {0, 0, nullptr, nullptr, 0, 0, SMVC_NO_CLASS};
    }
    // Entries that could not be released keep their owner for the next close of this record.
    may_own = result != CKR_OK;
    return result;
}

// Starts a search by keeping a private copy of the template, as the caller may free or change its
// own between the calls. An empty template is allowed and matches each object the session may see.
CK_RV object_FindObjectsInit(uint32_t session, const CK_ATTRIBUTE *tmpl, CK_ULONG count)
{
    p11_session *s = session_of(session);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (count && !tmpl)
        return CKR_ARGUMENTS_BAD;
    if (const CK_RV rv = Sc_CheckTemplatesSurported(tmpl, count))
        return rv;
    // Drops a search still open in this session. As it comes after the checks, a refused template
    // leaves the earlier search untouched.
    object_FindObjectsFinal(session);
    if (count) {
        // The trailing () zeroes the array: values not copied yet are NULL, so
        // object_FindObjectsFinal can free a half-filled copy.
        s->find_tmpl = new (std::nothrow) CK_ATTRIBUTE[count]();
        if (!s->find_tmpl) {
            P11_LOG("Malloc For pFindObjectsTemplate Failed.\n");
            return CKR_DEVICE_MEMORY;
        }
        // Set before the values are copied, because object_FindObjectsFinal goes by this count
        // when a later step fails.
        s->find_count = count;
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_ATTRIBUTE &c = s->find_tmpl[i];
            c = {tmpl[i].type, nullptr, tmpl[i].ulValueLen};
            // A value may have up to 65536 bytes. A longer one, or a length without a pointer,
            // ends the search with CKR_ATTRIBUTE_VALUE_INVALID; an attribute of length 0 is kept
            // with a NULL value.
            if (tmpl[i].pValue && tmpl[i].ulValueLen && tmpl[i].ulValueLen <= 0x10000) {
                c.pValue = new (std::nothrow) uint8_t[tmpl[i].ulValueLen];
                if (!c.pValue) {
                    P11_LOG("Malloc For pValue Failed.\n");
                    object_FindObjectsFinal(session);
                    return CKR_DEVICE_MEMORY;
                }
                std::memcpy(c.pValue, tmpl[i].pValue, tmpl[i].ulValueLen);
            } else if (tmpl[i].ulValueLen) {
                object_FindObjectsFinal(session);
                return CKR_ATTRIBUTE_VALUE_INVALID;
            }
        }
    }
    // The position is an entry index, not a count of matches.
    s->find_pos = 0;
    s->find_active = 1;
    return CKR_OK;
}

namespace {

// A search attribute matches when the object has the same type with the same length and bytes;
// CK_ULONG types compare as numbers. Labels and applications are stored in zero-padded fields,
// so a search value matches when, padded the same way, it equals the stored field.
bool matches(const p11_info &info, const CK_ATTRIBUTE &want)
{
    const CK_ATTRIBUTE *have = info_attr(info, want.type);
    // An object without the wanted attribute does not match, even when the wanted value is empty.
    if (!have)
        return false;
    // A key type given in 4 bytes thus matches the stored one, which object_ReadObject has
    // widened.
    if (is_number(want.type)) {
        CK_ULONG a = 0, b = 0;
        return template_number(want, &b) && info_number(info, want.type, &a) && a == b;
    }
    CK_ULONG length = want.ulValueLen;
    const bool padded = want.type == CKA_LABEL || want.type == CKA_APPLICATION;
    // Longer labels keep their own length and then fail the length comparison unless the stored
    // value is just as long.
    if (padded && length <= P15_APP_LABEL_LEN)
        length = p15_padded_value_len(static_cast<const uint8_t *>(want.pValue), static_cast<uint32_t>(length));
    // The length test comes first, so memcmp stays inside both values, and it is skipped for
    // length 0, where the wanted pointer may be NULL.
    return have->ulValueLen == length
           && (!length || std::memcmp(have->pValue, want.pValue, length) == 0);
}

} // namespace

// Returns the next matches, up to `max`, and remembers where it stopped. Fewer handles than `max`
// mean that the table has been searched to its end.
CK_RV object_FindObjects(uint32_t session, CK_OBJECT_HANDLE *handles, CK_ULONG max,
                         CK_ULONG *found)
{
    p11_session *s = session_of(session);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!found || (max && !handles))
        return CKR_ARGUMENTS_BAD;
    *found = 0;
    // Asking for no handles succeeds even without an open search, as this comes before the test
    // for one.
    if (max == 0)
        return CKR_OK;
    if (!s->find_active) {
        P11_LOG("Session Operation Not Initialized.\n");
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    uint32_t i = s->find_pos;
    for (; i < SMVC_OBJECT_COUNT && *found < max; ++i) {
        if (!entry_of(s, int32_t(i)))
            continue;
        p11_info info;
        // An object that cannot be read is left out; it does not end the search.
        if (object_ReadObject(session, int32_t(i), &info) != CKR_OK)
            continue;
        // Private objects stay hidden until somebody logs in.
        if (s->card.login_user == SMVC_NOBODY && info_true(info, CKA_PRIVATE))
            continue;
        bool all = true;
        // Every attribute of the template must match; with an empty template `all` stays true.
        for (CK_ULONG k = 0; all && k < s->find_count; ++k)
            all = matches(info, s->find_tmpl[k]);
        if (all)
            handles[(*found)++] = i | P11_OBJECT_BIT;
    }
    // One past the last entry examined. With matches at 3, 5 and 9 and max 2, the first call
    // returns 3 and 5 and leaves 6 here; the second goes on from 6 and finds 9.
    s->find_pos = i;
    return CKR_OK;
}

// Frees the copied template and resets the search. It can be called with no search open, which
// object_FindObjectsInit relies on both at its start and when it fails.
CK_RV object_FindObjectsFinal(uint32_t session)
{
    p11_session *s = session_of(session);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    // The values go first, since they are reached through the array freed next.
    for (CK_ULONG i = 0; s->find_tmpl && i < s->find_count; ++i)
        delete[] static_cast<uint8_t *>(s->find_tmpl[i].pValue);
    delete[] s->find_tmpl;
    s->find_tmpl = nullptr;
    s->find_count = 0;
    s->find_pos = 0;
    s->find_active = 0;
    return CKR_OK;
}

namespace {

// The opening shared by the functions that read, change or copy an object with a template: the
// session's used entry, a supported template and the object's info.
CK_RV template_target(uint32_t session, uint32_t object, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                      p11_session **s, p11_object_entry **e, p11_info *info)
{
    *s = session_of(session);
    *e = *s ? entry_of(*s, int32_t(object)) : nullptr;
    // `*s` tells which of the two failed: a NULL session, or a session whose object index has no
    // used entry.
    if (!*e)
        return *s ? CKR_OBJECT_HANDLE_INVALID : CKR_SESSION_HANDLE_INVALID;
    if (count && !tmpl)
        return CKR_ARGUMENTS_BAD;
    if (const CK_RV rv = Sc_CheckTemplatesSurported(tmpl, count))
        return rv;
    return object_ReadObject(session, int32_t(object), info);
}

} // namespace

// Fills the caller's template in stages: the rules on hidden values, then the attributes held in
// the info, and last CKA_VALUE, which needs a card read of its own.
CK_RV object_ReadObjectSomeAttr(uint32_t session, uint32_t object, CK_ATTRIBUTE *tmpl,
                                CK_ULONG count)
{
    p11_session *s = nullptr;
    p11_object_entry *e = nullptr;
    p11_info info;
    if (const CK_RV rv = template_target(session, object, tmpl, count, &s, &e, &info))
        return rv;
    // Marks the length of each template entry as unavailable, so that a refused caller does not
    // take old buffer contents for a result.
    const auto unavailable = [&](CK_RV rv) {
        for (CK_ULONG i = 0; i < count; ++i)
            tmpl[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return rv;
    };
    // A public key hides nothing: its card record marks generated keys sensitive and
    // unextractable alike, which would keep a generated pair's public key from its users.
    CK_ULONG cls = 0;
    // An object without a readable class keeps 0 here, which is CKO_DATA, and is not treated as a
    // public key.
    info_number(info, CKA_CLASS, &cls);
    const bool is_public = cls == CKO_PUBLIC_KEY;
    // Refuses the whole request, not just CKA_VALUE.
    if (!is_public && info_true(info, CKA_SENSITIVE)) {
        P11_LOG("Object Is Sensitive.\n");
        return unavailable(CKR_ATTRIBUTE_SENSITIVE);
    }
    const CK_ATTRIBUTE *value = find_type(tmpl, count, CKA_VALUE);
    // Asking for the length alone, with a NULL pValue, is still allowed for an object that is not
    // extractable.
    if (!is_public && info_false(info, CKA_EXTRACTABLE) && value && value->pValue) {
        P11_LOG("Object Can't Extractable.\n");
        return unavailable(CKR_ATTRIBUTE_TYPE_INVALID);
    }
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE &a = tmpl[i];
        // CKA_VALUE is not part of the info; it is read from the card further down.
        if (a.type == CKA_VALUE || a.type == CKA_EC_PARAMS)
            continue;
        const CK_ATTRIBUTE *have = info_attr(info, a.type);
        // A NULL pValue asks for the length, the usual PKCS#11 way to size a buffer.
        if (!a.pValue) {
            a.ulValueLen = have ? have->ulValueLen : CK_UNAVAILABLE_INFORMATION;
        } else if (!have) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        } else if (a.ulValueLen < have->ulValueLen) {
            // The loop goes on after a short buffer, so the other attributes are still filled; the
            // error is remembered in `result` and returned at the end.
            P11_LOG("Save Attribute Value Buffer Is Too Small.\n");
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(a.pValue, have->pValue, have->ulValueLen);
            a.ulValueLen = have->ulValueLen;
        }
    }
    if (!value)
        return result;
    CK_ULONG size = 0;
    // Values are given for classes 0 to 2 and 4, that is data, certificates, public keys and
    // secret keys; a private key's value does not leave through here.
    if (cls == CKO_PRIVATE_KEY || cls > CKO_SECRET_KEY) {
        P11_LOG("Not Support Objec Class:%lu\n", cls);
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    info_number(info, CKA_VENDOR_VALUE_LEN, &size);
    // `value` points to const, so the same entry is reached again through the writable template.
    CK_ATTRIBUTE &v = tmpl[value - tmpl];
    if (!v.pValue) {
        v.ulValueLen = size;
        return result;
    }
    // Unlike the loop above, this reports the size needed, so the caller can come back with a
    // larger buffer.
    if (v.ulValueLen < size) {
        P11_LOG("Object Value Data Len Too Small.\n");
        v.ulValueLen = size;
        return CKR_BUFFER_TOO_SMALL;
    }
    // Reads through an attribute of its own with the exact size; the caller's length is updated
    // only once the card has succeeded.
    CK_ATTRIBUTE exact {CKA_VALUE, v.pValue, size};
    if (const uint32_t rc = s->slot->reader->ops->read_object(&s->card, e->object, 1, &exact, 1))
        return slot_map_rv(rc);
    v.ulValueLen = size;
    return result;
}

// Changes attributes of an existing object. The rules depend on the object's stored class, and the
// card is called once, after they have all passed, so a refused template changes nothing.
CK_RV object_WriteObjectSomeAttr(uint32_t session, uint32_t object, const CK_ATTRIBUTE *tmpl,
                                 CK_ULONG count)
{
    p11_session *s = nullptr;
    p11_object_entry *e = nullptr;
    p11_info info;
    if (const CK_RV rv = template_target(session, object, tmpl, count, &s, &e, &info))
        return rv;
    if (!s->slot->reader->ops->update_object)
        return CKR_DEVICE_ERROR;
    // An object without CKA_MODIFIABLE may be changed; an explicit CK_FALSE forbids it.
    if (info_false(info, CKA_MODIFIABLE)) {
        P11_LOG(" Object Can't Modify CKA_MODIFIABLE.\n");
        return CKR_ACTION_PROHIBITED;
    }
    CK_ULONG cls = 0;
    if (!info_number(info, CKA_CLASS, &cls)) {
        P11_LOG("Get Class Attribute Failed.\n");
        return CKR_TEMPLATE_INCOMPLETE;
    }
    // An object keeps the class it was made with: its record and its checks follow the class.
    if (find_type(tmpl, count, CKA_CLASS)) {
        P11_LOG("Object Can't Modify CKA_CLASS.\n");
        return CKR_ATTRIBUTE_READ_ONLY;
    }
    if (template_true(tmpl, count, CKA_PRIVATE) && so_logged_in(s)) {
        P11_LOG("SO Can't Modify Private Object.\n");
        return CKR_ACTION_PROHIBITED;
    }
    // For a private key the mere presence of the first four types is refused, even with the value
    // already stored. CKA_ENCRYPT and CKA_VERIFY are public key uses and are refused when set to
    // true, so writing CK_FALSE passes.
    if (cls == CKO_PRIVATE_KEY) {
        if (find_type(tmpl, count, CKA_PRIVATE) || find_type(tmpl, count, CKA_DECRYPT)
            || find_type(tmpl, count, CKA_SIGN) || find_type(tmpl, count, CKA_SIGN_RECOVER)) {
            P11_LOG("Private Key Can't Modify CKA_PRIVATE, CKA_DECRYPT, CKA_SIGN or CKA_SIGN_RECOVER.\n");
            return CKR_ACTION_PROHIBITED;
        }
        if (template_true(tmpl, count, CKA_ENCRYPT) || template_true(tmpl, count, CKA_VERIFY)) {
            P11_LOG("Set PRIVATE_KEY Attribute Inconsistent.\n");
            return CKR_TEMPLATE_INCONSISTENT;
        }
    }
    // The reverse of the rule above: decrypting and signing belong to the private half.
    if (cls == CKO_PUBLIC_KEY
        && (template_true(tmpl, count, CKA_DECRYPT) || template_true(tmpl, count, CKA_SIGN))) {
        P11_LOG("Set PUBLIC_KEY Attribute Inconsistent.\n");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    // Mind the argument order: update_object takes the count before the template, create_object
    // the template before the count.
    if (const uint32_t rc = s->slot->reader->ops->update_object(&s->card, e->object, count, tmpl))
        return slot_map_rv(rc);
    return CKR_OK;
}

namespace {

// The copy rules on the source's info and the template of changes; 0 when the copy may go on.
CK_RV judge_copy(const p11_session *s, const p11_info &info, const CK_ATTRIBUTE *tmpl,
                 CK_ULONG count, CK_ULONG *cls)
{
    // Also hands the class back to the caller, which needs it to choose how the value is read.
    if (!info_number(info, CKA_CLASS, cls))
        return CKR_TEMPLATE_INCOMPLETE;
    if (*cls == CKO_PRIVATE_KEY) {
        P11_LOG("Can't Copy Private Key Object.\n");
        return CKR_ACTION_PROHIBITED;
    }
    if (template_true(tmpl, count, CKA_PRIVATE) && so_logged_in(s)) {
        P11_LOG("SO Can't Copy Private Object. \n");
        return CKR_ACTION_PROHIBITED;
    }
    if (info_false(info, CKA_COPYABLE)) {
        P11_LOG("Object's Copyable Is False.\n");
        return CKR_ACTION_PROHIBITED;
    }
    // The template may repeat the source's class but not change it; a class that cannot be read as
    // a number is refused as well.
    const CK_ATTRIBUTE *want = find_type(tmpl, count, CKA_CLASS);
    CK_ULONG wanted = 0;
    if (want && (!template_number(*want, &wanted) || wanted != *cls)) {
        P11_LOG("Copy Object's Class Is Invaild.\n");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    // A copied key must name CKA_LOCAL and set it to true. The two failures have different codes:
    // missing is incomplete, false is inconsistent.
    if (*cls == CKO_PUBLIC_KEY || *cls == CKO_SECRET_KEY) {
        if (!find_type(tmpl, count, CKA_LOCAL)) {
            P11_LOG("Copy Object's Have No CKA_LOCAL.\n");
            return CKR_TEMPLATE_INCOMPLETE;
        }
        if (!template_true(tmpl, count, CKA_LOCAL)) {
            P11_LOG("Copy Object's CKA_LOCAL Must True.\n");
            return CKR_TEMPLATE_INCONSISTENT;
        }
    }
    // A public key copy may not decrypt or sign, and may be given encrypting or verifying in the
    // template, but not both at once.
    if (*cls == CKO_PUBLIC_KEY
        && (template_true(tmpl, count, CKA_DECRYPT) || template_true(tmpl, count, CKA_SIGN)
            || (template_true(tmpl, count, CKA_ENCRYPT) && template_true(tmpl, count, CKA_VERIFY)))) {
        P11_LOG("Copy PUBLIC_KEY Attribute Inconsistent.\n");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    return CKR_OK;
}

} // namespace

// Builds a full template for the copy from the source's attributes, the caller's changes and the
// value, then creates a new object from it. The source is only read.
CK_RV object_CopyObject(uint32_t session, uint32_t object, const CK_ATTRIBUTE *tmpl,
                        CK_ULONG count, uint32_t *new_object)
{
    p11_session *s = nullptr;
    p11_object_entry *e = nullptr;
    p11_info info;
    if (const CK_RV rv = template_target(session, object, tmpl, count, &s, &e, &info))
        return rv;
    if (!new_object)
        return CKR_ARGUMENTS_BAD;
    if (!s->slot->reader->ops->create_object)
        return CKR_DEVICE_ERROR;
    CK_ULONG cls = 0;
    if (const CK_RV rv = judge_copy(s, info, tmpl, count, &cls))
        return rv;
    // The source's info with the template's values in place of those of the same type. The
    // card keeps object IDs unique, so the copy gets a new one unless the template names one.
    std::vector<CK_ATTRIBUTE> t;
    for (const CK_ATTRIBUTE &a : info.attrs) {
        const CK_ATTRIBUTE *change = find_type(tmpl, count, a.type);
        if (change)
            t.push_back(*change);
        else if (a.pValue && a.type != CKA_VENDOR_VALUE_LEN && a.type != CKA_ID)
            t.push_back(a);
    }
    // Adds what has no place in the info. Of the supported types that leaves CKA_EC_PARAMS, as
    // CKA_VALUE is dealt with below.
    for (CK_ULONG i = 0; i < count; ++i)
        if (info_slot(tmpl[i].type) < 0 && tmpl[i].type != CKA_VALUE)
            t.push_back(tmpl[i]);
    // The value: the template's, or the source's read from the card.
    std::vector<uint8_t> value, params(128);
    if (const CK_ATTRIBUTE *given = find_type(tmpl, count, CKA_VALUE)) {
        t.push_back(*given);
    } else {
        const auto read = s->slot->reader->ops->read_object;
        CK_ULONG size = 0;
        if (!info_number(info, CKA_VENDOR_VALUE_LEN, &size)) {
            P11_LOG("Get Object Vaule Size Failed.\n");
            return CKR_TEMPLATE_INCOMPLETE;
        }
        // A public key needs its parameters as well, and its value is read as 64 bytes in place of
        // the size the card reported.
        if (cls == CKO_PUBLIC_KEY) {
            CK_ATTRIBUTE p {CKA_EC_PARAMS, params.data(), params.size()};
            if (const uint32_t rc = read(&s->card, e->object, 1, &p, 1)) {
                P11_LOG("Read attribute value Failed. \n");
                return slot_map_rv(rc);
            }
            t.push_back(p);
            size = 64;
        }
        // Resized before data() is taken for the template entry.
        value.resize(size);
        CK_ATTRIBUTE v {CKA_VALUE, value.data(), size};
        // An object of size 0 is copied with an empty value and without a card read.
        if (const uint32_t rc = size ? read(&s->card, e->object, 1, &v, 1) : 0) {
            P11_LOG("Get Object Value Failed.\n");
            return slot_map_rv(rc);
        }
        t.push_back(v);
    }
    uint16_t acl[P15_ACCESS_VALUES];
    // Judged on the merged template, so a copy that inherits CKA_PRIVATE from its source gets the
    // rights of a private object. From here on the steps are chained through rv instead of
    // returning, so that the wipe below is reached.
    CK_RV rv = object_SetObjectAcl(session, t.data(), t.size(), acl);
    if (rv != CKR_OK)
        P11_LOG("Set Object ACL Failed.\n");
    uint32_t index = 0;
    if (rv == CKR_OK && (rv = object_OrderNewObjectID(s->slot, &index)) != CKR_OK)
        P11_LOG("Get Object ID Failed.\n");
    if (rv == CKR_OK)
        rv = create_on_card(s, index, t, acl);
    sk_wipe(value.data(), value.size());
    if (rv == CKR_OK)
        *new_object = index;
    return rv;
}

// Generates a random SM4 or ZUC key and stores it as a new object. The key passes through a local
// buffer, which is wiped on each way out once it has been filled.
CK_RV object_GenKey(uint32_t session, const CK_MECHANISM *mechanism, const CK_ATTRIBUTE *tmpl,
                    CK_ULONG count, uint32_t *object)
{
    p11_session *s = session_of(session);
    if (!s || !mechanism || !object)
        return s ? CKR_ARGUMENTS_BAD : CKR_SESSION_HANDLE_INVALID;
    if (!s->slot->reader->ops->create_object) {
        P11_LOG("session->slot->reader->ops->create_object Is NULL.\n");
        return CKR_DEVICE_MEMORY;
    }
    if (const CK_RV rv = check_new_template(s, tmpl, count))
        return rv;
    const CK_ATTRIBUTE *type_attr = find_type(tmpl, count, CKA_KEY_TYPE);
    CK_ULONG type = 0;
    if (!type_attr || !template_number(*type_attr, &type)) {
        P11_LOG("Template Need CKA_KEY_TYPE.\n");
        return CKR_TEMPLATE_INCOMPLETE;
    }
    // The key type decides which mechanism must come with it; 0 marks a type that cannot be
    // generated. An SM4 type with the ZUC mechanism gives CKR_MECHANISM_INVALID.
    const CK_MECHANISM_TYPE needed = type == CKK_SM4 ? CKM_SM4_KEY_GEN
                                     : type == CKK_ZUC ? CKM_ZUC_KEY_GEN
                                                       : 0;
    if (!needed) {
        P11_LOG("Not Support Type. keyType 0x%08lx\n", type);
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    if (mechanism->mechanism != needed) {
        P11_LOG("Mechanism Not Support. keyType 0x%08lx\n", type);
        return CKR_MECHANISM_INVALID;
    }
    const CK_ATTRIBUTE *cls_attr = find_type(tmpl, count, CKA_CLASS);
    CK_ULONG cls = 0;
    if (!cls_attr || !template_number(*cls_attr, &cls)) {
        P11_LOG("Need CKA_CLASS Attribute.\n");
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (cls != CKO_SECRET_KEY && cls != 6) {
        P11_LOG("Class Type Invalid.\n");
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // CKA_LOCAL may be left out and is then added below; when given it must be true, because the
    // key is made here.
    const CK_ATTRIBUTE *local = find_type(tmpl, count, CKA_LOCAL);
    if (local && !template_true(tmpl, count, CKA_LOCAL)) {
        P11_LOG("CKA_LOCAL Must True.\n");
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    uint8_t value[kGeneratedKeyLen];
    if (const CK_RV rv = slot_GenerateRandom(session, value, sizeof(value)))
        return rv;
    // Static because the template keeps a pointer to it, and not const because pValue is a plain
    // void pointer.
    static CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> t(tmpl, tmpl + count);
    if (!local)
        t.push_back({CKA_LOCAL, &yes, sizeof(yes)});
    t.push_back({CKA_VALUE, value, sizeof(value)});
    uint16_t acl[P15_ACCESS_VALUES];
    // Uses the caller's template: the access rights depend on CKA_PRIVATE, which the entries added
    // above do not touch.
    CK_RV rv = object_SetObjectAcl(session, tmpl, count, acl);
    uint32_t index = 0;
    if (rv == CKR_OK)
        rv = object_OrderNewObjectID(s->slot, &index);
    if (rv == CKR_OK)
        rv = create_on_card(s, index, t, acl);
    // The card call is over by now and `t`, which still points here, is not used again.
    sk_wipe(value, sizeof(value));
    if (rv == CKR_OK)
        *object = index;
    return rv;
}

namespace {

// Absent booleans count as false.
bool pair_agrees(const CK_ATTRIBUTE *pub, CK_ULONG pub_count, CK_ATTRIBUTE_TYPE pub_type,
                 const CK_ATTRIBUTE *prv, CK_ULONG prv_count, CK_ATTRIBUTE_TYPE prv_type)
{
    return template_true(pub, pub_count, pub_type) == template_true(prv, prv_count, prv_type);
}

// A template that names a key type other than `type` (or names one unreadably) asks for a key
// the mechanism does not make; one that names none takes the mechanism's.
bool names_other_type(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_KEY_TYPE type)
{
    const CK_ATTRIBUTE *a = find_type(tmpl, count, CKA_KEY_TYPE);
    CK_ULONG given = 0;
    return a && (!template_number(*a, &given) || given != type);
}

} // namespace

// Has the card generate an SM2 pair from a public and a private template. Both are checked before
// an index is looked for, and the results are written once the card has made the pair.
CK_RV object_GenKeyPair(uint32_t session, const CK_MECHANISM *mechanism,
                        const CK_ATTRIBUTE *pub, CK_ULONG pub_count, const CK_ATTRIBUTE *prv,
                        CK_ULONG prv_count, uint32_t *public_object, uint32_t *private_object)
{
    p11_session *s = session_of(session);
    if (!s || !mechanism || !public_object || !private_object)
        return s ? CKR_ARGUMENTS_BAD : CKR_SESSION_HANDLE_INVALID;
    if (!s->slot->reader->ops->generate_keypair)
        return CKR_DEVICE_ERROR;
    // Applies the same check to both halves; the SO is turned away if either is marked private.
    for (const auto &[t, n] : {std::pair<const CK_ATTRIBUTE *, CK_ULONG>(pub, pub_count),
                               std::pair<const CK_ATTRIBUTE *, CK_ULONG>(prv, prv_count)}) {
        if (const CK_RV rv = check_new_template(s, t, n))
            return rv;
    }
    if (mechanism->mechanism != CKM_SM2_KEY_PAIR_GEN) {
        P11_LOG("Not Support Mechiansm 0x%08lx\n", mechanism->mechanism);
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    if (names_other_type(pub, pub_count, CKK_SM2) || names_other_type(prv, prv_count, CKK_SM2)) {
        P11_LOG("Key pair key type is not SM2.\n");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    // What one half does the other must undo, so the flags have to agree in pairs. A public
    // template with CKA_VERIFY true and a private one without CKA_SIGN is refused; leaving out
    // both is accepted.
    if (!pair_agrees(pub, pub_count, CKA_ENCRYPT, prv, prv_count, CKA_DECRYPT)
        || !pair_agrees(pub, pub_count, CKA_VERIFY, prv, prv_count, CKA_SIGN)
        || !pair_agrees(pub, pub_count, CKA_WRAP, prv, prv_count, CKA_UNWRAP)) {
        P11_LOG("Key pair usage attributes inconsistent.\n");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    if ((find_type(pub, pub_count, CKA_LOCAL) && !template_true(pub, pub_count, CKA_LOCAL))
        || (find_type(prv, prv_count, CKA_LOCAL) && !template_true(prv, prv_count, CKA_LOCAL))) {
        P11_LOG("Template CKA_LOCAL Must TRUE.\n");
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    // Static because both completed templates point to these values.
    static CK_BBOOL yes = CK_TRUE;
    static CK_KEY_TYPE sm2 = CKK_SM2;
    // Working copies, so the caller's templates stay as they are.
    std::vector<CK_ATTRIBUTE> pt(pub, pub + pub_count), vt(prv, prv + prv_count);
    for (std::vector<CK_ATTRIBUTE> *t : {&pt, &vt}) {
        if (!find_type(t->data(), t->size(), CKA_LOCAL))
            t->push_back({CKA_LOCAL, &yes, sizeof(yes)});
        // Without a type named the pair would read back as key type 0, an RSA key.
        if (!find_type(t->data(), t->size(), CKA_KEY_TYPE))
            t->push_back({CKA_KEY_TYPE, &sm2, sizeof(sm2)});
    }
    // An SM2 key has 256 bits. The two empty lists receive the access rights of each half from the
    // calls that follow.
    smvc_keypair_alg alg {SC_GEN_ALG_SM2, 0, 256, {}, {}};
    // Each half gets its rights from its own template, so a private key can be private while its
    // public key is open to read.
    if (const CK_RV rv = object_SetObjectAcl(session, prv, prv_count, alg.private_access)) {
        P11_LOG("PrivateKey Set ACL Failed 0x%08lx\n", rv);
        return rv;
    }
    if (const CK_RV rv = object_SetObjectAcl(session, pub, pub_count, alg.public_access)) {
        P11_LOG("PublicKey Set ACL Failed 0x%08lx\n", rv);
        return rv;
    }
    uint32_t pair[2] = {};
    // Both indexes come from one call; two separate calls would return the same one, since nothing
    // is reserved.
    if (const CK_RV rv = object_OrderNewKeyPairNumber(s->slot, 2, pair)) {
        P11_LOG("object_OrderNewKeyPairNumber Failed 0x%08lx\n", rv);
        return rv;
    }
    // The private half comes first: pair[0] and its template, then pair[1] with the public one.
    // The results written at the end follow the same order.
    if (const uint32_t rc = s->slot->reader->ops->generate_keypair(
            &s->card, pair[0], vt.data(), vt.size(), pair[1], pt.data(), pt.size(), &alg)) {
        P11_LOG("generate_keypair Failed 0x%08x\n", rc);
        return slot_map_rv(rc);
    }
    // Both halves are owned, so closing the session removes whichever of them is not a token
    // object.
    make_owner(s, pair[0]);
    make_owner(s, pair[1]);
    *private_object = pair[0];
    *public_object = pair[1];
    return CKR_OK;
}

// Rebuilds the slot's entry table from the card. The old entries are zeroed first, so nothing of
// an earlier listing remains, owner marks included.
CK_RV object_ListAllObjs(p11_slot *slot)
{
    if (!slot->reader->ops->list_objects) {
        P11_LOG("slot->reader->ops->list_objects Is NULL. \n");
        return CKR_DEVICE_ERROR;
    }
    void *owner = slot->objects.slot;
    std::memset(static_cast<void *>(slot->objects.entries), 0, sizeof(slot->objects.entries));
    slot->objects.slot = owner;
    return slot_map_rv(slot->reader->ops->list_objects(&slot->objects));
}

namespace {

// The object behind a handle found inside a mechanism parameter.
CK_RV handle_object(p11_session *s, CK_OBJECT_HANDLE handle, sc_pkcs15_object **out)
{
    // Keys named inside a mechanism parameter arrive as full handles with the object bit, unlike
    // the plain indexes the other functions are given.
    if (!(handle & P11_OBJECT_BIT)) {
        P11_LOG("Illegal Handle Failed 0x%08lx\n", handle);
        return CKR_OBJECT_HANDLE_INVALID;
    }
    const p11_object_entry *e = entry_of(s, int32_t(handle & ~P11_OBJECT_BIT));
    // The range is checked on the full handle as well, because the cast to int32_t drops high
    // bits: where CK_ULONG has 64 bits, a handle with bits above the 32nd could otherwise land on
    // a valid index.
    if (!e || (handle & ~P11_OBJECT_BIT) >= SMVC_OBJECT_COUNT)
        return CKR_KEY_HANDLE_INVALID;
    *out = e->object;
    return CKR_OK;
}

// Tells a failed read from an object without a key type: the first gives the read's error, the
// second CKR_KEY_TYPE_INCONSISTENT.
CK_RV key_type_of(uint32_t session, uint32_t object, CK_ULONG *type)
{
    p11_info info;
    if (const CK_RV rv = object_ReadObject(session, int32_t(object), &info))
        return rv;
    return info_number(info, CKA_KEY_TYPE, type) ? CKR_OK : CKR_KEY_TYPE_INCONSISTENT;
}

// The checks every derivation makes of the new key's template.
CK_RV derive_template(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_MECHANISM_TYPE mechanism)
{
    CK_ULONG type = 0, cls = 0;
    const CK_ATTRIBUTE *t = find_type(tmpl, count, CKA_KEY_TYPE);
    const bool hmac = mechanism == CKM_SM3_HMAC_KEY_DERIVE;
    // The HMAC derivation makes a CKK_SM3_HMAC key and nothing else; the other derivations make
    // SM4 or ZUC keys.
    if (!t || !template_number(*t, &type)
        || (hmac ? type != CKK_SM3_HMAC : type != CKK_SM4 && type != CKK_ZUC)) {
        P11_LOG("Not Support Type. keyType 0x%08lx\n", type);
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    const CK_ATTRIBUTE *c = find_type(tmpl, count, CKA_CLASS);
    if (!c || !template_number(*c, &cls) || cls != CKO_SECRET_KEY) {
        P11_LOG("Not Support Class. cclass 0x%08lx\n", cls);
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    // The derivation produces the value, so the template may not bring one.
    if (find_type(tmpl, count, CKA_VALUE)) {
        P11_LOG("CKA_VALUE Attribute Inconsistent.\n");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    return CKR_OK;
}

// Gives the size of the mechanism's parameter struct; 0 doubles as "not a derivation mechanism",
// which object_DeriveKey tests first.
CK_ULONG derive_param_len(CK_MECHANISM_TYPE mechanism)
{
    switch (mechanism) {
    case CKM_SM2_KEY_AGREEMENT:
        return sizeof(CK_SM2_AGREEMENT_PARAMS);
    case CKM_PBKDF2_SM3:
        return sizeof(CK_PBKDF2_SM3_PARAMS);
    case CKM_SM4_ECB_DERIVE:
        return sizeof(CK_SM4_ECB_DERIVE_PARAMS);
    case CKM_SM3_HMAC_KEY_DERIVE:
        return sizeof(CK_SM3_HMAC_KEY_DERIVE_PARAMS);
    default:
        return 0;
    }
}

} // namespace

// Derives a new secret key by one of four mechanisms. After the common checks, each case unpacks
// its own parameter struct, resolves the key handles in it and calls the matching card operation,
// which makes the object at the chosen index.
CK_RV object_DeriveKey(uint32_t session, const CK_MECHANISM *mechanism, CK_OBJECT_HANDLE base,
                       const CK_ATTRIBUTE *tmpl, CK_ULONG count, uint32_t *object)
{
    p11_session *s = session_of(session);
    if (!s || !mechanism || !object)
        return s ? CKR_ARGUMENTS_BAD : CKR_SESSION_HANDLE_INVALID;
    // Tested before the template, so without a login the answer does not depend on what the
    // template holds.
    if (s->card.login_user == SMVC_NOBODY) {
        P11_LOG("User Not Login.\n");
        return CKR_USER_NOT_LOGGED_IN;
    }
    if (const CK_RV rv = check_new_template(s, tmpl, count))
        return rv;
    if (!find_type(tmpl, count, CKA_LOCAL)) {
        P11_LOG("Template Need CKA_LOCAL.\n");
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (!template_true(tmpl, count, CKA_LOCAL)) {
        P11_LOG("Template CKA_LOCAL Must True.\n");
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    const CK_ULONG param_len = derive_param_len(mechanism->mechanism);
    if (!param_len) {
        P11_LOG("Not Support Mechiansm.\n");
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    // The base handle must be 0, as the source keys are named inside the parameter. The length
    // must match exactly, since the parameter is read as that struct below.
    if (base != 0 || !mechanism->pParameter || mechanism->ulParameterLen != param_len) {
        P11_LOG("Failed 0x%08lx\n", CKR_ARGUMENTS_BAD);
        return CKR_ARGUMENTS_BAD;
    }
    if (const CK_RV rv = derive_template(tmpl, count, mechanism->mechanism))
        return rv;
    uint32_t index = 0;
    if (const CK_RV rv = object_OrderNewObjectID(s->slot, &index))
        return rv;
    const sc_reader_ops *ops = s->slot->reader->ops;
    const void *param = mechanism->pParameter;
    // Two results are kept apart: rv for PKCS#11 errors found here, rc for the card's code. After
    // the switch rv is looked at first, and rc stays 0 when the card was not called.
    uint32_t rc = 0;
    CK_RV rv = CKR_OK;
    switch (mechanism->mechanism) {
    case CKM_SM2_KEY_AGREEMENT: {
        const auto *p = static_cast<const CK_SM2_AGREEMENT_PARAMS *>(param);
        smvc_agreement_params a {static_cast<uint32_t>(p->ulRole), nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr,
                                 {p->pOwnId, static_cast<uint32_t>(p->ulOwnIdLen)},
                                 {p->pPeerId, static_cast<uint32_t>(p->ulPeerIdLen)}};
        // Pairs each handle with the field that receives its object. The loop below stops
        // resolving at the first bad handle and keeps that error in rv.
        const std::pair<CK_OBJECT_HANDLE, sc_pkcs15_object **> handles[] = {
            {p->hOwnPublic, &a.own_public},       {p->hOwnTempPublic, &a.own_temp_public},
            {p->hOwnPrivate, &a.own_private},     {p->hOwnTempPrivate, &a.own_temp_private},
            {p->hPeerPublic, &a.peer_public},     {p->hPeerTempPublic, &a.peer_temp_public}};
        for (const auto &h : handles)
            if (rv == CKR_OK)
                rv = handle_object(s, h.first, h.second);
        if (rv == CKR_OK)
            rc = ops->derive_key_sm2_agreement(&s->card, &a, tmpl, count, SMVC_AGREEMENT_KEY_MAX,
                                               index);
        break;
    }
    case CKM_PBKDF2_SM3: {
        const auto *p = static_cast<const CK_PBKDF2_SM3_PARAMS *>(param);
        // Needs a password, a salt of 16 to 128 bytes and 1 to 1000000 iterations. Returning
        // straight away is fine, as the index has been looked up but not reserved.
        if (!p->pPassword || !p->ulPasswordLen || !p->pSalt || p->ulSaltLen < 16
            || p->ulSaltLen > 128 || p->ulIterations < 1 || p->ulIterations > 1000000)
            return CKR_ARGUMENTS_BAD;
        const smvc_pbkdf2_params k {{p->pSalt, static_cast<uint32_t>(p->ulSaltLen)},
                                    static_cast<uint32_t>(p->ulIterations),
                                    {p->pPassword, static_cast<uint32_t>(p->ulPasswordLen)}};
        s->card.cipher_mode = SMVC_CIPHER_MODE_PBKDF2;
        rc = ops->derive_key_rfc2898_pbkd2(&s->card, &k, tmpl, count, SMVC_SYM_KEY_LEN, index);
        break;
    }
    case CKM_SM4_ECB_DERIVE: {
        const auto *p = static_cast<const CK_SM4_ECB_DERIVE_PARAMS *>(param);
        sc_pkcs15_object *key = nullptr;
        CK_ULONG type = 0;
        rv = handle_object(s, p->hKey, &key);
        // The source must be an SM4 key. handle_object has already checked the handle, so removing
        // the object bit leaves a usable index.
        if (rv == CKR_OK && (key_type_of(session, p->hKey & ~P11_OBJECT_BIT, &type) != CKR_OK
                             || type != CKK_SM4)) {
            P11_LOG("Enc Key Type Is Not Supported 0x%08lx\n", type);
            rv = CKR_FUNCTION_NOT_SUPPORTED;
        }
        if (rv == CKR_OK) {
            // The mode and direction are set on the card record before the call that uses it.
            s->card.cipher_mode = SC_CIPHER_MODE_SM4_ECB;
            s->card.direction = SMVC_DIR_ENCRYPT;
            rc = ops->derive_key_skey_bysm4ecb(&s->card, key, p->data, tmpl, count, index);
        }
        break;
    }
    // This can only be CKM_SM3_HMAC_KEY_DERIVE: derive_param_len has turned away each mechanism
    // without a case here.
    default: {
        const auto *p = static_cast<const CK_SM3_HMAC_KEY_DERIVE_PARAMS *>(param);
        sc_pkcs15_object *key = nullptr;
        CK_ULONG type = 0;
        rv = handle_object(s, p->hKey, &key);
        if (rv == CKR_OK && (key_type_of(session, p->hKey & ~P11_OBJECT_BIT, &type) != CKR_OK
                             || (type != CKK_SM4 && type != CKK_ZUC))) {
            P11_LOG("Key Type Is Not Supported 0x%08lx\n", type);
            rv = CKR_FUNCTION_NOT_SUPPORTED;
        }
        // The new key may have 16 to 256 bytes; both limits are included.
        if (rv == CKR_OK && (p->ulLength < 16 || p->ulLength > 256)) {
            P11_LOG("sm3 hmac key len invalid 0x%08lx\n", p->ulLength);
            rv = CKR_ARGUMENTS_BAD;
        }
        if (rv == CKR_OK)
            rc = ops->derive_key_sm3_hmac_key(&s->card, key, static_cast<uint32_t>(p->ulLength),
                                              tmpl, count, index);
        break;
    }
    }
    if (rv != CKR_OK)
        return rv;
    if (rc != 0) {
        P11_LOG("derive Failed 0x%08x\n", rc);
        return slot_map_rv(rc);
    }
    // Reached when the card has made the key, so a failed derivation leaves no owner mark.
    make_owner(s, index);
    *object = index;
    return CKR_OK;
}

namespace {

// The key to wrap: a private or secret key, extractable, not a signing key, and carrying
// CKA_WRAP_WITH_TRUSTED, whose value is returned.
CK_RV judge_wrapped(uint32_t session, uint32_t key, CK_OBJECT_CLASS *cls, bool *trusted_only)
{
    p11_info info;
    if (const CK_RV rv = object_ReadObject(session, int32_t(key), &info))
        return rv;
    CK_ULONG c = 0;
    if (!info_number(info, CKA_CLASS, &c) || (c != CKO_PRIVATE_KEY && c != CKO_SECRET_KEY)) {
        P11_LOG("Object's CKA_CLASS Invalid.\n");
        return CKR_WRAPPED_KEY_INVALID;
    }
    // CKA_WRAP_WITH_TRUSTED must be present but may be false; its value is handed on so that
    // judge_wrapping can apply it. An absent CKA_EXTRACTABLE counts as not extractable.
    if (!info_true(info, CKA_EXTRACTABLE) || info_true(info, CKA_SIGN)
        || !info_attr(info, CKA_WRAP_WITH_TRUSTED)) {
        P11_LOG("Object UNEXTRACTABLE.\n");
        return CKR_KEY_UNEXTRACTABLE;
    }
    *cls = c;
    *trusted_only = info_true(info, CKA_WRAP_WITH_TRUSTED);
    return CKR_OK;
}

// Judges the key that does the wrapping: it needs CKA_WRAP, and CKA_TRUSTED too when the wrapped
// key asks for that.
CK_RV judge_wrapping(uint32_t session, uint32_t key, CK_OBJECT_CLASS wrapped, bool trusted_only)
{
    p11_info info;
    if (const CK_RV rv = object_ReadObject(session, int32_t(key), &info))
        return rv;
    CK_ULONG cls = 0;
    info_number(info, CKA_CLASS, &cls);
    if (trusted_only && !info_true(info, CKA_TRUSTED)) {
        P11_LOG("Template CKA_TRUSTED Must True.\n");
        return CKR_KEY_NOT_WRAPPABLE;
    }
    if (!info_true(info, CKA_WRAP)) {
        P11_LOG("Template CKA_WRAP Must True.\n");
        return CKR_KEY_NOT_WRAPPABLE;
    }
    // Both class rules accept a secret or a public key as the wrapping key; what differs is the
    // error code, which depends on the kind of key being wrapped.
    if (wrapped == CKO_PRIVATE_KEY && cls != CKO_SECRET_KEY && cls != CKO_PUBLIC_KEY) {
        P11_LOG("Private Key Can't Wrapped.\n");
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (wrapped == CKO_SECRET_KEY && cls != CKO_SECRET_KEY && cls != CKO_PUBLIC_KEY) {
        P11_LOG("Wrapping Key Not Support Wrap.\n");
        return CKR_KEY_NOT_WRAPPABLE;
    }
    return CKR_OK;
}

} // namespace

// Exports a key in wrapped form. The key to be wrapped is judged first, then the mechanism picks
// the cipher mode, the class of the wrapping key and the smallest parameter it needs.
CK_RV object_WrapKey(uint32_t session, const CK_MECHANISM *mechanism, uint32_t wrapping,
                     uint32_t key, uint8_t *out, CK_ULONG *out_len)
{
    p11_session *s = session_of(session);
    if (!s || !mechanism || !out_len)
        return s ? CKR_ARGUMENTS_BAD : CKR_SESSION_HANDLE_INVALID;
    p11_object_entry *wrapped = entry_of(s, int32_t(key));
    if (!wrapped) {
        P11_LOG(" Wrapped Object's Handle Invalid.\n");
        return CKR_KEY_HANDLE_INVALID;
    }
    CK_OBJECT_CLASS cls = 0;
    bool trusted_only = false;
    if (const CK_RV rv = judge_wrapped(session, key, &cls, &trusted_only))
        return rv;
    // The starting values suit the SM2 mechanisms, which wrap with a public key; the SM4 cases
    // replace them.
    uint8_t mode = SC_CIPHER_MODE_SM2;
    CK_OBJECT_CLASS wrapping_class = CKO_PUBLIC_KEY;
    CK_ULONG param_min = 0;
    switch (mechanism->mechanism) {
    case CKM_SM2:
    case CKM_SM2_ENVELOPE:
        break;
    // Here the parameter is the wrapping key itself, at least 64 bytes, so there is no wrapping
    // object to look up.
    case CKM_SM2_WRAP_WITH_KEY:
        param_min = 64;
        break;
    case CKM_SM4_ECB:
        mode = SC_CIPHER_MODE_SM4_ECB;
        wrapping_class = CKO_SECRET_KEY;
        break;
    case CKM_SM4_CBC:
        mode = SC_CIPHER_MODE_SM4_CBC;
        wrapping_class = CKO_SECRET_KEY;
        // CBC needs a 16-byte initial vector.
        param_min = 16;
        break;
    default:
        P11_LOG("Wrapping Mechiansm Invalid.\n");
        return CKR_MECHANISM_INVALID;
    }
    if (mechanism->ulParameterLen < param_min || (param_min && !mechanism->pParameter)) {
        P11_LOG("mechanism parameter too short. len:%lu\n", mechanism->ulParameterLen);
        return CKR_MECHANISM_PARAM_INVALID;
    }
    sc_pkcs15_object *wrapping_object = nullptr;
    const smvc_bytes param {static_cast<const uint8_t *>(mechanism->pParameter),
                            static_cast<uint32_t>(mechanism->ulParameterLen)};
    if (mechanism->mechanism != CKM_SM2_WRAP_WITH_KEY) {
        if (const CK_RV rv = object_ObjectClassJuage(session, wrapping_class, int32_t(wrapping)))
            return rv;
        if (const CK_RV rv = judge_wrapping(session, wrapping, cls, trusted_only)) {
            P11_LOG("WrappingKey Can't Support Wrapping.\n");
            return rv;
        }
        // entry_of cannot give NULL here: the class check above has already found the entry in
        // use.
        wrapping_object = entry_of(s, int32_t(wrapping))->object;
    }
    s->card.cipher_mode = mode;
    s->card.direction = SMVC_DIR_ENCRYPT;
    s->card.mechanism = {mechanism->mechanism, mechanism->pParameter, mechanism->ulParameterLen};
    const bool by_value = mechanism->mechanism == CKM_SM2_WRAP_WITH_KEY;
    // The card counts in 32 bits; a larger buffer length is capped at 0xFFFFFFFF instead of being
    // cut to its low bits.
    uint32_t len = *out_len > 0xFFFFFFFFUL ? 0xFFFFFFFFu : static_cast<uint32_t>(*out_len);
    // The mechanism's parameter goes into one of two places: as the wrapping key for
    // CKM_SM2_WRAP_WITH_KEY, otherwise as the cipher's parameter. The length is written back
    // before rc is tested, so the caller also sees what the card put there on failure.
    const uint32_t rc = s->slot->reader->ops->wrap_key(
        &s->card, wrapping_object, by_value ? param : smvc_bytes {nullptr, 0}, wrapped->object,
        by_value ? smvc_bytes {nullptr, 0} : param, out, &len);
    *out_len = len;
    if (rc != 0) {
        P11_LOG("wrap_key Failed 0x%08x\n", rc);
        return slot_map_rv(rc);
    }
    return CKR_OK;
}

// Stores a public key under the given label as a token object, so it stays after the session
// closes. It goes through object_CreateObject and so meets the same checks and access rules as one
// made by the caller. The new index is not returned.
CK_RV object_SM2Unwarp_SavePubKey(uint32_t session, const uint8_t *public_key, CK_ULONG len,
                                  const void *label, CK_ULONG label_len)
{
    if (!public_key || !label) {
        P11_LOG("pub_key or label Is NULL\n");
        return CKR_ARGUMENTS_BAD;
    }
    static const char kParams[] = "this is sm2  params value";
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_SM2;
    CK_BBOOL yes = CK_TRUE;
    // The const_casts are needed because pValue is not const; object_CreateObject takes the
    // template as const.
    CK_ATTRIBUTE t[] = {{CKA_LABEL, const_cast<void *>(label), label_len},
                        {CKA_VALUE, const_cast<uint8_t *>(public_key), len},
                        {CKA_CLASS, &cls, sizeof(cls)},
                        {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_ENCRYPT, &yes, 1},
                        {CKA_EXTRACTABLE, &yes, 1},
                        {CKA_EC_PARAMS, const_cast<char *>(kParams), sizeof(kParams)}};
    uint32_t index = 0;
    return object_CreateObject(session, t, sizeof(t) / sizeof(t[0]), &index);
}

// Brings a wrapped key onto the card as a new object. The template is judged first, then the
// mechanism and the unwrapping key, and the card operation follows. The envelope mechanisms can
// also store the public key that came along.
CK_RV object_UnwrapKey(uint32_t session, const CK_MECHANISM *mechanism, uint32_t unwrapping,
                       const uint8_t *wrapped, CK_ULONG wrapped_len, const CK_ATTRIBUTE *tmpl,
                       CK_ULONG count, uint32_t *object)
{
    p11_session *s = session_of(session);
    if (!s || !mechanism || !object || !wrapped)
        return s ? CKR_ARGUMENTS_BAD : CKR_SESSION_HANDLE_INVALID;
    if (const CK_RV rv = check_new_template(s, tmpl, count))
        return rv;
    const CK_ATTRIBUTE *c = find_type(tmpl, count, CKA_CLASS);
    CK_ULONG cls = 0;
    if (!c || !template_number(*c, &cls)) {
        P11_LOG("The New Object's Attribute Template Need CKA_CLASS.\n");
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (cls == CKO_PRIVATE_KEY) {
        // An unwrapped private key must be good for decrypting or unwrapping and must not sign.
        if (!template_true(tmpl, count, CKA_DECRYPT) && !template_true(tmpl, count, CKA_UNWRAP)) {
            P11_LOG("unwrap private key CKA_DECRYPT or CKA_UNWRAP must be CK_TRUE.\n");
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        if (template_true(tmpl, count, CKA_SIGN)) {
            P11_LOG("unwrap private key CKA_SIGN must be CK_FALSE.\n");
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
    } else if (cls != CKO_SECRET_KEY) {
        P11_LOG("The New Object's CKA_CLASS Invalid.\n");
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    // As in object_WrapKey the starting values suit SM2, here with a private key; the SM4 cases
    // switch to a secret key.
    uint8_t mode = SC_CIPHER_MODE_SM2;
    CK_OBJECT_CLASS unwrapping_class = CKO_PRIVATE_KEY;
    switch (mechanism->mechanism) {
    case CKM_SM2:
    case CKM_SM2_UNWRAP_UNCHECKED:
    case CKM_SM2_ENVELOPE:
    case CKM_SM2_ENVELOPE_RECORD:
        break;
    case CKM_SM4_ECB:
        mode = SC_CIPHER_MODE_SM4_ECB;
        unwrapping_class = CKO_SECRET_KEY;
        break;
    case CKM_SM4_CBC:
        mode = SC_CIPHER_MODE_SM4_CBC;
        unwrapping_class = CKO_SECRET_KEY;
        // The initial vector of CBC takes 16 bytes, so a shorter parameter is refused before the
        // card is touched.
        if (mechanism->ulParameterLen < 16 || !mechanism->pParameter)
            return CKR_MECHANISM_PARAM_INVALID;
        break;
    default:
        P11_LOG("MechanismType Invalid.\n");
        return CKR_MECHANISM_INVALID;
    }
    s->card.cipher_mode = mode;
    s->card.direction = SMVC_DIR_DECRYPT;
    s->card.mechanism = {mechanism->mechanism, mechanism->pParameter, mechanism->ulParameterLen};
    // Besides the class this proves that the index has a used entry, which the lookup of the
    // unwrapping key further down relies on.
    if (const CK_RV rv = object_ObjectClassJuage(session, unwrapping_class, int32_t(unwrapping)))
        return rv;
    if (mechanism->mechanism != CKM_SM2_UNWRAP_UNCHECKED
        && object_AttributeJuage(session, CKA_UNWRAP, CK_TRUE, int32_t(unwrapping)) != CKR_OK) {
        P11_LOG("Unwrapping Key Need support CKA_UNWRAP = TRUE.\n");
        return CKR_KEY_NOT_WRAPPABLE;
    }
    // A single index, taken from the range used for key pairs, which ends at 1023.
    uint32_t pair[1] = {};
    if (const CK_RV rv = object_OrderNewKeyPairNumber(s->slot, 1, pair))
        return rv;
    // Checked before the casts to 32 bits below, which would otherwise shorten the data unnoticed.
    if (wrapped_len > 0xFFFFFFFFUL)
        return CKR_WRAPPED_KEY_LEN_RANGE;
    sc_pkcs15_object *key = entry_of(s, int32_t(unwrapping))->object;
    const sc_reader_ops *ops = s->slot->reader->ops;
    // The two envelope mechanisms use a card operation of their own, which takes the wrapped data
    // directly; the others pack data and parameter into smvc_unwrap_params.
    const bool envelope = mechanism->mechanism == CKM_SM2_ENVELOPE
                          || mechanism->mechanism == CKM_SM2_ENVELOPE_RECORD;
    uint32_t rc = 0;
    if (envelope) {
        rc = ops->unwrap_sm2key(&s->card, wrapped, static_cast<uint32_t>(wrapped_len), key, tmpl,
                                count, pair[0]);
    } else {
        const smvc_unwrap_params p {
            {nullptr, 0},
            {wrapped, static_cast<uint32_t>(wrapped_len)},
            {static_cast<const uint8_t *>(mechanism->pParameter),
             static_cast<uint32_t>(mechanism->ulParameterLen & 0xFFFF)}};
        rc = ops->unwrap_key(&s->card, key, &p, tmpl, count, pair[0]);
    }
    if (rc != 0) {
        P11_LOG("unwrap Failed 0x%08x\n", rc);
        return slot_map_rv(rc);
    }
    // The private or secret key counts as made from here on; what follows does not change the
    // result.
    make_owner(s, pair[0]);
    *object = pair[0];
    const CK_ATTRIBUTE *label = find_type(tmpl, count, CKA_LABEL);
    // The public key is stored under the label of the new key, so without a label in the template
    // it is not stored.
    if (envelope && label) {
        const uint8_t *q = nullptr;
        CK_ULONG q_len = 0;
        // The flat form holds the public key at bytes 112 to 175, so at least 112 + 64 = 176 bytes
        // are needed. A shorter one leaves q NULL, which object_SM2Unwarp_SavePubKey refuses.
        if (mechanism->mechanism == CKM_SM2_ENVELOPE && wrapped_len >= 176) {
            q = wrapped + 112;
            q_len = 64;
        } else if (mechanism->mechanism == CKM_SM2_ENVELOPE_RECORD) {
            // For this mechanism `wrapped` is not flat bytes but a CK_SM2_ENVELOPE_PARAMS record
            // that points to the public key.
            const auto *r = reinterpret_cast<const CK_SM2_ENVELOPE_PARAMS *>(wrapped);
            q = r->pPublicKey;
            q_len = r->ulPublicKeyLen;
        }
        // A failure is logged and nothing more: the unwrapped key is already on the card and its
        // handle has been handed out.
        if (object_SM2Unwarp_SavePubKey(session, q, q_len, label->pValue, label->ulValueLen)
            != CKR_OK)
            P11_LOG("object_SM2Unwarp_SavePubKey Failed\n");
    }
    return CKR_OK;
}
