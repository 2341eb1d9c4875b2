// The object store: info lists, value files and the ODF as real files in the test store.
#include "p15_record.h"
#include "ssp_file.h"
#include "ssp_key.h"
#include "ssp_object.h"
#include "zarv_mem.h"

#include "Hex.h"
#include "OpenSslReference.h"
#include "SspTestStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace sealkit_test;

namespace {

uint32_t u32At(const Bytes &b, size_t at)
{
    return p15_get_u32(b.data() + at);
}

// A record of the DF type with a 4-byte identifier, a label and a fill byte through the rest.
p15_info *makeInfo(uint32_t dfType, uint32_t id, uint8_t fill, uint32_t idLen = 4)
{
    // The fill byte covers the whole record first, then the fields that get interpreted are set.
    // The full identifier area is zeroed so that its unused bytes are equal in all records, and
    // idLen can be given apart from the identifier to test matching by length.
    auto *info = static_cast<p15_info *>(zarvCalloc(1, sizeof(p15_info)));
    info->size = p15_record_size(dfType);
    info->record = static_cast<uint8_t *>(zarvCalloc(1, info->size));
    std::memset(info->record, fill, info->size);
    std::memset(info->record + P15_OFF_ID, 0, P15_ID_MAX);
    p15_put_u32(info->record + P15_OFF_ID, id);
    p15_put_u32(info->record + P15_OFF_ID_LEN, idLen);
    // Fill bytes in the part table of a certificate would read as part lengths, so its four 8-byte
    // slots are cleared.
    if (dfType == P15_DF_CDF)
        std::memset(info->record + P15_OFF_CERT_PARTS, 0, 32);
    return info;
}

void setPart(p15_info *info, uint32_t part, const Bytes &bytes)
{
    // The old value is dropped so that a part can be set twice. An empty part is a null pointer
    // with length 0; a filled one comes from zarvMalloc to pair with this zarvFree.
    zarvFree(info->parts[part].value);
    info->parts[part].value = nullptr;
    info->parts[part].len = static_cast<uint32_t>(bytes.size());
    if (!bytes.empty()) {
        info->parts[part].value = static_cast<uint8_t *>(zarvMalloc(bytes.size()));
        std::memcpy(info->parts[part].value, bytes.data(), bytes.size());
    }
}

// Builds the bytes that a list file should hold for this info: the fixed record and, for a
// certificate, its four parts appended in slot order. The record size is what tells a certificate
// from the other types.
Bytes recordBytes(const p15_info *info)
{
    Bytes out(info->record, info->record + info->size);
    if (info->size == p15_record_size(P15_DF_CDF)) {
        for (uint32_t i = 0; i < 4; ++i) {
            // The length is the second word of a slot, so part 2 has it at 2 * 8 + 4 = 20. It is
            // taken from parts, because setPart leaves the record itself unchanged.
            p15_put_u32(out.data() + P15_OFF_CERT_PARTS + 8 * i + 4, info->parts[i].len);
            out.insert(out.end(), info->parts[i].value, info->parts[i].value + info->parts[i].len);
        }
    }
    return out;
}

// An object holding its own info; freed with the fixture.
struct Obj {
    // The info is freed when the Obj leaves its scope. Hand an Obj on by pointer or reference,
    // since a copy would free the same info a second time.
    sc_pkcs15_object obj {};
    explicit Obj(p15_info *info) { obj.info = info; }
    ~Obj() { ssp_free_object_info(obj.info); }
    Bytes bytes() const { return recordBytes(obj.info); }
};

class SspObjectTest : public ::testing::Test {
protected:
    SspTestStore store;

    sc_pkcs15_df df(uint32_t type)
    {
        // The type doubles as the index into ssp_df_file_names, which decides the file the list
        // lives in.
        sc_pkcs15_df d {};
        d.type = type;
        std::strcpy(d.path, store.path(ssp_df_file_names[type]).c_str());
        return d;
    }

    // The file's hashes hold (computed independently) and its body is `body`.
    void expectList(const sc_pkcs15_df &d, uint32_t count, const Bytes &records)
    {
        // A list file is a 178-byte file head, an 8-byte object head with tag and count, and the
        // records without gaps. A failed ASSERT_EQ leaves just this helper, and the calling test
        // goes on.
        const Bytes file = readFile(d.path);
        ASSERT_EQ(file.size(), 186 + records.size());
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "SSPF");
        EXPECT_EQ(u32At(file, 6), SSP_SUITE_CRC);
        EXPECT_EQ(u32At(file, 10), 32u);
        EXPECT_EQ(std::string(file.begin() + 178, file.begin() + 182), "OBJI");
        EXPECT_EQ(u32At(file, 182), count);
        EXPECT_TRUE(Bytes(file.begin() + 186, file.end()) == records) << "record bytes differ";
        // The data hash covers the records alone, so a changed count is noticed through the head
        // hash below.
        const Bytes dataHash = opensslSm3(Bytes(file.begin() + 186, file.end()));
        EXPECT_EQ(toHex(Bytes(file.begin() + 114, file.begin() + 146)), toHex(dataHash));
        // The head hash cannot cover its own value, so it is taken over the whole file with bytes
        // 50 to 113 set to zero. The data hash at 114 stays in place and is covered with the rest.
        Bytes zeroed = file;
        std::fill(zeroed.begin() + 50, zeroed.begin() + 114, 0);
        EXPECT_EQ(toHex(Bytes(file.begin() + 50, file.begin() + 82)), toHex(opensslSm3(zeroed)));
    }
};

TEST_F(SspObjectTest, FirstDataObjectCreatesListAndLastDeletionRemovesIt)
{
    const sc_pkcs15_df d = df(P15_DF_DODF);
    Obj a(makeInfo(P15_DF_DODF, 7, 0x11));
    ASSERT_EQ(ssp_write_object_info_common(&d, &a.obj), SSP_OK);
    expectList(d, 1, a.bytes());
    EXPECT_EQ(readFile(d.path).size(), 186u + 1985u);

    // Deleting the last record removes the file instead of leaving a list with a count of 0.
    ASSERT_EQ(ssp_delete_object_info_common(&d, &a.obj), SSP_OK);
    EXPECT_FALSE(fileExists(d.path));
}

TEST_F(SspObjectTest, AppendUpdateDeleteMatchFixtures)
{
    const sc_pkcs15_df d = df(P15_DF_SKDF);
    Obj a(makeInfo(P15_DF_SKDF, 1, 0xA1));
    Obj b(makeInfo(P15_DF_SKDF, 2, 0xB2));
    Obj c(makeInfo(P15_DF_SKDF, 3, 0xC3));
    for (Obj *o : {&a, &b, &c})
        ASSERT_EQ(ssp_write_object_info_common(&d, &o->obj), SSP_OK);
    // New records go to the end, so the expected body is the records joined in the order of
    // writing.
    Bytes all = a.bytes();
    const Bytes bb = b.bytes();
    all.insert(all.end(), bb.begin(), bb.end());
    const Bytes cb = c.bytes();
    all.insert(all.end(), cb.begin(), cb.end());
    expectList(d, 3, all);

    // The update finds b by its identifier and replaces only its bytes.
    Obj b2(makeInfo(P15_DF_SKDF, 2, 0x5E));
    ASSERT_EQ(ssp_update_object_info_common(&d, &b2.obj), SSP_OK);
    Bytes updated = a.bytes();
    const Bytes b2b = b2.bytes();
    updated.insert(updated.end(), b2b.begin(), b2b.end());
    updated.insert(updated.end(), cb.begin(), cb.end());
    expectList(d, 3, updated);

    // Deleting the first of three records moves the other two up and keeps their order.
    ASSERT_EQ(ssp_delete_object_info_common(&d, &a.obj), SSP_OK);
    Bytes left = b2b;
    left.insert(left.end(), cb.begin(), cb.end());
    expectList(d, 2, left);
}

TEST_F(SspObjectTest, ListHoldsAtMost255Records)
{
    const sc_pkcs15_df d = df(P15_DF_PRKDF);
    for (uint32_t i = 0; i < 255; ++i) {
        Obj o(makeInfo(P15_DF_PRKDF, i, static_cast<uint8_t>(i)));
        ASSERT_EQ(ssp_write_object_info_common(&d, &o.obj), SSP_OK) << i;
    }
    const Bytes before = readFile(d.path);
    EXPECT_EQ(u32At(before, 182), 255u);
    EXPECT_EQ(before.size(), 186u + 255u * 1729u);

    // The refused 256th record must leave the file byte for byte as it was.
    Obj extra(makeInfo(P15_DF_PRKDF, 255, 0xEE));
    EXPECT_EQ(ssp_write_object_info_common(&d, &extra.obj), SSP_ERR_OBJ_COUNT);
    EXPECT_TRUE(readFile(d.path) == before);

    // The last record is still found and the count shrinks.
    Obj last(makeInfo(P15_DF_PRKDF, 254, 0));
    // The fill is 0 here and 254 in the stored record, so the deletion goes by the identifier and
    // not by the content.
    ASSERT_EQ(ssp_delete_object_info_common(&d, &last.obj), SSP_OK);
    EXPECT_EQ(u32At(readFile(d.path), 182), 254u);

    p15_head head {};
    // The head builder holds the same limit: 255 is the largest count it accepts.
    EXPECT_EQ(ssp_set_pkcs15_head(P15_KIND_INFO, 256, &head), SSP_ERR_OBJ_COUNT);
    EXPECT_EQ(ssp_set_pkcs15_head(P15_KIND_INFO, 255, &head), SSP_OK);
}

TEST_F(SspObjectTest, IdentifiersMatchOnLengthAndBytes)
{
    const sc_pkcs15_df d = df(P15_DF_PUKDF);
    Obj a(makeInfo(P15_DF_PUKDF, 0x01020304, 0x22));
    ASSERT_EQ(ssp_write_object_info_common(&d, &a.obj), SSP_OK);
    const Bytes before = readFile(d.path);

    Obj prefix(makeInfo(P15_DF_PUKDF, 0x01020304, 0x22, 3));   // same first bytes, length 3
    // Length and bytes both have to agree. The prefix has the same bytes but length 3 instead of
    // 4, the other has the length but not the bytes, and neither refusal touches the file.
    EXPECT_EQ(ssp_delete_object_info_common(&d, &prefix.obj), SSP_ERR_OBJ_NOT_FOUND);
    Obj other(makeInfo(P15_DF_PUKDF, 0x09, 0x22));
    EXPECT_EQ(ssp_update_object_info_common(&d, &other.obj), SSP_ERR_OBJ_NOT_FOUND);
    EXPECT_TRUE(readFile(d.path) == before);
}

TEST_F(SspObjectTest, SearchStartsInTheMiddle)
{
    // Four records; record 0 is made unreadable for the decoder by an identifier that matches
    // nothing, so the order is observed through which duplicate the update hits: records 1 and
    // 3 share an identifier, and the search examines 2, 3, 0, 1.
    const sc_pkcs15_df d = df(P15_DF_DODF);
    Obj r0(makeInfo(P15_DF_DODF, 10, 0x10));
    Obj r1(makeInfo(P15_DF_DODF, 11, 0x11));
    Obj r2(makeInfo(P15_DF_DODF, 12, 0x12));
    Obj r3(makeInfo(P15_DF_DODF, 11, 0x13));
    // Appending does not look for an existing identifier, so r3 can repeat that of r1.
    for (Obj *o : {&r0, &r1, &r2, &r3})
        ASSERT_EQ(ssp_write_object_info_common(&d, &o->obj), SSP_OK);
    Obj repl(makeInfo(P15_DF_DODF, 11, 0x77));
    // With four records the search starts at 4 / 2 = 2. Record 2 has identifier 12 and is passed
    // over, record 3 has 11 and is taken, so record 1 is not reached.
    ASSERT_EQ(ssp_update_object_info_common(&d, &repl.obj), SSP_OK);
    const Bytes file = readFile(d.path);
    // Records start at 186 + index * 1985, and offset 4 inside a record is a fill byte, so it
    // tells which one was replaced.
    EXPECT_EQ(file[186 + 1 * 1985 + 4], 0x11);   // record 1 untouched
    EXPECT_EQ(file[186 + 3 * 1985 + 4], 0x77);   // record 3 replaced
}

TEST_F(SspObjectTest, CertificateRecordsCarryTheirParts)
{
    const sc_pkcs15_df d = df(P15_DF_CDF);
    Obj a(makeInfo(P15_DF_CDF, 1, 0x31));
    setPart(a.obj.info, P15_CERT_SERIAL, pattern(20, 1));
    // An empty part between filled ones shows that the parts behind it keep their slots.
    setPart(a.obj.info, P15_CERT_ISSUER, {});
    setPart(a.obj.info, P15_CERT_SUBJECT, pattern(70, 3));
    setPart(a.obj.info, P15_CERT_EXTENSIONS, pattern(5, 4));
    Obj b(makeInfo(P15_DF_CDF, 2, 0x32));
    setPart(b.obj.info, P15_CERT_SERIAL, pattern(20, 5));
    setPart(b.obj.info, P15_CERT_ISSUER, pattern(60, 6));
    setPart(b.obj.info, P15_CERT_SUBJECT, pattern(70, 7));
    ASSERT_EQ(ssp_write_object_info_common(&d, &a.obj), SSP_OK);
    ASSERT_EQ(ssp_write_object_info_common(&d, &b.obj), SSP_OK);
    Bytes all = a.bytes();
    const Bytes bb = b.bytes();
    all.insert(all.end(), bb.begin(), bb.end());
    expectList(d, 2, all);
    // The parts of a add up to 20 + 0 + 70 + 5 = 95 bytes, those of b to 20 + 60 + 70 = 150.
    EXPECT_EQ(a.bytes().size(), 1707u + 95u);   // no issuer bytes
    EXPECT_EQ(bb.size(), 1707u + 150u);

    // Record 1 is found behind record 0's parts, with its parts in fresh buffers.
    const Bytes file = readFile(d.path);
    sc_pkcs15_object read {};
    // Certificate records vary in length, so record 1 is reached by walking over record 0 to 186 +
    // 1707 + 95 = 1988. The caller frees the info it gets.
    ASSERT_EQ(ssp_read_object_info_buffer(file.data(), static_cast<uint32_t>(file.size()), &d, 1,
                                          &read),
              SSP_OK);
    EXPECT_TRUE(recordBytes(read.info) == bb);
    ssp_free_object_info(read.info);

    // An update may change the parts' lengths; the record after it moves accordingly.
    Obj a2(makeInfo(P15_DF_CDF, 1, 0x41));
    // With 300 issuer bytes and no other part the record grows from 1802 to 2007 bytes, so b has
    // to move back by 205.
    setPart(a2.obj.info, P15_CERT_ISSUER, pattern(300, 8));
    ASSERT_EQ(ssp_update_object_info_common(&d, &a2.obj), SSP_OK);
    Bytes updated = a2.bytes();
    updated.insert(updated.end(), bb.begin(), bb.end());
    expectList(d, 2, updated);

    ASSERT_EQ(ssp_delete_object_info_common(&d, &a2.obj), SSP_OK);
    expectList(d, 1, bb);
}

TEST_F(SspObjectTest, ReadingStaysWithinTheLoadedFile)
{
    const sc_pkcs15_df d = df(P15_DF_CDF);
    Obj a(makeInfo(P15_DF_CDF, 1, 0x31));
    setPart(a.obj.info, P15_CERT_SUBJECT, pattern(40, 3));
    ASSERT_EQ(ssp_write_object_info_common(&d, &a.obj), SSP_OK);
    Bytes file = readFile(d.path);
    const auto size = static_cast<uint32_t>(file.size());
    sc_pkcs15_object o {};
    // An index at the count, and a count that claims more records than the file holds.
    EXPECT_EQ(ssp_read_object_info_buffer(file.data(), size, &d, 1, &o), SSP_ERR_BUFFER_OVERFLOW);
    // Index 1 is now below the count, so the read has to stop because the file has no bytes left
    // for a second record.
    p15_put_u32(file.data() + 182, 2);
    EXPECT_EQ(ssp_read_object_info_buffer(file.data(), size, &d, 1, &o), SSP_ERR_BUFFER_OVERFLOW);
    // A part length that runs past the end.
    p15_put_u32(file.data() + 186 + P15_OFF_CERT_PARTS + 20, 41);
    // Offset 20 in the part table is the length of the subject. The file holds 40 bytes there, so
    // 41 runs one byte past the end.
    EXPECT_EQ(ssp_read_object_info_buffer(file.data(), size, &d, 0, &o), SSP_ERR_BUFFER_OVERFLOW);
    // The subject starts at 186 + 1707 = 1893. Adding 0xFFFFFFF0 in 32 bits would wrap to 1877,
    // which seems to lie inside the 1933-byte file, so the bounds must hold without such a sum.
    p15_put_u32(file.data() + 186 + P15_OFF_CERT_PARTS + 20, 0xFFFFFFF0u);
    EXPECT_EQ(ssp_read_object_info_buffer(file.data(), size, &d, 0, &o), SSP_ERR_BUFFER_OVERFLOW);
    // A refused read must not leave an info behind that the caller would have to free.
    EXPECT_EQ(o.info, nullptr);
    // A fixed-size list truncated inside its last record.
    const sc_pkcs15_df data = df(P15_DF_DODF);
    Obj b(makeInfo(P15_DF_DODF, 1, 0x31));
    ASSERT_EQ(ssp_write_object_info_common(&data, &b.obj), SSP_OK);
    const Bytes list = readFile(data.path);
    EXPECT_EQ(ssp_read_object_info_buffer(list.data(), static_cast<uint32_t>(list.size() - 1),
                                          &data, 0, &o),
              SSP_ERR_BUFFER_OVERFLOW);
}

TEST_F(SspObjectTest, TamperedListIsRefusedForChanges)
{
    const sc_pkcs15_df d = df(P15_DF_SKDF);
    Obj a(makeInfo(P15_DF_SKDF, 1, 0xA1));
    ASSERT_EQ(ssp_write_object_info_common(&d, &a.obj), SSP_OK);
    Bytes file = readFile(d.path);
    // Byte 300 lies 114 bytes into the first record, so this flip breaks the hashes but not the
    // head's tag.
    file[300] ^= 1;
    writeFile(d.path, file);
    EXPECT_EQ(ssp_delete_object_info_common(&d, &a.obj), SSP_ERR_HEAD_HASH);
    // The record is still damaged too, so the different error shows that the tag is checked before
    // the hashes.
    file[0] = 'X';
    writeFile(d.path, file);
    EXPECT_EQ(ssp_update_object_info_common(&d, &a.obj), SSP_ERR_HEAD_INVALID);
}

TEST_F(SspObjectTest, OdfNamesTheSixLists)
{
    ASSERT_EQ(ssp_init_odf(store.dir().c_str()), SSP_OK);
    const Bytes odf = readFile(store.path("qv_0021.bin"));
    // 186 bytes of heads and six entries of 256 bytes, 186 + 1536.
    ASSERT_EQ(odf.size(), 1722u);
    EXPECT_EQ(std::string(odf.begin() + 178, odf.begin() + 182), "ODFF");
    EXPECT_EQ(u32At(odf, 182), 6u);
    EXPECT_EQ(toHex(Bytes(odf.begin() + 114, odf.begin() + 146)),
              toHex(opensslSm3(Bytes(odf.begin() + 186, odf.end()))));
    char paths[6][256];
    ASSERT_EQ(ssp_parse_odf(store.dir().c_str(), paths), SSP_OK);
    // This is the order of the entries in the ODF and not that of the file numbers: 0026 comes
    // before 0025.
    const char *expected[] = {"qv_0022.bin", "qv_0023.bin", "qv_0024.bin",
                              "qv_0026.bin", "qv_0025.bin", "qv_0027.bin"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::string(paths[i]), store.path(expected[i]));

    // init leaves an existing ODF alone; a damaged one is refused.
    Bytes damaged = odf;
    damaged[200] ^= 1;
    writeFile(store.path("qv_0021.bin"), damaged);
    // Success here says that an ODF exists, not that it is intact; the damage comes to light when
    // ssp_parse_odf checks the hash.
    ASSERT_EQ(ssp_init_odf(store.dir().c_str()), SSP_OK);
    EXPECT_EQ(ssp_parse_odf(store.dir().c_str(), paths), SSP_ERR_HEAD_HASH);
    ASSERT_EQ(remove_file(store.path("qv_0021.bin").c_str()), SSP_OK);
    EXPECT_EQ(ssp_parse_odf(store.dir().c_str(), paths), SSP_ERR_FILE_NOT_EXIST);
}

class SspValueTest : public SspObjectTest {
protected:
    // Value files are encrypted under ssp_ctx->cpk, so it gets a known value before each test.
    // GoogleTest constructs the fixture before SetUp, so the store member already exists.
    void SetUp() override { std::memset(ssp_ctx->cpk, 0x5A, 16); }

    // Borrows the vector's buffer, so the Bytes must outlive the view and the view must not go to
    // ssp_free_bytes.
    static p15_bytes view(Bytes &b) { return p15_bytes {b.data(), static_cast<uint32_t>(b.size())}; }

    // A value reference for `name` and DF type.
    static Bytes ref(const std::string &name, uint32_t type)
    {
        // A reference is the file name padded with zeros and the type at offset 256. The name must
        // stay below 256 bytes to keep its terminating zero and the type intact.
        Bytes r(P15_VALUE_REF_LEN, 0);
        std::memcpy(r.data(), name.data(), name.size());
        p15_put_u32(r.data() + 256, type);
        return r;
    }
};

TEST_F(SspValueTest, DataValueRoundTripsUnderItsCpkOnly)
{
    Bytes data = pattern(10, 9);
    p15_bytes v = view(data);
    const Bytes r = ref("4_0_abcde.bin", P15_DF_DODF);
    ASSERT_EQ(ssp_write_object_value_common(store.dir().c_str(), r.data(), &v), SSP_OK);
    const Bytes file = readFile(store.path("4_0_abcde.bin"));
    // 186 bytes of heads, an 8-byte string record and 10 data bytes; the OFB cipher adds no
    // padding.
    ASSERT_EQ(file.size(), 204u);
    EXPECT_EQ(u32At(file, 6), SSP_SUITE_SM4_OFB_SM3);
    EXPECT_EQ(std::string(file.begin() + 178, file.begin() + 182), "OBJV");
    EXPECT_EQ(u32At(file, 182), 1u);
    // The body is encrypted: the value bytes do not appear in the clear.
    EXPECT_EQ(std::search(file.begin(), file.end(), data.begin(), data.end()), file.end());

    uint8_t *image = nullptr;
    // The CPK is applied when the image is decoded, which is why the same image can be read under
    // one key and refused under another below.
    ASSERT_EQ(ssp_read_object_value_file_content(store.dir().c_str(), "4_0_abcde.bin", &image),
              SSP_OK);
    p15_bytes out {};
    ASSERT_EQ(ssp_read_data_object_value(image, &out), SSP_OK);
    EXPECT_TRUE(Bytes(out.value, out.value + out.len) == data);
    ssp_free_bytes(&out);

    std::memset(ssp_ctx->cpk, 0x33, 16);   // the other role's CPK
    // OFB decrypts with any key and has no padding to check, so a wrong CPK is noticed through the
    // hash.
    EXPECT_EQ(ssp_read_data_object_value(image, &out), SSP_ERR_HEAD_HASH);
    ssp_free_image(image);

    EXPECT_EQ(ssp_delete_object_value(store.dir().c_str(), "4_0_abcde.bin"), SSP_OK);
    EXPECT_FALSE(fileExists(store.path("4_0_abcde.bin")));
    // Deleting a value file that is already gone counts as success, so a deletion can be repeated.
    EXPECT_EQ(ssp_delete_object_value(store.dir().c_str(), "4_0_abcde.bin"), SSP_OK);
}

TEST_F(SspValueTest, KeyValuesAndTheirAlgorithmCheck)
{
    Bytes params = pattern(8, 1), d = pattern(32, 2), q = pattern(64, 3);
    sc_pkcs15_prkey pk {P15_ALG_SM2, view(params), view(d), view(q)};
    uint8_t *image = nullptr;
    ASSERT_EQ(ssp_create_object_value_file_content(P15_VALUE_PRKEY, &pk, &image), SSP_OK);
    // 390 is 186 bytes of heads plus the 204-byte key record; params, privateD and ecpointQ follow
    // it.
    EXPECT_EQ(ssp_image_size(image), 390u + 8 + 32 + 64);
    sc_pkcs15_prkey back {};
    ASSERT_EQ(ssp_read_prkey_object_value(image, &back), SSP_OK);
    EXPECT_EQ(back.algorithm, P15_ALG_SM2);
    EXPECT_TRUE(Bytes(back.params.value, back.params.value + back.params.len) == params);
    EXPECT_TRUE(Bytes(back.privateD.value, back.privateD.value + 32) == d);
    EXPECT_TRUE(Bytes(back.ecpointQ.value, back.ecpointQ.value + 64) == q);
    ssp_free_prkey(&back);
    ssp_free_image(image);

    sc_pkcs15_pubkey pub {1, view(params), view(q)};
    image = nullptr;
    // An image of a public key is built for algorithm 1 too, and the refusal comes when it is
    // written. A private key with that algorithm is refused when the image is built.
    EXPECT_EQ(ssp_create_object_value_file_content(P15_VALUE_PUBKEY, &pub, &image), SSP_OK);
    EXPECT_EQ(ssp_image_size(image), 390u + 8 + 64);
    ssp_free_image(image);
    EXPECT_EQ(ssp_write_pubkey_object_value(store.path("1_0_x.bin").c_str(), &pub),
              SSP_ERR_ALG_NOT_SUPPORT);

    pk.algorithm = 1;
    image = nullptr;
    EXPECT_EQ(ssp_create_object_value_file_content(P15_VALUE_PRKEY, &pk, &image),
              SSP_ERR_ALG_NOT_SUPPORT);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(ssp_write_prkey_object_value(store.path("0_0_x.bin").c_str(), &pk),
              SSP_ERR_ALG_NOT_SUPPORT);
    EXPECT_FALSE(fileExists(store.path("0_0_x.bin")));

    // For an auth value the call succeeds but leaves the image null, so success alone does not
    // mean that there is an image to read.
    EXPECT_EQ(ssp_create_object_value_file_content(P15_VALUE_AUTH, &pk, &image), SSP_OK);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(ssp_create_object_value_file_content(7, &pk, &image), SSP_ERR_UNKNOWN_TYPE);
}

// A value file image with a plain body (suite 0: no cipher, no hash), so only the bounds of
// the decoder stand between a lying length and the bytes behind the file.
uint8_t *plainImage(const Bytes &body)
{
    ssp_head head {};
    EXPECT_EQ(ssp_set_head(SSP_SUITE_NONE, nullptr, 0, &head), SSP_OK);
    Bytes file(186 + body.size(), 0);
    ssp_head_encode(&head, file.data());
    std::memcpy(file.data() + 178, "OBJV", 4);
    p15_put_u32(file.data() + 182, 1);
    std::copy(body.begin(), body.end(), file.begin() + 186);
    uint8_t *image = nullptr;
    // The caller owns the image and releases it with ssp_free_image.
    EXPECT_EQ(__ssp_create_object_value_file_content(file.data(), static_cast<uint32_t>(file.size()),
                                                     &image),
              SSP_OK);
    return image;
}

TEST_F(SspValueTest, ValueLengthsThatRunPastTheFileAreRefused)
{
    struct Case {
        const char *what;
        Bytes body;
        bool key;
    };
    // The lengths of params, privateD and ecpointQ stand at offsets 8, 16 and 24, and their bytes
    // follow the record in that order. With 65 for Q the parts end at 204 + 8 + 32 + 65 = 309, one
    // past the 308-byte body.
    Bytes keyHead(204 + 8 + 32 + 64, 0);
    p15_put_u32(keyHead.data(), P15_ALG_SM2);
    p15_put_u32(keyHead.data() + 8, 8);
    p15_put_u32(keyHead.data() + 16, 32);
    p15_put_u32(keyHead.data() + 24, 65);   // Q one byte longer than the body holds
    Bytes shortRecord(100, 0);              // less than the 204-byte key record
    Bytes longString(8 + 10, 0);
    // The record claims 8 + 11 = 19 bytes in a body of 18.
    p15_put_u32(longString.data() + 4, 11);
    Bytes emptyString(8, 0);
    Bytes hugeString(8 + 4, 0);
    // 8 + 0xFFFFFFFC wraps to 4 in 32 bits, which would seem to fit the 12-byte body.
    p15_put_u32(hugeString.data() + 4, 0xFFFFFFFCu);
    const Case cases[] = {
        {"key part past the end", keyHead, true},
        {"key record cut short", shortRecord, true},
        {"string past the end", longString, false},
        {"empty string", emptyString, false},
        {"length near 4 GiB", hugeString, false},
    };
    for (const Case &c : cases) {
        uint8_t *image = plainImage(c.body);
        if (c.key) {
            sc_pkcs15_prkey out {};
            EXPECT_EQ(ssp_read_prkey_object_value(image, &out), SSP_ERR_VALUE_PARSE) << c.what;
            // The parameters fit and stand before the failing Q, so the null pointer shows that a
            // failed read gives back no partly filled key.
            EXPECT_EQ(out.params.value, nullptr) << c.what;
        } else {
            p15_bytes out {};
            EXPECT_EQ(ssp_read_data_object_value(image, &out), SSP_ERR_VALUE_PARSE) << c.what;
        }
        ssp_free_image(image);
    }
    // The same key with a fitting Q is read.
    p15_put_u32(keyHead.data() + 24, 64);
    uint8_t *image = plainImage(keyHead);
    sc_pkcs15_prkey out {};
    EXPECT_EQ(ssp_read_prkey_object_value(image, &out), SSP_OK);
    EXPECT_EQ(out.ecpointQ.len, 64u);
    ssp_free_prkey(&out);
    ssp_free_image(image);
}

TEST_F(SspValueTest, AuthValueKeepsOnlyTheVerifyData)
{
    // The user salt goes into the verify data, so it has to be stored before the value is written.
    ASSERT_EQ(ssp_set_user_salt(pattern(16, 0x21).data(), 16), SSP_OK);
    // The PIN 123456 starts behind four leading bytes, so the HMAC key is taken from offset 4.
    Bytes pinValue = {1, 0, 0, 0, '1', '2', '3', '4', '5', '6'};
    p15_bytes v = view(pinValue);
    const Bytes r = ref("qv_0029.bin", P15_DF_AODF);
    ASSERT_EQ(ssp_write_object_value_common(store.dir().c_str(), r.data(), &v), SSP_OK);
    // The write updates the caller's length from the 10 input bytes to the 16 bytes of verify
    // data.
    EXPECT_EQ(v.len, 16u);
    const Bytes file = readFile(store.path("qv_0029.bin"));
    ASSERT_EQ(file.size(), 210u);
    EXPECT_EQ(u32At(file, 6), SSP_SUITE_CRC);
    EXPECT_EQ(u32At(file, 10), 32u);
    // HMAC-SM3 keyed with the PIN over "PIN_VERIFY_DATA" and the user salt, first 16 bytes.
    Bytes msg = {'P', 'I', 'N', '_', 'V', 'E', 'R', 'I', 'F', 'Y', '_', 'D', 'A', 'T', 'A'};
    const Bytes salt = pattern(16, 0x21);
    msg.insert(msg.end(), salt.begin(), salt.end());
    const Bytes vd = opensslHmacSm3(Bytes(pinValue.begin() + 4, pinValue.end()), msg);
    // The verify data fills bytes 194 to 209, and the second half of the 32-byte HMAC is dropped.
    EXPECT_EQ(toHex(Bytes(file.begin() + 194, file.end())), toHex(Bytes(vd.begin(), vd.begin() + 16)));

    p15_bytes out {};
    ASSERT_EQ(ssp_read_object_value(store.dir().c_str(), r.data(), &out), SSP_OK);
    EXPECT_EQ(toHex(Bytes(out.value, out.value + out.len)), toHex(Bytes(vd.begin(), vd.begin() + 16)));
    ssp_free_bytes(&out);
    // The same file with the DODF type in the reference is refused, so an auth value cannot be
    // read as a data object.
    const Bytes dataRef = ref("qv_0029.bin", P15_DF_DODF);
    EXPECT_EQ(ssp_read_object_value(store.dir().c_str(), dataRef.data(), &out),
              SSP_ERR_UNKNOWN_TYPE);
}

} // namespace
