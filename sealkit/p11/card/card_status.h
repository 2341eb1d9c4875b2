// The virtual card's status: stored in the card's status file qv_0002.bin and cached in the card
// context. A change goes through a rule that looks only at the stored and the cached status, so a
// change another process made to the same card's file is refused where the two disagree.
//
// Threads: any; the cached status and the file are written under vlt_token_mutex (recursive,
// waits of 10,000 ms). Results are 0 or a card-state code (top byte 0x09), and the rule's 27;
// failures are logged under "CARD_STATE".
#pragma once

#include <cstdint>

constexpr uint32_t CARD_STATUS_CLOSED = 0x000;
constexpr uint32_t CARD_STATUS_OPER_AUTH = 0x200;
constexpr uint32_t CARD_STATUS_WORK_USER_SO = 0x201;
constexpr uint32_t CARD_STATUS_WORK_USER_USER = 0x203;
constexpr uint32_t CARD_STATUS_ERROR_SELF_TEST = 0x303;
constexpr uint32_t CARD_STATUS_ERROR_USER_LOCKED = 0x305;
constexpr uint32_t CARD_STATUS_ERROR_SO_LOCKED = 0x306;
constexpr uint32_t CARD_STATUS_ERROR_ALG_FAULT = 0x307;
constexpr uint32_t CARD_STATUS_ERROR_DESTORY = 0x308;
// The cached status between the start of a load and its first change.
constexpr uint32_t CARD_STATUS_UNKNOWN = 0xFFFFFFFF;

constexpr uint32_t CARD_ERR_NULL = 0x09000001;
constexpr uint32_t CARD_ERR_RULE = 0x09000003;
constexpr uint32_t CARD_ERR_PATH = 0x09000008;
constexpr uint32_t CARD_ERR_DIFFERS = 0x09000009;
constexpr uint32_t CARD_ERR_CHANGE = 0x0900000A;
constexpr uint32_t CARD_ERR_READ = 0x0900000B;
constexpr uint32_t CARD_ERR_REFUSED = 0x0900000D;
// What the rule gives for a refused change (CKR_ACTION_PROHIBITED).
constexpr uint32_t CARD_ACTION_PROHIBITED = 27;

extern "C" {
// True when the cached status equals `status`.
bool card_check_status(uint32_t status);
// The stored status (258 without a status file) into *status: 0 when it equals the cached one,
// 0x9000009 when not.
uint32_t card_get_status(const char *store_dir, uint32_t *status);
// Changes the status; `force` writes 0 whatever the rule says.
uint32_t card_set_status(const char *store_dir, uint32_t status, uint32_t force);
// 0 when a change away from the stored status is allowed with the current cached status, 27 when
// refused, 0x9000003 for a stored status outside the rule. `status` is not consulted.
uint32_t card_process_state_machine(uint32_t status, uint32_t stored);
// The stored and the cached status; either output may be NULL.
uint32_t smvc_get_device_status(uint32_t *stored, uint32_t *cached);
}
