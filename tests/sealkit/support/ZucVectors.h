// The standard's test sets of ZUC (the keystream sets), 128-EEA3 and 128-EIA3, from the
// implementors' test data, as hexadecimal text: for the ZUC tests of the core and its
// constant-time test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sealkit_test {

struct ZucKeystreamSet {
    const char *key, *iv;
    // Keystream words by their number, the first word being z1.
    std::vector<std::pair<size_t, uint32_t>> words;
};

struct Eea3Set {
    const char *key;
    uint32_t count, bearer, direction;
    size_t bits;
    const char *plain, *cipher;
};

struct Eia3Set {
    const char *key;
    uint32_t count, bearer, direction;
    size_t bits;
    const char *message, *mac;
};

const std::vector<ZucKeystreamSet> &zucKeystreamSets();
const std::vector<Eea3Set> &eea3Sets();
const std::vector<Eia3Set> &eia3Sets();

} // namespace sealkit_test
