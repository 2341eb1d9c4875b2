// The operating system's random generator (getrandom), the one source that needs no set-up: the
// random bit generator draws its entropy, personalization and additional input from it, and the
// software SM2 of the token libraries their nonces.
// Threads: any. Results: 0 (RBG_OK), RBG_ERR_NULL for a missing buffer with a non-zero length,
// RBG_ERR_SYS_RANDOM when the generator fails. Nothing is logged.
#pragma once

#include <cstdint>

constexpr uint32_t RBG_OK = 0;
constexpr uint32_t RBG_ERR_NULL = 0x05000002;
constexpr uint32_t RBG_ERR_SYS_RANDOM = 0x0500000C;

// Fills the buffer straight from the operating system's generator.
uint32_t rbg_gen_sys_random(uint8_t *buffer, uint32_t length);
