/*
 * Stores data as files made of a fixed header followed by a plain or SM4-encrypted body. Saving
 * hashes the plain data, encrypts it if the suite has a cipher, hashes header and body together,
 * then replaces the target through a temporary file. Loading decodes the header, looks up the
 * suite it names, decrypts into a scratch buffer and releases the data once the data hash matches.
 * The named-file calls take their folder and key from the shared ssp_ctx, so ssp_init must run and
 * the context be filled before they can work. The remaining code checks, overwrites and deletes
 * whole folders of such files.
 */
#include "ssp_file.h"

#include "log_file.h"
#include "sm3.h"
#include "sm4.h"
#include "ssp_settings.h"
#include "vlt_context.h"
#include "wipe.h"
#include "zarv_mem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A macro, not a function, so that __func__ expands to the function that logs the error.
#define SSP_LOG(...) LogFile(LOG_LEVEL_ERROR, "SSP", __func__, __VA_ARGS__)

// Created by ssp_init and destroyed by ssp_final. Its store_dir and mk are filled outside these
// functions, and get_full_path and mk_ready test the pointer before they read it.
ssp_context *ssp_ctx = nullptr;

// ssp_check_file demands each of these names in a store folder, so adding one makes stores that
// lack the file fail the check. The array size must grow with the list.
const char *const ssp_fixed_files[12] = {
    "qv_0003.bin", "qv_0004.bin", "qv_0005.bin", "qv_0006.bin", "qv_0007.bin", "qv_0008.bin",
    "qv_0009.bin", "qv_0015.bin", "qv_0016.bin", "qv_0017.bin", "qv_0033.bin", "qv_0034.bin",
};

namespace {

constexpr uint32_t kCipherKeyLen = 16;

// Each row pairs a suite id with its key length, hash length, encrypt, decrypt and hash functions.
// Null cipher pointers mean the body is stored plain; a null hash function means no hashes are
// kept. The id is written into file headers, so changing what an existing id maps to makes files
// already stored under it unreadable.
const ssp_alg_suite kSuites[] = {
    {SSP_SUITE_NONE, 0, 0, nullptr, nullptr, nullptr},
    {SSP_SUITE_SM3, 0, SSP_HASH_LEN, nullptr, nullptr, ssp_sm3_hash},
    {SSP_SUITE_CRC, 0, SSP_HASH_LEN, nullptr, nullptr, ssp_compute_crc},
    {SSP_SUITE_SM4_OFB_SM3, kCipherKeyLen, SSP_HASH_LEN, ssp_sm4_encrypt_ofb,
     ssp_sm4_decrypt_ofb, ssp_sm3_hash},
    {SSP_SUITE_SM4_OFB_CRC, kCipherKeyLen, SSP_HASH_LEN, ssp_sm4_encrypt_ofb,
     ssp_sm4_decrypt_ofb, ssp_compute_crc},
    {SSP_SUITE_SM4_ECB_CRC, kCipherKeyLen, SSP_HASH_LEN, ssp_sm4_encrypt_ecb,
     ssp_sm4_decrypt_ecb, ssp_compute_crc},
    {SSP_SUITE_SM4_ECB_SM3, kCipherKeyLen, SSP_HASH_LEN, ssp_sm4_encrypt_ecb,
     ssp_sm4_decrypt_ecb, ssp_sm3_hash},
};

// Writes the low byte first whatever the CPU's byte order, so 0x0102 is stored as 02 01 00 00.
// Going byte by byte also allows the header's unaligned offsets, such as 6 and 10.
void put_u32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t *p)
{
    // The casts come before the shifts because a plain uint8_t promotes to signed int, and a top
    // byte of 0x80 or more shifted by 24 would not fit in it.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
           | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool hashes_suite(const ssp_alg_suite *suite)
{
    return suite->id != SSP_SUITE_NONE && suite->hash_len != 0 && suite->hash_fun;
}

// A heap buffer that is wiped and freed when it goes out of scope: bodies hold key material.
struct secure_buffer {
    // Stays null when the allocation fails. The constructor cannot report that, so users of the
    // buffer test data before touching it.
    uint8_t *data = nullptr;
    uint32_t size = 0;
    // At least one byte, so an empty body still has a valid address.
    explicit secure_buffer(uint32_t n)
        : data(static_cast<uint8_t *>(zarvMalloc(n ? n : 1))), size(n)
    {
    }
    ~secure_buffer()
    {
        // Wipes the requested size before the memory goes back to the allocator, on early error
        // returns as well as on success.
        if (data)
            sk_wipe(data, size);
        zarvFree(data);
    }
    // A copy would share the pointer, and both destructors would then wipe and free the same
    // block.
    secure_buffer(const secure_buffer &) = delete;
    secure_buffer &operator=(const secure_buffer &) = delete;
};

// Runs one SM4 pass in the chosen mode, with a context that lives for this call alone. It adds no
// padding and does not check the room in out: ofb_crypt and the ECB functions settle lengths
// first.
uint32_t sm4_mode_crypt(const uint8_t *key, uint32_t key_len, const uint8_t *in, uint32_t in_len,
                        uint8_t *out, bool ofb, bool encrypt)
{
    if (!key || key_len != SSP_SM4_KEY_LEN || !in || !out)
        return SSP_ERR_PARAM;
    sm4_context *ctx = sm4_init(key);
    if (!ctx) {
        SSP_LOG("sm4_init failed.\n");
        return SSP_ERR_SM_INIT;
    }
    uint32_t rc = SSP_OK;
    // OFB starts from the file_iv in the settings, which is not stored in the file. Data must
    // therefore be decrypted under the same file_iv it was encrypted with. ECB takes no IV and
    // skips this step.
    if (ofb && sm4_set_iv(ctx, ssp_get_settings()->file_iv) != SM4_OK) {
        rc = SSP_ERR_SET_IV;
    } else {
        int r = ofb ? (encrypt ? sm4_ofb_encrypt(ctx, in, in_len, out)
                               : sm4_ofb_decrypt(ctx, in, in_len, out))
                    : (encrypt ? sm4_ecb_encrypt(ctx, in, in_len, out)
                               : sm4_ecb_decrypt(ctx, in, in_len, out));
        if (r != SM4_OK)
            rc = encrypt ? SSP_ERR_ENCRYPT : SSP_ERR_DECRYPT;
    }
    // Reached on success and on cipher or IV failure alike, so the context holding the key is
    // released each time.
    sm4_free(ctx);
    return rc;
}

// Gives "/a" for "/a/b.bin", "/" for "/b.bin" and "." for a bare "b.bin", so the result can be
// opened as a folder in each case.
std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// write may accept fewer bytes than asked, so the loop resumes at the first unwritten byte and
// retries when a signal interrupts it. A length of 0 succeeds without a write.
bool write_all(int fd, const uint8_t *buffer, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure too; otherwise the loop could spin without progress.
        if (n <= 0)
            return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// A rename lives in the folder's own data, so the folder is synced for the new name to survive a
// power loss. This is best effort: the file is already in place, and a failure here is not
// reported.
void sync_folder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Builds the header, the body and both hashes of a storage file into `file`.
uint32_t build_ssp_file(const uint8_t *data, uint32_t length, const ssp_alg_suite *suite,
                        ssp_head *head, const uint8_t *key, uint32_t key_len,
                        secure_buffer &file, uint32_t *file_len)
{
    // The data hash is taken over the plain data before encryption, because load_ssp_file compares
    // it after decryption.
    if (ssp_set_head_data_hash(data, length, head) != SSP_OK) {
        SSP_LOG("ssp_set_head_data_hash failed.\n");
        return SSP_ERR_SET_HEAD;
    }
    // Goes in as the room left for the body and comes back as the encrypted length. The caller
    // leaves one spare block for ECB: 32 bytes of data become a 48-byte body.
    uint32_t body_len = file.size - SSP_HEAD_LEN;
    if (suite->encrypt_fun) {
        const uint32_t rc
            = suite->encrypt_fun(key, key_len, data, length, file.data + SSP_HEAD_LEN, &body_len);
        if (rc != SSP_OK) {
            SSP_LOG("encrypt_fun failed ret=0X%08x.\n", rc);
            return SSP_ERR_ENCRYPT;
        }
    } else {
        std::memcpy(file.data + SSP_HEAD_LEN, data, length);
        body_len = length;
    }
    *file_len = SSP_HEAD_LEN + body_len;
    // Must follow the data hash and the encryption, since the file hash covers both the filled-in
    // header and the stored body. The header bytes in file.data are still unset here;
    // stored_file_hash writes the header into its own copy.
    if (ssp_set_head_file_hash(file.data, *file_len, head) != SSP_OK) {
        SSP_LOG("ssp_set_head_file_hash failed.\n");
        return SSP_ERR_SET_HEAD;
    }
    // Encoded last, when head holds both hashes.
    ssp_head_encode(head, file.data);
    return SSP_OK;
}

// The body of a loaded file as plain data into `plain`, which holds body_len bytes (decryption
// never lengthens it).
uint32_t plain_body(const ssp_alg_suite *suite, const uint8_t *body, uint32_t body_len,
                    const uint8_t *key, uint32_t key_len, uint8_t *plain, uint32_t *plain_len)
{
    // An empty body skips the cipher even under a cipher suite, because ssp_sm4_decrypt_ecb
    // refuses zero-length input.
    if (body_len == 0 || !suite->decrypt_fun) {
        if (body_len)
            std::memcpy(plain, body, body_len);
        *plain_len = body_len;
        return SSP_OK;
    }
    *plain_len = body_len;
    const uint32_t rc = suite->decrypt_fun(key, key_len, body, body_len, plain, plain_len);
    if (rc != SSP_OK) {
        SSP_LOG("decrypt_fun failed ret=0X%08x.\n", rc);
        return SSP_ERR_DECRYPT;
    }
    return SSP_OK;
}

// Resolves a bare file name against the store folder. path must hold PATH_LENGTH_MAX bytes, as
// that capacity is passed on without a way to check it.
uint32_t store_path(const char *name, char *path)
{
    const uint32_t rc = get_full_path(name, path, PATH_LENGTH_MAX);
    if (rc != SSP_OK) {
        SSP_LOG("get_full_path failed ret=0X%08x.\n", rc);
        return SSP_ERR_FULL_PATH;
    }
    return SSP_OK;
}

// ssp_init allocates the context with zarvCalloc, so an mk that is still all zero is treated as
// not yet set and the encrypted-file calls refuse to run.
bool mk_ready()
{
    if (!ssp_ctx)
        return false;
    static const uint8_t zero[SSP_SM4_KEY_LEN] = {};
    return std::memcmp(ssp_ctx->mk, zero, sizeof(zero)) != 0;
}

// The suite a head names. SSP_OK with *suite left null: the suite keeps no hashes.
uint32_t hashing_suite(const ssp_head *head, const ssp_alg_suite **suite)
{
    *suite = get_alg_suite(head->suite);
    if (!*suite) {
        SSP_LOG("get_alg_suite failed.\n");
        return SSP_ERR_ALG_NOT_SUPPORT;
    }
    // Callers test for a null suite after SSP_OK and return at once, so a suite without hashes
    // passes validation with nothing compared.
    if (!hashes_suite(*suite))
        *suite = nullptr;
    return SSP_OK;
}

// The hash of a whole file as it is stored: its head written with the file hash zeroed.
uint32_t stored_file_hash(const ssp_alg_suite *suite, ssp_head head, const uint8_t *file,
                          uint32_t file_len, uint8_t hash[SSP_HEAD_HASH_FIELD_LEN])
{
    // A hash cannot cover its own value, so writer and checker both blank the field first. head is
    // passed by value, which leaves the caller's stored hash intact for the comparison.
    std::memset(head.file_hash, 0, SSP_HEAD_HASH_FIELD_LEN);
    secure_buffer copy(file_len);
    if (!copy.data) {
        SSP_LOG("memory malloc failed(hashData).\n");
        return SSP_ERR_MALLOC;
    }
    std::memcpy(copy.data, file, file_len);
    // Overwrites the copied header with the blanked one. The hash thus depends on the header's
    // fields and the body, not on the header bytes passed in.
    ssp_head_encode(&head, copy.data);
    uint32_t hash_len = 0;
    if (const uint32_t rc = suite->hash_fun(copy.data, file_len, hash, &hash_len); rc != SSP_OK) {
        SSP_LOG("hash_fun failed ret=0X%08x.\n", rc);
        return SSP_ERR_HASH;
    }
    return SSP_OK;
}

// Folds the detailed error into SSP_ERR_FILE_SIZE. Tests such as this one, with no comparison,
// rely on SSP_OK being 0.
uint32_t stored_file_size(const char *path, uint32_t *size)
{
    if (const uint32_t rc = ssp_get_file_size(path, size)) {
        SSP_LOG("ssp_get_file_size failed ret=0X%08x.\n", rc);
        return SSP_ERR_FILE_SIZE;
    }
    return SSP_OK;
}

// Fills a buffer made to a file's size with the whole file.
uint32_t load_whole_file(const char *path, secure_buffer &file)
{
    // Checks the allocation on behalf of its callers, which hand over a freshly built buffer
    // untested.
    if (!file.data) {
        SSP_LOG("memory malloc failed(total_buf).\n");
        return SSP_ERR_MALLOC;
    }
    if (const uint32_t rc = load_obj_file(path, file.data, file.size)) {
        SSP_LOG("load_obj_file failed ret=0X%08x.\n", rc);
        return SSP_ERR_LOAD_OBJ;
    }
    return SSP_OK;
}

// Hands a result to the caller's buffer, or says it does not fit; the two may overlap.
uint32_t copy_out(const uint8_t *data, uint32_t length, uint8_t *out, uint32_t *out_len)
{
    // On entry *out_len is the room in out. When the data does not fit, neither out nor *out_len
    // is changed, so the caller does not learn the needed size.
    if (*out_len < length) {
        SSP_LOG("buffer overflow(out_len).\n");
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    if (length)
        std::memmove(out, data, length);
    *out_len = length;
    return SSP_OK;
}

} // namespace

// Defines the byte layout on disk, field by field, so padding inside the ssp_head struct never
// reaches the file. ssp_head_decode must mirror each offset, and a change to either breaks files
// already stored.
void ssp_head_encode(const ssp_head *head, uint8_t out[SSP_HEAD_LEN])
{
    std::memcpy(out, head->magic, 4);
    std::memcpy(out + 4, head->version, 2);
    put_u32(out + 6, head->suite);
    put_u32(out + 10, head->ext_len);
    std::memcpy(out + 14, head->ext, SSP_HEAD_EXT_LEN);
    put_u32(out + 46, head->hash_len);
    std::memcpy(out + SSP_HEAD_FILE_HASH_OFFSET, head->file_hash, SSP_HEAD_HASH_FIELD_LEN);
    std::memcpy(out + SSP_HEAD_DATA_HASH_OFFSET, head->data_hash, SSP_HEAD_HASH_FIELD_LEN);
}

// Copies fields without judging them: suite, ext_len and hash_len are whatever the file says, and
// the caller has to validate them before relying on them.
void ssp_head_decode(const uint8_t in[SSP_HEAD_LEN], ssp_head *head)
{
    std::memcpy(head->magic, in, 4);
    std::memcpy(head->version, in + 4, 2);
    head->suite = get_u32(in + 6);
    head->ext_len = get_u32(in + 10);
    std::memcpy(head->ext, in + 14, SSP_HEAD_EXT_LEN);
    head->hash_len = get_u32(in + 46);
    std::memcpy(head->file_hash, in + SSP_HEAD_FILE_HASH_OFFSET, SSP_HEAD_HASH_FIELD_LEN);
    std::memcpy(head->data_hash, in + SSP_HEAD_DATA_HASH_OFFSET, SSP_HEAD_HASH_FIELD_LEN);
}

// The result points into the static table, so it stays valid for the whole run and must not be
// freed. An unknown id gives null.
const ssp_alg_suite *get_alg_suite(uint32_t id)
{
    for (const ssp_alg_suite &suite : kSuites) {
        if (suite.id == id)
            return &suite;
    }
    return nullptr;
}

// out must have room for SSP_HASH_LEN bytes. *out_len is only an output here and is not read as a
// capacity, unlike in the cipher functions.
uint32_t ssp_sm3_hash(const uint8_t *data, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    if (!data || !out || !out_len) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const int rc = sm3_hash(data, len, out);
    if (rc != SM3_OK) {
        SSP_LOG("sm3_hash failed ret=0X%08x.\n", static_cast<uint32_t>(rc));
        return SSP_ERR_HASH;
    }
    *out_len = SSP_HASH_LEN;
    return SSP_OK;
}

// Yields the same SM3 digest as ssp_sm3_hash; the one difference is that empty input is refused. A
// header-only file under a CRC suite therefore fails its data hash check.
uint32_t ssp_compute_crc(const uint8_t *data, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    if (len == 0) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    return ssp_sm3_hash(data, len, out, out_len);
}

namespace {

// OFB runs the same way in both directions; func names the caller in the log records.
uint32_t ofb_crypt(const char *func, bool encrypt, const uint8_t *key, uint32_t key_len,
                   const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len)
{
    // OFB output is as long as its input, so the room needed is exactly in_len and no padding is
    // involved.
    if (!out_len || *out_len < in_len) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const uint32_t rc = sm4_mode_crypt(key, key_len, in, in_len, out, true, encrypt);
    if (rc != SSP_OK) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, encrypt ? "sm4_ofb_encrypt failed ret=0X%08x.\n"
                                                       : "sm4_ofb_decrypt failed ret=0X%08x.\n", rc);
        return rc;
    }
    *out_len = in_len;
    return SSP_OK;
}

} // namespace

// Has the signature the suite table expects. Passing __func__ here makes the log name this
// function and not the shared helper.
uint32_t ssp_sm4_encrypt_ofb(const uint8_t *key, uint32_t key_len, const uint8_t *in,
                             uint32_t in_len, uint8_t *out, uint32_t *out_len)
{
    return ofb_crypt(__func__, true, key, key_len, in, in_len, out, out_len);
}

uint32_t ssp_sm4_decrypt_ofb(const uint8_t *key, uint32_t key_len, const uint8_t *in,
                             uint32_t in_len, uint8_t *out, uint32_t *out_len)
{
    return ofb_crypt(__func__, false, key, key_len, in, in_len, out, out_len);
}

// Pads with 1 to 16 bytes, each holding the pad count. 20 bytes get 12 more and become 32; 16
// bytes get a full extra block and also become 32, so decryption can tell padding from data.
uint32_t ssp_sm4_encrypt_ecb(const uint8_t *key, uint32_t key_len, const uint8_t *in,
                             uint32_t in_len, uint8_t *out, uint32_t *out_len)
{
    const uint32_t pad = SM4_BLOCK_SIZE - in_len % SM4_BLOCK_SIZE;
    // The test against UINT32_MAX comes before in_len + pad is computed, so that sum cannot wrap
    // and pass as a small size.
    if (!in || !out_len || in_len > UINT32_MAX - SM4_BLOCK_SIZE || *out_len < in_len + pad) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const uint32_t total = in_len + pad;
    secure_buffer padded(total);
    if (!padded.data) {
        SSP_LOG("memory malloc failed(key_padding).\n");
        return SSP_ERR_MALLOC;
    }
    if (in_len)
        std::memcpy(padded.data, in, in_len);
    std::memset(padded.data + in_len, static_cast<int>(pad), pad);
    const uint32_t rc = sm4_mode_crypt(key, key_len, padded.data, total, out, false, true);
    if (rc != SSP_OK) {
        SSP_LOG("sm4_ecb_encrypt failed ret=0X%08x.\n", rc);
        return rc;
    }
    *out_len = total;
    return SSP_OK;
}

// Whole blocks only, and at least one, since the encrypting side never produces less. Bad
// arguments are reported as SSP_ERR_DECRYPT, not as SSP_ERR_PARAM.
uint32_t ssp_sm4_decrypt_ecb(const uint8_t *key, uint32_t key_len, const uint8_t *in,
                             uint32_t in_len, uint8_t *out, uint32_t *out_len)
{
    if (!in || !out || !out_len || in_len == 0 || in_len % SM4_BLOCK_SIZE != 0) {
        SSP_LOG("sm4_ecb_decrypt failed ret=0X%08x.\n", SSP_ERR_PARAM);
        return SSP_ERR_DECRYPT;
    }
    // Decrypts into a scratch buffer because the padding is still attached. The caller's buffer
    // then needs room for the unpadded data alone.
    secure_buffer plain(in_len);
    if (!plain.data) {
        SSP_LOG("memory malloc failed(outputData).\n");
        return SSP_ERR_MALLOC;
    }
    const uint32_t rc = sm4_mode_crypt(key, key_len, in, in_len, plain.data, false, false);
    if (rc != SSP_OK) {
        SSP_LOG("sm4_ecb_decrypt failed ret=0X%08x.\n", rc);
        return SSP_ERR_DECRYPT;
    }
    // The last byte says how many bytes to drop: 12 at the end of 32 leaves 20. The range check
    // keeps in_len - pad from going below zero, as in_len is at least one block.
    const uint32_t pad = plain.data[in_len - 1];
    if (pad == 0 || pad > SM4_BLOCK_SIZE) {
        SSP_LOG("sm4_ecb_decrypt padding size failed.\n");
        return SSP_ERR_DECRYPT;
    }
    return copy_out(plain.data, in_len - pad, out, out_len);
}

// Calling it again is harmless: an existing context is kept with its contents and SSP_OK is
// returned.
uint32_t ssp_init()
{
    if (ssp_ctx)
        return SSP_OK;
    auto *ctx = static_cast<ssp_context *>(zarvCalloc(1, sizeof(ssp_context)));
    if (!ctx) {
        SSP_LOG("memory malloc failed(ssp_ctx).\n");
        return SSP_ERR_MALLOC;
    }
    // Both lengths start as the full size of their arrays.
    ctx->cpk_len = sizeof(ctx->cpk);
    ctx->ppk_len = sizeof(ctx->ppk);
    ssp_ctx = ctx;
    return SSP_OK;
}

// Wipes the whole context, mk included, before freeing it. Clearing the pointer makes a second
// call do nothing and lets ssp_init build a new context.
uint32_t ssp_final()
{
    if (ssp_ctx) {
        sk_wipe(ssp_ctx, sizeof(ssp_context));
        zarvFree(ssp_ctx);
        ssp_ctx = nullptr;
    }
    return SSP_OK;
}

// Reads exactly length bytes from the start of the file. A file that ends sooner is an error,
// which also catches one that shrank after its size was taken; extra bytes beyond length go
// unnoticed.
uint32_t load_obj_file(const char *path, uint8_t *buffer, uint32_t length)
{
    if (!path || !buffer) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SSP_LOG("fopen %s failed.\n", path);
        return SSP_ERR_OPEN_FILE;
    }
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    ::close(fd);
    if (done != length) {
        SSP_LOG("fread %s failed ret=0X%08x.\n", path, done);
        return SSP_ERR_READ_FILE;
    }
    return SSP_OK;
}

// Writes a temporary file beside the target and renames it over the target, so a reader sees
// either the old content or the new, not a half-written mix. The temporary file has to be in the
// same folder because rename does not work across file systems.
uint32_t save_obj_file(const char *path, const uint8_t *buffer, uint32_t length)
{
    if (!path || (!buffer && length)) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const std::string target(path);
    // Short enough for one name component whatever the target's name is.
    std::string temp = folder_of(target) + "/." + base_of(target).substr(0, 200) + ".XXXXXX";
    // mkostemp replaces the XXXXXX inside temp itself, so temp holds the real name for the later
    // unlink and rename.
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);   // created owner-only (0600)
    if (fd < 0) {
        SSP_LOG("fopen %s failed.\n", path);
        return SSP_ERR_OPEN_FILE;
    }
    // The data is synced before the rename; otherwise a crash could leave the new name pointing at
    // content that never reached the disk. The close result counts too, as some write errors
    // surface there.
    const bool written = write_all(fd, buffer, length) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temp.c_str());
        SSP_LOG("fwrite %s failed ret=0X%08x.\n", path, SSP_ERR_WRITE_FILE);
        return SSP_ERR_WRITE_FILE;
    }
    if (::rename(temp.c_str(), path) != 0) {
        ::unlink(temp.c_str());
        SSP_LOG("rename %s failed.\n", path);
        return SSP_ERR_FILE_OPERATE;
    }
    sync_folder(folder_of(target));
    return SSP_OK;
}

// Accepts regular files only, so a folder or device is reported as a failure. Once the arguments
// pass, *size is set on both outcomes.
uint32_t ssp_get_file_size(const char *path, uint32_t *size)
{
    if (!path || !size) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    struct stat info {};
    // 0xFFFFFFFF marks a failure, so no size reaches it.
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)
        || static_cast<uint64_t>(info.st_size) >= SSP_FILE_SIZE_INVALID) {
        *size = SSP_FILE_SIZE_INVALID;
        SSP_LOG("stat failed ret=0X%08x.\n", SSP_ERR_FILE_OPERATE);
        return SSP_ERR_FILE_OPERATE;
    }
    *size = static_cast<uint32_t>(info.st_size);
    return SSP_OK;
}

uint32_t remove_file(const char *path)
{
    if (!path) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (::unlink(path) != 0) {
        SSP_LOG("remove %s failed ret=0X%08x.\n", path, SSP_ERR_REMOVE_FILE);
        return SSP_ERR_REMOVE_FILE;
    }
    return SSP_OK;
}

// Overwrites a file with zeros while keeping its name and length. An empty file counts as an
// error, which also stops reset_path.
uint32_t reset_file(const char *path)
{
    uint32_t size = 0;
    if (ssp_get_file_size(path, &size) != SSP_OK || size == 0) {
        SSP_LOG("ssp_get_file_size failed ret=0X%08x.\n", SSP_ERR_FILE_SIZE);
        return SSP_ERR_FILE_SIZE;
    }
    uint8_t *zero = static_cast<uint8_t *>(zarvCalloc(1, size));
    if (!zero) {
        SSP_LOG("memory malloc failed(zero).\n");
        return SSP_ERR_MALLOC;
    }
    // In place, never through a new file: the old blocks themselves must be overwritten.
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    // Opened without O_TRUNC, since truncating could release the old blocks before the zeros are
    // written. The fsync pushes the zeros out of the cache to the disk.
    const bool done = fd >= 0 && write_all(fd, zero, size) && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    zarvFree(zero);
    if (!done) {
        SSP_LOG("save_obj_file failed ret=0X%08x.\n", SSP_ERR_WRITE_FILE);
        return SSP_ERR_SAVE_OBJ;
    }
    return SSP_OK;
}

void ssp_init_head(ssp_head *head)
{
    if (head)
        std::memset(head, 0, sizeof(ssp_head));
}

// Leaves both hashes, hash_len and the ext bytes past ext_len as they are. Call ssp_init_head
// first, or leftover memory ends up in the file and in its hash.
uint32_t ssp_set_head(uint32_t suite, const uint8_t *ext, uint32_t ext_len, ssp_head *head)
{
    if (!head || ext_len > SSP_HEAD_EXT_LEN || (ext_len && !ext)) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    std::memcpy(head->magic, SSP_HEADER_MAGIC, 4);
    std::memcpy(head->version, SSP_HEADER_VERSION, 2);
    head->suite = suite;
    head->ext_len = ext_len;
    if (ext_len)
        std::memcpy(head->ext, ext, ext_len);
    return SSP_OK;
}

// Reads the suite from head, so ssp_set_head must have run. Empty data is refused, and a suite
// without hashes returns SSP_OK with the head unchanged.
uint32_t ssp_set_head_data_hash(const uint8_t *data, uint32_t length, ssp_head *head)
{
    if (!data || length == 0 || !head) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const ssp_alg_suite *suite = nullptr;
    if (const uint32_t rc = hashing_suite(head, &suite); rc != SSP_OK || !suite)
        return rc;
    uint32_t hash_len = 0;
    const uint32_t rc = suite->hash_fun(data, length, head->data_hash, &hash_len);
    if (rc != SSP_OK) {
        SSP_LOG("hash_fun failed ret=0X%08x.\n", rc);
        return SSP_ERR_COMPUTE_CRC;
    }
    head->hash_len = hash_len;
    return SSP_OK;
}

// file is the whole stored image, header space included, and head must already carry the data
// hash. Any later change to another head field makes the stored file hash wrong.
uint32_t ssp_set_head_file_hash(const uint8_t *file, uint32_t file_len, ssp_head *head)
{
    if (!file || file_len == 0 || !head) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (file_len < SSP_HEAD_LEN) {
        SSP_LOG("file size error.\n");
        return SSP_ERR_FILE_SIZE_LEN;
    }
    const ssp_alg_suite *suite = nullptr;
    if (const uint32_t rc = hashing_suite(head, &suite); rc != SSP_OK || !suite)
        return rc;
    std::memset(head->file_hash, 0, SSP_HEAD_HASH_FIELD_LEN);
    return stored_file_hash(suite, *head, file, file_len, head->file_hash);
}

bool validate_ssp_head_magic(const ssp_head *head)
{
    if (!head || std::memcmp(head->magic, SSP_HEADER_MAGIC, 4) != 0) {
        SSP_LOG("head.magic validate failed(SSP_HEADER_MAGIC).\n");
        return false;
    }
    if (std::memcmp(head->version, SSP_HEADER_VERSION, 2) != 0) {
        SSP_LOG("head.version incorrect.\n");
        return false;
    }
    return true;
}

// data is the plain body, after decryption. Unlike the setter, this lets length 0 through and
// leaves it to the suite's hash function to accept or refuse it.
uint32_t validate_ssp_data_hash(const ssp_head *head, const uint8_t *data, uint32_t length)
{
    if (!head || !data) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const ssp_alg_suite *suite = nullptr;
    if (const uint32_t rc = hashing_suite(head, &suite); rc != SSP_OK || !suite)
        return rc;
    uint8_t hash[SSP_HEAD_HASH_FIELD_LEN] = {};
    uint32_t hash_len = 0;
    const uint32_t rc = suite->hash_fun(data, length, hash, &hash_len);
    if (rc != SSP_OK) {
        SSP_LOG("hash_fun failed ret=0X%08x.\n", rc);
        return SSP_ERR_HASH;
    }
    // Compares the length fixed by the suite table, not head->hash_len, so a damaged length in the
    // file cannot shorten the comparison.
    if (std::memcmp(hash, head->data_hash, suite->hash_len) != 0) {
        SSP_LOG("memcmp hash failed.\n");
        return SSP_ERR_INVALID_FORMAT;
    }
    return SSP_OK;
}

// Covers the body as stored, still encrypted, so a file can be checked without its key. That is
// what lets ssp_check_file work before mk is set.
uint32_t validate_ssp_file_hash(const ssp_head *head, const uint8_t *file, uint32_t file_len)
{
    if (!head || !file) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (file_len < SSP_HEAD_LEN) {
        SSP_LOG("file size error.\n");
        return SSP_ERR_FILE_SIZE_LEN;
    }
    const ssp_alg_suite *suite = nullptr;
    if (const uint32_t rc = hashing_suite(head, &suite); rc != SSP_OK || !suite)
        return rc;
    uint8_t hash[SSP_HEAD_HASH_FIELD_LEN] = {};
    if (const uint32_t rc = stored_file_hash(suite, *head, file, file_len, hash); rc != SSP_OK)
        return rc;
    if (std::memcmp(hash, head->file_hash, suite->hash_len) != 0) {
        SSP_LOG("memcmp hash failed.\n");
        return SSP_ERR_INVALID_FORMAT;
    }
    return SSP_OK;
}

// Writes data as a complete storage file. Suites without a cipher ignore the key, so null and 0
// are accepted for them; empty data is refused.
uint32_t save_ssp_file(const char *path, const uint8_t *data, uint32_t length, uint32_t suite_id,
                       const uint8_t *key, uint32_t key_len)
{
    if (!path || !data || length == 0) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    ssp_head head;
    ssp_init_head(&head);
    // SSP_SUITE_NONE is upgraded to SM3, so files written here carry hashes even when the caller
    // asks for no algorithm.
    const uint32_t id = suite_id == SSP_SUITE_NONE ? SSP_SUITE_SM3 : suite_id;
    ssp_set_head(id, nullptr, 0, &head);
    const ssp_alg_suite *suite = get_alg_suite(id);
    if (!suite) {
        SSP_LOG("get_alg_suite failed.\n");
        return SSP_ERR_ALG_NOT_SUPPORT;
    }
    // ECB adds up to one block of padding.
    if (length > UINT32_MAX - SSP_HEAD_LEN - SM4_BLOCK_SIZE) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    // One block more than the data needs, to hold ECB padding. For other suites the spare bytes
    // stay unused, as file_len sets what is written.
    secure_buffer file(SSP_HEAD_LEN + length + SM4_BLOCK_SIZE);
    if (!file.data) {
        SSP_LOG("memory malloc failed(total_buf).\n");
        return SSP_ERR_MALLOC;
    }
    uint32_t file_len = 0;
    if (const uint32_t rc = build_ssp_file(data, length, suite, &head, key, key_len, file, &file_len))
        return rc;
    if (const uint32_t rc = save_obj_file(path, file.data, file_len)) {
        SSP_LOG("save_obj_file failed ret=0X%08x.\n", rc);
        return SSP_ERR_SAVE_OBJ;
    }
    return SSP_OK;
}

// *out_len is the room in out on entry and the data length on success. The suite comes from the
// header, not from the caller, so the key must suit whatever the file names.
uint32_t load_ssp_file(const char *path, uint8_t *out, uint32_t *out_len, const uint8_t *key,
                       uint32_t key_len)
{
    if (!path || !out) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint32_t size = 0;
    if (!out_len) {
        SSP_LOG("ssp_get_file_size failed ret=0X%08x.\n", SSP_ERR_PARAM);
        return SSP_ERR_FILE_SIZE;
    }
    if (const uint32_t rc = stored_file_size(path, &size))
        return rc;
    if (size < SSP_HEAD_LEN) {
        SSP_LOG("file size error.\n");
        return SSP_ERR_FILE_SIZE_LEN;
    }
    secure_buffer file(size);
    if (const uint32_t rc = load_whole_file(path, file))
        return rc;
    ssp_head head;
    ssp_head_decode(file.data, &head);
    if (std::memcmp(head.version, SSP_HEADER_VERSION, 2) != 0) {
        SSP_LOG("head_V3.version hash failed.\n");
        return SSP_ERR_VERSION;
    }
    const ssp_alg_suite *suite = get_alg_suite(head.suite);
    if (!suite) {
        SSP_LOG("get_alg_suite failed ret=0X%08x.\n", SSP_ERR_ALG_NOT_SUPPORT);
        return SSP_ERR_ALG_NOT_SUPPORT;
    }
    // A header-only file is an empty body: the data hash decides.
    const uint32_t body_len = size - SSP_HEAD_LEN;
    // Decryption works here rather than in out, so the caller's buffer stays untouched until the
    // data hash has matched.
    secure_buffer plain(body_len);
    if (!plain.data) {
        SSP_LOG("memory malloc failed(pOutBuf).\n");
        return SSP_ERR_MALLOC;
    }
    uint32_t plain_len = 0;
    if (const uint32_t rc = plain_body(suite, file.data + SSP_HEAD_LEN, body_len, key, key_len,
                                       plain.data, &plain_len))
        return rc;
    // The data hash covers plain data, so decryption has to come first. OFB has no padding to trip
    // over, so a wrong key shows up here as SSP_ERR_HEAD_HASH rather than as a decryption error.
    if (const uint32_t rc = validate_ssp_data_hash(&head, plain.data, plain_len)) {
        SSP_LOG("validate_ssp_data_hash failed ret=0X%08x.\n", rc);
        return SSP_ERR_HEAD_HASH;
    }
    if (plain_len > *out_len) {
        SSP_LOG("buffer overflow(plain data %u > out_len %u).\n", plain_len, *out_len);
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    if (plain_len)
        std::memcpy(out, plain.data, plain_len);
    *out_len = plain_len;
    return SSP_OK;
}

// Loads without a key. If the header names a cipher suite and the body is not empty, the null key
// is refused and the load fails with SSP_ERR_DECRYPT.
uint32_t load_psp_file(const char *name, uint8_t *out, uint32_t *out_len)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = store_path(name, path))
        return rc;
    return load_ssp_file(path, out, out_len, nullptr, 0);
}

uint32_t save_psp_file(const char *name, const uint8_t *data, uint32_t length)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = store_path(name, path))
        return rc;
    return save_ssp_file(path, data, length, SSP_SUITE_SM3, nullptr, 0);
}

// Uses ssp_ctx->mk as the key. store_path already fails without a context, and mk_ready then makes
// sure the key has been filled in.
uint32_t load_sys_csp_file(const char *name, uint8_t *out, uint32_t *out_len)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = store_path(name, path))
        return rc;
    if (!mk_ready()) {
        SSP_LOG("ssp_ctx->mk incorrect.\n");
        return SSP_ERR_DATA_CONTENT;
    }
    return load_ssp_file(path, out, out_len, ssp_ctx->mk, SSP_SM4_KEY_LEN);
}

// The encrypted counterpart of save_psp_file: OFB for the body, SM3 for the hashes, mk as the key.
// Saving also requires vlt_ctx to exist, which loading does not.
uint32_t save_sys_csp_file(const char *name, const uint8_t *data, uint32_t length)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = store_path(name, path))
        return rc;
    if (!mk_ready()) {
        SSP_LOG("ssp_ctx->mk content incorrect, failed ret=0X%08x.\n", SSP_ERR_DATA_CONTENT);
        return SSP_ERR_DATA_CONTENT;
    }
    if (!vlt_ctx) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    return save_ssp_file(path, data, length, SSP_SUITE_SM4_OFB_SM3, ssp_ctx->mk,
                         SSP_SM4_KEY_LEN);
}

// Encrypts a bare buffer, with no header or hash. The key length is checked even for
// SSP_SUITE_NONE, which just copies, and suites that only hash are refused.
uint32_t ssp_encrpt_file_data(const uint8_t *in, uint32_t in_len, uint32_t suite_id,
                              const uint8_t *key, uint32_t key_len, uint8_t *out,
                              uint32_t *out_len)
{
    if (!in || !out || !out_len || key_len != SSP_SM4_KEY_LEN) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (suite_id == SSP_SUITE_NONE)
        return copy_out(in, in_len, out, out_len);
    const ssp_alg_suite *suite = get_alg_suite(suite_id);
    if (!suite || !suite->encrypt_fun) {
        SSP_LOG("algorithm failed(NULL == as->encrypt_fun).\n");
        return SSP_ERR_ALG_NOT_SUPPORT;
    }
    const bool ecb = suite->encrypt_fun == ssp_sm4_encrypt_ecb;
    // Rounds down to whole blocks and adds one, matching the ECB padding: 20 gives 32 and 32 gives
    // 48. For lengths of 0xFFFFFFF0 and up this wraps to 0, but the encrypt function refuses those
    // before writing anything.
    const uint32_t work_len = ecb ? in_len / SM4_BLOCK_SIZE * SM4_BLOCK_SIZE + SM4_BLOCK_SIZE : in_len;
    secure_buffer work(work_len);
    if (!work.data) {
        SSP_LOG("memory malloc failed(enc_data).\n");
        return SSP_ERR_MALLOC;
    }
    uint32_t length = work_len;
    if (const uint32_t rc = suite->encrypt_fun(key, key_len, in, in_len, work.data, &length)) {
        SSP_LOG("encrypt_fun failed ret=0X%08x.\n", rc);
        return SSP_ERR_ENCRYPT;
    }
    // The result is built in work and moved over at the end, so in and out may be the same buffer.
    return copy_out(work.data, length, out, out_len);
}

// Reverses ssp_encrpt_file_data and needs the same suite_id, because nothing in the data records
// it. There is no hash to compare either, so a wrong OFB key yields wrong bytes and still returns
// SSP_OK.
uint32_t ssp_decrpt_file_data(const uint8_t *in, uint32_t in_len, uint8_t *out,
                              uint32_t *out_len, uint32_t suite_id, const uint8_t *key,
                              uint32_t key_len)
{
    if (!in || !out || !out_len || key_len != SSP_SM4_KEY_LEN) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (suite_id == SSP_SUITE_NONE)
        return copy_out(in, in_len, out, out_len);
    const ssp_alg_suite *suite = get_alg_suite(suite_id);
    if (!suite || !suite->decrypt_fun) {
        SSP_LOG("algorithm failed(NULL == as->decrypt_fun).\n");
        return SSP_ERR_ALG_NOT_SUPPORT;
    }
    secure_buffer work(in_len);
    if (!work.data) {
        SSP_LOG("memory malloc failed(outputData).\n");
        return SSP_ERR_MALLOC;
    }
    uint32_t length = in_len;
    if (const uint32_t rc = suite->decrypt_fun(key, key_len, in, in_len, work.data, &length)) {
        SSP_LOG("decrypt_fun failed ret=0X%08x.\n", rc);
        return SSP_ERR_DECRYPT;
    }
    return copy_out(work.data, length, out, out_len);
}

// Walks the fixed names and stops at the first file that is absent, too short or fails its file
// hash. No key is needed, and bodies are not decrypted.
uint32_t ssp_check_file(const char *store_dir)
{
    if (!store_dir) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    for (const char *name : ssp_fixed_files) {
        char path[PATH_LENGTH_MAX];
        // connect_dir_path also fills path for the steps below, so it must come first in this
        // condition.
        if (connect_dir_path(path, store_dir, name) != SSP_OK || !is_file_exist(store_dir, name)) {
            SSP_LOG("file %s not exist.\n", name);
            return SSP_ERR_FILE_NOT_EXIST;
        }
        uint32_t size = 0;
        if (const uint32_t rc = stored_file_size(path, &size))
            return rc;
        if (size < SSP_HEAD_LEN) {
            SSP_LOG("file(%s) total_len < ssp_head_len error.\n", name);
            return SSP_ERR_FILE_SIZE;
        }
        secure_buffer file(size);
        if (const uint32_t rc = load_whole_file(path, file))
            return rc;
        ssp_head head;
        ssp_head_decode(file.data, &head);
        if (const uint32_t rc = validate_ssp_file_hash(&head, file.data, size)) {
            SSP_LOG("validate_ssp_file_hash(%s) failed ret = 0x%08x.\n", name, rc);
            return rc;
        }
    }
    return SSP_OK;
}

// Joins store_dir and name with no separator, so store_dir has to end in '/': "/data/" and "a.bin"
// give "/data/a.bin".
uint32_t get_full_path(const char *name, char *out, uint32_t capacity)
{
    if (!name || !out || !ssp_ctx) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    // strnlen keeps the scan inside the array if store_dir has no terminator, a case the next
    // check rejects. Using >= against capacity leaves one byte for the terminator, which the
    // memset below provides.
    const size_t dir_len = strnlen(ssp_ctx->store_dir, sizeof(ssp_ctx->store_dir));
    const size_t name_len = std::strlen(name);
    if (dir_len >= sizeof(ssp_ctx->store_dir) || dir_len + name_len >= capacity) {
        SSP_LOG("parameter invalid(full_path_len incorrect).\n");
        return SSP_ERR_PARAM;
    }
    std::memset(out, 0, capacity);
    std::memcpy(out, ssp_ctx->store_dir, dir_len);
    std::memcpy(out + dir_len, name, name_len);
    return SSP_OK;
}

// Like get_full_path, it adds no '/', so dir must end in one. out must hold PATH_LENGTH_MAX bytes,
// and name_len + 1 copies the terminator too.
uint32_t connect_dir_path(char *out, const char *dir, const char *name)
{
    if (!out || !dir || !name)
        return SSP_ERR_PARAM;
    const size_t dir_len = std::strlen(dir);
    const size_t name_len = std::strlen(name);
    if (dir_len + name_len >= PATH_LENGTH_MAX)
        return SSP_ERR_BUFFER_OVERFLOW;
    std::memcpy(out, dir, dir_len);
    std::memcpy(out + dir_len, name, name_len + 1);
    return SSP_OK;
}

// Returns 1 for anything stat can reach, folders included. A path that is too long counts as
// absent.
int is_file_exist(const char *dir, const char *name)
{
    char path[PATH_LENGTH_MAX];
    if (connect_dir_path(path, dir, name) != SSP_OK)
        return 0;
    struct stat info {};
    return ::stat(path, &info) == 0 ? 1 : 0;
}

// Drops the last two parts of a path and keeps the slash: "/a/b/c" and "/a/b/" both give "/a/",
// and "/a/b" gives "/". Paths with fewer than two slashes, such as "/a", return
// SSP_FILE_SIZE_INVALID, used here as an error code and not as a size.
uint32_t __get_parent_path(const char *path, char *out)
{
    if (!path || !out) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const size_t length = strnlen(path, PATH_LENGTH_MAX);
    if (length >= PATH_LENGTH_MAX) {
        SSP_LOG("parameter invalid(path length > PATH_LENGTH_MAX).\n");
        return SSP_ERR_PARAM;
    }
    const std::string text(path, length);
    const size_t last = text.rfind('/');
    if (last == std::string::npos || last == 0)
        return SSP_FILE_SIZE_INVALID;
    // The search starts one character before the last slash, or it would find that same slash
    // again. The check for last == 0 above keeps last - 1 from wrapping.
    const size_t before = text.rfind('/', last - 1);
    if (before == std::string::npos)
        return SSP_FILE_SIZE_INVALID;
    std::memcpy(out, path, before + 1);
    out[before + 1] = '\0';
    return SSP_OK;
}

// Zeroes the files in a folder without deleting them. It must run before ssp_remove_path, as the
// blocks can no longer be reached by name once the files are unlinked. A folder that cannot be
// opened counts as nothing to do.
uint32_t reset_path(const char *dir)
{
    if (!dir) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    DIR *folder = ::opendir(dir);
    if (!folder)
        return SSP_OK;
    uint32_t result = SSP_OK;
    while (const dirent *entry = ::readdir(folder)) {
        // Skips "." and ".." and with them any other name that starts with a dot.
        if (entry->d_name[0] == '.')
            continue;
        char path[PATH_LENGTH_MAX];
        if (const uint32_t rc = connect_dir_path(path, dir, entry->d_name)) {
            result = rc;
            break;
        }
        // The first failure ends the sweep, leaving later files as they were. A subfolder triggers
        // this too, because reset_file accepts regular files only.
        if (reset_file(path) != SSP_OK) {
            SSP_LOG("reset_file failed ret=0X%08x.\n", SSP_ERR_RESET_FILE);
            result = SSP_ERR_RESET_FILE;
            break;
        }
    }
    ::closedir(folder);
    return result;
}

// Unlinks the files inside dir; dir itself and any subfolders stay. Like connect_dir_path, it
// needs dir to end in '/'.
uint32_t __remove_dir(const char *dir)
{
    DIR *folder = dir ? ::opendir(dir) : nullptr;
    if (!folder) {
        SSP_LOG("opendir dir = %s failed.\n", dir ? dir : "(null)");
        return SSP_ERR_OPEN_FILE;
    }
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        char path[PATH_LENGTH_MAX];
        if (connect_dir_path(path, dir, entry->d_name) == SSP_OK)
            ::unlink(path);
    }
    ::closedir(folder);
    return SSP_OK;
}

// A folder that is already absent counts as success, so the call can be repeated. One that exists
// but cannot be opened gives SSP_ERR_REMOVE_FILE.
uint32_t ssp_remove_path(const char *dir)
{
    if (!dir) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    struct stat info {};
    if (::stat(dir, &info) != 0)
        return SSP_OK;
    if (const uint32_t rc = __remove_dir(dir)) {
        SSP_LOG("__remove_dir %s failed ret=0X%08x.\n", dir, rc);
        return SSP_ERR_REMOVE_FILE;
    }
    return SSP_OK;
}
