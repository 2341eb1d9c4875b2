// The PKCS#15 card: the in-memory view of one card's object store. Six directory files (DFs,
// one per object class, named by the ODF) and two object lists: token objects, loaded from the
// DFs and saved back to them, and session objects, which live only in memory.
//
// Results are 0 or a PKCS15 module code (top byte 0x03); failures are logged under "P15".
#pragma once

#include "p15_record.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t P15_OK = 0;
constexpr uint32_t P15_ERR_PARSE_DF = 0x0300000E;
constexpr uint32_t P15_ERR_MALLOC = 0x03000018;
constexpr uint32_t P15_ERR_DATA_NOT_FOUND = 0x03000021;
constexpr uint32_t P15_ERR_PARAM = 0x03000026;
constexpr uint32_t P15_ERR_BUFFER_SMALL = 0x03000027;
constexpr uint32_t P15_ERR_DATA_LEN = 0x03000029;
constexpr uint32_t P15_ERR_TOO_MANY = 0x0300002F;
constexpr uint32_t P15_ERR_NOT_FOUND = 0x03000031;
constexpr uint32_t P15_ERR_INIT = 0x0300003B;
constexpr uint32_t P15_ERR_NON_UNIQUE_ID = 0x03000040;
constexpr uint32_t P15_ERR_NULL = 0x03000052;
constexpr uint32_t P15_ERR_PARSE_ODF = 0x03000053;
constexpr uint32_t P15_ERR_ADD_DF = 0x03000055;
constexpr uint32_t P15_ERR_LEN_OVERFLOW = 0x03000056;
constexpr uint32_t P15_ERR_STORE_DATA = 0x03000057;
constexpr uint32_t P15_ERR_SELECT_ID = 0x03000058;
constexpr uint32_t P15_ERR_VALUE_PATH = 0x03000064;

constexpr uint32_t P15_CARD_MAGIC = 0x10203040;

// Object type codes; the class code is the type with its low byte cleared.
constexpr uint32_t P15_TYPE_PRKEY_SM2 = 0x105;
constexpr uint32_t P15_TYPE_PUBKEY_SM2 = 0x205;
constexpr uint32_t P15_TYPE_SKEY = 0x305;
constexpr uint32_t P15_TYPE_CERT_X509 = 0x401;
constexpr uint32_t P15_TYPE_DATA = 0x500;
constexpr uint32_t P15_TYPE_PIN = 0x601;

constexpr uint32_t P15_PIN_FLAG_SO = 0x80;
constexpr uint32_t P15_PIN_FLAG_USER = 0x02;
constexpr uint32_t P15_OFF_AUTH_TYPE = 1398;
constexpr uint32_t P15_OFF_PIN_FLAGS = 1402;
constexpr uint32_t P15_OFF_APP_LABEL = 1398;   // data objects
// The application label of a data object: a zero-padded field of this many bytes, as the
// label of every object is (P15_LABEL_LEN).
constexpr uint32_t P15_APP_LABEL_LEN = 255;

// The value held by a zero-padded field (a label or an application label) of `len` bytes: the
// bytes without the trailing zeros, so that zero bytes inside a value belong to it. A search
// value equals a stored one when both give the same bytes this way.
inline uint32_t p15_padded_value_len(const uint8_t *value, uint32_t len)
{
    while (len && value[len - 1] == 0)
        --len;
    return len;
}

struct sc_pkcs15_card {
    char store_dir[P15_PATH_MAX];
    sc_pkcs15_df *df_list;
    sc_pkcs15_object *token_objects;
    sc_pkcs15_object *session_objects;
    uint32_t magic;
    uint32_t reserved[3];
};

// An identifier of an object: at most 1020 bytes.
struct p15_id {
    uint8_t value[P15_ID_MAX];
    uint32_t len;
};

using p15_match_fun = int (*)(const sc_pkcs15_object *obj, const void *data);

// Card and directory files.
sc_pkcs15_card *sc_pkcs15_card_new();
sc_pkcs15_card *sc_pkcs15_init(const char *store_dir);
void sc_pkcs15_uninit(sc_pkcs15_card *card);
uint32_t sc_parse_objects(sc_pkcs15_card *card);
uint32_t sc_pkcs15_parse_odf(sc_pkcs15_card *card);
// A DF file whose hash does not hold is refused like any other invalid file.
uint32_t sc_pkcs15_parse_df(sc_pkcs15_card *card, sc_pkcs15_df *df);
uint32_t __sc_pkcs15_add_df(sc_pkcs15_card *card, uint32_t type, const char *path);
uint32_t sc_pkcs15_df_isvalid(const sc_pkcs15_card *card, const sc_pkcs15_df *df);
// The card's DF entry of a DF type, or NULL.
sc_pkcs15_df *sc_pkcs15_get_df(const sc_pkcs15_card *card, uint32_t type);
uint32_t sc_pkcs15_delete_df(const sc_pkcs15_card *card, const char *name);

// Objects.
sc_pkcs15_object *sc_pkcs15_new_object();
void sc_pkcs15_free_object(sc_pkcs15_object *obj);
uint32_t sc_pkcs15_set_object_common(sc_pkcs15_object *obj, uint32_t df_type);
bool sc_pkcs15_is_token_object(const sc_pkcs15_object *obj);
void sc_pkcs15_add_object_list(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_add_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_save_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_remove_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_delete_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_update_object(sc_pkcs15_card *card, sc_pkcs15_object *obj);
uint32_t sc_pkcs15_update_object_info(sc_pkcs15_card *card, sc_pkcs15_object *obj);

// Value files.
uint32_t sc_pkcs15_save_object_value(const sc_pkcs15_card *card, const uint8_t value_ref[],
                                     void *value);
uint32_t sc_pkcs15_create_object_value_file_content(const sc_pkcs15_card *card,
                                                    uint32_t class_code, const void *value,
                                                    uint8_t **content);
uint32_t sc_pkcs15_save_object_value_file_content(const sc_pkcs15_card *card, const char *name,
                                                  const uint8_t *content);
// A fresh value-file name "<DF type>_<first four id bytes as LE int32>_<5 random chars>.bin"
// that names no existing file of the store: a taken name is drawn again, up to 16 draws
// (0x03000064 after that).
uint32_t __pkcs15_create_value_file_path(const char *store_dir, const p15_id *id,
                                         uint32_t df_type, uint8_t value_ref[]);
// Where the random characters of value-file names come from: rbg_gen_rand_string unless a test
// puts in a source it controls (NULL restores the default). Not exported; any thread.
using p15_name_source = uint32_t (*)(uint32_t length, char *out);
void pkcs15_set_name_source(p15_name_source source);

// Search. Returns the number found (token list first, each list from its front), or
// -0x3000026 for a class mask that is 0 or names classes other than 1..6.
int __sc_pkcs15_search_objects(const sc_pkcs15_card *card, uint32_t class_mask, uint32_t type,
                               p15_match_fun match, const void *match_data,
                               sc_pkcs15_object **results, size_t max);
uint32_t sc_pkcs15_find_object_by_id(const sc_pkcs15_card *card, uint32_t type, const p15_id *id,
                                     sc_pkcs15_object **out);
uint32_t sc_pkcs15_find_data_object_by_name(const sc_pkcs15_card *card, const char *app_label,
                                            const char *label, sc_pkcs15_object **out);
uint32_t sc_pkcs15_find_so_pin(const sc_pkcs15_card *card, sc_pkcs15_object **out);
uint32_t sc_pkcs15_find_user_pin(const sc_pkcs15_card *card, sc_pkcs15_object **out);
// With id->len non-zero: 0 when unused by that type or class, else 0x3000040. Otherwise the
// first unused of 0..4097 as a 4-byte little-endian identifier (0x300002f when none is left).
uint32_t pkcs15_select_id(const sc_pkcs15_card *card, uint32_t type, p15_id *id);

// Record field helpers.
p15_id p15_object_id(const sc_pkcs15_object *obj);
void p15_set_object_id(sc_pkcs15_object *obj, const p15_id *id);
