// The virtual card's life cycle: opening and closing the card layer, producing a card (its store
// of secure-storage files with the two PINs), listing the produced cards, loading one into the
// process and unloading it, seeding the module's generator, and the exported data functions on
// the loaded card.
//
// Cards live below the shared store folder (working path + "ssp/"): card N is the folder N with
// its status file qv_0002.bin and its store folder "ssp/". The process has at most one card
// context (vlt_context.h), for the card last produced or loaded.
//
// Threads: the PKCS#11 slot layer calls the life-cycle functions under its module lock, so one
// thread at a time; the status (card_status.h) is guarded by vlt_token_mutex. Results are 0 or a
// module code; every failure is logged once under "SMVC".
#pragma once

#include <cstdint>

struct zarvSem;

constexpr uint32_t VLT_MAX_DEV_COUNT = 32;
constexpr uint32_t VLT_DEV_NAME_LEN = 64;
constexpr uint32_t VLT_PIN_MIN = 6;
constexpr uint32_t VLT_PIN_MAX = 30;

// Produce states of qv_0034.bin.
constexpr uint32_t VLT_PRODUCING = 1;
constexpr uint32_t VLT_PRODUCED = 2;
constexpr uint32_t VLT_IN_USE = 3;

constexpr uint32_t SMVC_ERR_OPEN_FILE = 0x04000003;
constexpr uint32_t SMVC_ERR_INIT_ODF = 0x04000046;
constexpr uint32_t SMVC_ERR_ENTROPY_PRE = 0x04000047;
constexpr uint32_t SMVC_ERR_SET_CONTEXT_PRE = 0x04000048;
constexpr uint32_t SMVC_ERR_CLEAN_CONTEXT_PRE = 0x04000049;
constexpr uint32_t SMVC_ERR_INIT_PIN = 0x0400004A;
constexpr uint32_t SMVC_ERR_NOT_PRODUCED = 0x0400004B;
constexpr uint32_t SMVC_ERR_CHANGE_PIN = 0x0400004E;
constexpr uint32_t SMVC_ERR_SAVE_PSP = 0x04000052;
constexpr uint32_t SMVC_ERR_LOAD_PSP = 0x04000053;
constexpr uint32_t SMVC_ERR_SAVE_RAND = 0x04000054;
constexpr uint32_t SMVC_ERR_SET_SALT = 0x04000055;
constexpr uint32_t SMVC_ERR_SET_LOGIN_FLAG = 0x04000056;
constexpr uint32_t SMVC_ERR_SET_TRY_COUNT = 0x04000057;
constexpr uint32_t SMVC_ERR_NOT_OPEN = 0x04000058;
constexpr uint32_t SMVC_ERR_ALREADY_OPEN = 0x04000059;
constexpr uint32_t SMVC_ERR_PRODUCED = 0x0400005B;
constexpr uint32_t SMVC_ERR_SSP_PATH = 0x0400005D;
constexpr uint32_t SMVC_ERR_RBG_CONTEXT = 0x0400005E;
constexpr uint32_t SMVC_ERR_SSP_INIT = 0x0400005F;
constexpr uint32_t SMVC_ERR_SSP_FINAL = 0x04000060;
constexpr uint32_t SMVC_ERR_CORE_FINAL = 0x04000062;
constexpr uint32_t SMVC_ERR_RELEASE_RBG = 0x04000063;
constexpr uint32_t SMVC_ERR_PRODUCE_STATE = 0x04000067;
constexpr uint32_t SMVC_ERR_CHECK_FILE = 0x04000068;
constexpr uint32_t SMVC_ERR_MIGRATE = 0x04000084;
constexpr uint32_t SMVC_ERR_VD_PIN = 0x04000029;
constexpr uint32_t SMVC_ERR_SM3 = 0x04000022;
constexpr uint32_t SMVC_ERR_LOAD_MEMORY = 0x01000005;
constexpr uint32_t SMVC_ERR_PBE = 0x0200002E;

// Serialises card destruction (smvc_destory_card); made and destroyed with vlt_token_mutex.
extern zarvSem *vlt_cosm_channel_mutex;

uint32_t vlt_init();
uint32_t vlt_release();
// The names of the produced cards, at most 32 of 64 bytes (zero-terminated when shorter).
uint32_t vlt_list_dev(char (*names)[VLT_DEV_NAME_LEN], uint32_t *count);
// Produces the card and leaves it loaded with status 512. The first argument is not used.
uint32_t vlt_dev_produce(const char *unused, const char *name, const uint8_t *so_pin,
                         uint32_t so_pin_len, const uint8_t *user_pin, uint32_t user_pin_len);
uint32_t vlt_load_dev(const char *name);
uint32_t vlt_unload_dev(const char *unused);
uint32_t vlt_release_dev_ctx();
// Seeds the module's generator from the operating system (the two arguments are not used).
uint32_t vlt_core_init(const void *unused1, uint32_t unused2);
uint32_t vlt_core_final();
bool vlt_core_initialised();
// Instantiates the generator from 64 bytes of pre-seed entropy unless it is instantiated.
uint32_t vlt_seed_pre_context();
// Flag 1 when the store's produce state exists and is above 1.
uint32_t is_card_init(const char *store_dir, uint32_t *flag);
// 1 when the owner's CPK file (owner 1 the user, 0 the SO) exists in the store.
int is_cpk_file_exist(const char *store_dir, uint32_t owner);
// The initial files of a produced card.
uint32_t virtual_card_init(const char *device_type, const char *store_dir, const uint8_t *so_pin,
                           uint32_t so_pin_len, const uint8_t *user_pin, uint32_t user_pin_len);

extern "C" {
// A data object on the loaded card, found by its label.
uint32_t p15_save_data(const uint8_t *value, uint32_t value_len, const char *label,
                       uint32_t label_len);
// A new copy of the value (free it with p15_free_data).
uint32_t p15_read_data(const char *label, uint32_t label_len, uint8_t **value,
                       uint32_t *value_len);
void p15_free_data(uint8_t *value);
}
