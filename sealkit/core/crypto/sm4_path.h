// The ways this build can run SM4's rounds, one per instruction set, and which one is in use.
// Every path computes the same cipher with no branch and no memory address that follows the
// key, the data or the chaining state; they differ only in how wide a register they fill and
// how they evaluate the S-box (see sm4.cpp for the choice and sm4_steps.h for the steps they
// share).
// Threads: the functions of a path are pure and may be called from any thread at once. The
// choice is made once, on first use, and only read afterwards; sm4_use_path is for tests and
// must not race with any SM4 call. Failure: none.
#pragma once

#include <cstddef>
#include <cstdint>

// What the serial modes do with each block in sm4_path::chain.
enum class sm4_chain_mode {
    cbc_encrypt,  // v = E(v ^ in), out = v
    ofb,          // v = E(v), out = in ^ v
    mac,          // v = E(v ^ in), nothing written
};

struct sm4_path {
    const char *name;
    // Whether this processor (and the kernel, for the wide registers) can run the path.
    bool (*available)();
    // `blocks` independent blocks under one key set; in place allowed.
    void (*blocks)(const uint32_t *rk, const uint8_t *in, uint8_t *out, size_t blocks);
    // The same, each output block XORed with the block at its place in `mask`, which may be
    // `out` (not `in` unless all three are one).
    void (*blocks_xor)(const uint32_t *rk, const uint8_t *in, const uint8_t *mask, uint8_t *out, size_t blocks);
    // Counter mode over `blocks` whole blocks: out = in ^ E(counter), E(counter + 1), ..., with
    // the counter a 128-bit big-endian number left after the last block; in place allowed.
    void (*ctr)(const uint32_t *rk, uint8_t counter[16], const uint8_t *in, uint8_t *out, size_t blocks);
    // Up to four blocks, block i under rk[i]; in place allowed.
    void (*blocks_keyed)(const uint32_t *const *rk, const uint8_t *in, uint8_t *out, size_t blocks);
    // `blocks` blocks one after the other, the chaining value `v` (four words, big-endian
    // order) carried from each to the next and left holding the last.
    void (*chain)(const uint32_t *rk, uint32_t v[4], const uint8_t *in, uint8_t *out, size_t blocks,
                  sm4_chain_mode mode);
    // Up to four key schedules side by side (encryption keys only).
    void (*schedules)(const uint8_t *const *keys, uint32_t *const *enc_keys, size_t count);
};

// The paths of this build, best first; the portable one, which runs anywhere, is last.
const sm4_path *const *sm4_paths(size_t *count);
const sm4_path &sm4_portable_path();
// The path every SM4 call takes.
const sm4_path &sm4_current_path();
// Makes `path` the one every SM4 call takes, or restores the choice by processor for nullptr.
void sm4_use_path(const sm4_path *path);

// The paths each source file provides (nullptr where the build has none).
const sm4_path *const *sm4_x86_paths(size_t *count);
