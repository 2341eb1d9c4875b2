// libFuzzer target for the directory decoders: any byte string as a store's object directory
// (qv_0021.bin), parsed alone and by opening the card over it, and as the authentication list
// whose value-file names the conversion of older stores rewrites.
#include "pkcs15.h"
#include "ssp_file.h"
#include "ssp_object.h"
#include "ssp_update.h"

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

void parse_directory(const uint8_t *data, size_t size)
{
    const std::string odf = g_dir + "qv_0021.bin";
    write_input(odf, data, size);
    char paths[P15_DF_COUNT][P15_PATH_MAX];
    if (ssp_parse_odf(g_dir.c_str(), paths) == SSP_OK)
        for (const auto &path : paths)
            if (strnlen(path, P15_PATH_MAX) == P15_PATH_MAX)
                std::abort();
    sc_pkcs15_uninit(sc_pkcs15_init(g_dir.c_str()));
    ::unlink(odf.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/p15-dir-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    g_dir = std::string(pattern) + "/";
    ssp_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= UINT32_MAX)
        return 0;
    parse_directory(data, size);
    // With the data hash made to hold, the entries themselves are decoded.
    if (size > P15_BODY_OFFSET) {
        std::vector<uint8_t> fixed(data, data + size);
        ssp_head head;
        ssp_head_decode(fixed.data(), &head);
        if (ssp_set_head_data_hash(fixed.data() + P15_BODY_OFFSET,
                                   static_cast<uint32_t>(size - P15_BODY_OFFSET), &head) == SSP_OK) {
            ssp_head_encode(&head, fixed.data());
            parse_directory(fixed.data(), size);
            const std::string auth = g_dir + "qv_0027.bin";
            write_input(auth, fixed.data(), size);
            ssp_update_auth_info_path(g_dir.c_str());
            ::unlink(auth.c_str());
        }
    }
    return 0;
}
