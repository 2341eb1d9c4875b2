/*
 * Keeps the objects of one store directory in memory and in step with their files. Opening a card
 * reads the object directory, adds one DF per type and loads the records of each DF as objects.
 * Token objects are then written, updated and deleted through the ssp functions, while session
 * objects live only in the card's second list. Searches walk both lists, filter on the type in
 * each object's common copy and leave finer tests to a match callback. The lists are walked and
 * changed here without a lock, so use of a card must be serialised by its callers.
 */
#include "pkcs15.h"

#include "log_file.h"
#include "rbg.h"
#include "ssp_file.h"
#include "ssp_object.h"
#include "wipe.h"
#include "zarv_mem.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>

#define P15_LOG(...) LogFile(LOG_LEVEL_ERROR, "P15", __func__, __VA_ARGS__)

namespace {

constexpr uint32_t kValidClassMask = 0x7E;   // classes 1..6
// Automatic ids run from 0 to 4097.
constexpr uint32_t kAutoIdCount = 4098;
constexpr int kNameTries = 16;

// Atomic, so the source can be swapped while another thread is creating a name.
std::atomic<p15_name_source> g_name_source{rbg_gen_rand_string};

// The class is the type without its low byte: 0x0301 is class 3 and gives bit 0x08. Classes of 32
// and above give 0, because shifting a 32-bit value that far is undefined.
uint32_t class_bit(uint32_t type)
{
    const uint32_t cls = type >> 8;
    return cls < 32 ? 1u << cls : 0;
}

// A wanted type with a zero low byte stands for its whole class: 0x0300 accepts 0x0301, while
// 0x0301 accepts only itself. Zero accepts everything.
bool type_matches(uint32_t wanted, uint32_t type)
{
    return wanted == 0 || wanted == type || wanted == (type & ~0xFFu);
}

uint32_t obj_type(const sc_pkcs15_object *obj)
{
    return p15_get_u32(obj->common + P15_OFF_TYPE);
}

// Takes the object out without freeing it. Clearing its links afterwards lets it be added again or
// freed without pointing into the list.
void unlink_from(sc_pkcs15_object **head, sc_pkcs15_object *obj)
{
    if (obj->prev)
        obj->prev->next = obj->next;
    else if (*head == obj)
        *head = obj->next;
    if (obj->next)
        obj->next->prev = obj->prev;
    obj->next = obj->prev = nullptr;
}

void free_list(sc_pkcs15_object *obj)
{
    while (obj) {
        // The link must be read before the object that holds it is freed.
        sc_pkcs15_object *next = obj->next;
        sc_pkcs15_free_object(obj);
        obj = next;
    }
}

bool path_exists(const char *path)
{
    struct stat info {};
    return ::stat(path, &info) == 0;
}

// Length counts as part of the id, so the single byte 01 does not match 01 00 00 00. The bound on
// the length keeps the comparison inside the record's id field.
int match_id(const sc_pkcs15_object *obj, const void *data)
{
    const p15_id *id = static_cast<const p15_id *>(data);
    const uint32_t len = p15_id_len(obj->info->record);
    return len == id->len && len <= P15_ID_MAX
           && std::memcmp(obj->info->record + P15_OFF_ID, id->value, len) == 0;
}

struct name_query {
    const char *app_label;
    const char *label;
};

// Both labels must agree. The comparison stops at a terminator or after 255 bytes, so a field
// without a terminator is not read past its end.
int match_name(const sc_pkcs15_object *obj, const void *data)
{
    const name_query *q = static_cast<const name_query *>(data);
    const char *label = reinterpret_cast<const char *>(obj->info->record + P15_OFF_LABEL);
    const char *app = reinterpret_cast<const char *>(obj->info->record + P15_OFF_APP_LABEL);
    return strncmp(label, q->label, P15_LABEL_LEN) == 0
           && strncmp(app, q->app_label, P15_LABEL_LEN) == 0;
}

// Accepts a record with authentication type 0 and at least one of the requested flag bits set.
int match_pin_flag(const sc_pkcs15_object *obj, const void *data)
{
    const uint32_t flag = *static_cast<const uint32_t *>(data);
    return p15_get_u32(obj->info->record + P15_OFF_AUTH_TYPE) == 0
           && (p15_get_u32(obj->info->record + P15_OFF_PIN_FLAGS) & flag) != 0;
}

// Turns the search's count into a status. The output is optional, which lets callers test for
// existence alone, and it is left untouched when nothing matches.
uint32_t find_first(const sc_pkcs15_card *card, uint32_t type, p15_match_fun match,
                    const void *data, sc_pkcs15_object **out)
{
    sc_pkcs15_object *found = nullptr;
    const int n = __sc_pkcs15_search_objects(card, class_bit(type), type, match, data, &found, 1);
    if (n < 0)
        return P15_ERR_PARAM;
    if (n == 0)
        return P15_ERR_NOT_FOUND;
    if (out)
        *out = found;
    return P15_OK;
}

} // namespace

// ---- card ----------------------------------------------------------------------------------

sc_pkcs15_card *sc_pkcs15_card_new()
{
    // Zeroed memory gives empty lists, so even a card that was only partly loaded can go through
    // sc_pkcs15_uninit.
    auto *card = static_cast<sc_pkcs15_card *>(zarvCalloc(1, sizeof(sc_pkcs15_card)));
    if (card)
        card->magic = P15_CARD_MAGIC;
    return card;
}

sc_pkcs15_card *sc_pkcs15_init(const char *store_dir)
{
    if (!store_dir) {
        P15_LOG("ssp_path is NULL.\n");
        return nullptr;
    }
    if (strnlen(store_dir, P15_PATH_MAX) >= P15_PATH_MAX) {
        P15_LOG("ssp_path is too long.\n");
        return nullptr;
    }
    sc_pkcs15_card *card = sc_pkcs15_card_new();
    if (!card) {
        P15_LOG("sc_pkcs15_card_new failed.\n");
        return nullptr;
    }
    // The length check above guarantees that the path and its terminator fit in 256 bytes.
    std::strcpy(card->store_dir, store_dir);
    if (const uint32_t rc = sc_parse_objects(card)) {
        P15_LOG("sc_parse_objects failed 0x%08x \n", rc);
        // Parsing may have added DFs and objects before it failed; this releases them together
        // with the card.
        sc_pkcs15_uninit(card);
        return nullptr;
    }
    return card;
}

void sc_pkcs15_uninit(sc_pkcs15_card *card)
{
    if (!card)
        return;
    // Objects only borrow their df pointer, so the DFs are released separately, after both object
    // lists.
    free_list(card->token_objects);
    free_list(card->session_objects);
    for (sc_pkcs15_df *df = card->df_list; df;) {
        sc_pkcs15_df *next = df->next;
        zarvFree(df);
        df = next;
    }
    zarvFree(card);
}

uint32_t sc_parse_objects(sc_pkcs15_card *card)
{
    if (!card) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_PARSE_ODF;
    }
    // The DF list must exist before the loop below, which loads the objects of each entry. Any
    // failure is reported as P15_ERR_PARSE_ODF.
    if (sc_pkcs15_parse_odf(card) != P15_OK)
        return P15_ERR_PARSE_ODF;
    for (sc_pkcs15_df *df = card->df_list; df; df = df->next) {
        if (const uint32_t rc = sc_pkcs15_parse_df(card, df)) {
            P15_LOG("sc_pkcs15_parse_df failed 0x%08x \n", rc);
            return P15_ERR_PARSE_ODF;
        }
    }
    return P15_OK;
}

uint32_t sc_pkcs15_parse_odf(sc_pkcs15_card *card)
{
    if (!card) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_PARSE_ODF;
    }
    char paths[P15_DF_COUNT][P15_PATH_MAX];
    if (const uint32_t rc = ssp_parse_odf(card->store_dir, paths)) {
        P15_LOG("ssp_parse_odf failed 0x%08x \n", rc);
        return P15_ERR_PARSE_ODF;
    }
    // The index of a path is its DF type, so the list ends up in type order from 0 to 5. DFs added
    // before a failure stay on the card for sc_pkcs15_uninit.
    for (uint32_t type = 0; type < P15_DF_COUNT; ++type)
        if (__sc_pkcs15_add_df(card, type, paths[type]) != P15_OK)
            return P15_ERR_ADD_DF;
    return P15_OK;
}

uint32_t __sc_pkcs15_add_df(sc_pkcs15_card *card, uint32_t type, const char *path)
{
    if (!card || !path || strnlen(path, P15_PATH_MAX) >= P15_PATH_MAX) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_ADD_DF;
    }
    auto *df = static_cast<sc_pkcs15_df *>(zarvCalloc(1, sizeof(sc_pkcs15_df)));
    if (!df) {
        P15_LOG("malloc for df failed.\n");
        return P15_ERR_ADD_DF;
    }
    std::strcpy(df->path, path);
    df->type = type;
    // tail points at the link to fill: the list head when the list is empty, otherwise the next
    // field of the last entry. That way both cases share one assignment.
    sc_pkcs15_df **tail = &card->df_list;
    sc_pkcs15_df *prev = nullptr;
    while (*tail) {
        prev = *tail;
        tail = &(*tail)->next;
    }
    df->prev = prev;
    *tail = df;
    return P15_OK;
}

// Loads one info list file and adds its records to the card. Objects added before a bad record
// stay on the card, so a failure must end in sc_pkcs15_uninit, as it does in sc_pkcs15_init.
uint32_t sc_pkcs15_parse_df(sc_pkcs15_card *card, sc_pkcs15_df *df)
{
    if (!card || !df) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_PARSE_DF;
    }
    // A DF without a file simply has no objects yet.
    if (!path_exists(df->path))
        return P15_OK;
    uint32_t size = 0;
    // Records begin at byte 186, so a smaller file cannot hold both heads. This minimum also keeps
    // the read of the count below inside the buffer.
    if (ssp_get_file_size(df->path, &size) != SSP_OK || size < P15_BODY_OFFSET) {
        P15_LOG("file %s size invalid.\n", df->path);
        return P15_ERR_PARSE_DF;
    }
    auto *file = static_cast<uint8_t *>(zarvMalloc(size));
    if (!file) {
        P15_LOG("malloc for file buffer failed.\n");
        return P15_ERR_PARSE_DF;
    }
    uint32_t rc = load_obj_file(df->path, file, size) == SSP_OK ? P15_OK : P15_ERR_PARSE_DF;
    ssp_head head;
    ssp_head_decode(file, &head);
    if (rc == P15_OK && !validate_ssp_head_magic(&head)) {
        P15_LOG("file %s head invalid.\n", df->path);
        rc = P15_ERR_PARSE_DF;
    }
    // A list that fails its hash was altered or torn: none of its records can be trusted.
    if (rc == P15_OK
        && validate_ssp_data_hash(&head, file + P15_BODY_OFFSET, size - P15_BODY_OFFSET)
               != SSP_OK) {
        P15_LOG("file %s data hash mismatch.\n", df->path);
        rc = P15_ERR_PARSE_DF;
    }
    // The p15_head follows the storage header, and its count follows the 4-byte magic.
    const uint32_t count = p15_get_u32(file + SSP_HEAD_LEN + 4);
    if (rc == P15_OK && count > 255) {
        P15_LOG("file %s obj count %u invalid.\n", df->path, count);
        rc = P15_ERR_PARSE_DF;
    }
    for (uint32_t i = 0; rc == P15_OK && i < count; ++i) {
        sc_pkcs15_object *obj = sc_pkcs15_new_object();
        // The order matters: the record must be read before its common part is copied, and the
        // copy must exist before sc_pkcs15_add_object_list reads the token flag from it.
        if (!obj || ssp_read_object_info_buffer(file, size, df, i, obj) != SSP_OK
            || sc_pkcs15_set_object_common(obj, df->type) != P15_OK) {
            P15_LOG("read object %u of %s failed.\n", i, df->path);
            // The object is not on a list yet, so it has to be freed here; a null one from a
            // failed allocation is accepted.
            sc_pkcs15_free_object(obj);
            rc = P15_ERR_PARSE_DF;
            break;
        }
        obj->df = df;
        // Each object goes in at the head, so the list runs opposite to the file: records 0, 1, 2
        // are found as 2, 1, 0.
        sc_pkcs15_add_object_list(card, obj);
    }
    zarvFree(file);
    return rc;
}

// Compares type and path rather than the pointer, so an equal copy of a DF also passes. The result
// is a status, with P15_OK meaning valid, not a truth value.
uint32_t sc_pkcs15_df_isvalid(const sc_pkcs15_card *card, const sc_pkcs15_df *df)
{
    if (card && df)
        for (const sc_pkcs15_df *d = card->df_list; d; d = d->next)
            if (d->type == df->type && std::strncmp(d->path, df->path, P15_PATH_MAX) == 0)
                return P15_OK;
    return P15_ERR_PARSE_DF;
}

// The returned DF still belongs to the card and must not be freed by the caller.
sc_pkcs15_df *sc_pkcs15_get_df(const sc_pkcs15_card *card, uint32_t type)
{
    if (card)
        for (sc_pkcs15_df *d = card->df_list; d; d = d->next)
            if (d->type == type)
                return d;
    return nullptr;
}

uint32_t sc_pkcs15_delete_df(const sc_pkcs15_card *card, const char *name)
{
    if (!card || !name) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    char path[P15_PATH_MAX];
    if (connect_dir_path(path, card->store_dir, name) != SSP_OK) {
        P15_LOG("path too long.\n");
        return P15_ERR_BUFFER_SMALL;
    }
    // A file that does not exist counts as deleted, so repeating the call succeeds.
    if (path_exists(path) && remove_file(path) != SSP_OK)
        return P15_ERR_PARAM;
    return P15_OK;
}

// ---- objects -------------------------------------------------------------------------------

sc_pkcs15_object *sc_pkcs15_new_object()
{
    return static_cast<sc_pkcs15_object *>(zarvCalloc(1, sizeof(sc_pkcs15_object)));
}

// Does not unlink the object, so one that is on a card's list must be taken off first. The DF it
// points to belongs to the card and is left alone.
void sc_pkcs15_free_object(sc_pkcs15_object *obj)
{
    if (!obj)
        return;
    ssp_free_object_info(obj->info);
    ssp_free_image(obj->value_file_content);
    zarvFree(obj);
}

// Refreshes the copy that type filtering and the token test read. After a change to the record's
// first 374 bytes this must run again, or searches and list choice keep using the old values.
uint32_t sc_pkcs15_set_object_common(sc_pkcs15_object *obj, uint32_t df_type)
{
    if (!obj || !obj->info || !obj->info->record) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_PARAM;
    }
    if (df_type >= P15_DF_COUNT) {
        P15_LOG("unknown df type: %d\n", df_type);
        return P15_ERR_PARAM;
    }
    std::memcpy(obj->common, obj->info->record, P15_COMMON_LEN);
    return P15_OK;
}

// Reads the common copy, not the record, and accepts only the value 1.
bool sc_pkcs15_is_token_object(const sc_pkcs15_object *obj)
{
    return obj->common[P15_OFF_TOKEN] == 1;
}

void sc_pkcs15_add_object_list(sc_pkcs15_card *card, sc_pkcs15_object *obj)
{
    sc_pkcs15_object **head =
        sc_pkcs15_is_token_object(obj) ? &card->token_objects : &card->session_objects;
    obj->prev = nullptr;
    obj->next = *head;
    if (*head)
        (*head)->prev = obj;
    *head = obj;
}

// On success the card owns the object. If saving fails, the object is unlinked again and the
// caller still has to free it. Session objects are only linked, never saved.
uint32_t sc_pkcs15_add_object(sc_pkcs15_card *card, sc_pkcs15_object *obj)
{
    if (!card || !obj || !obj->info) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    sc_pkcs15_add_object_list(card, obj);
    if (!sc_pkcs15_is_token_object(obj))
        return P15_OK;
    const uint32_t rc = sc_pkcs15_save_object(card, obj);
    if (rc != P15_OK)
        unlink_from(&card->token_objects, obj);
    return rc;
}

// Needs a DF that is on the card, because that DF is passed on as the place to write.
uint32_t sc_pkcs15_save_object(sc_pkcs15_card *card, sc_pkcs15_object *obj)
{
    if (!obj || sc_pkcs15_df_isvalid(card, obj->df) != P15_OK) {
        P15_LOG("the object df is invalid in p15card.\n");
        return P15_ERR_PARAM;
    }
    const uint32_t rc = ssp_write_object_info_common(obj->df, obj);
    if (rc != SSP_OK)
        P15_LOG("ssp_write_object_info_common failed 0x%08x \n", rc);
    return rc;
}

uint32_t sc_pkcs15_remove_object(sc_pkcs15_card *card, sc_pkcs15_object *obj)
{
    if (!card || !obj) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    // The token flag picks both the list to unlink from and whether a stored record has to go as
    // well.
    const bool token = sc_pkcs15_is_token_object(obj);
    // The object leaves the list first and stays off it even if deleting the stored record then
    // fails.
    unlink_from(token ? &card->token_objects : &card->session_objects, obj);
    return token ? sc_pkcs15_delete_object(card, obj) : P15_OK;
}

uint32_t sc_pkcs15_delete_object(sc_pkcs15_card *card, sc_pkcs15_object *obj)
{
    if (!obj || sc_pkcs15_df_isvalid(card, obj->df) != P15_OK) {
        P15_LOG("the object df is invalid in p15card.\n");
        return P15_ERR_PARAM;
    }
    const uint32_t rc = ssp_delete_object_info_common(obj->df, obj);
    if (rc != SSP_OK)
        P15_LOG("ssp_delete_object_info_common failed 0x%08x \n", rc);
    return rc;
}

uint32_t sc_pkcs15_update_object(sc_pkcs15_card *card, sc_pkcs15_object *obj)
{
    if (!card || !obj) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    // A session object has no stored record, so changing it in memory is enough.
    return sc_pkcs15_is_token_object(obj) ? sc_pkcs15_update_object_info(card, obj) : P15_OK;
}

uint32_t sc_pkcs15_update_object_info(sc_pkcs15_card *card, sc_pkcs15_object *obj)
{
    if (!obj || sc_pkcs15_df_isvalid(card, obj->df) != P15_OK) {
        P15_LOG("the object df is invalid in p15card.\n");
        return P15_ERR_PARAM;
    }
    const uint32_t rc = ssp_update_object_info_common(obj->df, obj);
    if (rc != SSP_OK)
        P15_LOG("ssp_update_object_info_common failed 0x%08x \n", rc);
    return rc;
}

// ---- value files ---------------------------------------------------------------------------

uint32_t sc_pkcs15_save_object_value(const sc_pkcs15_card *card, const uint8_t value_ref[],
                                     void *value)
{
    if (!card) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    // The card supplies only the directory; the file's name and DF type come from value_ref.
    return ssp_write_object_value_common(card->store_dir, value_ref, value);
}

uint32_t sc_pkcs15_create_object_value_file_content(const sc_pkcs15_card *card,
                                                    uint32_t class_code, const void *value,
                                                    uint8_t **content)
{
    if (!card) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    return ssp_create_object_value_file_content(class_code, value, content);
}

uint32_t sc_pkcs15_save_object_value_file_content(const sc_pkcs15_card *card, const char *name,
                                                  const uint8_t *content)
{
    if (!card) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    return ssp_write_object_value_file_content(card->store_dir, name, content);
}

// Null restores the random bit generator. A replacement must return 0 on success and leave a
// terminated string of at most 7 characters in the buffer.
void pkcs15_set_name_source(p15_name_source source)
{
    g_name_source.store(source ? source : rbg_gen_rand_string);
}

// Chooses an unused name and writes it to value_ref, which must have room for 268 bytes. It
// creates no file; the name is taken only once the caller saves the value. On failure value_ref is
// unchanged.
uint32_t __pkcs15_create_value_file_path(const char *store_dir, const p15_id *id,
                                         uint32_t df_type, uint8_t value_ref[])
{
    if (!store_dir || !id || !value_ref) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    if (strnlen(store_dir, P15_PATH_MAX + 1) > P15_PATH_MAX) {
        P15_LOG("ssp path too long.\n");
        return P15_ERR_LEN_OVERFLOW;
    }
    // The name shows the first four id bytes as a signed little-endian number, with short ids
    // padded by zeros. For DF type 4, id 03 00 00 00 gives a name starting 4_3_, and FF FF FF FF
    // gives 4_-1_.
    uint8_t first[4] = {};
    std::memcpy(first, id->value, id->len < 4 ? id->len : 4);
    const auto number = static_cast<int32_t>(p15_get_u32(first));
    // Names come from the random bit generator and are checked against the store, so two
    // values never share a file.
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        char random[8] = {};
        if (g_name_source.load()(5, random) != 0) {
            P15_LOG("rbg_gen_rand_string failed.\n");
            return P15_ERR_VALUE_PATH;
        }
        char name[P15_PATH_MAX];
        std::snprintf(name, sizeof(name), "%d_%d_%s.bin", static_cast<int>(df_type),
                      static_cast<int>(number), random);
        char path[P15_PATH_MAX];
        if (connect_dir_path(path, store_dir, name) != SSP_OK) {
            P15_LOG("value file path too long.\n");
            return P15_ERR_LEN_OVERFLOW;
        }
        // A taken name costs one of the 16 attempts, and the next one draws new characters.
        if (path_exists(path))
            continue;
        // Clearing all 268 bytes terminates the name and zeroes the two reserved words. The DF
        // type goes behind the 256-byte name field.
        std::memset(value_ref, 0, P15_VALUE_REF_LEN);
        std::memcpy(value_ref, name, std::strlen(name));
        p15_put_u32(value_ref + P15_PATH_MAX, df_type);
        return P15_OK;
    }
    P15_LOG("no unused value file name.\n");
    return P15_ERR_VALUE_PATH;
}

// ---- search --------------------------------------------------------------------------------

int __sc_pkcs15_search_objects(const sc_pkcs15_card *card, uint32_t class_mask, uint32_t type,
                               p15_match_fun match, const void *match_data,
                               sc_pkcs15_object **results, size_t max)
{
    // The class of a given type is added to the mask, so a caller may pass a type with a zero
    // mask.
    if (type)
        class_mask |= class_bit(type);
    // Only classes 1 to 6 are accepted. Type 0x0700 yields bit 0x80, which lies outside 0x7E, and
    // the error comes back negated to keep it apart from a count.
    if (!card || class_mask == 0 || (class_mask & ~kValidClassMask) != 0) {
        P15_LOG("invalid class mask 0x%x.\n", class_mask);
        return -static_cast<int>(P15_ERR_PARAM);
    }
    size_t found = 0;
    // Token objects come before session objects, so with a limit of 1 a matching token object
    // wins.
    for (const sc_pkcs15_object *head : {card->token_objects, card->session_objects}) {
        // The limit spans both lists and also applies when results is null and matches are only
        // counted.
        for (const sc_pkcs15_object *obj = head; obj && found < max; obj = obj->next) {
            const uint32_t t = obj_type(obj);
            if (!(class_mask & class_bit(t)) || !type_matches(type, t))
                continue;
            if (match && !match(obj, match_data))
                continue;
            if (results)
                results[found] = const_cast<sc_pkcs15_object *>(obj);
            ++found;
        }
    }
    return static_cast<int>(found);
}

// The type must name a class from 1 to 6. Type 0 is refused here with P15_ERR_PARAM, since it maps
// to class 0.
uint32_t sc_pkcs15_find_object_by_id(const sc_pkcs15_card *card, uint32_t type, const p15_id *id,
                                     sc_pkcs15_object **out)
{
    if (!card || !id) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    return find_first(card, type, match_id, id, out);
}

uint32_t sc_pkcs15_find_data_object_by_name(const sc_pkcs15_card *card, const char *app_label,
                                            const char *label, sc_pkcs15_object **out)
{
    if (!card || !app_label || !label) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    const name_query q {app_label, label};
    return find_first(card, P15_TYPE_DATA, match_name, &q, out);
}

uint32_t sc_pkcs15_find_so_pin(const sc_pkcs15_card *card, sc_pkcs15_object **out)
{
    const uint32_t flag = P15_PIN_FLAG_SO;
    return card ? find_first(card, P15_TYPE_PIN, match_pin_flag, &flag, out) : P15_ERR_NULL;
}

uint32_t sc_pkcs15_find_user_pin(const sc_pkcs15_card *card, sc_pkcs15_object **out)
{
    const uint32_t flag = P15_PIN_FLAG_USER;
    return card ? find_first(card, P15_TYPE_PIN, match_pin_flag, &flag, out) : P15_ERR_NULL;
}

// Checks a given id for uniqueness, or picks one when the length is 0. Uniqueness holds within the
// type passed in, or within its class when the low byte is zero. The id is not reserved until an
// object carrying it is added.
uint32_t pkcs15_select_id(const sc_pkcs15_card *card, uint32_t type, p15_id *id)
{
    if (!card || !id || id->len > P15_ID_MAX) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    if (id->len != 0) {
        if (sc_pkcs15_find_object_by_id(card, type, id, nullptr) == P15_OK) {
            P15_LOG("the id is in use.\n");
            return P15_ERR_NON_UNIQUE_ID;
        }
        return P15_OK;
    }
    // Tries 4-byte little-endian numbers upwards from 0: with 0 and 1 in use, the result is 02 00
    // 00 00. Gaps left by removed objects are filled again.
    for (uint32_t n = 0; n < kAutoIdCount; ++n) {
        p15_id probe {};
        probe.len = 4;
        p15_put_u32(probe.value, n);
        // Only a clean "not found" counts as free. A search refused for its type never does, so
        // that case runs through the loop and ends in P15_ERR_TOO_MANY.
        if (sc_pkcs15_find_object_by_id(card, type, &probe, nullptr) == P15_ERR_NOT_FOUND) {
            *id = probe;
            return P15_OK;
        }
    }
    P15_LOG("too many objects.\n");
    return P15_ERR_TOO_MANY;
}

p15_id p15_object_id(const sc_pkcs15_object *obj)
{
    p15_id id {};
    const uint32_t len = p15_id_len(obj->info->record);
    // A stored length above 1020 yields an empty id, which keeps the copy inside both buffers.
    id.len = len <= P15_ID_MAX ? len : 0;
    std::memcpy(id.value, obj->info->record + P15_OFF_ID, id.len);
    return id;
}

// The id length must be at most 1020, which pkcs15_select_id checks. The field starts at byte 374,
// just behind the common part, so the common copy needs no refresh afterwards.
void p15_set_object_id(sc_pkcs15_object *obj, const p15_id *id)
{
    // Clears the whole field so that a shorter id leaves no bytes of a longer earlier one.
    std::memset(obj->info->record + P15_OFF_ID, 0, P15_ID_MAX);
    std::memcpy(obj->info->record + P15_OFF_ID, id->value, id->len);
    p15_put_u32(obj->info->record + P15_OFF_ID_LEN, id->len);
}
