// The key hierarchy of a virtual card and the storage of its PIN and device state.
//
//   randL  16 public random bytes (qv_0006.bin), the salt of the PIN masks
//   randR  the 16-byte root secret, stored only masked: XOR the user PIN's mask (qv_0008.bin),
//          XOR the CO PIN's mask (qv_0007.bin); its SM3 digest (qv_0009.bin) proves a correct
//          unmasking, and so a correct PIN
//   mk     KDF(randR, "QV.KEY", device identity), kept in ssp_ctx; keys the suite-2 files
//   CPK    per role (user qv_0012.bin; CO qv_0040.bin, also masked with the CO PIN): the key of
//          object values
//   PPK    16 random bytes (qv_0013.bin)
//
// Results are 0 or a module code (SSP 0x01, RBG 0x02 for random generation, card state 0x09).
// A PIN is bytes and a length. Roles: 1 user, any other value the CO.
#pragma once

#include <cstdint>

constexpr uint32_t SSP_ROLE_USER = 1;
constexpr uint32_t SSP_ROLE_CO = 0;
constexpr uint32_t SSP_KEY_LEN = 16;
constexpr uint32_t SSP_MK_LEN = 32;
constexpr int SSP_KDF_ROUNDS = 10;
constexpr uint32_t SSP_GEN_RAND_FAILED = 0x0200002B;

// Store file names.
constexpr char SSP_FILE_STATUS[] = "qv_0002.bin";
constexpr char SSP_FILE_DEVICE_SN[] = "qv_0003.bin";
constexpr char SSP_FILE_DEVICE_TYPE[] = "qv_0004.bin";
constexpr char SSP_FILE_LOGIN_FLAG[] = "qv_0005.bin";
constexpr char SSP_FILE_RANDL[] = "qv_0006.bin";
constexpr char SSP_FILE_RAND_R_CO[] = "qv_0007.bin";
constexpr char SSP_FILE_RAND_R_USER[] = "qv_0008.bin";
constexpr char SSP_FILE_RAND_R_HASH[] = "qv_0009.bin";
constexpr char SSP_FILE_CPK_USER[] = "qv_0012.bin";
constexpr char SSP_FILE_PPK[] = "qv_0013.bin";
constexpr char SSP_FILE_TRY_COUNT[] = "qv_0015.bin";
constexpr char SSP_FILE_USER_SALT[] = "qv_0016.bin";
constexpr char SSP_FILE_CO_SALT[] = "qv_0017.bin";
constexpr char SSP_FILE_AUTH_CO[] = "qv_0028.bin";
constexpr char SSP_FILE_AUTH_USER[] = "qv_0029.bin";
constexpr char SSP_FILE_VERSION[] = "qv_0033.bin";
constexpr char SSP_FILE_PRODUCE_STATE[] = "qv_0034.bin";
constexpr char SSP_FILE_CPK_CO[] = "qv_0040.bin";

constexpr uint32_t SSP_AUTH_VALUE_FILE_LEN = 210;
constexpr uint32_t SSP_VERIFY_DATA_LEN = 16;
constexpr uint32_t SSP_DEVICE_SN_MAX = 100;

// Key derivation.
// The PIN's 16-byte mask: KDF(PIN, "US.PBK" for role 1 else "CO.PBK", randL), first 16 bytes.
uint32_t ssp_pbe(const uint8_t *pin, uint32_t pin_len, const uint8_t *randL, uint32_t randL_len,
                 uint8_t out[16], uint32_t role);
// mk = KDF(randR, "QV.KEY", identity); *out_len becomes 32.
uint32_t compute_mk(const uint8_t *randR, uint32_t randR_len, const char *identity,
                    uint32_t identity_len, uint8_t out[32], uint32_t *out_len);
// XORs the key, repeated and cut to the buffer's length, onto the buffer.
uint32_t ssp_xor(uint8_t *buffer, uint32_t length, const uint8_t *key, uint32_t key_len);
uint32_t ssp_pin_protect(uint8_t *buffer, uint32_t length, const uint8_t *mask,
                         uint32_t mask_len);

// randR (the card context must exist: randL comes from it). The loads take the capacity of
// `out` in *length; a wrong PIN gives 0x01000008 and leaves `out` untouched.
uint32_t ssp_save_user_r_rand(const uint8_t *randR, uint32_t length, const uint8_t *pin,
                              uint32_t pin_len);
uint32_t ssp_save_co_r_rand(const uint8_t *randR, uint32_t length, const uint8_t *pin,
                            uint32_t pin_len);
uint32_t ssp_load_user_r_rand(uint8_t *out, uint32_t *length, const uint8_t *pin,
                              uint32_t pin_len);
uint32_t ssp_load_co_r_rand(uint8_t *out, uint32_t *length, const uint8_t *pin,
                            uint32_t pin_len);
// 0 when SM3(value) equals the digest in qv_0009.bin.
uint32_t __cmp_rand_r_hash(const uint8_t *value, uint32_t length);

// CPK and PPK (files keyed with mk: a PIN verification must have computed it).
uint32_t ssp_cpk_init(uint32_t role);
uint32_t ssp_save_user_cpk(const uint8_t *cpk, uint32_t length);
uint32_t ssp_load_user_cpk(uint8_t *out, uint32_t *length);
uint32_t ssp_save_co_cpk(const uint8_t *cpk, uint32_t length, const uint8_t *pin,
                         uint32_t pin_len);
uint32_t ssp_load_co_cpk(uint8_t *out, uint32_t *length, const uint8_t *pin, uint32_t pin_len);
// Creates qv_0013.bin in `store_dir` unless it exists there.
uint32_t ssp_ppk_init(const char *store_dir);
uint32_t ssp_save_ppk(const uint8_t *ppk, uint32_t length);

// PIN state.
// Writes the 210-byte auth value file at `path` holding the 16 bytes of verify data.
uint32_t ssp_change_pin(const char *path, const uint8_t *verify_data, uint32_t length);
uint32_t ssp_get_user_salt(uint8_t *out, uint32_t *length);
uint32_t ssp_get_co_salt(uint8_t *out, uint32_t *length);
uint32_t ssp_set_user_salt(const uint8_t *salt, uint32_t length);
uint32_t ssp_set_co_salt(const uint8_t *salt, uint32_t length);
// The 16-byte PIN salt of a role (non-zero the user, 0 the CO): 0, the load's code, or 0x01000009
// when the stored salt is not 16 bytes long.
uint32_t ssp_read_salt(uint32_t owner, uint8_t salt[SSP_KEY_LEN]);
// The two counters {user, CO}, SM4-ECB encrypted under the try-counter key of the settings.
uint32_t ssp_get_try_count(uint32_t out[2]);
uint32_t ssp_set_try_count(const uint32_t in[2]);
// The two login flags {user, CO}.
uint32_t ssp_get_login_flag(uint32_t out[2]);
uint32_t ssp_set_login_flag(const uint32_t in[2]);

// Device state.
// The device serial without terminator into `out`. `*length` is the capacity of `out` on entry
// and the serial's length on return; a capacity below it gives 0x01000009 and writes nothing.
uint32_t ssp_get_deviceSN(uint8_t *out, uint32_t *length);
// qv_0034.bin of the given store folder: 1 producing, 2 produced, 3 in use.
uint32_t ssp_get_produce_state(const char *store_dir, uint32_t *state);
uint32_t ssp_set_produce_state(const char *store_dir, uint32_t state);
uint32_t ssp_set_ssp_version(const char *store_dir, const char *text, uint32_t length);
// The card status file qv_0002.bin in the parent of the given store folder, under
// vlt_token_mutex; a missing file reads as status 0x102.
uint32_t ssp_get_state_file(const char *store_dir, uint32_t *status);
uint32_t ssp_set_state_file(const char *store_dir, uint32_t status);
