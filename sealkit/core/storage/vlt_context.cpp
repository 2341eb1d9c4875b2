/*
 * Holds the process's card context and semaphore pointers, both null at start.
 */
#include "vlt_context.h"

vlt_context *vlt_ctx = nullptr;
zarvSem *vlt_token_mutex = nullptr;

const char *get_ssp_path()
{
    return vlt_ctx ? vlt_ctx->store_path : nullptr;
}
