// ZUC stream cipher with 128-EEA3 (confidentiality) and 128-EIA3 (integrity). Message lengths
// are in bits, keys are 16 bytes. One heap record serves every form; each is freed (and wiped)
// by its own free or final function.
//
// Results: ZUC_OK, ZUC_ERR_ARG for a missing pointer, ZUC_ERR_ENDED once a 128-EEA3 stream has
// taken a length that was not a whole number of bytes. Any thread; a state belongs to one thread
// at a time. No branch and no memory address follows the key, the IV, the data or the keystream
// (zuc.cpp says how, and which instructions it picks).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ZUC_OK = 1;
constexpr int ZUC_ERR_ARG = -1;
constexpr int ZUC_ERR_ENDED = -2;

struct zuc_state {
    uint32_t s[16];        // LFSR cells, 31 bits each
    uint32_t r1, r2;       // memory cells of F
    uint32_t spare;        // 128-EEA3: bytes of `word` not used yet, kept at its front
    uint8_t word[4];       // the last keystream word, most significant byte first
    uint32_t mac;          // 128-EIA3 accumulator T
    uint32_t ended;        // 128-EEA3: set after a length that was not a multiple of 8
    uint32_t bit_count;    // 128-EIA3: message bits absorbed
    uint32_t prev_word;    // 128-EIA3: the two keystream words covering bit_count
    uint32_t cur_word;
};

// Raw keystream generator; eea3_process draws its keystream.
zuc_state *zuc_new(const uint8_t key[16], const uint8_t iv[16]);
void zuc_free(zuc_state *state);

// 128-EEA3. Consecutive calls whose lengths are whole bytes continue one keystream. When
// bit_length is not a multiple of 8, the unused low bits of the last output byte keep the
// input's bits and the stream ends.
zuc_state *eea3_init(const uint8_t key[16], uint32_t count, uint32_t bearer, uint32_t direction);
int eea3_process(zuc_state *state, const uint8_t *in, size_t bit_length, uint8_t *out);
void eea3_free(zuc_state *state);

// 128-EIA3. Each eia3_process call reads its bits from the start of its own buffer, most
// significant bit first. eia3_final writes the MAC big-endian and frees the state.
int eia3_mac(const uint8_t key[16], uint32_t count, uint32_t bearer, uint32_t direction,
             const uint8_t *message, size_t bit_length, uint8_t mac[4]);
zuc_state *eia3_init(const uint8_t key[16], uint32_t count, uint32_t bearer, uint32_t direction);
int eia3_process(zuc_state *state, const uint8_t *message, size_t bit_count);
void eia3_final(zuc_state *state, uint8_t mac[4]);

// The implementations of the S-boxes, all giving the same results: in general-purpose registers
// (any processor), with AES-NI and SSSE3, or with GFNI and SSSE3. zuc_best_path is the one this
// processor runs fastest, chosen once; it serves every call unless a test or a benchmark names
// another with zuc_use_path, which refuses (false, nothing changed) a path whose instructions
// the processor, or the emulator it runs under, does not report. A state may change path between
// calls. Meant for the test or benchmark thread before it starts its streams.
enum class zuc_path { portable, aesni, gfni };
zuc_path zuc_best_path();
zuc_path zuc_current_path();
bool zuc_use_path(zuc_path path);
const char *zuc_path_name(zuc_path path);
