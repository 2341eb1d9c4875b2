/*
 * Holds the ZUC test sets as constant tables. Each table is built at the first call of its
 * function and returned by reference, so it stays valid for the rest of the run and callers share
 * one copy.
 */
#include "ZucVectors.h"

namespace sealkit_test {

const std::vector<ZucKeystreamSet> &zucKeystreamSets()
{
    // Word numbers count from 1, so word 2000 of the last set is at index 1999 of a zero-based
    // keystream array. Reaching it takes a long run of the generator, which the first two words
    // alone would not test.
    static const std::vector<ZucKeystreamSet> sets = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000",
         {{1, 0x27bede74}, {2, 0x018082da}}},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff",
         {{1, 0x0657cfa0}, {2, 0x7096398b}}},
        {"3d4c4be96a82fdaeb58f641db17b455b", "84319aa8de6915ca1f6bda6bfbd8c766",
         {{1, 0x14f1c272}, {2, 0x3279c419}}},
        {"4d320bfad4c285bfd6b8bd00f39d8b41", "52959daba0bf176ece2dc315049eb574",
         {{1, 0xed4400e7}, {2, 0x0633e5c5}, {2000, 0x7a574cdb}}},
    };
    return sets;
}

const std::vector<Eea3Set> &eea3Sets()
{
    // Lengths are in bits: 193 bits fill 24 bytes and the top bit of a 25th, whose other seven
    // bits are zero in both texts. The 800-bit set is exactly 100 bytes. Adjacent literals join
    // into one string, and a line may break in the middle of a byte, as after the 81 digits of the
    // first plaintext line.
    static const std::vector<Eea3Set> sets = {
        {"173d14ba5003731d7a60049470f00a29", 0x66035492, 0x0f, 0, 193,
         "6cf65340735552ab0c9752fa6f9025fe0bd675d9005875b200",
         "a6c85fc66afb8533aafc2518dfe784940ee1e4b030238cc800"},
        {"e5bd3ea0eb55ade866c6ac58bd54302a", 0x00056823, 0x18, 1, 800,
         "14a8ef693d678507bbe7270a7f67ff5006c3525b9807e467c4e56000ba338f5d42955903675182224"
         "6c80d3b38f07f4be2d8ff5805f5132229bde93bbbdcaf382bf1ee972fbf9977bada8945847a2a6c9a"
         "d34a667554e04d1f7fa2c33241bd8f01ba220d",
         "131d43e0dea1be5c5a1bfd971d852cbf712d7b4f57961fea3208afa8bca433f456ad09c7417e58bc6"
         "9cf8866d1353f74865e80781d202dfb3ecff7fcbc3b190fe82a204ed0e350fc0f6f2613b2f2bca6df"
         "5a473a57a4a00d985ebad880d6f23864a07b01"},
    };
    return sets;
}

const std::vector<Eia3Set> &eia3Sets()
{
    // The message text can be longer than the bit length: the first set authenticates 1 bit out of
    // 4 bytes, the second 90 bits out of 12 bytes. A test must pass the bit count, not the size of
    // the text.
    static const std::vector<Eia3Set> sets = {
        {"00000000000000000000000000000000", 0, 0, 0, 1, "00000000", "c8a9595e"},
        {"47054125561eb2dda94059da05097850", 0x561eb2dd, 0x14, 0, 90,
         "000000000000000000000000", "6719a088"},
        {"c9e6cec4607c72db000aefa88385ab0a", 0xa94059da, 0x0a, 1, 577,
         "983b41d47d780c9e1ad11d7eb70391b1de0b35da2dc62f83e7b78d6306ca0ea07e941b7be91348f9fcb1"
         "70e2217fecd97f9f68adb16e5d7d21e569d280ed775cebde3f4093c5388100000000",
         "fae8ff0b"},
        {"c8a48262d0c2e2bac4b96ef77e80ca59", 0x05097850, 0x10, 1, 2079,
         "b546430bf87b4f1ee834704cd6951c36e26f108cf731788f48dc34f1678c05221c8fa7ff2f39f477e7e4"
         "9ef60a4ec2c3de24312a96aa26e1cfba57563838b297f47e8510c779fd6654b143386fa639d31edbd6"
         "c06e47d159d94362f26aeeedee0e4f49d9bf8412995415bfad56ee82d1ca7463abf085b082b09904d6"
         "d990d43cf2e062f40839d93248b1eb92cdfed5300bc148280430b6d0caa094b6ec8911ab7dc36824b8"
         "24dc0af6682b0935fde7b492a14dc2f43648038da2cf79170d2d50133fd49416cb6e33bea90b8bf455"
         "9b03732a01ea290e6d074f79bb83c10e580015cc1a85b36b5501046e9c4bdcae5135690b8666bd54b7"
         "a703ea7b6f220a5469a568027e",
         "004ac4d6"},
    };
    return sets;
}

} // namespace sealkit_test
