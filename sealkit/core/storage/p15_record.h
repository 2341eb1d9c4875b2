// The in-memory records of the PKCS#15 object model that the object store reads and writes: a
// directory file (DF), an object with its info record, and the value records of its value file;
// and the 8-byte p15_head that every object store file carries right behind its storage header.
//
// An info record is kept exactly as it is stored (packed, little-endian, the record size of its
// DF type), so storing it is a copy; the helpers below read and write its fields in place. A
// certificate's record is followed on disk by four variable parts (serial, issuer, subject,
// extensions), which live here in their own buffers.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t P15_PATH_MAX = 256;
constexpr uint32_t P15_DF_COUNT = 6;

// DF types.
constexpr uint32_t P15_DF_PRKDF = 0;
constexpr uint32_t P15_DF_PUKDF = 1;
constexpr uint32_t P15_DF_SKDF = 2;
constexpr uint32_t P15_DF_CDF = 3;
constexpr uint32_t P15_DF_DODF = 4;
constexpr uint32_t P15_DF_AODF = 5;

// Info record layout.
constexpr uint32_t P15_COMMON_LEN = 374;
constexpr uint32_t P15_OFF_TYPE = 0;
constexpr uint32_t P15_OFF_LABEL = 4;
constexpr uint32_t P15_LABEL_LEN = 255;
constexpr uint32_t P15_OFF_FLAGS = 259;
constexpr uint32_t P15_OFF_PRIVATE = 275;
constexpr uint32_t P15_OFF_MODIFIABLE = 276;
constexpr uint32_t P15_OFF_COPYABLE = 277;
constexpr uint32_t P15_OFF_DESTROYABLE = 278;
constexpr uint32_t P15_OFF_TOKEN = 279;
constexpr uint32_t P15_OFF_VALUE_SIZE = 280;
constexpr uint32_t P15_OFF_ACCESS = 284;
constexpr uint32_t P15_OFF_ID = 374;
constexpr uint32_t P15_ID_MAX = 1020;
constexpr uint32_t P15_OFF_ID_LEN = 1394;
constexpr uint32_t P15_OFF_CERT_PARTS = 1407;   // four {slot, u32 length}
constexpr uint32_t P15_CERT_PART_COUNT = 4;
constexpr uint32_t P15_VALUE_REF_LEN = 268;      // name[256], u32 DF type, two reserved u32

constexpr uint32_t P15_CERT_SERIAL = 0;
constexpr uint32_t P15_CERT_ISSUER = 1;
constexpr uint32_t P15_CERT_SUBJECT = 2;
constexpr uint32_t P15_CERT_EXTENSIONS = 3;

// Record size and value-reference offset by DF type (0 for an unknown type).
inline uint32_t p15_record_size(uint32_t df_type)
{
    static const uint32_t sizes[P15_DF_COUNT] = {1729, 1729, 1725, 1707, 1985, 2718};
    return df_type < P15_DF_COUNT ? sizes[df_type] : 0;
}
inline uint32_t p15_value_ref_offset(uint32_t df_type)
{
    static const uint32_t offsets[P15_DF_COUNT] = {1461, 1461, 1457, 1439, 1717, 2450};
    return df_type < P15_DF_COUNT ? offsets[df_type] : 0;
}

inline uint32_t p15_get_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
           | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void p15_put_u32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

struct p15_bytes {
    uint8_t *value;
    uint32_t len;
};

// An object's info structure: the stored record and, for certificates, its variable parts.
struct p15_info {
    uint8_t *record;
    uint32_t size;
    p15_bytes parts[P15_CERT_PART_COUNT];
};

struct sc_pkcs15_df {
    char path[P15_PATH_MAX];
    uint32_t type;
    sc_pkcs15_df *next;
    sc_pkcs15_df *prev;
};

struct sc_pkcs15_object {
    uint8_t common[P15_COMMON_LEN];   // copy of the record's first 374 bytes
    p15_info *info;                   // owned
    // Owned value file image: u32 size (native order) followed by the file's bytes.
    uint8_t *value_file_content;
    sc_pkcs15_df *df;
    sc_pkcs15_object *next;
    sc_pkcs15_object *prev;
};

// Value records.
constexpr uint32_t P15_ALG_SM2 = 4;

struct sc_pkcs15_prkey {
    uint32_t algorithm;
    p15_bytes params;
    p15_bytes privateD;
    p15_bytes ecpointQ;
};

struct sc_pkcs15_pubkey {
    uint32_t algorithm;
    p15_bytes params;
    p15_bytes ecpointQ;
};

// Secret keys, certificates, data objects and PIN values are one byte string (p15_bytes).

// The value reference inside a record.
inline uint8_t *p15_value_ref(p15_info *info, uint32_t df_type)
{
    return info->record + p15_value_ref_offset(df_type);
}
inline uint32_t p15_id_len(const uint8_t *record)
{
    return p15_get_u32(record + P15_OFF_ID_LEN);
}
// True when both records carry the same identifier (equal lengths and bytes).
inline bool p15_same_id(const uint8_t *a, const uint8_t *b)
{
    const uint32_t len = p15_id_len(a);
    return len == p15_id_len(b) && len <= P15_ID_MAX
           && std::memcmp(a + P15_OFF_ID, b + P15_OFF_ID, len) == 0;
}

// ---- p15_head -------------------------------------------------------------------------------

constexpr uint32_t P15_HEAD_LEN = 8;
constexpr uint32_t P15_HEAD_MAX_COUNT = 255;
constexpr uint32_t P15_BODY_OFFSET = 186;   // storage header + p15_head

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
uint32_t ssp_init_pkcs15_head(p15_head *head);
// The 8 bytes as stored: magic, then the count little-endian.
void p15_head_encode(const p15_head *head, uint8_t out[P15_HEAD_LEN]);
void p15_head_decode(const uint8_t in[P15_HEAD_LEN], p15_head *head);
