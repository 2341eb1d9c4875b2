/*
 * Offers named data objects on top of the card functions: open a store, create an object under a
 * label, read its value back by that label. Creation builds a DODF record, saves the value file
 * and then adds the object to the card, undoing the earlier steps when a later one fails. Reading
 * hands out a separate heap copy, so the caller's buffer does not depend on the card.
 */
#include "p15_tool.h"

#include "log_file.h"
#include "pkcs15_object.h"
#include "ssp_file.h"
#include "ssp_object.h"
#include "wipe.h"
#include "zarv_mem.h"

#include <cstring>

#define P15_LOG(...) LogFile(LOG_LEVEL_ERROR, "P15", __func__, __VA_ARGS__)

namespace {

// The label as a terminated text; false when it is 256 bytes or longer.
bool label_text(const char *label, uint32_t label_len, char out[P15_PATH_MAX])
{
    if (!label || label_len >= P15_PATH_MAX) {
        P15_LOG("the label is too long.\n");
        return false;
    }
    std::memset(out, 0, P15_PATH_MAX);
    std::memcpy(out, label, label_len);
    return true;
}

} // namespace

uint32_t p15_tool_init(const char *store_dir, sc_pkcs15_card **card)
{
    if (!card) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    *card = sc_pkcs15_init(store_dir);
    if (!*card) {
        P15_LOG("sc_pkcs15_init failed.\n");
        return P15_ERR_INIT;
    }
    return P15_OK;
}

void p15_tool_release(sc_pkcs15_card **card)
{
    if (!card)
        return;
    // The null card left by a failed p15_tool_init is accepted here, and resetting the pointer
    // makes a second release harmless.
    sc_pkcs15_uninit(*card);
    *card = nullptr;
}

uint32_t p15_tool_create_data_object(sc_pkcs15_card *card, const uint8_t *data,
                                     uint32_t data_len, const char *label, uint32_t label_len)
{
    char text[P15_PATH_MAX];
    if (!card || (data_len && !data)) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    if (!label_text(label, label_len, text))
        return P15_ERR_LEN_OVERFLOW;
    // Labels must be unique under the tool's application label, because reading returns the first
    // match only.
    if (sc_pkcs15_find_data_object_by_name(card, P15_TOOL_APP_LABEL, text, nullptr) == P15_OK) {
        P15_LOG("the label of data object already created. the label:%s\n", text);
        return P15_ERR_DATA_NOT_FOUND;
    }
    sc_pkcs15_object *obj = sc_pkcs15_new_object();
    p15_info *info = static_cast<p15_info *>(zarvCalloc(1, sizeof(p15_info)));
    uint8_t *record = static_cast<uint8_t *>(zarvCalloc(1, p15_record_size(P15_DF_DODF)));
    if (!obj || !info || !record) {
        // The three blocks are not joined yet, so each is freed on its own. Once info and record
        // are attached, sc_pkcs15_free_object releases them together.
        zarvFree(obj);
        zarvFree(info);
        zarvFree(record);
        P15_LOG("malloc for data object failed.\n");
        return P15_ERR_MALLOC;
    }
    info->record = record;
    info->size = p15_record_size(P15_DF_DODF);
    obj->info = info;
    p15_put_u32(record + P15_OFF_TYPE, P15_TYPE_DATA);
    std::memcpy(record + P15_OFF_LABEL, text, label_len < P15_LABEL_LEN ? label_len : P15_LABEL_LEN - 1);
    p15_put_u32(record + P15_OFF_FLAGS, 2);
    record[P15_OFF_MODIFIABLE] = 1;
    record[P15_OFF_TOKEN] = 1;
    p15_put_u32(record + P15_OFF_VALUE_SIZE, data_len);
    // 18 characters are copied without the terminator; the zeroed record supplies it.
    std::memcpy(record + P15_OFF_APP_LABEL, P15_TOOL_APP_LABEL, sizeof(P15_TOOL_APP_LABEL) - 1);
    obj->df = sc_pkcs15_get_df(card, P15_DF_DODF);

    // An empty id asks pkcs15_select_id to pick the lowest free number.
    p15_id id {};
    uint32_t rc = pkcs15_select_id(card, P15_TYPE_DATA, &id) == P15_OK ? P15_OK : P15_ERR_SELECT_ID;
    // The reference starts at 1717 and takes 268 bytes, which ends exactly at the DODF record size
    // of 1985.
    uint8_t *ref = record + p15_value_ref_offset(P15_DF_DODF);
    bool written = false;
    if (rc == P15_OK) {
        p15_set_object_id(obj, &id);
        // An empty value gets no file, and its reference stays all zero.
        if (data_len) {
            p15_bytes value {const_cast<uint8_t *>(data), data_len};
            rc = __pkcs15_create_value_file_path(card->store_dir, &id, P15_TOOL_VALUE_DF, ref);
            if (rc == P15_OK)
                rc = sc_pkcs15_save_object_value(card, ref, &value) == SSP_OK ? P15_OK
                                                                                : P15_ERR_STORE_DATA;
            else
                rc = P15_ERR_STORE_DATA;
            written = rc == P15_OK;
        }
    }
    // The common copy must be made before the add, which reads the token flag from it to choose
    // the list and decide on saving.
    if (rc == P15_OK && sc_pkcs15_set_object_common(obj, P15_DF_DODF) != P15_OK)
        rc = P15_ERR_STORE_DATA;
    if (rc == P15_OK && sc_pkcs15_add_object(card, obj) != P15_OK)
        rc = P15_ERR_STORE_DATA;
    if (rc != P15_OK) {
        // The value file was saved before the record, so a failed add would leave it orphaned.
        // Delete it before freeing the object, since ref points into the object's record.
        if (written)
            ssp_delete_object_value(card->store_dir, reinterpret_cast<const char *>(ref));
        P15_LOG("create data object failed 0x%08x\n", rc);
        sc_pkcs15_free_object(obj);
    }
    return rc;
}

uint32_t p15_tool_read_data_object_value(sc_pkcs15_card *card, const char *label,
                                         uint32_t label_len, uint8_t **data, uint32_t *length)
{
    char text[P15_PATH_MAX];
    if (!card || !data || !length) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    if (!label_text(label, label_len, text))
        return P15_ERR_LEN_OVERFLOW;
    sc_pkcs15_object *obj = nullptr;
    if (sc_pkcs15_find_data_object_by_name(card, P15_TOOL_APP_LABEL, text, &obj) != P15_OK) {
        P15_LOG("the data object is not found. the label:%s\n", text);
        return P15_ERR_DATA_NOT_FOUND;
    }
    p15_bytes value {};
    if (const uint32_t rc = sc_pkcs15_read_data(card, obj, &value)) {
        P15_LOG("c_pkcs15_read_data failed 0x%08x \n", rc);
        return P15_ERR_DATA_LEN;
    }
    // On failure the outputs stay untouched; they are set only once the copy is complete.
    auto *copy = static_cast<uint8_t *>(zarvMalloc(value.len));
    if (!copy) {
        ssp_free_bytes(&value);
        P15_LOG("malloc for data value failed.\n");
        return P15_ERR_MALLOC;
    }
    std::memcpy(copy, value.value, value.len);
    *data = copy;
    *length = value.len;
    ssp_free_bytes(&value);
    return P15_OK;
}

uint32_t p15_tool_free_data_value(uint8_t *data)
{
    if (!data) {
        P15_LOG("parameter invalid.\n");
        return P15_ERR_NULL;
    }
    zarvFree(data);
    return P15_OK;
}
