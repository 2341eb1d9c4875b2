// Known-answer self-tests of the card's algorithms. alg_self_test returns a 13-bit mask, one bit
// per item, 0x1FFF when everything passed:
//
//   bit  0 (report id  0)  always set            bit  8 (48)  SM3 known answer
//   bit  1 (16)  SM4-ECB encrypt then decrypt    bit  9 (49)  HMAC-SM3 known answer
//   bit  2 (17)  SM4-CBC known answer, back      bit 10 (64)  ZUC keystream known answers
//   bit  3 (18)  SM4-OFB encrypt then decrypt    bit 11 (65)  128-EEA3 known answer
//   bit  4 (19)  SM4 CBC-MAC runs                bit 12 (80)  always set
//   bits 5-7 (32, 33, 34)  always set
//
// With a report callback, every item is reported (1 passed, 0 failed) in the order of ids 0, 16,
// 17, 18, 19, 34, 33, 32, 48, 49, 64, 65, 80. Runs on the calling thread; failures are logged
// under "SMVC".
#pragma once

#include "sm4.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t ALG_SELF_TEST_PASSED = 0x1FFF;

using alg_report_fn = void (*)(uint32_t id, uint32_t result);

// `extra_check` (set when the test is started on request) adds a check that always passes.
uint32_t alg_self_test(alg_report_fn report, uint32_t extra_check);

// Hex text (digits 0-9, A-F, a-f; any other character is skipped) into `count` bytes: 1 when the
// text holds exactly 2 * count digits, 0 otherwise ("\nStringToBytes Error!\n" on standard
// output). A NULL text zero-fills the output and gives 0.
int __str2bytes(uint8_t *out, const char *hex, uint32_t count);

// For tests: the SM4-CBC decryption the self-test runs, so a test can put in a broken one and
// watch the item fail (NULL restores sm4_cbc_decrypt). Not exported; not thread-safe.
using alg_cbc_decrypt_fn = int (*)(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out);
void alg_self_test_set_cbc_decrypt(alg_cbc_decrypt_fn decrypt);
