// The module's build identity: version text, build time, source commit and the packed version
// number that C_GetInfo reports.
//
// The qv_get_compile_* getters: NULL `length` gives -1; a NULL buffer asks for the size (text
// length + 1, result 0); a smaller buffer gives -2 with the size; otherwise the text is copied
// without a terminator and `length` becomes the text's length.
#pragma once

#include <cstdint>

extern "C" {
int qv_get_compile_version(char *buffer, int32_t *length);
int qv_get_compile_time(char *buffer, int32_t *length);
int qv_get_compile_commit(char *buffer, int32_t *length);
// -1 for NULL, else 0 with the packed number in *version.
int qv_getversion(uint32_t *version);
}

// Packs a version text ("V2.2.0.2.1" gives 0x12020002): only digits and dots count, and a fifth
// number of 2 counts as 0.
uint32_t qv_pack_version(const char *text);
