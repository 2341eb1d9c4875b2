// The PKCS#11 slot layer: the module context with its 32 slot records, 1024 session records and
// 32 reader records; the translation of module codes into CK_RV values; each slot's token
// description and mechanism table; scanning, adding, loading and unloading the virtual cards;
// the PIN and random steps; and every cryptographic operation as init, single-part, update and
// final steps on the session's 32 KiB operation buffer with its 1 KiB of pending input
// (p11x_crypt.h).
//
// Threads: every function runs under the module lock its PKCS#11 caller holds (exclusive for
// changes of slots and sessions, shared for cryptography on separate sessions) and takes no lock
// itself. Results are CK_RV values; card failures pass through slot_map_rv. Failures are logged
// under "P11" with the function's name.
#pragma once

#include "pkcs11.h"
#include "smvc_card_ops.h"
#include "smvc_objects.h"
#include "smvc_session.h"

#include <cstdint>

constexpr uint32_t P11_MAX_SLOTS = 32;
constexpr uint32_t P11_MAX_SESSIONS = 1024;
constexpr uint32_t P11_MAX_READERS = 32;
constexpr uint32_t P11_MECHANISM_COUNT = 23;
constexpr uint32_t P11_PENDING_LEN = 1024;
constexpr uint32_t P11_PIN_MAX = 32;
constexpr uint32_t P11_DEVICE_NAME_LEN = 64;
constexpr CK_SESSION_HANDLE P11_SESSION_BIT = 0x20000000;
constexpr CK_OBJECT_HANDLE P11_OBJECT_BIT = 0x40000000;
constexpr CK_SLOT_ID P11_SLOT_BIT = 0x10000000;
constexpr char P11_READER_NAME[] = "HARBROOK VIRTRUL CARD READER";
// The vendor value of a card that is already produced.
constexpr CK_RV CKR_VENDOR_ALREADY_PRODUCED = 0x80000115UL;

struct p11_slot;

// A reader record: the card behind a slot and its operations.
struct sc_reader {
    char name[P11_DEVICE_NAME_LEN];
    uint32_t flags;                  // bit 0: a card is present
    uint32_t type;                   // 3: the virtual card
    const sc_reader_ops *ops;
    p11_slot *slot;
};
constexpr uint32_t SC_READER_PRESENT = 1;

struct p11_mechanism_row {
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
};

struct p11_slot {
    uint32_t id;
    char device_name[P11_DEVICE_NAME_LEN + 1];   // the card's name, zero-terminated
    CK_SLOT_INFO slot_info;
    CK_TOKEN_INFO token_info;
    smvc_object_table objects;
    // By session record index: the session was made owner of an entry of `objects` and has not
    // released them all since, so closing it must look through the table.
    bool may_own[P11_MAX_SESSIONS];
    p11_mechanism_row mechanisms[P11_MECHANISM_COUNT];
    uint32_t mechanism_count;
    sc_reader *reader;
    int32_t login_user;          // -1 nobody, 0 SO, 1 user
    uint32_t session_count;
    uint32_t loaded;
};

// A session record; its handle is the record index | P11_SESSION_BIT. The card's part (login,
// running operation, operation buffer, the slot's object table) is `card`.
struct p11_session {
    uint32_t handle;             // 0: free record
    uint32_t open;
    uint32_t find_active;
    uint32_t op_active;
    uint8_t cert_only_find;
    p11_slot *slot;
    CK_SESSION_INFO info;
    void *application;
    CK_NOTIFY notify;
    uint32_t find_pos;
    CK_ATTRIBUTE *find_tmpl;
    CK_ULONG find_count;
    uint8_t pending[P11_PENDING_LEN];
    uint32_t pending_len;
    // A final step's result waits in `card.buffer` to be copied; its length may be 0, so
    // `card.result_len` alone cannot tell.
    uint8_t final_kept;
    uint8_t pin[P11_PIN_MAX];    // the PIN of the login (the SO PIN for keywell's production)
    uint32_t pin_len;
    uint32_t busy_key;           // the key the running operation marks busy, index + 1; 0 none
    uint32_t in_call;            // 1 while a C_ function runs on the session (p11_token.h)
    smvc_session card;
};

struct p11_context {
    p11_slot slots[P11_MAX_SLOTS];
    uint32_t slot_count;
    p11_session sessions[P11_MAX_SESSIONS];
    uint32_t session_count;
    sc_reader readers[P11_MAX_READERS];
    uint32_t reader_count;
    uint32_t set_up;
    uint32_t card_open;
};

// The module context; zero until pkcs11_ContextInit.
extern p11_context *p11_ctx;

// Module codes and PKCS#11 values of the layers below into CK_RV.
CK_RV slot_map_rv(uint32_t code);

CK_RV pkcs11_ContextInit();
CK_RV pkcs11_ContextFree();

// The slot of a valid id (P11_SLOT_BIT ignored), or NULL.
p11_slot *slot_of(CK_SLOT_ID id);
// The open session of a record index, or NULL.
p11_session *session_of(uint32_t index);

CK_RV slot_UpdateSlotList();
CK_RV slot_UpdateVirtrulSlotList();
CK_RV slot_AddSlot(const char *device_name, CK_SLOT_ID *slot_id, uint32_t load);
// The card layer holds one card: while a slot's card is loaded (from its first session to the
// close of its last), loading another slot's card is refused with CKR_SESSION_COUNT and
// changes nothing.
CK_RV slot_LoadSlot(CK_SLOT_ID slot_id);
// The slot whose card is loaded, or NULL.
const p11_slot *slot_CardHolder();
CK_RV slot_UnloadSlot(CK_SLOT_ID slot_id);
CK_RV slot_EstablishConnection(CK_SLOT_ID slot_id);
CK_RV slot_TokenPresent(CK_SLOT_ID slot_id);

// Opens a session record on a slot (loading its card for the first session) with its operation
// buffer: 0xB1 (CKR_SESSION_COUNT) when all 1024 are taken or another slot's card is loaded,
// 0x31 without memory. Closing runs the
// session's object release and operation clean-up and unloads the card after the last session.
CK_RV slot_OpenSession(CK_SLOT_ID slot_id, CK_FLAGS flags, uint32_t *index);
CK_RV slot_CloseSession(uint32_t index);

// The mechanism table's check: 0x70 unless the row of `type` carries `purpose`.
CK_RV slot_CheckMechanism(const p11_slot *slot, CK_MECHANISM_TYPE type, CK_FLAGS purpose);

CK_RV slot_VerifyPIN(uint32_t session, CK_USER_TYPE user, const uint8_t *pin, CK_ULONG len);
CK_RV slot_ChangePIN(uint32_t session, const uint8_t *old_pin, CK_ULONG old_len,
                     const uint8_t *new_pin, CK_ULONG new_len);
CK_RV slot_UnblockPIN(uint32_t session, const uint8_t *pin, CK_ULONG len);
CK_RV slot_GenerateRandom(uint32_t session, uint8_t *buffer, CK_ULONG len);

// A login of `user` (-1 nobody, 0 SO, 1 user) for the slot and every open session of it: each
// session takes the state its read-write flag gives for that user.
void slot_SetLoginUser(p11_slot *slot, int32_t user);
