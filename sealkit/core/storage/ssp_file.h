// Secure storage files: every piece of state a virtual card keeps (status, PIN state, key
// material, the PKCS#15 object store) is a small file of one format, a fixed 178-byte header
// ("SSPF") followed by a body. The header names an algorithm suite that decides whether the body
// is SM4-encrypted and how its two SM3 integrity hashes (whole file, plain data) are made.
//
// Layout, all integers little-endian, no padding:
//   0 magic "SSPF" | 4 version "30" | 6 u32 suite | 10 u32 extension length | 14 extension[32]
//   | 46 u32 hash length | 50 file hash[64] | 114 data hash[64] | 178 body
//
// Results are 0 or an SSP module code (top byte 0x01); every failure is logged under "SSP".
// Lengths are u32. An in/out length ("capacity in, length out") names the size of the caller's
// buffer on entry: nothing is ever written past it.
#pragma once

#include <cstdint>

constexpr uint32_t SSP_OK = 0;
constexpr uint32_t SSP_ERR_PARAM = 0x01000001;
constexpr uint32_t SSP_ERR_MALLOC = 0x01000005;
constexpr uint32_t SSP_ERR_ALG_NOT_SUPPORT = 0x01000007;
constexpr uint32_t SSP_ERR_DATA_NOT_MATCH = 0x01000008;
constexpr uint32_t SSP_ERR_BUFFER_OVERFLOW = 0x01000009;
constexpr uint32_t SSP_ERR_SET_HEAD = 0x0100000B;
constexpr uint32_t SSP_ERR_FILE_SIZE = 0x0100000C;
constexpr uint32_t SSP_ERR_LOAD_OBJ = 0x0100000D;
constexpr uint32_t SSP_ERR_SAVE_OBJ = 0x0100000E;
constexpr uint32_t SSP_ERR_DATA_CONTENT = 0x01000012;
constexpr uint32_t SSP_ERR_OBJ_COUNT = 0x01000013;
constexpr uint32_t SSP_ERR_FILE_OPERATE = 0x01010001;
constexpr uint32_t SSP_ERR_INVALID_FORMAT = 0x01010002;
constexpr uint32_t SSP_ERR_VERSION = 0x01010003;
constexpr uint32_t SSP_ERR_FULL_PATH = 0x01010004;
constexpr uint32_t SSP_ERR_RESET_FILE = 0x01010005;
constexpr uint32_t SSP_ERR_FILE_NOT_EXIST = 0x01010006;
constexpr uint32_t SSP_ERR_REMOVE_FILE = 0x01010007;
constexpr uint32_t SSP_ERR_OPEN_FILE = 0x01010008;
constexpr uint32_t SSP_ERR_READ_FILE = 0x01010009;
constexpr uint32_t SSP_ERR_WRITE_FILE = 0x0101000A;
constexpr uint32_t SSP_ERR_FILE_SIZE_LEN = 0x0101000D;
constexpr uint32_t SSP_ERR_HEAD_HASH = 0x0101000E;
constexpr uint32_t SSP_ERR_HEAD_INVALID = 0x0101000F;
constexpr uint32_t SSP_ERR_SM_INIT = 0x01020001;
constexpr uint32_t SSP_ERR_SET_IV = 0x01020002;
constexpr uint32_t SSP_ERR_ENCRYPT = 0x01020003;
constexpr uint32_t SSP_ERR_DECRYPT = 0x01020004;
constexpr uint32_t SSP_ERR_HASH = 0x01020005;
constexpr uint32_t SSP_ERR_COMPUTE_CRC = 0x01020007;

constexpr uint32_t SSP_HEAD_LEN = 178;
constexpr uint32_t SSP_HEAD_EXT_LEN = 32;
constexpr uint32_t SSP_HEAD_HASH_FIELD_LEN = 64;
constexpr uint32_t SSP_HEAD_FILE_HASH_OFFSET = 50;
constexpr uint32_t SSP_HEAD_DATA_HASH_OFFSET = 114;
constexpr char SSP_HEADER_MAGIC[] = "SSPF";
constexpr char SSP_HEADER_VERSION[] = "30";

// Paths live in buffers of this size, so a path has at most 255 characters.
constexpr uint32_t PATH_LENGTH_MAX = 256;
constexpr uint32_t SSP_FILE_SIZE_INVALID = 0xFFFFFFFF;
constexpr uint32_t SSP_SM4_KEY_LEN = 16;
constexpr uint32_t SSP_HASH_LEN = 32;

// Suite ids.
constexpr uint32_t SSP_SUITE_NONE = 0;
constexpr uint32_t SSP_SUITE_SM4_OFB_CRC = 1;
constexpr uint32_t SSP_SUITE_SM4_OFB_SM3 = 2;
constexpr uint32_t SSP_SUITE_SM4_ECB_CRC = 3;
constexpr uint32_t SSP_SUITE_SM4_ECB_SM3 = 4;
constexpr uint32_t SSP_SUITE_SM3 = 5;
constexpr uint32_t SSP_SUITE_CRC = 6;

// The decoded header.
struct ssp_head {
    uint8_t magic[4];
    uint8_t version[2];
    uint32_t suite;
    uint32_t ext_len;
    uint8_t ext[SSP_HEAD_EXT_LEN];
    uint32_t hash_len;
    uint8_t file_hash[SSP_HEAD_HASH_FIELD_LEN];
    uint8_t data_hash[SSP_HEAD_HASH_FIELD_LEN];
};

void ssp_head_encode(const ssp_head *head, uint8_t out[SSP_HEAD_LEN]);
void ssp_head_decode(const uint8_t in[SSP_HEAD_LEN], ssp_head *head);

// Hash callbacks write 32 bytes to `out` and set *out_len to 32. Cipher callbacks take the
// capacity of `out` in *out_len and return the output length there.
using ssp_hash_fun = uint32_t (*)(const uint8_t *data, uint32_t len, uint8_t *out,
                                  uint32_t *out_len);
using ssp_cipher_fun = uint32_t (*)(const uint8_t *key, uint32_t key_len, const uint8_t *in,
                                    uint32_t in_len, uint8_t *out, uint32_t *out_len);

struct ssp_alg_suite {
    uint32_t id;
    uint32_t key_len;
    uint32_t hash_len;
    ssp_cipher_fun encrypt_fun;
    ssp_cipher_fun decrypt_fun;
    ssp_hash_fun hash_fun;
};

// The row of the suite table with this id (id 0: no cipher, no hash), or NULL.
const ssp_alg_suite *get_alg_suite(uint32_t id);

uint32_t ssp_sm3_hash(const uint8_t *data, uint32_t len, uint8_t *out, uint32_t *out_len);
// The same SM3 digest; refuses an empty input.
uint32_t ssp_compute_crc(const uint8_t *data, uint32_t len, uint8_t *out, uint32_t *out_len);
// SM4-OFB from the storage IV of the module settings; output as long as the input.
uint32_t ssp_sm4_encrypt_ofb(const uint8_t *key, uint32_t key_len, const uint8_t *in,
                             uint32_t in_len, uint8_t *out, uint32_t *out_len);
uint32_t ssp_sm4_decrypt_ofb(const uint8_t *key, uint32_t key_len, const uint8_t *in,
                             uint32_t in_len, uint8_t *out, uint32_t *out_len);
// SM4-ECB with 1..16 pad bytes holding the pad count: the output is in_len rounded up to the
// next multiple of 16, always longer than the input.
uint32_t ssp_sm4_encrypt_ecb(const uint8_t *key, uint32_t key_len, const uint8_t *in,
                             uint32_t in_len, uint8_t *out, uint32_t *out_len);
uint32_t ssp_sm4_decrypt_ecb(const uint8_t *key, uint32_t key_len, const uint8_t *in,
                             uint32_t in_len, uint8_t *out, uint32_t *out_len);

// The storage context, one per process.
struct ssp_context {
    char store_dir[PATH_LENGTH_MAX];   // the current card's store folder, ending in '/'
    uint32_t cpk_len;
    uint8_t cpk[16];                   // CPK of the role that logged in last
    uint32_t ppk_len;
    uint8_t ppk[16];
    char identity[228];                // "IMEI" + device serial, the data of the master key
    uint8_t mk[32];                    // master key; its first 16 bytes key the suite-2 files
};

extern ssp_context *ssp_ctx;

// Creates the context (zeroed, key lengths 16) unless it exists.
uint32_t ssp_init();
// Wipes and frees the context.
uint32_t ssp_final();

// Whole files. Reads the first `length` bytes.
uint32_t load_obj_file(const char *path, uint8_t *buffer, uint32_t length);
// Replaces the file as a whole: the bytes go to an owner-only temporary file beside it whose
// name starts with '.', which is flushed to disk and renamed over the target, so a crash leaves
// either the old or the new file.
uint32_t save_obj_file(const char *path, const uint8_t *buffer, uint32_t length);
uint32_t ssp_get_file_size(const char *path, uint32_t *size);
uint32_t remove_file(const char *path);
// Overwrites the existing file in place with as many zero bytes as it holds, so its old content
// does not survive on disk.
uint32_t reset_file(const char *path);

// Headers and hashes.
void ssp_init_head(ssp_head *head);
uint32_t ssp_set_head(uint32_t suite, const uint8_t *ext, uint32_t ext_len, ssp_head *head);
uint32_t ssp_set_head_data_hash(const uint8_t *data, uint32_t length, ssp_head *head);
// Hashes (file with its first 178 bytes replaced by `head`, file-hash field zero) into `head`.
uint32_t ssp_set_head_file_hash(const uint8_t *file, uint32_t file_len, ssp_head *head);
bool validate_ssp_head_magic(const ssp_head *head);
uint32_t validate_ssp_data_hash(const ssp_head *head, const uint8_t *data, uint32_t length);
uint32_t validate_ssp_file_hash(const ssp_head *head, const uint8_t *file, uint32_t file_len);

// Storage files. Suite 0 is written as suite 5; the key is needed by the cipher suites only.
uint32_t save_ssp_file(const char *path, const uint8_t *data, uint32_t length, uint32_t suite,
                       const uint8_t *key, uint32_t key_len);
// The plain data into `out`; *out_len is the capacity in, the data length out. A body that
// would not fit is refused with SSP_ERR_BUFFER_OVERFLOW; `out` is written only on success.
uint32_t load_ssp_file(const char *path, uint8_t *out, uint32_t *out_len, const uint8_t *key,
                       uint32_t key_len);
// A file of the current store folder, unkeyed (suite 5).
uint32_t load_psp_file(const char *name, uint8_t *out, uint32_t *out_len);
uint32_t save_psp_file(const char *name, const uint8_t *data, uint32_t length);
// A file of the current store folder keyed with the first 16 bytes of mk (suite 2); refused
// with SSP_ERR_DATA_CONTENT while those are all zero.
uint32_t load_sys_csp_file(const char *name, uint8_t *out, uint32_t *out_len);
uint32_t save_sys_csp_file(const char *name, const uint8_t *data, uint32_t length);
// The suite's cipher over a buffer (suite 0 copies); in and out may be the same buffer when
// *out_len allows the output. *out_len is the capacity in, the length out.
uint32_t ssp_encrpt_file_data(const uint8_t *in, uint32_t in_len, uint32_t suite,
                              const uint8_t *key, uint32_t key_len, uint8_t *out,
                              uint32_t *out_len);
uint32_t ssp_decrpt_file_data(const uint8_t *in, uint32_t in_len, uint8_t *out,
                              uint32_t *out_len, uint32_t suite, const uint8_t *key,
                              uint32_t key_len);
// Checks existence, size, and file hash of the store's twelve fixed files.
uint32_t ssp_check_file(const char *store_dir);

// Paths and folders.
uint32_t get_full_path(const char *name, char *out, uint32_t capacity);
// directory + name into a PATH_LENGTH_MAX buffer; SSP_ERR_BUFFER_OVERFLOW when too long.
uint32_t connect_dir_path(char *out, const char *dir, const char *name);
int is_file_exist(const char *dir, const char *name);
// a/b/c/ gives a/b/ (into a PATH_LENGTH_MAX buffer); 0xFFFFFFFF without two '/'.
uint32_t __get_parent_path(const char *path, char *out);
// Wipes every file of the folder whose name does not begin with '.'.
uint32_t reset_path(const char *dir);
// Deletes every entry of the folder whose name does not begin with '.'; the folder stays.
uint32_t ssp_remove_path(const char *dir);
uint32_t __remove_dir(const char *dir);

// The fixed files of a store, in the order ssp_check_file checks them.
extern const char *const ssp_fixed_files[12];
