// Format-preserving encryption of one coordinate (latitude, longitude, elevation): FF3-1 with SM4
// over a string of two numerals whose radix is chosen per coordinate, with cycle walking where
// the radix square exceeds the range, so an encrypted coordinate is again one of its range.
//
// The value is a signed 32-bit integer passed as 4 bytes in the machine's order (`in_len` 4;
// 4 bytes written, `*out_len` 4). `key` is the 16-byte SM4 key; `tweak` the operation's
// parameter, of which the first 7 bytes (56 bits) are the FF3-1 tweak. Results: 0; 7 for a NULL
// argument, an input length other than 4 or a tweak shorter than 7 bytes; the coordinate's range
// code (latitude 0x040000BF, longitude 0x040000C0, elevation 0x040000C1) for a value outside its
// range, in either direction. Failures are logged under "SMVC". Any thread.
//
//   latitude   -900,000,000 .. 900,000,001, radix 42,427
//   longitude  -1,799,999,999 .. 1,800,000,001, radix 60,001; -1,799,999,999 is encrypted as
//              1,800,000,000
//   elevation  -4,096 .. 61,439, radix 256
#pragma once

#include "smvc_session.h"

#include <cstdint>

constexpr uint32_t SMVC_FPE_TWEAK_LEN = 7;

uint32_t SM4_Encrypt_FPE_FF3_1_Latitude(smvc_session *session, const uint8_t *in, uint32_t in_len,
    uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len);
uint32_t SM4_Decrypt_FPE_FF3_1_Latitude(smvc_session *session, const uint8_t *in, uint32_t in_len,
    uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len);
uint32_t SM4_Encrypt_FPE_FF3_1_Longitude(smvc_session *session, const uint8_t *in, uint32_t in_len,
    uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len);
uint32_t SM4_Decrypt_FPE_FF3_1_Longitude(smvc_session *session, const uint8_t *in, uint32_t in_len,
    uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len);
uint32_t SM4_Encrypt_FPE_FF3_1_elevation(smvc_session *session, const uint8_t *in, uint32_t in_len,
    uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len);
uint32_t SM4_Decrypt_FPE_FF3_1_elevation(smvc_session *session, const uint8_t *in, uint32_t in_len,
    uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len);
