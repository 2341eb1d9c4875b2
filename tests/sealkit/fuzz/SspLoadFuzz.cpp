// libFuzzer target for the storage file loader: any byte string as a storage file, loaded into
// buffers of the sizes the card's callers use, keyed and unkeyed, and checked as a fixed file.
#include "ssp_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/ssp-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    g_dir = std::string(pattern) + "/";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint8_t key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::string path = g_dir + "qv_0034.bin";
    write_input(path, data, size);
    for (uint32_t capacity : {4u, 8u, 16u, 32u, 100u}) {
        auto *out = static_cast<uint8_t *>(std::malloc(capacity));
        uint32_t length = capacity;
        if (load_ssp_file(path.c_str(), out, &length, key, sizeof(key)) == SSP_OK
            && length > capacity)
            std::abort();
        length = capacity;
        load_ssp_file(path.c_str(), out, &length, nullptr, 0);
        std::free(out);
    }
    if (size >= SSP_HEAD_LEN && size < UINT32_MAX) {
        ssp_head head;
        ssp_head_decode(data, &head);
        validate_ssp_file_hash(&head, data, static_cast<uint32_t>(size));
    }
    ::unlink(path.c_str());
    return 0;
}
