// The table-driven ZUC that sealkit used before its S-boxes were computed in registers, kept
// here as the yardstick of the ZUC benchmark: the S-boxes are read from memory at addresses that
// follow the secret state, so this is never to be used on a secret. 128-EEA3 over whole bytes,
// on a caller's zuc_state; benchmark thread only, no failure.
#pragma once

#include "zuc.h"

namespace table_zuc {

void eea3Init(zuc_state *st, const uint8_t key[16], uint32_t count, uint32_t bearer,
              uint32_t direction);
// Consecutive calls continue one keystream.
void eea3Bytes(zuc_state *st, const uint8_t *in, size_t bytes, uint8_t *out);

} // namespace table_zuc
