/*
 * Fills, clears and converts the p15_head between its struct and its 8 stored bytes. Encoding and
 * decoding are exact inverses.
 */
#include "p15_record.h"

#include "log_file.h"
#include "ssp_file.h"

#define SSP_LOG(...) LogFile(LOG_LEVEL_ERROR, "SSP", __func__, __VA_ARGS__)

uint32_t ssp_set_pkcs15_head(uint32_t kind, uint32_t count, p15_head *head)
{
    if (!head) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (count > P15_HEAD_MAX_COUNT) {
        SSP_LOG("object count overflow(%u).\n", count);
        return SSP_ERR_OBJ_COUNT;
    }
    static const char *const kMagic[] = {"OBJI", "OBJV", "ODFF"};
    // The bound on kind keeps the index inside the three-entry table.
    std::memcpy(head->magic, kind < 3 ? kMagic[kind] : "UNKN", 4);
    head->count = count;
    return SSP_OK;
}

uint32_t ssp_init_pkcs15_head(p15_head *head)
{
    if (!head) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    std::memset(head, 0, sizeof(*head));
    return SSP_OK;
}

void p15_head_encode(const p15_head *head, uint8_t out[P15_HEAD_LEN])
{
    std::memcpy(out, head->magic, 4);
    p15_put_u32(out + 4, head->count);
}

// Checks neither magic nor count, so a caller must test both ranges itself before using the count
// as a loop limit.
void p15_head_decode(const uint8_t in[P15_HEAD_LEN], p15_head *head)
{
    std::memcpy(head->magic, in, 4);
    head->count = p15_get_u32(in + 4);
}
