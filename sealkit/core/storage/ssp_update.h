// Conversion of a card store written in the older layout (83-byte header with version "20",
// other file names, a status file without header) to the current layout, in place. The store
// is copied to a backup folder first and restored from it when any step fails.
//
// Results are 0 or an SSP module code (top byte 0x01).
#pragma once

#include <cstdint>

constexpr uint32_t SSP_V20_HEAD_LEN = 83;
constexpr uint32_t SSP_ERR_MKDIR = 0x01010010;
constexpr uint32_t SSP_ERR_OPENDIR = 0x01010011;
constexpr uint32_t SSP_ERR_HASH_LEN = 0x01010012;
constexpr char SSP_FILE_UPDATE_FLAG[] = "qv_1008.bin";

// One old name and its new name.
struct ssp_rename {
    const char *old_name;
    const char *new_name;
};
extern const ssp_rename ssp_rename_table[27];

uint32_t ssp_update(char *store_dir);
uint32_t ssp_check_head_version(const uint8_t *file, uint32_t length, uint32_t *version);
uint32_t ssp_update_file(const char *source, const char *target);
uint32_t ssp_update_v20_to_v30(const char *target, const uint8_t *file, uint32_t length);
uint32_t update_ssp_v20_to_v30(const char *target, const uint8_t *file, uint32_t length);
uint32_t update_p15_v20_to_v30(const char *target, const uint8_t *file, uint32_t length);
uint32_t update_user_status_to_v30(const char *parent_dir);
uint32_t update_not_ssp_to_v30(const char *target, const uint8_t *data, uint32_t length);
uint32_t ssp_update_odf_file(const char *store_dir);
uint32_t ssp_update_auth_info_path(const char *store_dir);
uint32_t ssp_update_set_flag(const char *store_dir, uint32_t flag);

// Folders.
uint32_t ssp_copy_file(const char *source, const char *target);
uint32_t ssp_copy_folder(const char *source, const char *target);
uint32_t ssp_delete_folder_file(const char *folder, bool remove_subfolders, bool remove_self);
uint32_t ssp_get_parent_path(const char *path, char *out);
void ssp_path_style_linux(char *path);

extern "C" {
// The update flag of the named card's store: 1 after a migration, 0 when it never ran.
uint32_t ssp_update_ucm_get_flag(const char *card_name, uint32_t *flag);
}
