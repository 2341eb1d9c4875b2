// The object store's files carry an 8-byte p15_head right behind the storage header: a magic
// naming the kind of file and a record count.
#pragma once

#include <cstdint>

constexpr uint32_t P15_HEAD_LEN = 8;
constexpr uint32_t P15_HEAD_MAX_COUNT = 255;

// Kinds of object store files.
constexpr uint32_t P15_KIND_INFO = 0;    // "OBJI" info list
constexpr uint32_t P15_KIND_VALUE = 1;   // "OBJV" value file
constexpr uint32_t P15_KIND_ODF = 2;     // "ODFF" object directory

struct p15_head {
    uint8_t magic[4];
    uint32_t count;
};

// Magic by kind (any other kind "UNKN"); 0x01000013 for a count of 256 or more, 0x01000001 for
// a NULL head.
uint32_t ssp_set_pkcs15_head(uint32_t kind, uint32_t count, p15_head *head);
// The 8 bytes as stored: magic, then the count little-endian.
void p15_head_encode(const p15_head *head, uint8_t out[P15_HEAD_LEN]);
