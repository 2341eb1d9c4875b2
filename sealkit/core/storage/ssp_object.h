// The object store: the PKCS#15 objects of a card kept in storage files of the store folder.
//
//   qv_0021.bin   the object directory (ODF): six 256-byte DF file names
//   qv_0022..27   one info list per DF type: p15_head "OBJI" with the record count, then the
//                 info records back to back (certificates followed by their variable parts)
//   value files   one per object value: p15_head "OBJV", 1, a value record and its bytes, SM4-OFB
//                 encrypted under the CPK of the storage context (PIN values: hash-only suite)
//
// Every file carries an 8-byte p15_head right behind the storage header; its data hash covers
// everything from offset 186. Results are 0 or an SSP module code (top byte 0x01).
#pragma once

#include "p15_record.h"

#include <cstdint>


// Value kind codes (the class code of the object's type).
constexpr uint32_t P15_VALUE_PRKEY = 256;
constexpr uint32_t P15_VALUE_PUBKEY = 512;
constexpr uint32_t P15_VALUE_SKEY = 768;
constexpr uint32_t P15_VALUE_CERT = 1024;
constexpr uint32_t P15_VALUE_DATA = 1280;
constexpr uint32_t P15_VALUE_AUTH = 1536;

constexpr uint32_t SSP_ERR_VALUE_PARSE = 0x01000006;
constexpr uint32_t SSP_ERR_READ_HEAD = 0x0100000A;
constexpr uint32_t SSP_ERR_OBJ_NOT_FOUND = 0x0100000F;
constexpr uint32_t SSP_ERR_UNKNOWN_TYPE = 0x01000010;
constexpr uint32_t SSP_ERR_PIN_HMAC = 0x01020005;

constexpr char SSP_FILE_ODF[] = "qv_0021.bin";
constexpr uint32_t SSP_ODF_LEN = 1722;
constexpr uint32_t SSP_PRKEY_HEAD_LEN = 204;   // value record of a key
constexpr uint32_t SSP_VALUE_HEAD_LEN = 8;     // value record of the one-string kinds

// The p15_head of a file; 0x01010006 when the file does not exist.
uint32_t ssp_get_pkcs15_head(const char *path, p15_head *head);

// A file name read back from the ODF or an info record must name one file in the store folder:
// one plain folder level (path_component_valid), and not empty. Decoding refuses any other with 0x01000012. (An info
// record's empty name means the object has no value file.)
bool ssp_stored_name_valid(const char *name);

// ODF. Entries in DF-type order: qv_0022, qv_0023, qv_0024, qv_0026, qv_0025, qv_0027.
extern const char *const ssp_df_file_names[P15_DF_COUNT];
uint32_t ssp_create_odf(const char *store_dir);
uint32_t ssp_init_odf(const char *store_dir);
// The six DF paths: the current store folder followed by the ODF's entries.
uint32_t ssp_parse_odf(const char *store_dir, char out[P15_DF_COUNT][P15_PATH_MAX]);

// Info records. Records are matched by their object identifier.
uint32_t ssp_write_object_info_common(const sc_pkcs15_df *df, const sc_pkcs15_object *obj);
uint32_t ssp_write_object_info(const sc_pkcs15_df *df, const sc_pkcs15_object *obj);
uint32_t ssp_write_cert_object_info(const sc_pkcs15_df *df, const sc_pkcs15_object *obj);
// Decodes record `index` of a loaded info list into a new info structure of the object. The
// index must be below the file's count and the record must lie within the file; its value-file
// name must be empty or pass ssp_stored_name_valid.
uint32_t ssp_read_object_info_buffer(const uint8_t *file, uint32_t file_len,
                                     const sc_pkcs15_df *df, uint32_t index,
                                     sc_pkcs15_object *obj);
uint32_t ssp_read_prkey_object_info_buffer(const uint8_t *file, uint32_t file_len,
                                           uint32_t index, sc_pkcs15_object *obj);
uint32_t ssp_read_pubkey_object_info_buffer(const uint8_t *file, uint32_t file_len,
                                            uint32_t index, sc_pkcs15_object *obj);
uint32_t ssp_read_skey_object_info_buffer(const uint8_t *file, uint32_t file_len,
                                          uint32_t index, sc_pkcs15_object *obj);
uint32_t ssp_read_cert_object_info_buffer(const uint8_t *file, uint32_t file_len,
                                          uint32_t index, sc_pkcs15_object *obj);
uint32_t ssp_read_data_object_info_buffer(const uint8_t *file, uint32_t file_len,
                                          uint32_t index, sc_pkcs15_object *obj);
uint32_t ssp_read_auth_object_info_buffer(const uint8_t *file, uint32_t file_len,
                                          uint32_t index, sc_pkcs15_object *obj);
uint32_t ssp_update_object_info_common(const sc_pkcs15_df *df, const sc_pkcs15_object *obj);
uint32_t ssp_delete_object_info_common(const sc_pkcs15_df *df, const sc_pkcs15_object *obj);
// By index on a file of fixed-size records, and on a certificate list.
uint32_t ssp_delete_object_info(const char *path, uint32_t record_size, uint32_t index);
uint32_t ssp_delete_object_info_cert(const char *path, uint32_t index);
uint32_t ssp_update_object_info(const char *path, const uint8_t *record, uint32_t record_size,
                                uint32_t index);
uint32_t ssp_update_object_info_cert(const char *path, const p15_info *info, uint32_t index);
void ssp_free_object_info(p15_info *info);

// Value files. `value` points at the value record of the reference's DF type: sc_pkcs15_prkey,
// sc_pkcs15_pubkey, or p15_bytes (secret key, certificate, data, and the PIN value: u32 role
// then the PIN).
uint32_t ssp_write_object_value_common(const char *store_dir, const uint8_t value_ref[],
                                       void *value);
uint32_t ssp_write_prkey_object_value(const char *path, const sc_pkcs15_prkey *value);
uint32_t ssp_write_pubkey_object_value(const char *path, const sc_pkcs15_pubkey *value);
uint32_t ssp_write_skey_object_value(const char *path, const p15_bytes *value);
uint32_t ssp_write_cert_object_value(const char *path, const p15_bytes *value);
uint32_t ssp_write_data_object_value(const char *path, const p15_bytes *value);
// Stores the PIN's verify data, never the PIN; the value's length becomes 16.
uint32_t ssp_write_auth_object_value(const char *path, p15_bytes *value);
// Authentication objects only (0x01000010 for any other DF type): the 16 bytes of verify data.
uint32_t ssp_read_object_value(const char *store_dir, const uint8_t value_ref[], p15_bytes *out);
uint32_t ssp_read_auth_object_value(const char *path, p15_bytes *out);
// Decode a value file image into a record with fresh buffers.
uint32_t ssp_read_prkey_object_value(const uint8_t *image, sc_pkcs15_prkey *out);
uint32_t ssp_read_pubkey_object_value(const uint8_t *image, sc_pkcs15_pubkey *out);
uint32_t ssp_read_skey_object_value(const uint8_t *image, p15_bytes *out);
uint32_t ssp_read_cert_object_value(const uint8_t *image, p15_bytes *out);
uint32_t ssp_read_data_object_value(const uint8_t *image, p15_bytes *out);

// Value file images: u32 size followed by the bytes of a complete value file.
uint32_t ssp_create_object_value_file_content(uint32_t kind, const void *value, uint8_t **image);
uint32_t ssp_create_prkey_object_value_file_content(const sc_pkcs15_prkey *v, uint8_t **image);
uint32_t ssp_create_pubkey_object_value_file_content(const sc_pkcs15_pubkey *v, uint8_t **image);
uint32_t ssp_create_skey_object_value_file_content(const p15_bytes *v, uint8_t **image);
uint32_t ssp_create_cert_object_value_file_content(const p15_bytes *v, uint8_t **image);
uint32_t ssp_create_data_object_value_file_content(const p15_bytes *v, uint8_t **image);
uint32_t ssp_write_object_value_file_content(const char *store_dir, const char *name,
                                             const uint8_t *image);
uint32_t ssp_read_object_value_file_content(const char *store_dir, const char *name,
                                            uint8_t **image);
uint32_t __ssp_create_object_value_file_content(const uint8_t *file, uint32_t size,
                                                uint8_t **image);
uint32_t ssp_image_size(const uint8_t *image);
void ssp_free_image(uint8_t *image);
// Deletes the value file when it exists (no wiping).
uint32_t ssp_delete_object_value(const char *store_dir, const char *name);

void ssp_free_bytes(p15_bytes *bytes);
void ssp_free_prkey(sc_pkcs15_prkey *key);
void ssp_free_pubkey(sc_pkcs15_pubkey *key);
