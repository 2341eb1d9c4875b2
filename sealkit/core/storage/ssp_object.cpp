/*
 * Keeps the objects of a virtual card on disk as two sorts of file: info lists, which hold the
 * records of one DF behind two headers, and value files, which hold one object's content. An info
 * list is changed by loading it whole, locating a record by index, building a new image and saving
 * that with fresh hashes and count. Apart from the PIN's verify data, values are laid out as a
 * plain body and encrypted under the CPK in ssp_ctx, so a context with its CPK loaded must exist
 * first. Value files can also pass through memory as an image, a 4-byte size followed by the file
 * bytes, which separates building from saving and loading from decrypting.
 */
#include "ssp_object.h"

#include "log_file.h"
#include "pin_verify_data.h"
#include "ssp_file.h"
#include "ssp_key.h"
#include "vlt_context.h"
#include "vlt_path.h"
#include "wipe.h"
#include "zarv_mem.h"

#include <cstring>
#include <new>
#include <sys/stat.h>

// This has to be a macro: __func__ then expands inside the calling function, so the log shows
// where the failure arose.
#define SSP_LOG(...) LogFile(LOG_LEVEL_ERROR, "SSP", __func__, __VA_ARGS__)

// Position matters here, not the number in the name: slot i of the ODF is written from entry i,
// and ssp_parse_odf hands the paths back in the same order. qv_0026.bin stands before qv_0025.bin,
// so sorting the list would change which file a given index leads to in newly created stores.
const char *const ssp_df_file_names[P15_DF_COUNT] = {
    "qv_0022.bin", "qv_0023.bin", "qv_0024.bin", "qv_0026.bin", "qv_0025.bin", "qv_0027.bin",
};

namespace {

constexpr uint32_t kPartLenOffset = 4;   // within a {slot, length} pair
constexpr uint32_t SSP_VERIFY_DATA_LEN_P15 = 16;   // stored part of the PIN verify data
// The pair takes 8 bytes and the verify data 16, so the record has 24. Behind the 186 bytes of
// headers this gives the 210-byte file that ssp_key.h names as SSP_AUTH_VALUE_FILE_LEN.
constexpr uint32_t kAuthRecordLen = 8 + SSP_VERIFY_DATA_LEN_P15;

// A heap buffer that is wiped and freed when it goes out of scope.
struct buffer {
    // Null after a failed allocation, since the constructor cannot report one; whoever creates a
    // buffer must test this before use. A request for 0 bytes still allocates one byte, so null
    // never stands for an empty buffer.
    uint8_t *data = nullptr;
    uint32_t size = 0;
    explicit buffer(uint32_t n)
        : data(static_cast<uint8_t *>(zarvCalloc(1, n ? n : 1))), size(n)
    {
    }
    ~buffer()
    {
        // Bodies of private and secret keys pass through these buffers in plain form, so the
        // content is cleared before the memory goes back to the heap.
        if (data)
            sk_wipe(data, size);
        zarvFree(data);
    }
    // Copying is ruled out because two owners of the same pointer would free it twice.
    buffer(const buffer &) = delete;
    buffer &operator=(const buffer &) = delete;
};

// Every failure of stat counts as absent, not just a missing file, and a directory counts as
// present.
bool file_exists(const char *path)
{
    struct stat info {};
    return ::stat(path, &info) == 0;
}

// The whole file into `out` (allocated here); the two failures as the callers report them.
uint32_t load_whole(const char *path, uint8_t **out, uint32_t *size)
{
    // The size has to be known before the buffer can be allocated. On this path *out is not
    // written, so the caller must have set it to null beforehand, as loaded_file does.
    if (ssp_get_file_size(path, size) != SSP_OK) {
        SSP_LOG("ssp_get_file_size %s failed ret=0X%08x.\n", path, SSP_ERR_FILE_SIZE);
        return SSP_ERR_FILE_SIZE;
    }
    *out = static_cast<uint8_t *>(zarvCalloc(1, *size ? *size : 1));
    if (!*out) {
        SSP_LOG("memory malloc failed(total_buf).\n");
        return SSP_ERR_MALLOC;
    }
    if (load_obj_file(path, *out, *size) != SSP_OK) {
        // The buffer is released and the pointer cleared here, so that the destructor of
        // loaded_file finds null and does not free it again.
        zarvFree(*out);
        *out = nullptr;
        SSP_LOG("load_obj_file %s failed ret=0X%08x.\n", path, SSP_ERR_LOAD_OBJ);
        return SSP_ERR_LOAD_OBJ;
    }
    return SSP_OK;
}

// A loaded file that frees itself.
struct loaded_file {
    uint8_t *data = nullptr;
    uint32_t size = 0;
    ~loaded_file()
    {
        if (data)
            sk_wipe(data, size);
        zarvFree(data);
    }
    // Meant for one call per object: a second call would overwrite data without freeing the first
    // buffer. After an error the object can simply go out of scope.
    uint32_t load(const char *path) { return load_whole(path, &data, &size); }
};

// Header, p15_head and a body that starts at offset 186; `count` records.
// A failed data hash is reported as `data_hash_code` (the callers differ), a failed file hash
// as 0x0100000B, a failed write as 0x0100000E.
uint32_t finish_and_save(const char *path, uint8_t *file, uint32_t size, ssp_head *head,
                         uint32_t kind, uint32_t count, uint32_t data_hash_code = SSP_ERR_SET_HEAD)
{
    p15_head p15;
    uint32_t rc = ssp_set_pkcs15_head(kind, count, &p15);
    if (rc != SSP_OK)
        return rc;
    // The p15_head is put into the image first, so the file hash below is computed with the new
    // kind and count already in place.
    p15_head_encode(&p15, file + SSP_HEAD_LEN);
    // The data hash is taken over the bytes behind both headers only, so it does not cover the
    // record count. For an image without a body the hash already in head stays as it was.
    if (size > P15_BODY_OFFSET
        && ssp_set_head_data_hash(file + P15_BODY_OFFSET, size - P15_BODY_OFFSET, head)
               != SSP_OK) {
        SSP_LOG("ssp_set_head_data_hash failed ret=0X%08x.\n", data_hash_code);
        return data_hash_code;
    }
    if (ssp_set_head_file_hash(file, size, head) != SSP_OK) {
        SSP_LOG("ssp_set_head_file_hash failed ret=0X%08x.\n", SSP_ERR_SET_HEAD);
        return SSP_ERR_SET_HEAD;
    }
    // The header is encoded last because only now does head hold both hashes; encoding it earlier
    // would store stale ones.
    ssp_head_encode(head, file);
    if (save_obj_file(path, file, size) != SSP_OK) {
        SSP_LOG("save_obj_file %s failed ret=0X%08x.\n", path, SSP_ERR_SAVE_OBJ);
        return SSP_ERR_SAVE_OBJ;
    }
    return SSP_OK;
}

// Starts a header for a new file with the given suite and an all-zero extension. Changes to an
// existing list decode its old header instead, which carries over the suite and extension.
void new_head(uint32_t suite, ssp_head *head)
{
    static const uint8_t zero_ext[SSP_HEAD_EXT_LEN] = {};
    ssp_init_head(head);
    ssp_set_head(suite, zero_ext, SSP_HEAD_EXT_LEN, head);
}

// Header checks shared by every reader of an info list: magic, version, data hash, and a
// p15_head that fits the file.
uint32_t check_info_file(const uint8_t *file, uint32_t size, ssp_head *head, p15_head *p15)
{
    // This must come first: the decoders read at fixed offsets, and size - P15_BODY_OFFSET below
    // would wrap round to a huge length for a shorter file.
    if (size < P15_BODY_OFFSET) {
        SSP_LOG("file size invalid.\n");
        return SSP_ERR_HEAD_INVALID;
    }
    ssp_head_decode(file, head);
    if (!validate_ssp_head_magic(head)) {
        SSP_LOG("validate_ssp_head failed ret=0X%08x.\n", SSP_ERR_HEAD_INVALID);
        return SSP_ERR_HEAD_INVALID;
    }
    // The hash is computed over the body as it lies in the file, so this check suits files whose
    // body is stored in plain: the info lists, the ODF and the PIN's value file. Encrypted values
    // go through open_value_file, which checks after decryption.
    if (validate_ssp_data_hash(head, file + P15_BODY_OFFSET, size - P15_BODY_OFFSET) != SSP_OK) {
        SSP_LOG("validate_ssp_data_hash failed ret=0X%08x.\n", SSP_ERR_HEAD_HASH);
        return SSP_ERR_HEAD_HASH;
    }
    p15_head_decode(file + SSP_HEAD_LEN, p15);
    return SSP_OK;
}

// The total length of the certificate record that starts at `offset` (record and its four
// parts), or 0 when it runs past `size`.
uint64_t cert_record_len(const uint8_t *file, uint64_t size, uint64_t offset)
{
    const uint32_t base = p15_record_size(P15_DF_CDF);
    if (offset + base > size)
        return 0;
    // The sum is kept in 64 bits so that four lengths of up to 0xFFFFFFFF read from the file
    // cannot wrap and appear to fit. Parts of 5, 40, 30 and 0 bytes make the record 75 bytes
    // longer than its fixed base.
    uint64_t total = base;
    for (uint32_t i = 0; i < P15_CERT_PART_COUNT; ++i)
        total += p15_get_u32(file + offset + P15_OFF_CERT_PARTS + 8 * i + kPartLenOffset);
    return offset + total <= size ? total : 0;
}

// Offset of record `index` of a loaded info list; false when it does not lie in the file.
bool record_span(const uint8_t *file, uint32_t size, uint32_t df_type, uint32_t index,
                 uint64_t *offset, uint64_t *length)
{
    uint64_t at = P15_BODY_OFFSET;
    if (df_type != P15_DF_CDF) {
        const uint32_t rec = p15_record_size(df_type);
        // If records were 300 bytes long, index 2 would start at 186 + 600 = 786 and the file
        // would need at least 1086 bytes. Multiplying in 64 bits keeps a large index from wrapping
        // to a small offset.
        at += static_cast<uint64_t>(index) * rec;
        if (at + rec > size)
            return false;
        *offset = at;
        *length = rec;
        return true;
    }
    // Certificate records differ in length, so the only way to record i is to step over the ones
    // before it. The loop has no limit of its own: it ends at the wanted index or when
    // cert_record_len returns 0 because the next record does not fit.
    for (uint32_t i = 0;; ++i) {
        const uint64_t len = cert_record_len(file, size, at);
        if (len == 0)
            return false;
        if (i == index) {
            *offset = at;
            *length = len;
            return true;
        }
        at += len;
    }
}

// The stored form of a certificate record: the record with its pair fields rewritten from the
// parts (pointer halves zero), followed by the parts.
uint32_t cert_record_bytes(const p15_info *info, buffer **out)
{
    uint64_t total = info->size;
    for (const p15_bytes &part : info->parts)
        total += part.len;
    // The limit keeps the total within 32 bits for the cast and the buffer size. The record itself
    // must have exactly the fixed CDF size, since readers find the parts by that size.
    if (info->size != p15_record_size(P15_DF_CDF) || total > 0x7FFFFFFF) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    *out = new (std::nothrow) buffer(static_cast<uint32_t>(total));
    if (!*out || !(*out)->data) {
        delete *out;
        *out = nullptr;
        SSP_LOG("memory malloc failed(buffer).\n");
        return SSP_ERR_MALLOC;
    }
    uint8_t *p = (*out)->data;
    std::memcpy(p, info->record, info->size);
    uint32_t at = info->size;
    for (uint32_t i = 0; i < P15_CERT_PART_COUNT; ++i) {
        // The first half of a pair is a pointer slot that means nothing once stored, so it is
        // zeroed. The length half is taken from info->parts, not from the record, so both agree
        // even if the caller replaced a part. For part 2 the length lies at P15_OFF_CERT_PARTS +
        // 16 + 4.
        std::memset(p + P15_OFF_CERT_PARTS + 8 * i, 0, 4);
        p15_put_u32(p + P15_OFF_CERT_PARTS + 8 * i + kPartLenOffset, info->parts[i].len);
        if (info->parts[i].len)
            std::memcpy(p + at, info->parts[i].value, info->parts[i].len);
        at += info->parts[i].len;
    }
    return SSP_OK;
}

// The stored bytes of an object's record (certificates with their parts).
uint32_t record_bytes(uint32_t df_type, const p15_info *info, buffer **out)
{
    if (df_type == P15_DF_CDF)
        return cert_record_bytes(info, out);
    const uint32_t rec = p15_record_size(df_type);
    // The size must match exactly, because record_span finds fixed-size records by multiplication
    // and one odd record would shift all those behind it.
    if (!info->record || info->size != rec) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    *out = new (std::nothrow) buffer(rec);
    if (!*out || !(*out)->data) {
        delete *out;
        *out = nullptr;
        SSP_LOG("memory malloc failed(buffer).\n");
        return SSP_ERR_MALLOC;
    }
    std::memcpy((*out)->data, info->record, rec);
    return SSP_OK;
}

// Replaces bytes [at, at + old_len) of a loaded list by `repl` and saves it with `count`.
uint32_t splice_and_save(const char *path, const uint8_t *file, uint32_t size, uint64_t at,
                         uint64_t old_len, const uint8_t *repl, uint32_t repl_len,
                         uint32_t count, uint32_t data_hash_code)
{
    // Callers pass a span found by record_span, so at + old_len lies within size and the
    // subtraction cannot go below zero. With size 1000, at 300, old_len 200 and repl_len 50, the
    // result is 850: 300 bytes from before the span, 50 new ones, and the 500 that followed it.
    const uint64_t new_size = size - old_len + repl_len;
    if (new_size > 0xFFFFFFF0u) {
        SSP_LOG("file size invalid.\n");
        return SSP_ERR_FILE_SIZE;
    }
    buffer image(static_cast<uint32_t>(new_size));
    if (!image.data) {
        SSP_LOG("memory malloc failed(total_save_buf).\n");
        return SSP_ERR_MALLOC;
    }
    std::memcpy(image.data, file, at);
    if (repl_len)
        std::memcpy(image.data + at, repl, repl_len);
    std::memcpy(image.data + at + repl_len, file + at + old_len, size - at - old_len);
    ssp_head head;
    // The old header is reused to keep its suite and extension; finish_and_save then renews its
    // hashes.
    ssp_head_decode(file, &head);
    return finish_and_save(path, image.data, image.size, &head, P15_KIND_INFO, count,
                           data_hash_code);
}

// Loads a list and finds the record i to delete or update; `need_count` checked against i.
uint32_t load_list_for_index(const char *path, uint32_t index, loaded_file *file,
                             p15_head *p15)
{
    // The head is read on its own first, so an index beyond the stored count is refused before the
    // whole list is loaded. The callers also use the count returned in p15 to work out the new
    // one.
    if (ssp_get_pkcs15_head(path, p15) != SSP_OK) {
        SSP_LOG("ssp_get_pkcs15_head failed ret=0X%08x.\n", SSP_ERR_READ_HEAD);
        return SSP_ERR_READ_HEAD;
    }
    if (index >= p15->count) {
        SSP_LOG("index overflow,failed ret=0X%08x.\n", SSP_ERR_BUFFER_OVERFLOW);
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    return file->load(path);
}

// Finds the record of `obj` in the DF's list: records n/2 .. n-1 first, then 0 .. n/2-1.
uint32_t find_record(const sc_pkcs15_df *df, const sc_pkcs15_object *obj, uint32_t *index)
{
    // Needs obj->info->record to be set, because the match compares the ids inside the two
    // records. The list must not change before the caller uses the index, which is only a position
    // within this state of the file.
    loaded_file file;
    if (const uint32_t rc = file.load(df->path))
        return rc;
    ssp_head head;
    p15_head p15;
    if (const uint32_t rc = check_info_file(file.data, file.size, &head, &p15))
        return rc;
    const uint32_t n = p15.count;
    const uint32_t h = n / 2;
    for (uint32_t k = 0; k < n; ++k) {
        // With n = 5, h is 2 and n - h is 3: k = 0, 1, 2 gives records 2, 3, 4, then k = 3, 4
        // gives 0, 1. With n = 1, h is 0 and only record 0 is tried.
        const uint32_t i = k < n - h ? h + k : k - (n - h);
        // Must start zeroed, since ssp_read_object_info_buffer frees any info the object already
        // holds before it sets the new one.
        sc_pkcs15_object probe {};
        const uint32_t rc = ssp_read_object_info_buffer(file.data, file.size, df, i, &probe);
        if (rc != SSP_OK) {
            SSP_LOG("ssp_read_object_info_buffer failed ret=0X%08x.\n", rc);
            return rc;
        }
        const bool same = p15_same_id(probe.info->record, obj->info->record);
        // The probe's record was allocated for this one comparison, so it is freed on a match as
        // well as on a miss.
        ssp_free_object_info(probe.info);
        if (same) {
            *index = i;
            return SSP_OK;
        }
    }
    SSP_LOG("can not find the obj,delete obj failed ret=0X%08x.\n", SSP_ERR_OBJ_NOT_FOUND);
    return SSP_ERR_OBJ_NOT_FOUND;
}

// Besides the two pointers this requires ssp_ctx, because build_value_file and open_value_file
// take the CPK from it without a test of their own.
bool have_args(const void *a, const void *b)
{
    if (!ssp_ctx || !a || !b) {
        SSP_LOG("parameter invalid.\n");
        return false;
    }
    return true;
}

// Value file: header (suite 2), p15_head "OBJV", 1, then `body`; data hash in plain, body
// encrypted under the CPK, file hash.
uint32_t build_value_file(const uint8_t *body, uint32_t body_len, buffer *out)
{
    // The buffer must hold exactly P15_BODY_OFFSET + body_len bytes; emit_value sizes it that way.
    uint8_t *file = out->data;
    ssp_head head;
    new_head(SSP_SUITE_SM4_OFB_SM3, &head);
    p15_head p15;
    ssp_set_pkcs15_head(P15_KIND_VALUE, 1, &p15);
    p15_head_encode(&p15, file + SSP_HEAD_LEN);
    std::memcpy(file + P15_BODY_OFFSET, body, body_len);
    // The data hash has to be taken before the encryption below overwrites the body in place,
    // because open_value_file compares it with the decrypted bytes.
    if (ssp_set_head_data_hash(file + P15_BODY_OFFSET, body_len, &head) != SSP_OK) {
        SSP_LOG("ssp_set_head_data_hash failed ret=0X%08x.\n", SSP_ERR_SET_HEAD);
        return SSP_ERR_SET_HEAD;
    }
    // Capacity on entry. The result is not used afterwards, as OFB is a stream mode and the
    // encrypted body is as long as the plain one, so the file size stays right.
    uint32_t enc_len = body_len;
    if (ssp_encrpt_file_data(file + P15_BODY_OFFSET, body_len, head.suite, ssp_ctx->cpk,
                             SSP_SM4_KEY_LEN, file + P15_BODY_OFFSET, &enc_len)
        != SSP_OK) {
        SSP_LOG("ssp_encrpt_file_data failed ret=0X%08x.\n", SSP_ERR_SAVE_OBJ);
        return SSP_ERR_SAVE_OBJ;
    }
    // This hash follows the encryption, so it is computed over the body bytes as they will be
    // saved. Swapping the two steps would leave a hash that does not match the file.
    if (ssp_set_head_file_hash(file, out->size, &head) != SSP_OK) {
        SSP_LOG("ssp_set_head_file_hash failed ret=0X%08x.\n", SSP_ERR_SET_HEAD);
        return SSP_ERR_SET_HEAD;
    }
    ssp_head_encode(&head, file);
    return SSP_OK;
}

// The plain body of a value file: header checked, decrypted under the CPK, data hash checked.
uint32_t open_value_file(const uint8_t *image, buffer **plain)
{
    // The image starts with its 4-byte size and the file bytes follow, hence the offset of 4
    // below.
    const uint32_t size = ssp_image_size(image);
    const uint8_t *file = image + 4;
    if (size < P15_BODY_OFFSET) {
        SSP_LOG("validate_ssp_head failed ret=0X%08x.\n", SSP_ERR_HEAD_INVALID);
        return SSP_ERR_HEAD_INVALID;
    }
    ssp_head head;
    ssp_head_decode(file, &head);
    if (!validate_ssp_head_magic(&head)) {
        SSP_LOG("validate_ssp_head failed ret=0X%08x.\n", SSP_ERR_HEAD_INVALID);
        return SSP_ERR_HEAD_INVALID;
    }
    // From here on *plain can be set even when an error is returned, so callers delete it on every
    // path. That also wipes whatever was decrypted.
    const uint32_t body_len = size - P15_BODY_OFFSET;
    *plain = new (std::nothrow) buffer(body_len);
    if (!*plain || !(*plain)->data) {
        delete *plain;
        *plain = nullptr;
        SSP_LOG("memory malloc failed(data_buf).\n");
        return SSP_ERR_MALLOC;
    }
    uint32_t out_len = body_len;
    if (ssp_decrpt_file_data(file + P15_BODY_OFFSET, body_len, (*plain)->data, &out_len,
                             head.suite, ssp_ctx->cpk, SSP_SM4_KEY_LEN)
        != SSP_OK) {
        SSP_LOG("ssp_decrpt_file_data failed ret=0X%08x.\n", SSP_ERR_DECRYPT);
        return SSP_ERR_DECRYPT;
    }
    // A stream mode such as OFB cannot notice a wrong key and merely yields other bytes, so this
    // comparison is what exposes a CPK that does not belong to the file.
    if (validate_ssp_data_hash(&head, (*plain)->data, out_len) != SSP_OK) {
        SSP_LOG("validate_ssp_data_hash failed ret=0X%08x.\n", SSP_ERR_HEAD_HASH);
        return SSP_ERR_HEAD_HASH;
    }
    (*plain)->size = out_len;
    return SSP_OK;
}

// Gives the caller its own copy, to be released with ssp_free_bytes. Length 0 succeeds with a null
// value, and after a failed allocation the result is empty too, so it can be freed either way.
// Anything *out held before is overwritten without being freed.
uint32_t copy_bytes(const uint8_t *src, uint32_t len, p15_bytes *out)
{
    out->value = nullptr;
    out->len = len;
    if (len == 0)
        return SSP_OK;
    out->value = static_cast<uint8_t *>(zarvMalloc(len));
    if (!out->value) {
        out->len = 0;
        SSP_LOG("memory malloc failed(buffer).\n");
        return SSP_ERR_MALLOC;
    }
    std::memcpy(out->value, src, len);
    return SSP_OK;
}

// The body of the one-string kinds: {slot, u32 length}, the bytes.
uint32_t one_string_body(const p15_bytes *v, buffer **out)
{
    if (!v || (v->len && !v->value)) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    *out = new (std::nothrow) buffer(SSP_VALUE_HEAD_LEN + v->len);
    if (!*out || !(*out)->data) {
        delete *out;
        *out = nullptr;
        SSP_LOG("memory malloc failed(data_buf).\n");
        return SSP_ERR_MALLOC;
    }
    // The slot in bytes 0 to 3 stays zero from the allocation; only the length is written, at
    // offset 4, where read_one_string looks for it.
    p15_put_u32((*out)->data + 4, v->len);
    if (v->len)
        std::memcpy((*out)->data + SSP_VALUE_HEAD_LEN, v->value, v->len);
    return SSP_OK;
}

// The body of a key: 204-byte record, then the strings in order.
uint32_t key_body(uint32_t algorithm, const p15_bytes *const *parts, uint32_t n, buffer **out)
{
    // The total is summed in 64 bits and limited before the cast. Private key strings of 10, 32
    // and 65 bytes give 204 + 107 = 311, with the strings at offsets 204, 214 and 246.
    uint64_t total = SSP_PRKEY_HEAD_LEN;
    for (uint32_t i = 0; i < n; ++i) {
        if (parts[i]->len && !parts[i]->value) {
            SSP_LOG("parameter invalid.\n");
            return SSP_ERR_PARAM;
        }
        total += parts[i]->len;
    }
    if (total > 0x7FFFFFFF) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    *out = new (std::nothrow) buffer(static_cast<uint32_t>(total));
    if (!*out || !(*out)->data) {
        delete *out;
        *out = nullptr;
        SSP_LOG("memory malloc failed(data_buf).\n");
        return SSP_ERR_MALLOC;
    }
    uint8_t *p = (*out)->data;
    p15_put_u32(p, algorithm);
    uint32_t at = SSP_PRKEY_HEAD_LEN;
    for (uint32_t i = 0; i < n; ++i) {
        // The algorithm fills bytes 0 to 3 and the pairs follow it, so the lengths lie at offsets
        // 8, 16 and 24. Pointer slots and the rest of the 204 bytes remain zero from the
        // allocation.
        p15_put_u32(p + 4 + 8 * i + kPartLenOffset, parts[i]->len);
        if (parts[i]->len)
            std::memcpy(p + at, parts[i]->value, parts[i]->len);
        at += parts[i]->len;
    }
    return SSP_OK;
}

// The order of the array is the file format: it fixes both the pair index and the place of each
// string. ssp_read_prkey_object_value must list the same members in the same order.
uint32_t prkey_body(const sc_pkcs15_prkey *v, buffer **out)
{
    const p15_bytes *parts[] = {&v->params, &v->privateD, &v->ecpointQ};
    return key_body(v->algorithm, parts, 3, out);
}

// Uses the same 204-byte record as a private key but has ecpointQ as its second string instead of
// its third, so a body can only be read by the reader of its own kind.
// ssp_read_pubkey_object_value mirrors this order.
uint32_t pubkey_body(const sc_pkcs15_pubkey *v, buffer **out)
{
    const p15_bytes *parts[] = {&v->params, &v->ecpointQ};
    return key_body(v->algorithm, parts, 2, out);
}

// Builds a complete value file of `body`; into `path` when given, else into a new image.
uint32_t emit_value(const char *path, buffer *body, uint8_t **image)
{
    const uint32_t size = P15_BODY_OFFSET + body->size;
    buffer file(size);
    if (!file.data) {
        SSP_LOG("memory malloc failed(total_save_buf).\n");
        return SSP_ERR_MALLOC;
    }
    // The file is built in full before anything is written or handed out, so a hashing or
    // encryption error leaves the path and *image untouched.
    if (const uint32_t rc = build_value_file(body->data, body->size, &file))
        return rc;
    // The image wins when both targets are given, and path may be null in that case. A failure to
    // make the image is reported as SSP_ERR_SET_HEAD, whatever its cause.
    if (image) {
        if (__ssp_create_object_value_file_content(file.data, size, image) != SSP_OK)
            return SSP_ERR_SET_HEAD;
        return SSP_OK;
    }
    if (save_obj_file(path, file.data, size) != SSP_OK) {
        SSP_LOG("save_obj_file %s failed ret=0X%08x.\n", path, SSP_ERR_SAVE_OBJ);
        return SSP_ERR_SAVE_OBJ;
    }
    return SSP_OK;
}

// Logs the refusal itself; the caller only has to turn false into SSP_ERR_ALG_NOT_SUPPORT.
bool sm2_only(uint32_t algorithm)
{
    if (algorithm != P15_ALG_SM2) {
        SSP_LOG("value->algorithm not support,failed ret=0X%08x.\n", SSP_ERR_ALG_NOT_SUPPORT);
        return false;
    }
    return true;
}

// Decodes the 204-byte key record of a plain body into `n` strings; bounded by the body.
uint32_t parse_key(const buffer *plain, p15_bytes *const *out, uint32_t n, uint32_t *algorithm)
{
    if (plain->size < SSP_PRKEY_HEAD_LEN) {
        SSP_LOG("value data parse failed ret=0X%08x.\n", SSP_ERR_VALUE_PARSE);
        return SSP_ERR_VALUE_PARSE;
    }
    *algorithm = p15_get_u32(plain->data);
    // The first pass only adds up the lengths and allocates nothing, so a damaged record is
    // refused before there is anything to undo. The 64-bit sum keeps a length near 0xFFFFFFFF from
    // wrapping past the check.
    uint64_t at = SSP_PRKEY_HEAD_LEN;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t len = p15_get_u32(plain->data + 4 + 8 * i + kPartLenOffset);
        if (at + len > plain->size) {
            SSP_LOG("value data parse failed ret=0X%08x.\n", SSP_ERR_VALUE_PARSE);
            return SSP_ERR_VALUE_PARSE;
        }
        at += len;
    }
    // The second pass walks the same lengths again and copies. For lengths 10, 32 and 65 it copies
    // from 204, 214 and 246 and ends at 311.
    at = SSP_PRKEY_HEAD_LEN;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t len = p15_get_u32(plain->data + 4 + 8 * i + kPartLenOffset);
        if (const uint32_t rc = copy_bytes(plain->data + at, len, out[i])) {
            // Only the strings before i own memory at this point, as copy_bytes leaves its own
            // result empty on failure. Without this the caller would get an error together with
            // half a key.
            for (uint32_t j = 0; j < i; ++j)
                ssp_free_bytes(out[j]);
            return rc;
        }
        at += len;
    }
    return SSP_OK;
}

// Opens the image, copies the string out and drops the plain body, which wipes it. The delete at
// the end also covers the case where open_value_file failed before allocating, since deleting null
// does nothing.
uint32_t read_one_string(const uint8_t *image, p15_bytes *out)
{
    if (!have_args(image, out))
        return SSP_ERR_PARAM;
    buffer *plain = nullptr;
    uint32_t rc = open_value_file(image, &plain);
    if (rc == SSP_OK) {
        // A body too short for the pair is treated as length 0, and length 0 is a parse error,
        // just like a length that runs past the body. An empty string is therefore never returned
        // as a success.
        const uint32_t len = plain->size >= SSP_VALUE_HEAD_LEN ? p15_get_u32(plain->data + 4) : 0;
        if (len == 0 || static_cast<uint64_t>(len) + SSP_VALUE_HEAD_LEN > plain->size) {
            SSP_LOG("value data parse failed ret=0X%08x.\n", SSP_ERR_VALUE_PARSE);
            rc = SSP_ERR_VALUE_PARSE;
        } else {
            rc = copy_bytes(plain->data + SSP_VALUE_HEAD_LEN, len, out);
        }
    }
    delete plain;
    return rc;
}

// Each failure of connect_dir_path is reported as SSP_ERR_BUFFER_OVERFLOW, so that code also
// stands for causes other than length. The path may be used only after a result of 0.
uint32_t join(const char *dir, const char *name, char path[PATH_LENGTH_MAX])
{
    if (!dir || !name) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (connect_dir_path(path, dir, name) != SSP_OK) {
        SSP_LOG("connect_dir_path failed ret=0X%08x.\n", SSP_ERR_BUFFER_OVERFLOW);
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    return SSP_OK;
}

// The file name of a value reference, bounded to its 256-byte field.
void ref_name(const uint8_t value_ref[], char name[P15_PATH_MAX])
{
    // Copies a fixed 255 bytes whatever the name's length, so the field must be readable that far.
    // The forced terminator keeps later string calls within bounds when the stored field has none.
    std::memcpy(name, value_ref, P15_PATH_MAX - 1);
    name[P15_PATH_MAX - 1] = '\0';
}

// Lets the typed readers share one implementation. The temporary DF carries only its type, which
// is enough because ssp_read_object_info_buffer reads nothing else from it.
uint32_t info_of(uint32_t df_type, const uint8_t *file, uint32_t size, uint32_t index,
                 sc_pkcs15_object *obj)
{
    sc_pkcs15_df df {};
    df.type = df_type;
    return ssp_read_object_info_buffer(file, size, &df, index, obj);
}

} // namespace

// ---- p15_head ------------------------------------------------------------------------------

uint32_t ssp_get_pkcs15_head(const char *path, p15_head *head)
{
    if (!path || !head) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (!file_exists(path)) {
        SSP_LOG("file %s not exist.\n", path);
        return SSP_ERR_FILE_NOT_EXIST;
    }
    // Only the two headers are needed, whatever the length of the list. The size test below
    // ensures that the file can fill this array. Magic and hashes are not looked at here.
    uint8_t first[P15_BODY_OFFSET];
    uint32_t size = 0;
    if (ssp_get_file_size(path, &size) != SSP_OK || size < P15_BODY_OFFSET) {
        SSP_LOG("file %s size invalid.\n", path);
        return SSP_ERR_FILE_SIZE;
    }
    if (load_obj_file(path, first, sizeof(first)) != SSP_OK) {
        SSP_LOG("load_obj_file failed ret=0X%08x.\n", SSP_ERR_LOAD_OBJ);
        return SSP_ERR_LOAD_OBJ;
    }
    p15_head_decode(first + SSP_HEAD_LEN, head);
    return SSP_OK;
}

// Names read back from the ODF and from info records go through this before they are used; the
// empty name is refused here, so a caller for which it has a meaning must test for it first.
bool ssp_stored_name_valid(const char *name)
{
    return name && name[0] != '\0' && path_component_valid(name);
}

// ---- ODF -----------------------------------------------------------------------------------

uint32_t ssp_create_odf(const char *store_dir)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = join(store_dir, SSP_FILE_ODF, path))
        return rc;
    // Zeroed so that each name is terminated and padded within its 256-byte slot, as strlen leaves
    // the terminator out of the copy. Slot 3 starts at 186 + 768 = 954.
    uint8_t file[SSP_ODF_LEN] = {};
    for (uint32_t i = 0; i < P15_DF_COUNT; ++i)
        std::memcpy(file + P15_BODY_OFFSET + i * P15_PATH_MAX, ssp_df_file_names[i],
                    std::strlen(ssp_df_file_names[i]));
    ssp_head head;
    new_head(SSP_SUITE_CRC, &head);
    return finish_and_save(path, file, sizeof(file), &head, P15_KIND_ODF, P15_DF_COUNT,
                           SSP_ERR_READ_HEAD);
}

// Can be called at each start: an ODF that is already there is kept as it is, and its content is
// not examined.
uint32_t ssp_init_odf(const char *store_dir)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = join(store_dir, SSP_FILE_ODF, path))
        return rc;
    return file_exists(path) ? SSP_OK : ssp_create_odf(store_dir);
}

// Turns the stored names into full paths, one per slot. On an error partway, the entries before
// the bad one have already been filled, so out may be used only after a result of 0.
uint32_t ssp_parse_odf(const char *store_dir, char out[P15_DF_COUNT][P15_PATH_MAX])
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = join(store_dir, SSP_FILE_ODF, path))
        return rc;
    if (!out) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (!file_exists(path)) {
        SSP_LOG("file %s not exist.\n", path);
        return SSP_ERR_FILE_NOT_EXIST;
    }
    loaded_file file;
    if (const uint32_t rc = file.load(path))
        return rc;
    ssp_head head;
    p15_head p15;
    if (const uint32_t rc = check_info_file(file.data, file.size, &head, &p15))
        return rc;
    // The hash shows that the body is unchanged but not that it holds all the slots, so the length
    // is checked before the loop reads at fixed offsets.
    if (file.size < SSP_ODF_LEN) {
        SSP_LOG("file %s size invalid.\n", path);
        return SSP_ERR_HEAD_INVALID;
    }
    // The ODF itself is read from store_dir, but the paths handed out lie in the current store
    // path when one is set. The two can differ, and store_dir is only the fallback.
    const char *current = get_ssp_path();
    const char *dir = current ? current : store_dir;
    for (uint32_t i = 0; i < P15_DF_COUNT; ++i) {
        char name[P15_PATH_MAX];
        ref_name(file.data + P15_BODY_OFFSET + i * P15_PATH_MAX, name);
        if (!ssp_stored_name_valid(name)) {
            SSP_LOG("file %s entry %u invalid ret=0X%08x.\n", path, i, SSP_ERR_DATA_CONTENT);
            return SSP_ERR_DATA_CONTENT;
        }
        if (const uint32_t rc = join(dir, name, out[i]))
            return rc;
    }
    return SSP_OK;
}

// ---- info records --------------------------------------------------------------------------

void ssp_free_object_info(p15_info *info)
{
    // Releases the strings, the record and the struct itself, so any object still pointing to it
    // must have its info cleared or replaced by the caller. A partly filled info is fine as long
    // as it was allocated zeroed.
    if (!info)
        return;
    zarvFree(info->record);
    for (p15_bytes &part : info->parts)
        zarvFree(part.value);
    zarvFree(info);
}

uint32_t ssp_write_object_info_common(const sc_pkcs15_df *df, const sc_pkcs15_object *obj)
{
    if (!df || !obj || !obj->info) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    return df->type == P15_DF_CDF ? ssp_write_cert_object_info(df, obj)
                                  : ssp_write_object_info(df, obj);
}

// Adds one record to a list and creates the file if there is none. The new image is complete
// before the save, and the allocated record is deleted at the single exit, which is why errors
// travel in rc instead of returning at once.
static uint32_t append_record(const sc_pkcs15_df *df, const sc_pkcs15_object *obj)
{
    if (p15_record_size(df->type) == 0) {
        SSP_LOG("unknown DF type: %d ret=0X%08x.\n", df->type, SSP_ERR_UNKNOWN_TYPE);
        return SSP_ERR_UNKNOWN_TYPE;
    }
    buffer *record = nullptr;
    if (const uint32_t rc = record_bytes(df->type, obj->info, &record))
        return rc;
    loaded_file old;
    ssp_head head;
    p15_head p15 {};
    uint32_t rc = SSP_OK;
    // With an existing list its header is decoded and reused. Without one, p15 keeps its zero
    // count, so the first record is saved with a count of 1.
    if (file_exists(df->path)) {
        rc = old.load(df->path);
        if (rc == SSP_OK && old.size < P15_BODY_OFFSET)
            rc = SSP_ERR_LOAD_OBJ;
        if (rc == SSP_OK) {
            ssp_head_decode(old.data, &head);
            p15_head_decode(old.data + SSP_HEAD_LEN, &p15);
        }
    } else {
        new_head(SSP_SUITE_CRC, &head);
    }
    if (rc == SSP_OK && p15.count >= P15_HEAD_MAX_COUNT) {
        SSP_LOG("file %s obj count overflow,failed ret=0X%08x.\n", df->path, SSP_ERR_OBJ_COUNT);
        rc = SSP_ERR_OBJ_COUNT;
    }
    // Fixed-size records go right behind the counted ones; a certificate goes at the end.
    uint64_t at = old.data ? old.size : P15_BODY_OFFSET;
    if (rc == SSP_OK && df->type != P15_DF_CDF) {
        // With two counted records of 300 bytes the new one goes to 786 and the image ends at
        // 1086; bytes beyond the counted records are not carried over. If the file is shorter than
        // the count implies, there would be nothing to copy from, so the append is refused.
        at = P15_BODY_OFFSET + static_cast<uint64_t>(p15.count) * record->size;
        if (at > (old.data ? old.size : P15_BODY_OFFSET)) {
            SSP_LOG("file %s size invalid.\n", df->path);
            rc = SSP_ERR_LOAD_OBJ;
        }
    }
    if (rc == SSP_OK) {
        buffer image(static_cast<uint32_t>(at + record->size));
        if (!image.data) {
            SSP_LOG("memory malloc failed(total_save_buf).\n");
            rc = SSP_ERR_MALLOC;
        } else {
            // For a new file nothing is copied and the header area stays zero until
            // finish_and_save fills it.
            if (old.data)
                std::memcpy(image.data, old.data, at);
            std::memcpy(image.data + at, record->data, record->size);
            rc = finish_and_save(df->path, image.data, image.size, &head, P15_KIND_INFO,
                                 p15.count + 1);
        }
    }
    delete record;
    return rc;
}

// Refuses certificates, which have their own entry point below; both end in append_record, where
// the type decides how the record is stored and placed.
uint32_t ssp_write_object_info(const sc_pkcs15_df *df, const sc_pkcs15_object *obj)
{
    if (!df || !obj || !obj->info) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (df->type == P15_DF_CDF) {
        SSP_LOG("unknown DF type: %d ret=0X%08x.\n", df->type, SSP_ERR_UNKNOWN_TYPE);
        return SSP_ERR_UNKNOWN_TYPE;
    }
    return append_record(df, obj);
}

uint32_t ssp_write_cert_object_info(const sc_pkcs15_df *df, const sc_pkcs15_object *obj)
{
    if (!df || !obj || !obj->info || df->type != P15_DF_CDF) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    return append_record(df, obj);
}

// Builds a fresh info from record index of a loaded list. The caller owns the result through
// obj->info and releases it with ssp_free_object_info. The object must come in with info either
// null or valid, because the old one is freed on success.
uint32_t ssp_read_object_info_buffer(const uint8_t *file, uint32_t file_len,
                                     const sc_pkcs15_df *df, uint32_t index,
                                     sc_pkcs15_object *obj)
{
    if (!file || !df || !obj || file_len < P15_BODY_OFFSET) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const uint32_t rec = p15_record_size(df->type);
    if (rec == 0) {
        SSP_LOG("unknown DF type: %d ret=0X%08x.\n", df->type, SSP_ERR_UNKNOWN_TYPE);
        return SSP_ERR_UNKNOWN_TYPE;
    }
    uint64_t offset = 0;
    uint64_t length = 0;
    // The stored count alone is not enough, as the file could be shorter than it claims, so
    // record_span also proves that the record lies within file_len. It runs last because it walks
    // the certificates one by one.
    if (index > P15_HEAD_MAX_COUNT || index >= p15_get_u32(file + SSP_HEAD_LEN + 4)
        || !record_span(file, file_len, df->type, index, &offset, &length)) {
        SSP_LOG("index overflow,failed ret=0X%08x.\n", SSP_ERR_BUFFER_OVERFLOW);
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    // Zeroed so that the parts are null with length 0 and ssp_free_object_info can be called at
    // any later point of failure.
    p15_info *info = static_cast<p15_info *>(zarvCalloc(1, sizeof(p15_info)));
    if (info)
        info->record = static_cast<uint8_t *>(zarvCalloc(1, rec));
    if (!info || !info->record) {
        zarvFree(info);
        SSP_LOG("memory malloc failed(df type %u).\n", df->type);
        return SSP_ERR_MALLOC;
    }
    info->size = rec;
    std::memcpy(info->record, file + offset, rec);
    char name[P15_PATH_MAX];
    ref_name(info->record + p15_value_ref_offset(df->type), name);
    // An empty name is accepted here and means that the record refers to no value file. Any other
    // name must pass the check, since callers may go on to build a path from it.
    if (name[0] != '\0' && !ssp_stored_name_valid(name)) {
        SSP_LOG("value file name of record %u invalid ret=0X%08x.\n", index, SSP_ERR_DATA_CONTENT);
        ssp_free_object_info(info);
        return SSP_ERR_DATA_CONTENT;
    }
    if (df->type == P15_DF_CDF) {
        // The parts follow the fixed record directly, in the order of their pairs. Their lengths
        // need no further check: record_span found this record through cert_record_len, which
        // already fitted all four into the file.
        uint64_t at = offset + rec;
        static const char *const kPart[] = {"info->serial", "info->issuer", "info->subject",
                                            "info->extensions"};
        for (uint32_t i = 0; i < P15_CERT_PART_COUNT; ++i) {
            // The pointer slot is cleared in the copy too, so no stored value can be mistaken for
            // an address; the strings are reached through info->parts.
            std::memset(info->record + P15_OFF_CERT_PARTS + 8 * i, 0, 4);
            const uint32_t len = p15_get_u32(info->record + P15_OFF_CERT_PARTS + 8 * i + 4);
            if (copy_bytes(file + at, len, &info->parts[i]) != SSP_OK) {
                SSP_LOG("memory malloc failed(%s).\n", kPart[i]);
                ssp_free_object_info(info);
                return SSP_ERR_MALLOC;
            }
            at += len;
        }
    }
    // The old info is replaced only now that the new one is complete, so every error above leaves
    // the object as it was.
    ssp_free_object_info(obj->info);
    obj->info = info;
    return SSP_OK;
}

uint32_t ssp_read_prkey_object_info_buffer(const uint8_t *f, uint32_t n, uint32_t i,
                                           sc_pkcs15_object *o)
{
    return info_of(P15_DF_PRKDF, f, n, i, o);
}
uint32_t ssp_read_pubkey_object_info_buffer(const uint8_t *f, uint32_t n, uint32_t i,
                                            sc_pkcs15_object *o)
{
    return info_of(P15_DF_PUKDF, f, n, i, o);
}
uint32_t ssp_read_skey_object_info_buffer(const uint8_t *f, uint32_t n, uint32_t i,
                                          sc_pkcs15_object *o)
{
    return info_of(P15_DF_SKDF, f, n, i, o);
}
uint32_t ssp_read_cert_object_info_buffer(const uint8_t *f, uint32_t n, uint32_t i,
                                          sc_pkcs15_object *o)
{
    return info_of(P15_DF_CDF, f, n, i, o);
}
uint32_t ssp_read_data_object_info_buffer(const uint8_t *f, uint32_t n, uint32_t i,
                                          sc_pkcs15_object *o)
{
    return info_of(P15_DF_DODF, f, n, i, o);
}
uint32_t ssp_read_auth_object_info_buffer(const uint8_t *f, uint32_t n, uint32_t i,
                                          sc_pkcs15_object *o)
{
    return info_of(P15_DF_AODF, f, n, i, o);
}

// Finds the stored record with the same id and overwrites it with the object's current one. The id
// itself therefore cannot be changed this way: with a new id the search would miss, or hit another
// record.
uint32_t ssp_update_object_info_common(const sc_pkcs15_df *df, const sc_pkcs15_object *obj)
{
    if (!df || !obj || !obj->info) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint32_t index = 0;
    if (const uint32_t rc = find_record(df, obj, &index))
        return rc;
    if (df->type == P15_DF_CDF)
        return ssp_update_object_info_cert(df->path, obj->info, index);
    return ssp_update_object_info(df->path, obj->info->record, obj->info->size, index);
}

// Only the id in obj matters for the choice; the record that is removed may differ from it in
// other fields. The value file the record refers to is left alone and is deleted separately
// through ssp_delete_object_value.
uint32_t ssp_delete_object_info_common(const sc_pkcs15_df *df, const sc_pkcs15_object *obj)
{
    if (!df || !obj || !obj->info) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint32_t index = 0;
    if (const uint32_t rc = find_record(df, obj, &index))
        return rc;
    if (df->type == P15_DF_CDF)
        return ssp_delete_object_info_cert(df->path, index);
    return ssp_delete_object_info(df->path, p15_record_size(df->type), index);
}

// Works for both layouts, because record_span supplies the length as well as the offset; for a
// certificate that length includes its parts.
static uint32_t delete_span(const char *path, uint32_t df_type, uint32_t index)
{
    loaded_file file;
    p15_head p15;
    if (const uint32_t rc = load_list_for_index(path, index, &file, &p15))
        return rc;
    uint64_t at = 0;
    uint64_t len = 0;
    if (!record_span(file.data, file.size, df_type, index, &at, &len)) {
        SSP_LOG("index overflow,failed ret=0X%08x.\n", SSP_ERR_BUFFER_OVERFLOW);
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    // A list is never saved with a count of 0: removing its last record removes the file, and
    // append_record starts a new one later. The file is reset before it is removed, and if the
    // reset fails it stays in place.
    if (p15.count == 1) {
        if (reset_file(path) != SSP_OK) {
            SSP_LOG("reset_file failed ret=0X%08x.\n", SSP_ERR_RESET_FILE);
            return SSP_ERR_RESET_FILE;
        }
        if (remove_file(path) != SSP_OK) {
            SSP_LOG("remove_file failed ret=0X%08x.\n", SSP_ERR_REMOVE_FILE);
            return SSP_ERR_REMOVE_FILE;
        }
        return SSP_OK;
    }
    return splice_and_save(path, file.data, file.size, at, len, nullptr, 0, p15.count - 1,
                           SSP_ERR_SET_HEAD);
}

// The interface gives a size but no type, so the first fixed-size type with that size is used.
// This works even if two types share a size, since record_span uses the type only to look the size
// up again.
uint32_t ssp_delete_object_info(const char *path, uint32_t record_size, uint32_t index)
{
    for (uint32_t t = 0; t < P15_DF_COUNT; ++t)
        if (t != P15_DF_CDF && p15_record_size(t) == record_size && path)
            return delete_span(path, t, index);
    SSP_LOG("parameter invalid.\n");
    return SSP_ERR_PARAM;
}

// Certificates need their own entry because their stored length varies and cannot be recognised
// from a record size.
uint32_t ssp_delete_object_info_cert(const char *path, uint32_t index)
{
    if (!path) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    return delete_span(path, P15_DF_CDF, index);
}

// Swaps one record for another and keeps the count. The replacement may be longer or shorter than
// the old record, as happens when a certificate's parts change; splice_and_save moves the rest of
// the list accordingly.
static uint32_t update_span(const char *path, uint32_t df_type, const uint8_t *repl,
                            uint32_t repl_len, uint32_t index)
{
    loaded_file file;
    p15_head p15;
    if (const uint32_t rc = load_list_for_index(path, index, &file, &p15))
        return rc;
    uint64_t at = 0;
    uint64_t len = 0;
    if (!record_span(file.data, file.size, df_type, index, &at, &len)) {
        SSP_LOG("index overflow,failed ret=0X%08x.\n", SSP_ERR_BUFFER_OVERFLOW);
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    return splice_and_save(path, file.data, file.size, at, len, repl, repl_len, p15.count,
                           SSP_ERR_READ_HEAD);
}

// The size serves as the key to the type, as in ssp_delete_object_info, and at the same time
// ensures that the replacement is exactly as long as the record it overwrites.
uint32_t ssp_update_object_info(const char *path, const uint8_t *record, uint32_t record_size,
                                uint32_t index)
{
    if (path && record)
        for (uint32_t t = 0; t < P15_DF_COUNT; ++t)
            if (t != P15_DF_CDF && p15_record_size(t) == record_size)
                return update_span(path, t, record, record_size, index);
    SSP_LOG("parameter invalid.\n");
    return SSP_ERR_PARAM;
}

// Brings the record and its parts into their stored form first, so that update_span can treat the
// certificate as one run of bytes.
uint32_t ssp_update_object_info_cert(const char *path, const p15_info *info, uint32_t index)
{
    if (!path || !info) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    buffer *record = nullptr;
    if (const uint32_t rc = cert_record_bytes(info, &record))
        return rc;
    const uint32_t rc = update_span(path, P15_DF_CDF, record->data, record->size, index);
    delete record;
    return rc;
}

// ---- value files ---------------------------------------------------------------------------

uint32_t ssp_image_size(const uint8_t *image)
{
    // Read with memcpy, so the image needs no alignment. A null image gives 0, which callers treat
    // like an empty one.
    uint32_t size = 0;
    if (image)
        std::memcpy(&size, image, 4);
    return size;
}

// The length to wipe comes from the image's own prefix, so the first 4 bytes must not be changed
// while the image is in use.
void ssp_free_image(uint8_t *image)
{
    if (!image)
        return;
    sk_wipe(image, 4 + ssp_image_size(image));
    zarvFree(image);
}

// Wipes before freeing, as the string may be key material, and leaves the struct empty so that a
// second call does no harm. The struct itself belongs to the caller.
void ssp_free_bytes(p15_bytes *bytes)
{
    if (!bytes)
        return;
    if (bytes->value)
        sk_wipe(bytes->value, bytes->len);
    zarvFree(bytes->value);
    bytes->value = nullptr;
    bytes->len = 0;
}

// Frees the three strings but not the struct, so it also suits a key held on the stack.
void ssp_free_prkey(sc_pkcs15_prkey *key)
{
    if (!key)
        return;
    ssp_free_bytes(&key->params);
    ssp_free_bytes(&key->privateD);
    ssp_free_bytes(&key->ecpointQ);
}

void ssp_free_pubkey(sc_pkcs15_pubkey *key)
{
    if (!key)
        return;
    ssp_free_bytes(&key->params);
    ssp_free_bytes(&key->ecpointQ);
}

// Allocates the image that ssp_free_image later releases. The prefix is in the machine's own byte
// order, which is enough because it exists only in memory: ssp_write_object_value_file_content
// skips it when saving.
uint32_t __ssp_create_object_value_file_content(const uint8_t *file, uint32_t size,
                                                uint8_t **image)
{
    if (!file || !image || size == 0) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint8_t *out = static_cast<uint8_t *>(zarvMalloc(static_cast<size_t>(size) + 4));
    if (!out) {
        SSP_LOG("memory malloc failed(file_content).\n");
        return SSP_ERR_MALLOC;
    }
    std::memcpy(out, &size, 4);
    std::memcpy(out + 4, file, size);
    *image = out;
    return SSP_OK;
}

// Builds the plain body, then lets emit_value encrypt and save it. The body holds the private key
// unencrypted, and deleting it is what wipes it, so the delete must be reached on errors as well.
uint32_t ssp_write_prkey_object_value(const char *path, const sc_pkcs15_prkey *value)
{
    if (!have_args(path, value))
        return SSP_ERR_PARAM;
    if (!sm2_only(value->algorithm))
        return SSP_ERR_ALG_NOT_SUPPORT;
    buffer *body = nullptr;
    uint32_t rc = prkey_body(value, &body);
    if (rc == SSP_OK)
        rc = emit_value(path, body, nullptr);
    delete body;
    return rc;
}

uint32_t ssp_write_pubkey_object_value(const char *path, const sc_pkcs15_pubkey *value)
{
    if (!have_args(path, value))
        return SSP_ERR_PARAM;
    if (!sm2_only(value->algorithm))
        return SSP_ERR_ALG_NOT_SUPPORT;
    buffer *body = nullptr;
    uint32_t rc = pubkey_body(value, &body);
    if (rc == SSP_OK)
        rc = emit_value(path, body, nullptr);
    delete body;
    return rc;
}

// Shared by secret keys, certificates and data, which are stored alike. The file does not say
// which of them it holds; that is known only from the record or reference leading to it.
static uint32_t write_one_string(const char *path, const p15_bytes *value)
{
    if (!have_args(path, value))
        return SSP_ERR_PARAM;
    buffer *body = nullptr;
    uint32_t rc = one_string_body(value, &body);
    if (rc == SSP_OK)
        rc = emit_value(path, body, nullptr);
    delete body;
    return rc;
}

uint32_t ssp_write_skey_object_value(const char *path, const p15_bytes *value)
{
    return write_one_string(path, value);
}
uint32_t ssp_write_cert_object_value(const char *path, const p15_bytes *value)
{
    return write_one_string(path, value);
}
uint32_t ssp_write_data_object_value(const char *path, const p15_bytes *value)
{
    return write_one_string(path, value);
}

// The input is a 4-byte role followed by the PIN. What gets stored is not the PIN but the first 16
// bytes of an HMAC made with the role's salt, so the salt must already be set. The file uses the
// CRC suite and is not encrypted under the CPK.
uint32_t ssp_write_auth_object_value(const char *path, p15_bytes *value)
{
    if (!have_args(path, value) || !value->value || value->len < 4) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const uint32_t role = p15_get_u32(value->value);
    uint8_t salt[SSP_KEY_LEN] = {};
    uint8_t vd[SMVC_VERIFY_DATA_LEN] = {};
    // The HMAC runs only if the salt could be loaded, so a missing salt or one of the wrong length
    // never leads to verify data made with the zeroed array. Both failures are reported as
    // SSP_ERR_PIN_HMAC.
    const bool made = ssp_read_salt(role, salt) == SSP_OK
                      && SM3_Hmac_for_VD_PIN_Salt(value->value + 4, value->len - 4, salt,
                                                  sizeof(salt), vd) == 0;
    sk_wipe(salt, sizeof(salt));
    if (!made) {
        SSP_LOG("SM3_Hmac_for_VD_PIN failed ret=0X%08x.\n", SSP_ERR_PIN_HMAC);
        return SSP_ERR_PIN_HMAC;
    }
    uint8_t file[SSP_HEAD_LEN + P15_HEAD_LEN + kAuthRecordLen] = {};
    p15_put_u32(file + P15_BODY_OFFSET + 4, SSP_VERIFY_DATA_LEN_P15);
    std::memcpy(file + P15_BODY_OFFSET + 8, vd, SSP_VERIFY_DATA_LEN_P15);
    sk_wipe(vd, sizeof(vd));
    ssp_head head;
    new_head(SSP_SUITE_CRC, &head);
    const uint32_t rc = finish_and_save(path, file, sizeof(file), &head, P15_KIND_VALUE, 1);
    sk_wipe(file, sizeof(file));
    // This is why value is not const: its length changes to that of the stored data, but only
    // after a successful save. The bytes it points to are not written.
    if (rc == SSP_OK)
        value->len = SSP_VERIFY_DATA_LEN_P15;
    return rc;
}

// The reference is a 256-byte name field followed by the type as a u32, so it must be readable for
// P15_PATH_MAX + 4 bytes.
uint32_t ssp_write_object_value_common(const char *store_dir, const uint8_t value_ref[],
                                       void *value)
{
    if (!value_ref || !value) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    char name[P15_PATH_MAX];
    ref_name(value_ref, name);
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = join(store_dir, name, path))
        return rc;
    // The type word alone decides what value is cast to. The caller must pass a private key,
    // public key or byte string to match, because a wrong pairing cannot be detected here.
    switch (p15_get_u32(value_ref + P15_PATH_MAX)) {
    case P15_DF_PRKDF:
        return ssp_write_prkey_object_value(path, static_cast<sc_pkcs15_prkey *>(value));
    case P15_DF_PUKDF:
        return ssp_write_pubkey_object_value(path, static_cast<sc_pkcs15_pubkey *>(value));
    case P15_DF_SKDF:
        return ssp_write_skey_object_value(path, static_cast<p15_bytes *>(value));
    case P15_DF_CDF:
        return ssp_write_cert_object_value(path, static_cast<p15_bytes *>(value));
    case P15_DF_DODF:
        return ssp_write_data_object_value(path, static_cast<p15_bytes *>(value));
    case P15_DF_AODF:
        return ssp_write_auth_object_value(path, static_cast<p15_bytes *>(value));
    default:
        SSP_LOG("unknown DF type: %d ret=0X%08x.\n", p15_get_u32(value_ref + P15_PATH_MAX),
                SSP_ERR_UNKNOWN_TYPE);
        return SSP_ERR_UNKNOWN_TYPE;
    }
}

// Reads the stored verify data back. It needs neither ssp_ctx nor the CPK, since this body is in
// plain form, so it can run before a PIN has been verified.
uint32_t ssp_read_auth_object_value(const char *path, p15_bytes *out)
{
    if (!path || !out) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    loaded_file file;
    if (const uint32_t rc = file.load(path))
        return rc;
    ssp_head head;
    p15_head p15;
    if (const uint32_t rc = check_info_file(file.data, file.size, &head, &p15))
        return rc;
    const uint32_t avail = file.size - P15_BODY_OFFSET;
    const uint32_t len = avail >= 8 ? p15_get_u32(file.data + P15_BODY_OFFSET + 4) : 0;
    // In a regular 210-byte file avail is 24 and len is 16, and 16 + 8 just fits. The addition is
    // done in 64 bits so that a huge stored length cannot wrap and pass.
    if (len == 0 || static_cast<uint64_t>(len) + 8 > avail) {
        SSP_LOG("value data parse failed ret=0X%08x.\n", SSP_ERR_VALUE_PARSE);
        return SSP_ERR_VALUE_PARSE;
    }
    return copy_bytes(file.data + P15_BODY_OFFSET + 8, len, out);
}

// Only PIN values can be read this way. The other kinds are loaded as an image with
// ssp_read_object_value_file_content and then decrypted by the reader for their kind.
uint32_t ssp_read_object_value(const char *store_dir, const uint8_t value_ref[], p15_bytes *out)
{
    if (!value_ref || !out) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const uint32_t type = p15_get_u32(value_ref + P15_PATH_MAX);
    if (type != P15_DF_AODF) {
        SSP_LOG("unknown DF type: %d ret=0X%08x.\n", type, SSP_ERR_UNKNOWN_TYPE);
        return SSP_ERR_UNKNOWN_TYPE;
    }
    char name[P15_PATH_MAX];
    ref_name(value_ref, name);
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = join(store_dir, name, path))
        return rc;
    return ssp_read_auth_object_value(path, out);
}

// The strings in out are overwritten without being freed, so it should come in empty. After
// success they belong to the caller, who releases them with ssp_free_prkey.
uint32_t ssp_read_prkey_object_value(const uint8_t *image, sc_pkcs15_prkey *out)
{
    if (!have_args(image, out))
        return SSP_ERR_PARAM;
    buffer *plain = nullptr;
    uint32_t rc = open_value_file(image, &plain);
    if (rc == SSP_OK) {
        p15_bytes *parts[] = {&out->params, &out->privateD, &out->ecpointQ};
        rc = parse_key(plain, parts, 3, &out->algorithm);
    }
    delete plain;
    return rc;
}

uint32_t ssp_read_pubkey_object_value(const uint8_t *image, sc_pkcs15_pubkey *out)
{
    if (!have_args(image, out))
        return SSP_ERR_PARAM;
    buffer *plain = nullptr;
    uint32_t rc = open_value_file(image, &plain);
    if (rc == SSP_OK) {
        p15_bytes *parts[] = {&out->params, &out->ecpointQ};
        rc = parse_key(plain, parts, 2, &out->algorithm);
    }
    delete plain;
    return rc;
}

// The three readers from here on differ only in name: each returns the single string of the body,
// and none can tell whether the image was written as another of these kinds.
uint32_t ssp_read_skey_object_value(const uint8_t *image, p15_bytes *out)
{
    return read_one_string(image, out);
}
uint32_t ssp_read_cert_object_value(const uint8_t *image, p15_bytes *out)
{
    return read_one_string(image, out);
}
uint32_t ssp_read_data_object_value(const uint8_t *image, p15_bytes *out)
{
    return read_one_string(image, out);
}

// The in-memory counterpart of ssp_write_prkey_object_value. The result is already hashed and
// encrypted, so it can be saved later without the key value or the CPK. The caller frees it with
// ssp_free_image.
uint32_t ssp_create_prkey_object_value_file_content(const sc_pkcs15_prkey *v, uint8_t **image)
{
    if (!have_args(v, image))
        return SSP_ERR_PARAM;
    if (!sm2_only(v->algorithm))
        return SSP_ERR_ALG_NOT_SUPPORT;
    buffer *body = nullptr;
    uint32_t rc = prkey_body(v, &body);
    if (rc == SSP_OK)
        rc = emit_value(nullptr, body, image);
    delete body;
    return rc;
}

uint32_t ssp_create_pubkey_object_value_file_content(const sc_pkcs15_pubkey *v, uint8_t **image)
{
    if (!have_args(v, image))
        return SSP_ERR_PARAM;
    buffer *body = nullptr;
    uint32_t rc = pubkey_body(v, &body);
    if (rc == SSP_OK)
        rc = emit_value(nullptr, body, image);
    delete body;
    return rc;
}

// Takes the same path as write_one_string, except that emit_value gets an image target instead of
// a path.
static uint32_t one_string_image(const p15_bytes *v, uint8_t **image)
{
    if (!have_args(v, image))
        return SSP_ERR_PARAM;
    buffer *body = nullptr;
    uint32_t rc = one_string_body(v, &body);
    if (rc == SSP_OK)
        rc = emit_value(nullptr, body, image);
    delete body;
    return rc;
}

uint32_t ssp_create_skey_object_value_file_content(const p15_bytes *v, uint8_t **image)
{
    return one_string_image(v, image);
}
uint32_t ssp_create_cert_object_value_file_content(const p15_bytes *v, uint8_t **image)
{
    return one_string_image(v, image);
}
uint32_t ssp_create_data_object_value_file_content(const p15_bytes *v, uint8_t **image)
{
    return one_string_image(v, image);
}

// Here kind is one of the P15_VALUE_ constants, not the DF type that ssp_write_object_value_common
// switches on; it must match what value really points to.
uint32_t ssp_create_object_value_file_content(uint32_t kind, const void *value, uint8_t **image)
{
    switch (kind) {
    case P15_VALUE_PRKEY:
        return ssp_create_prkey_object_value_file_content(
            static_cast<const sc_pkcs15_prkey *>(value), image);
    case P15_VALUE_PUBKEY:
        return ssp_create_pubkey_object_value_file_content(
            static_cast<const sc_pkcs15_pubkey *>(value), image);
    case P15_VALUE_SKEY:
        return ssp_create_skey_object_value_file_content(static_cast<const p15_bytes *>(value),
                                                         image);
    case P15_VALUE_CERT:
        return ssp_create_cert_object_value_file_content(static_cast<const p15_bytes *>(value),
                                                         image);
    case P15_VALUE_DATA:
        return ssp_create_data_object_value_file_content(static_cast<const p15_bytes *>(value),
                                                         image);
    // No image is made for a PIN and *image is not written, so the caller should set it to null
    // beforehand and not take the result 0 as proof of an image.
    case P15_VALUE_AUTH:
        return SSP_OK;
    default:
        SSP_LOG("unknown object type: %d ret=0X%08x.\n", kind, SSP_ERR_UNKNOWN_TYPE);
        return SSP_ERR_UNKNOWN_TYPE;
    }
}

uint32_t ssp_write_object_value_file_content(const char *store_dir, const char *name,
                                             const uint8_t *image)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = join(store_dir, name, path))
        return rc;
    if (!image || ssp_image_size(image) == 0) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    // Only the bytes behind the size prefix are saved, exactly as the image holds them: nothing is
    // hashed or encrypted at this point.
    if (save_obj_file(path, image + 4, ssp_image_size(image)) != SSP_OK) {
        SSP_LOG("save_obj_file %s failed ret=0X%08x.\n", path, SSP_ERR_SAVE_OBJ);
        return SSP_ERR_SAVE_OBJ;
    }
    return SSP_OK;
}

uint32_t ssp_read_object_value_file_content(const char *store_dir, const char *name,
                                            uint8_t **image)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = join(store_dir, name, path))
        return rc;
    if (!image) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    loaded_file file;
    if (const uint32_t rc = file.load(path))
        return rc;
    // The file is wrapped as it is, still encrypted and with its headers unchecked; that happens
    // when one of the value readers opens the image. An empty file ends in SSP_ERR_PARAM, because
    // an image of size 0 is refused.
    return __ssp_create_object_value_file_content(file.data, file.size, image);
}

uint32_t ssp_delete_object_value(const char *store_dir, const char *name)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = join(store_dir, name, path))
        return rc;
    // A missing file counts as deleted, so the call can be repeated, for instance after a deletion
    // that was interrupted halfway.
    if (!file_exists(path))
        return SSP_OK;
    return remove_file(path);
}
