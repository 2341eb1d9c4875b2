/*
 * Keeps the slots, sessions and readers of the virtual cards in one context, p11_ctx, and hands
 * PIN and random requests to the reader operations behind a session's slot. A scan loads each
 * listed device just long enough to describe it, then unloads it. The first session on a slot
 * loads the card again and lists its objects, later sessions share it, and closing the last one
 * unloads it. The login belongs to the slot, with a copy in each open session that
 * slot_SetLoginUser keeps in step. pkcs11_ContextInit has to run first, because slot_of and
 * session_of find nothing without the context.
 */
#include "p11x_slot.h"

#include "log_file.h"
#include "p11_object.h"
#include "p11x_crypt.h"
#include "sealkit_vendor.h"
#include "smvc_codes.h"
#include "vlt_card.h"
#include "vlt_codes.h"
#include "wipe.h"

#include <cstring>
#include <new>

// Being macros, these log the name of the function that uses them. failed_add calls LogFile
// directly for that reason, so that its lines carry slot_AddSlot and not its own name.
#define P11_LOG(...) LogFile(LOG_LEVEL_ERROR, "P11", __func__, __VA_ARGS__)
#define P11_INFO(...) LogFile(LOG_LEVEL_INFO, "P11", __func__, __VA_ARGS__)

p11_context *p11_ctx = nullptr;

namespace {

// These match the 16-byte serialNumber and 32-byte manufacturerID fields of the PKCS#11
// structures, so neither value is cut when copied.
constexpr uint32_t kSerialLen = 16;
constexpr uint32_t kMakerLen = 32;

// The flags say what slot_CheckMechanism will allow. 0x60300, for example, is encrypt (0x100),
// decrypt (0x200), wrap (0x20000) and unwrap (0x40000). The number of rows must equal
// P11_MECHANISM_COUNT, since slot_AddSlot copies the whole array and reports that count; a missing
// row would become an entry of zeros.
const p11_mechanism_row kMechanisms[P11_MECHANISM_COUNT] = {
    {CKM_SM3, {0, 0, 0x400}},
    {CKM_SM4_KEY_GEN, {0, 0, 0x88000}},
    {CKM_SM4_OFB, {0, 0, 0x300}},
    {CKM_SM4_OFB_2, {0, 0, 0x300}},
    {CKM_ZUC_KEY_GEN, {0, 0, 0x88000}},
    {CKM_ZUC_EEA3, {0, 0, 0x300}},
    {CKM_SM3_HMAC_PRESET, {0, 0, 0x400}},
    {CKM_SM3_HMAC, {0, 0, 0x400}},
    {CKM_SM3_HMAC_KEY_GEN, {0, 0, 0x8000}},
    {CKM_ZUC_EIA3, {0, 0, 0x400}},
    {CKM_SM4_ECB, {0, 0, 0x60300}},
    {CKM_SM4_CBC, {0, 0, 0x60300}},
    {CKM_FPE_LONGITUDE, {0, 0, 0x60300}},
    {CKM_FPE_LATITUDE, {0, 0, 0x60300}},
    {CKM_FPE_ELEVATION, {0, 0, 0x60300}},
    {CKM_SM2, {0, 0, 0x62B00}},
    {CKM_SM2_KEY_PAIR_GEN, {0, 0, 0x10000}},
    {CKM_SM2_UNWRAP_UNCHECKED, {0, 0, 0x40000}},
    {CKM_SM2_WRAP_WITH_KEY, {0, 0, 0x20000}},
    {CKM_SM2_ENVELOPE, {0, 0, 0x60000}},
    {CKM_SM2_ENVELOPE_RECORD, {0, 0, 0x40000}},
    {CKM_SM4_MAC, {0, 0, 0x400}},
    {CKM_SM3_SM2_PRET, {0, 0, 0x400}},
};

// Copies a text into a fixed field, zero-filled.
template <size_t N>
void put_text(CK_UTF8CHAR (&field)[N], const char *text, size_t len)
{
    std::memset(field, 0, N);
    // A text that fills the field has no terminator. Eight bytes in the 32-byte label leave 24
    // zeros, while 40 bytes would be cut to 32.
    std::memcpy(field, text, len < N ? len : N);
}

// Replaces the whole record, so a flag set earlier, such as CKF_USER_PIN_LOCKED, does not survive
// a call. The memory sizes are given as unavailable because zeros would read as a token with no
// room.
void fill_token_info(p11_slot *slot, const uint8_t serial[kSerialLen], const char *maker)
{
    CK_TOKEN_INFO &t = slot->token_info;
    t = {};
    put_text(t.label, "HARBROOK", 8);
    put_text(t.manufacturerID, maker, strnlen(maker, kMakerLen));
    put_text(t.model, "HARBROOK MODEL", 14);
    std::memcpy(t.serialNumber, serial, kSerialLen);
    t.flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED;
    t.ulTotalPublicMemory = t.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    t.ulTotalPrivateMemory = t.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    t.hardwareVersion = {1, 0};
    t.firmwareVersion = {1, 0};
}

// An empty name marks a free record, so a reader is taken as soon as slot_AddSlot writes its name.
// The result is NULL when all are taken.
sc_reader *free_reader()
{
    for (sc_reader &r : p11_ctx->readers)
        if (!r.name[0])
            return &r;
    return nullptr;
}

void clear_slot(p11_slot *slot)
{
    // The reader has to be released first, because the only pointer to it used here lies in the
    // slot that is zeroed next.
    if (slot->reader)
        *slot->reader = {};
    std::memset(static_cast<void *>(slot), 0, sizeof(*slot));
}

// Undoes a half-made slot and gives the CK_RV for the caller to return. The slot was not yet
// counted, so the next add uses the same record again.
CK_RV failed_add(p11_slot *slot, const char *text, uint32_t code)
{
    const CK_RV rv = slot_map_rv(code);
    LogFile(LOG_LEVEL_ERROR, "P11", "slot_AddSlot", text, code);
    clear_slot(slot);
    return rv;
}

// Any user value other than 0 and 1, such as -1 for nobody, gives a public session state.
CK_STATE state_for(int32_t user, bool rw)
{
    // A read-only session while the SO is logged in has a state of its own.
    if (user == 0)
        return rw ? CKS_RW_SO_FUNCTIONS : CK_STATE(5);
    if (user == 1)
        return rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    return rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
}

} // namespace

// Listed codes pass unchanged, three module codes get a value of their own, and the rest become
// CKR_DEVICE_ERROR. A code that a caller tests for must be on the list: slot_VerifyPIN recognises
// a locked PIN only because 0xA4 passes through.
CK_RV slot_map_rv(uint32_t code)
{
    // 0x13: a key value that is not a key of the curve, refused where it is created or set.
    static const uint32_t kPassed[] = {0x00, 0x05, 0x06, 0x07, 0x12, 0x13, 0x1B, 0x20, 0x54,
                                       0x70, 0xA0, 0xA2, 0xA4, 0xD0, 0xD1, 0x101, 0x150};
    for (uint32_t v : kPassed)
        if (code == v)
            return code;
    if (code == SMVC_ERR_MALLOC)
        return CKR_DEVICE_MEMORY;
    if (code == SMVC_ERR_PRODUCED)
        return CKR_VENDOR_ALREADY_PRODUCED;
    // A refused signature is the caller's answer, not a device fault.
    if (code == SMVC_ERR_SM2_VERIFY)
        return CKR_SIGNATURE_INVALID;
    return CKR_DEVICE_ERROR;
}

// A repeated call succeeds and leaves the existing context, with its slots and sessions, as it is.
CK_RV pkcs11_ContextInit()
{
    if (p11_ctx && p11_ctx->set_up)
        return CKR_OK;
    if (const uint32_t rc = vlt_init()) {
        P11_LOG("vlt_init Failed 0x%08x \n", rc);
        return CKR_DEVICE_ERROR;
    }
    // The parentheses zero the whole context, and zero is what marks session and reader records as
    // free.
    p11_ctx = new (std::nothrow) p11_context();
    if (!p11_ctx) {
        // Gives back the successful vlt_init, so that a later attempt starts from the beginning.
        vlt_release();
        return CKR_HOST_MEMORY;
    }
    p11_ctx->set_up = 1;
    p11_ctx->card_open = 1;
    return CKR_OK;
}

CK_RV pkcs11_ContextFree()
{
    if (!p11_ctx)
        return CKR_OK;
    // Sessions go first because closing one still uses its slot, and the last close on a slot
    // unloads the card. The slot loop then catches a card that was loaded without a session.
    for (uint32_t i = 0; i < P11_MAX_SESSIONS; ++i)
        if (p11_ctx->sessions[i].handle)
            slot_CloseSession(i);
    for (uint32_t i = 0; i < p11_ctx->slot_count; ++i)
        slot_UnloadSlot(i);
    delete p11_ctx;
    p11_ctx = nullptr;
    // The context is already gone at this point, so a failure here is reported but a second call
    // returns CKR_OK.
    if (const uint32_t rc = vlt_release()) {
        P11_LOG("vlt_release Failed 0x%08x \n", rc);
        return slot_map_rv(rc);
    }
    return CKR_OK;
}

p11_slot *slot_of(CK_SLOT_ID id)
{
    // The id is an index once the marker bit is removed: 0x10000002 and 2 both name the third
    // slot, provided slot_count is at least 3.
    id &= ~P11_SLOT_BIT;
    if (!p11_ctx || id >= p11_ctx->slot_count)
        return nullptr;
    return &p11_ctx->slots[id];
}

p11_session *session_of(uint32_t index)
{
    // Takes the record index, not the handle. A zero handle marks a free record, so a closed
    // session is refused here like an index out of range.
    if (!p11_ctx || index >= P11_MAX_SESSIONS || !p11_ctx->sessions[index].handle)
        return nullptr;
    return &p11_ctx->sessions[index];
}

CK_RV slot_UpdateSlotList()
{
    if (!p11_ctx)
        return CKR_DEVICE_ERROR;
    // Both tables are emptied before the counts return to 0, so the scan fills them from the first
    // record and slot ids start at 0 again.
    for (sc_reader &r : p11_ctx->readers)
        r = {};
    for (p11_slot &s : p11_ctx->slots)
        std::memset(static_cast<void *>(&s), 0, sizeof(s));
    p11_ctx->slot_count = p11_ctx->reader_count = 0;
    return slot_UpdateVirtrulSlotList();
}

// Adds a slot for each device in the list. The first device that fails ends the scan with an
// error, and slots added before it stay.
CK_RV slot_UpdateVirtrulSlotList()
{
    char names[VLT_MAX_DEV_COUNT][VLT_DEV_NAME_LEN] = {};
    uint32_t count = 0;
    const uint32_t rc = vlt_list_dev(names, &count);
    // The count is checked as well as the result, because the loop below uses it to index the
    // names array.
    if (rc != 0 || count > VLT_MAX_DEV_COUNT) {
        P11_LOG("vlt_list_dev Failed. rv:0x%08x; devCount:%d\n", rc, count);
        return CKR_DEVICE_ERROR;
    }
    P11_INFO("vlt_list_dev devCount:%d\n", count);
    for (uint32_t i = 0; i < count; ++i) {
        // The extra byte keeps the name terminated even when it fills all VLT_DEV_NAME_LEN bytes.
        char name[VLT_DEV_NAME_LEN + 1] = {};
        std::memcpy(name, names[i], VLT_DEV_NAME_LEN);
        CK_SLOT_ID id = 0;
        // With load set to 1 the card is loaded for the add, which has to select its applet and
        // read its device information.
        if (const CK_RV rv = slot_AddSlot(name, &id, 1)) {
            P11_LOG("slot_AddSlot of device %d Failed 0x%08lx\n", i, rv);
            return CKR_DEVICE_ERROR;
        }
    }
    P11_INFO("success.\n");
    return CKR_OK;
}

// Builds the slot in the first unused record, reads the card's description through the reader
// operations, then releases and unloads the card. The slot becomes visible only when the counters
// move at the end, so an earlier failure leaves the slot list unchanged.
CK_RV slot_AddSlot(const char *device_name, CK_SLOT_ID *slot_id, uint32_t load)
{
    if (!device_name || !slot_id) {
        P11_LOG("devName or pSlotID Is NULL.\n");
        return CKR_GENERAL_ERROR;
    }
    if (!p11_ctx)
        return CKR_DEVICE_ERROR;
    if (load) {
        if (const uint32_t rc = vlt_load_dev(device_name)) {
            P11_LOG("vlt_load_dev %s Failed 0x%08x \n", device_name, rc);
            return CKR_DEVICE_ERROR;
        }
    }
    sc_reader *reader = free_reader();
    // Looking one byte past the limit tells a fitting name from a long one: 64 characters give 64
    // and pass, 65 or more give 65 and are refused below.
    const size_t name_len = strnlen(device_name, P11_DEVICE_NAME_LEN + 1);
    if (!reader || p11_ctx->slot_count >= P11_MAX_SLOTS || name_len > P11_DEVICE_NAME_LEN) {
        P11_LOG("sc_request_reader Failed 0x%08x \n", SMVC_ERR_MALLOC);
        return CKR_DEVICE_MEMORY;
    }
    p11_slot *slot = &p11_ctx->slots[p11_ctx->slot_count];
    std::memset(static_cast<void *>(slot), 0, sizeof(*slot));
    std::memcpy(reader->name, P11_READER_NAME, sizeof(P11_READER_NAME));
    reader->flags = SC_READER_PRESENT;
    reader->type = 3;
    reader->ops = &smvc_reader_ops;
    reader->slot = slot;
    slot->reader = reader;
    // The id equals the record's index, which is what lets slot_of use an id to index the array.
    slot->id = p11_ctx->slot_count;
    std::memcpy(slot->device_name, device_name, name_len);
    slot->objects.slot = slot;
    // Records not in use start without login and operation; open sessions keep theirs.
    for (p11_session &s : p11_ctx->sessions) {
        if (s.handle)
            continue;
        s.card.login_user = SMVC_NOBODY;
        s.card.cipher_mode = s.card.direction = 0;
    }
    const sc_reader_ops *ops = reader->ops;
    if (const uint32_t rc = ops->init(reader))
        return failed_add(slot, "Init Slot Failed 0x%08x \n", rc);
    // From here until the release below, each failure has to release the reader itself before
    // failed_add clears the record that leads to it.
    if (const uint32_t rc = ops->select_applet()) {
        ops->release(reader);
        return failed_add(slot, "ops->select_applet Failed 0x%08x \n", rc);
    }
    put_text(slot->slot_info.slotDescription, device_name, name_len);
    slot->slot_info.flags = CKF_TOKEN_PRESENT;
    slot->slot_info.hardwareVersion = {1, 0};
    slot->slot_info.firmwareVersion = {2, 0};
    uint8_t serial[kSerialLen] = {};
    // One byte more than is requested, so the text is terminated even if the card fills all 32
    // bytes.
    char maker[kMakerLen + 1] = {};
    if (const uint32_t rc = ops->get_device_info(serial, kSerialLen,
                                                 reinterpret_cast<uint8_t *>(maker), kMakerLen)) {
        ops->release(reader);
        return failed_add(slot, "ops->get_device_info Failed 0x%08x \n", rc);
    }
    put_text(slot->slot_info.manufacturerID, maker, strnlen(maker, kMakerLen));
    if (const uint32_t rc = ops->release(reader))
        return failed_add(slot, "Release Slot Failed 0x%08x \n", rc);
    // The card was needed only for its description. slot_LoadSlot loads it again by the stored
    // device name when a session opens.
    if (const uint32_t rc = vlt_unload_dev(nullptr))
        return failed_add(slot, "vlt_unload_dev Failed 0x%08x \n", rc);
    fill_token_info(slot, serial, maker);
    std::memcpy(slot->mechanisms, kMechanisms, sizeof(kMechanisms));
    slot->mechanism_count = P11_MECHANISM_COUNT;
    // Must be set explicitly, because the zero left by the memset would mean that the SO is logged
    // in.
    slot->login_user = -1;
    *slot_id = slot->id;
    // Counted last: slot_of accepts ids below slot_count, so a slot still under construction
    // cannot be found.
    ++p11_ctx->slot_count;
    ++p11_ctx->reader_count;
    return CKR_OK;
}

const p11_slot *slot_CardHolder()
{
    // The context is tested in the loop condition, so without one the result is NULL.
    for (uint32_t i = 0; p11_ctx && i < p11_ctx->slot_count; ++i)
        if (p11_ctx->slots[i].loaded)
            return &p11_ctx->slots[i];
    return nullptr;
}

// Loads the card, starts the reader and lists the objects, in that order, and a failure undoes the
// completed steps in reverse. Loading a slot that is already loaded succeeds without touching the
// card, which is how further sessions share it.
CK_RV slot_LoadSlot(CK_SLOT_ID slot_id)
{
    p11_slot *slot = slot_of(slot_id);
    if (!slot) {
        P11_LOG("Failed 0x%08lx\n", CKR_SLOT_ID_INVALID);
        return CKR_SLOT_ID_INVALID;
    }
    if (slot->loaded)
        return CKR_OK;
    // The card layer holds one card at a time: loading this one would take the other's place
    // under its open sessions, and a failed load would release it.
    if (const p11_slot *holder = slot_CardHolder()) {
        P11_LOG("Slot %u Holds The Card. Failed 0x%08lx\n", holder->id, CKR_SESSION_COUNT);
        return CKR_SESSION_COUNT;
    }
    if (const uint32_t rc = vlt_load_dev(slot->device_name)) {
        P11_LOG("vlt_load_dev For %s Failed 0x%08x \n", slot->device_name, rc);
        return CKR_DEVICE_ERROR;
    }
    if (const uint32_t rc = slot->reader->ops->init(slot->reader)) {
        P11_LOG("Init Slot Failed 0x%08x \n", rc);
        vlt_unload_dev(nullptr);
        return slot_map_rv(rc);
    }
    if (const CK_RV rv = object_ListAllObjs(slot)) {
        P11_LOG("object_ListAllObjs Failed  0x%08lx\n", rv);
        slot->reader->ops->release(slot->reader);
        vlt_unload_dev(nullptr);
        return rv;
    }
    // Set only after every step has succeeded, since slot_CardHolder takes this mark as proof that
    // the slot occupies the card layer.
    slot->loaded = 1;
    return CKR_OK;
}

CK_RV slot_UnloadSlot(CK_SLOT_ID slot_id)
{
    p11_slot *slot = slot_of(slot_id);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (!slot->loaded)
        return CKR_OK;
    // A failed release is logged and the unload still follows, so that the card layer is not left
    // occupied.
    if (const uint32_t rc = slot->reader->ops->release(slot->reader))
        P11_LOG("Release Slot Failed  0x%08x\n", rc);
    const uint32_t rc = vlt_unload_dev(nullptr);
    if (rc != 0)
        P11_LOG("vlt_unload_dev Failed  0x%08x\n", rc);
    // Cleared even if the unload failed; otherwise slot_CardHolder would go on refusing the other
    // slots.
    slot->loaded = 0;
    return rc;
}

// Asks the card for its status. A failure also clears the reader's present flag and comes back as
// a CK_RV.
CK_RV slot_TokenPresent(CK_SLOT_ID slot_id)
{
    p11_slot *slot = slot_of(slot_id);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    uint32_t status[4] = {};
    if (const uint32_t rc = slot->reader->ops->get_status(nullptr, status)) {
        slot->reader->flags &= ~SC_READER_PRESENT;
        P11_LOG("get_status Failed 0x%08x\n", rc);
        return slot_map_rv(rc);
    }
    return CKR_OK;
}

// Connecting is no more than this presence check; the card is loaded later, by slot_OpenSession.
CK_RV slot_EstablishConnection(CK_SLOT_ID slot_id)
{
    return slot_of(slot_id) ? slot_TokenPresent(slot_id) : CKR_SLOT_ID_INVALID;
}

// Finds the lowest free record, makes sure the card is loaded, then fills the record in. On
// success the caller receives the record index, not the handle.
CK_RV slot_OpenSession(CK_SLOT_ID slot_id, CK_FLAGS flags, uint32_t *index)
{
    p11_slot *slot = slot_of(slot_id);
    if (!slot || !index)
        return slot ? CKR_ARGUMENTS_BAD : CKR_SLOT_ID_INVALID;
    uint32_t i = 0;
    while (i < P11_MAX_SESSIONS && p11_ctx->sessions[i].handle)
        ++i;
    // Tested before the load, so a full table is refused without touching the card.
    if (i == P11_MAX_SESSIONS)
        return CKR_SESSION_COUNT;
    if (const CK_RV rv = slot_LoadSlot(slot_id))
        return rv;
    p11_session &s = p11_ctx->sessions[i];
    std::memset(static_cast<void *>(&s), 0, sizeof(s));
    // Not zero-filled: only the bytes of a result are ever read, and they are wiped once
    // delivered or dropped. Clearing 32 KiB per session would cost more than the rest of it.
    s.card.buffer = new (std::nothrow) uint8_t[SMVC_BUFFER_LEN];
    if (!s.card.buffer)
        return CKR_DEVICE_MEMORY;
    // This takes the record, so a failure before it leaves the record free. The marker bit keeps
    // the handle of index 0 from being zero; index 5 gives 0x20000005.
    s.handle = i | P11_SESSION_BIT;
    s.open = 1;
    s.slot = slot;
    s.info = {slot->id, state_for(slot->login_user, flags & CKF_RW_SESSION),
              flags & (CKF_RW_SESSION | CKF_SERIAL_SESSION), 31};
    // A new session takes over the slot's current login, so one opened after a login starts out
    // logged in.
    s.card.login_user = static_cast<uint32_t>(slot->login_user);
    s.card.key_index = -1;
    // The session points at the slot's own object table and token flags, so a change made through
    // one session is seen by the others on that slot.
    s.card.objects = &slot->objects;
    s.card.token_flags = &slot->token_info.flags;
    ++slot->session_count;
    ++p11_ctx->session_count;
    *index = i;
    return CKR_OK;
}

// The clean-up steps run while the record is still filled in, and zeroing it afterwards frees it.
CK_RV slot_CloseSession(uint32_t index)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    // Kept in a local because the record is zeroed before the slot's session count is lowered.
    p11_slot *slot = s->slot;
    free_SessionObject(index);
    slot_CleanOperation(s);
    object_FindObjectsFinal(index);
    delete[] s->card.buffer;
    sk_wipe(s->pin, sizeof(s->pin));
    std::memset(static_cast<void *>(s), 0, sizeof(*s));
    // Zero would stand for the SO, so the cleared record is marked as nobody's.
    s->card.login_user = SMVC_NOBODY;
    --p11_ctx->session_count;
    if (--slot->session_count == 0)
        slot_UnloadSlot(slot->id);
    return CKR_OK;
}

// Sessions copy the login and state when they open, so a change has to be written to each one. The
// read-write flag kept in info.flags picks the state, for example CKS_RW_USER_FUNCTIONS or
// CKS_RO_USER_FUNCTIONS for user 1.
void slot_SetLoginUser(p11_slot *slot, int32_t user)
{
    slot->login_user = user;
    for (p11_session &s : p11_ctx->sessions) {
        if (!s.handle || s.slot != slot)
            continue;
        s.card.login_user = static_cast<uint32_t>(user);
        s.info.state = state_for(user, s.info.flags & CKF_RW_SESSION);
    }
}

CK_RV slot_CheckMechanism(const p11_slot *slot, CK_MECHANISM_TYPE type, CK_FLAGS purpose)
{
    for (uint32_t i = 0; slot && i < slot->mechanism_count; ++i)
        if (slot->mechanisms[i].type == type)
            return (slot->mechanisms[i].info.flags & purpose) ? CKR_OK : CKR_MECHANISM_INVALID;
    return CKR_MECHANISM_INVALID;
}

// Has the card check the PIN and translates the answer. Success does not change the slot's login
// here; that is the work of slot_SetLoginUser.
CK_RV slot_VerifyPIN(uint32_t index, CK_USER_TYPE user, const uint8_t *pin, CK_ULONG len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    // Without this test the cast below would shorten a 64-bit length: 0x100000006 would reach the
    // card as 6.
    if (len > 0xFFFFFFFFUL)
        return CKR_PIN_LEN_RANGE;
    const uint32_t owner = user == CKU_SO ? 0 : 1;
    const CK_RV rv = slot_map_rv(s->slot->reader->ops->verify_pin(&s->card, owner, pin,
                                                                   static_cast<uint32_t>(len)));
    if (rv == CKR_PIN_LOCKED) {
        // A locked PIN ends the login for the slot and all its open sessions, not just for the one
        // that asked.
        slot_SetLoginUser(s->slot, -1);
        s->info.state = 0;
        s->slot->token_info.flags |= CKF_USER_PIN_LOCKED;
    }
    if (rv != CKR_OK)
        P11_LOG("verify_pin Failed 0x%08lx\n", rv);
    return rv;
}

CK_RV slot_ChangePIN(uint32_t index, const uint8_t *old_pin, CK_ULONG old_len,
                     const uint8_t *new_pin, CK_ULONG new_len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    // Both lengths are narrowed to 32 bits for the card, so both are checked before either PIN is
    // passed on.
    if (old_len > 0xFFFFFFFFUL || new_len > 0xFFFFFFFFUL)
        return CKR_PIN_LEN_RANGE;
    const CK_RV rv = slot_map_rv(s->slot->reader->ops->change_pin(
        &s->card, old_pin, static_cast<uint32_t>(old_len), new_pin, static_cast<uint32_t>(new_len)));
    if (rv != CKR_OK)
        P11_LOG("change_pin Failed 0x%08lx\n", rv);
    return rv;
}

CK_RV slot_UnblockPIN(uint32_t index, const uint8_t *pin, CK_ULONG len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    // This operation may be absent from the reader's table, so the pointer is tested before the
    // call.
    if (!s->slot->reader->ops->unblock_pin)
        return CKR_FUNCTION_NOT_SUPPORTED;
    if (len > 0xFFFFFFFFUL)
        return CKR_PIN_LEN_RANGE;
    const CK_RV rv = slot_map_rv(
        s->slot->reader->ops->unblock_pin(&s->card, pin, static_cast<uint32_t>(len)));
    // Removes the flag that slot_VerifyPIN sets on a locked PIN. A failed attempt leaves it in
    // place.
    if (rv == CKR_OK)
        s->slot->token_info.flags &= ~CKF_USER_PIN_LOCKED;
    else
        P11_LOG("unblock_pin Failed 0x%08lx\n", rv);
    return rv;
}

// A longer request is refused, not split: 65535 bytes pass and 65536 give CKR_ARGUMENTS_BAD, so
// the caller has to divide it.
CK_RV slot_GenerateRandom(uint32_t index, uint8_t *buffer, CK_ULONG len)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    if (!s->slot->reader->ops->get_challenge) {
        P11_LOG("slot->reader->ops->get_challenge Is NULL.\n");
        return CKR_DEVICE_MEMORY;
    }
    // The generator serves at most 0xFFFF bytes a request.
    if (!buffer || len > 0xFFFF)
        return CKR_ARGUMENTS_BAD;
    return slot_map_rv(s->slot->reader->ops->get_challenge(nullptr, nullptr, nullptr, buffer,
                                                           static_cast<uint32_t>(len)));
}
