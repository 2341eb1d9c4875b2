/*
 * Builds the p15_head of an object store file and turns it into its 8 stored bytes. The fields are
 * set by one function and serialised by the other.
 */
#include "core/ssp_object.h"

#include "core/ssp_file.h"
#include "p11/log_file.h"

#include <cstring>

uint32_t ssp_set_pkcs15_head(uint32_t kind, uint32_t count, p15_head *head)
{
    if (!head) {
        LogFile(LOG_LEVEL_ERROR, "SSP", __func__, "parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (count > P15_HEAD_MAX_COUNT) {
        LogFile(LOG_LEVEL_ERROR, "SSP", __func__, "object count overflow(%u).\n", count);
        return SSP_ERR_OBJ_COUNT;
    }
    static const char *const kMagic[] = {"OBJI", "OBJV", "ODFF"};
    // Copies four characters without a terminator. Kind 1 gives OBJV, kind 3 gives UNKN.
    std::memcpy(head->magic, kind < 3 ? kMagic[kind] : "UNKN", 4);
    head->count = count;
    return SSP_OK;
}

void p15_head_encode(const p15_head *head, uint8_t out[P15_HEAD_LEN])
{
    std::memcpy(out, head->magic, 4);
    // Shifting keeps the stored order independent of the processor: 200 becomes C8 00 00 00.
    out[4] = static_cast<uint8_t>(head->count);
    out[5] = static_cast<uint8_t>(head->count >> 8);
    out[6] = static_cast<uint8_t>(head->count >> 16);
    out[7] = static_cast<uint8_t>(head->count >> 24);
}
