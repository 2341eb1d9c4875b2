// The virtual card's context: the one card of the process that was last produced or loaded, and
// the semaphore that guards its status. Every field is one the storage needs (store path, device
// serial, randL, the SO PIN of the current login, the cached status), so the record lives here,
// below the card layer that fills it. Written by the card layer under vlt_token_mutex.
#pragma once

#include <cstdint>

struct zarvSem;

constexpr uint32_t VLT_STORE_PATH_MAX = 256;
constexpr uint32_t VLT_DEVICE_SN_MAX = 100;
constexpr uint32_t VLT_DEVICE_TYPE_MAX = 128;
constexpr uint32_t VLT_RANDL_LEN = 16;
constexpr uint32_t VLT_SO_PIN_MAX = 32;

// Card-state codes (module 0x09).
constexpr uint32_t CARD_ERR_STATUS_INVALID = 0x09000004;
constexpr uint32_t CARD_ERR_MUTEX = 0x09000006;

// What a status read gives when the card has no status file.
constexpr uint32_t CARD_STATUS_NO_FILE = 0x102;
// Statuses above this value are invalid everywhere.
constexpr uint32_t CARD_STATUS_MAX = 0xF001;
// Every wait for vlt_token_mutex.
constexpr int32_t VLT_TOKEN_MUTEX_WAIT_MS = 10000;

struct vlt_context {
    char store_path[VLT_STORE_PATH_MAX];     // the store folder, ending in '/'
    uint8_t device_sn[VLT_DEVICE_SN_MAX];    // content of qv_0003.bin, all zero until read
    char device_type[VLT_DEVICE_TYPE_MAX];   // "IMEI"
    uint8_t randL[VLT_RANDL_LEN];
    uint32_t randL_len;
    uint8_t so_pin[VLT_SO_PIN_MAX];          // the SO PIN last verified or set
    uint32_t so_pin_len;
    uint32_t card_status;                    // cached status
};

extern vlt_context *vlt_ctx;
// Guards the card status file and the cached status; recursive.
extern zarvSem *vlt_token_mutex;

// The store folder of the card being produced or loaded; NULL without a card context.
const char *get_ssp_path();
