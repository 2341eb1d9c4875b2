#pragma once
// The counter mode's 128-bit big-endian counter, held as two halves and advanced by an add and
// an add with carry: no branch or conditional move on the counter, which may be secret state
// (the DRBG's). The empty asm keeps the compiler from making the counter a loop's induction
// variable, whose exit test would then compare it. Wiped when it goes.
// Threads: a value; one thread uses one. Failure: none.

#include "byte_order.h"
#include "wipe.h"

#include <cstddef>
#include <cstdint>

class Sm4Counter {
public:
    explicit Sm4Counter(const uint8_t c[16])
        : high_(uint64_t(sk_load_be32(c)) << 32 | sk_load_be32(c + 4)),
          low_(uint64_t(sk_load_be32(c + 8)) << 32 | sk_load_be32(c + 12))
    {
    }
    ~Sm4Counter()
    {
        sk_wipe(&high_, sizeof(high_));
        sk_wipe(&low_, sizeof(low_));
    }
    Sm4Counter(const Sm4Counter &) = delete;
    Sm4Counter &operator=(const Sm4Counter &) = delete;

    // The big-endian words, most significant first.
    uint32_t word(int w) const { return uint32_t((w < 2 ? high_ : low_) >> (w % 2 == 0 ? 32 : 0)); }

    void advance(uint64_t n)
    {
        using u128 = unsigned __int128;
        const u128 next = (u128(high_) << 64 | low_) + n;
        high_ = uint64_t(next >> 64);
        low_ = uint64_t(next);
        asm("" : "+r"(high_), "+r"(low_));
    }

    void store(uint8_t c[16]) const
    {
        for (int w = 0; w < 4; ++w)
            sk_store_be32(c + 4 * w, word(w));
    }

    // The counter blocks of the next `blocks` values into `out`, the counter advanced past them.
    void writeBlocks(uint8_t *out, size_t blocks)
    {
        for (size_t b = 0; b < blocks; ++b, out += 16) {
            store(out);
            advance(1);
        }
    }

private:
    uint64_t high_, low_;
};
