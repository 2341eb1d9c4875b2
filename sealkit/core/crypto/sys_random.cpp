#include "sys_random.h"

#include <cerrno>
#include <sys/random.h>

uint32_t rbg_gen_sys_random(uint8_t *buffer, uint32_t length)
{
    if (!buffer)
        return length == 0 ? RBG_OK : RBG_ERR_NULL;
    // getrandom may return fewer bytes than asked for, or be interrupted by a signal.
    uint32_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return RBG_ERR_SYS_RANDOM;
        done += static_cast<uint32_t>(got);
    }
    return RBG_OK;
}
