/*
 * Defines the card layer's two global pointers, both null at start.
 */
#include "p11/vlt_card.h"

vlt_context *vlt_ctx = nullptr;
zarvSem *vlt_token_mutex = nullptr;
