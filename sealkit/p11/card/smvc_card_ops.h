// The card's operations as a token: opening and releasing the loaded card's PKCS#15 card, PIN
// verification, change and unblocking with their try counters and locks, logout, random
// challenges, device information, destruction and the self-test entry points; and the table of
// 43 operations (sc_reader_ops) through which the PKCS#11 slot layer drives the card.
//
// A PIN operation learns who is logged in, the SO PIN of the login and where the token's flags
// are from the session's card record (smvc_session.h). Owners: 1 the user, 0 the SO.
//
// Threads: the slot layer calls under its module lock; vlt_token_mutex guards the SO PIN copy and
// the key steps of a verification, vlt_cosm_channel_mutex serialises destruction. Results are 0,
// a module code, or the PKCS#11 values 160 (wrong PIN), 162 (bad new PIN length), 164 (locked),
// 48 (keys not loaded after a correct PIN); failures are logged under "SMVC".
#pragma once

#include "alg_self_test.h"
#include "pkcs15.h"
#include "smvc_crypt.h"
#include "smvc_derive.h"
#include "smvc_objects.h"
#include "smvc_session.h"
#include "ssp_file.h"

#include <cstdint>

constexpr uint32_t SMVC_CKR_PIN_INCORRECT = 160;
constexpr uint32_t SMVC_CKR_PIN_LEN_RANGE = 162;
constexpr uint32_t SMVC_CKR_PIN_LOCKED = 164;
constexpr uint32_t SMVC_ERR_SELF_TEST = 0x0400000C;
constexpr uint32_t SMVC_ERR_LOAD_RAND_R = 0x04000065;
constexpr uint32_t SMVC_ERR_DEVICE_SN = 0x04000066;
constexpr uint32_t SMVC_ERR_CPK_INIT = 0x01000004;
constexpr uint32_t P15_ERR_CHANGE_PIN = 0x03000059;
constexpr uint32_t P15_ERR_READ_AUTH = 0x03000061;

constexpr unsigned long SMVC_CKF_USER_PIN_LOCKED = 0x00040000;
constexpr unsigned long SMVC_CKF_SO_PIN_LOCKED = 0x00400000;
constexpr int32_t SMVC_PIN_TRIES = 6;
constexpr char SMVC_MAKER_NAME[] = "harbrook";

// The loaded card's PKCS#15 card as the operations see it; one per process, open between
// smvc_init and smvc_release.
struct smvc_card {
    sc_pkcs15_card *p15;
    int32_t user_tries;        // 6 when full, 0 locked
    int32_t so_tries;
    uint32_t self_test_mask;   // of the last start_alg_test
    ssp_context *ssp;
};
extern smvc_card *p15_smvc_card;

// The open card's PKCS#15 card, NULL without one.
sc_pkcs15_card *smvc_loaded_card();
// 0 while the user is logged in (card status 515); else 27, logged for `func`.
uint32_t smvc_require_user(const char *func);

uint32_t smvc_init(void *reader);
uint32_t smvc_release(void *reader);
uint32_t smvc_verify_pin(smvc_session *session, uint32_t owner, const uint8_t *pin,
                         uint32_t pin_len);
uint32_t smvc_change_pin(smvc_session *session, const uint8_t *old_pin, uint32_t old_len,
                         const uint8_t *new_pin, uint32_t new_len);
uint32_t smvc_unblock_pin(smvc_session *session, const uint8_t *pin, uint32_t pin_len);
uint32_t smvc_init_token(const uint8_t *pin, uint32_t pin_len);
uint32_t smvc_logout_all();
uint32_t smvc_get_challenge(void *unused1, void *unused2, void *unused3, uint8_t *out,
                            uint32_t length);
uint32_t smvc_get_status(void *unused, uint32_t out[4]);
// The serial number without terminator into `serial` (`serial_size` its room) and the maker
// name with its terminator into `maker` when it has more room than the name's length.
uint32_t smvc_get_device_info(uint8_t *serial, uint32_t serial_size, uint8_t *maker,
                              uint32_t maker_size);
// A try counter of qv_0015.bin: owner non-zero the user, 0 the SO.
uint32_t smvc_get_pin_times(uint32_t owner, int32_t *count);
uint32_t smvc_set_pin_times(uint32_t owner, int32_t count);
uint32_t smvc_destory_card(void *reader);
uint32_t smvc_remote_destroy_notify();
// With a report function: 0, the status set from the result; without: the self-test mask.
uint32_t smvc_start_alg_test(alg_report_fn report);
uint32_t smvc_stop_alg_test();
uint32_t smvc_alg_condition_test();

// The operations table. A slot holds the operation or stays empty (NULL: not supported).
using smvc_op_any = uint32_t (*)();
struct sc_reader_ops {
    decltype(&smvc_generate_keypair) generate_keypair;                                     // 0
    uint32_t (*unnamed_1)();                                          // 1
    decltype(&smvc_compute_crypt_init) compute_crypt_init;                                   // 2
    decltype(&smvc_compute_crypt) compute_crypt;                                        // 3
    decltype(&smvc_compute_crypt_unit) compute_crypt_unit;                                   // 4
    smvc_op_any empty_5;                                              // 5
    uint32_t (*verify_pin)(smvc_session *, uint32_t, const uint8_t *, uint32_t);   // 6
    uint32_t (*change_pin)(smvc_session *, const uint8_t *, uint32_t, const uint8_t *,
                           uint32_t);                                 // 7
    uint32_t (*unblock_pin)(smvc_session *, const uint8_t *, uint32_t);           // 8
    uint32_t (*init_token)(const uint8_t *, uint32_t);               // 9
    smvc_op_any empty_10;                                             // 10
    decltype(&smvc_create_object) create_object;                                        // 11
    decltype(&smvc_delete_object) delete_object;                                        // 12
    decltype(&smvc_update_object) update_object;                                        // 13
    decltype(&smvc_read_object) read_object;                                          // 14
    decltype(&smvc_list_objects) list_objects;                                         // 15
    uint32_t (*logout_all)();                                         // 16
    uint32_t (*get_challenge)(void *, void *, void *, uint8_t *, uint32_t);       // 17
    uint32_t (*get_status)(void *, uint32_t *);                       // 18
    smvc_op_any empty_19;                                             // 19
    uint32_t (*select_applet)();                                      // 20
    decltype(&smvc_derive_key_sm2_agreement) derive_key_sm2_agreement;                             // 21
    decltype(&smvc_derive_key_rfc2898_pbkd2) derive_key_rfc2898_pbkd2;                             // 22
    decltype(&smvc_derive_key_sm4key_bysm4ecb) derive_key_skey_bysm4ecb;                             // 23
    decltype(&smvc_derive_key_sm3_hmac_key) derive_key_sm3_hmac_key;                              // 24
    uint32_t (*unnamed_25)();                                         // 25
    decltype(&smvc_wrap_key) wrap_key;                                             // 26
    decltype(&smvc_unwrap_key) unwrap_key;                                           // 27
    decltype(&smvc_get_exchange_pubkey) get_exchange_pubkey;                                  // 28
    decltype(&smvc_get_exchange_sesskey) get_exchange_sesskey;                                 // 29
    decltype(&smvc_derive_sess_key) derive_sess_key;                                      // 30
    uint32_t (*init)(void *);                                         // 31
    uint32_t (*release)(void *);                                      // 32
    uint32_t (*get_device_info)(uint8_t *, uint32_t, uint8_t *, uint32_t);        // 33
    decltype(&smvc_unwrap_sm2key) unwrap_sm2key;                                        // 34
    uint32_t (*get_pin_times)(uint32_t, int32_t *);                   // 35
    uint32_t (*set_pin_times)(uint32_t, int32_t);                     // 36
    uint32_t (*destory_card)(void *);                                 // 37
    uint32_t (*get_device_status)(uint32_t *, uint32_t *);            // 38
    uint32_t (*start_alg_test)(alg_report_fn);                        // 39
    uint32_t (*stop_alg_test)();                                      // 40
    uint32_t (*alg_condition_test)();                                 // 41
    uint32_t (*remote_destroy_notify)();                              // 42
};

extern const sc_reader_ops smvc_reader_ops;
