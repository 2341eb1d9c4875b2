// libFuzzer target for the object store's record decoders: any byte string as a loaded info
// list (every record of every DF type decoded straight from the buffer), as a DF file of a card
// (raw, and with its data hash made valid so the records are reached), and as a value file image
// of every kind.
#include "pkcs15.h"
#include "ssp_file.h"
#include "ssp_object.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;

void write_input(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

void decode_records(const uint8_t *data, uint32_t size)
{
    for (uint32_t type = 0; type < P15_DF_COUNT; ++type) {
        sc_pkcs15_df df {};
        df.type = type;
        for (uint32_t index = 0; index < 8; ++index) {
            sc_pkcs15_object obj {};
            if (ssp_read_object_info_buffer(data, size, &df, index, &obj) == SSP_OK) {
                if (!obj.info || obj.info->size != p15_record_size(type))
                    std::abort();
            }
            ssp_free_object_info(obj.info);
        }
    }
}

void parse_as_df(const uint8_t *data, uint32_t size)
{
    for (uint32_t type = 0; type < P15_DF_COUNT; ++type) {
        sc_pkcs15_card *card = sc_pkcs15_card_new();
        std::strcpy(card->store_dir, g_dir.c_str());
        const std::string path = g_dir + ssp_df_file_names[type];
        write_input(path, data, size);
        __sc_pkcs15_add_df(card, type, path.c_str());
        sc_pkcs15_parse_df(card, card->df_list);
        sc_pkcs15_uninit(card);
        ::unlink(path.c_str());
    }
}

void decode_values(const uint8_t *data, uint32_t size)
{
    uint8_t *image = nullptr;
    if (__ssp_create_object_value_file_content(data, size, &image) != SSP_OK)
        return;
    sc_pkcs15_prkey prkey {};
    ssp_read_prkey_object_value(image, &prkey);
    ssp_free_prkey(&prkey);
    sc_pkcs15_pubkey pubkey {};
    ssp_read_pubkey_object_value(image, &pubkey);
    ssp_free_pubkey(&pubkey);
    p15_bytes bytes {};
    ssp_read_data_object_value(image, &bytes);
    ssp_free_bytes(&bytes);
    ssp_free_image(image);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/p15-info-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    g_dir = std::string(pattern) + "/";
    ssp_init();
    std::memset(ssp_ctx->cpk, 0x5A, sizeof(ssp_ctx->cpk));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= UINT32_MAX - 4)
        return 0;
    const auto length = static_cast<uint32_t>(size);
    decode_records(data, length);
    parse_as_df(data, length);
    decode_values(data, length);
    // The same bytes with a data hash that holds, so the records behind it are parsed.
    if (size > P15_BODY_OFFSET) {
        std::vector<uint8_t> fixed(data, data + size);
        ssp_head head;
        ssp_head_decode(fixed.data(), &head);
        if (ssp_set_head_data_hash(fixed.data() + P15_BODY_OFFSET, length - P15_BODY_OFFSET,
                                   &head) == SSP_OK) {
            ssp_head_encode(&head, fixed.data());
            parse_as_df(fixed.data(), length);
        }
    }
    return 0;
}
