// Named data objects for the module's exported data functions: token data objects with the
// application label "p15 tool app label", found by their label.
#pragma once

#include "pkcs15.h"

#include <cstdint>

constexpr char P15_TOOL_APP_LABEL[] = "p15 tool app label";
// Value files of tool objects carry this DF type in their name.
constexpr uint32_t P15_TOOL_VALUE_DF = 4;

uint32_t p15_tool_init(const char *store_dir, sc_pkcs15_card **card);
void p15_tool_release(sc_pkcs15_card **card);
uint32_t p15_tool_create_data_object(sc_pkcs15_card *card, const uint8_t *data,
                                     uint32_t data_len, const char *label, uint32_t label_len);
// A new heap copy of the value (free it with p15_tool_free_data_value) and its length.
uint32_t p15_tool_read_data_object_value(sc_pkcs15_card *card, const char *label,
                                         uint32_t label_len, uint8_t **data, uint32_t *length);
uint32_t p15_tool_free_data_value(uint8_t *data);
