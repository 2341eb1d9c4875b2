// The PKCS#15 card over a real store: opening, object lists, search, identifiers, the named
// data objects, and the object families made from attribute templates.
#include "p15_tool.h"
#include "pkcs15.h"
#include "pkcs15_object.h"
#include "ssp_file.h"
#include "ssp_key.h"
#include "ssp_object.h"
#include "zarv_mem.h"

#include "Hex.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "SspTestStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace sealkit_test;

// Opens of one file, counted where the module meets the C library: this program's open()
// stands in front of the C library's and passes every call on.
static std::atomic<const char *> g_countedPath{nullptr};
// Atomic because several threads may open the counted file at the same moment.
static std::atomic<int> g_opens{0};

// C linkage gives this function the same symbol as the C library's open(), which is how calls from
// the module arrive here. It counts before the open is tried, so a failed open counts too.
extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    // Loaded once, so the null check and the comparison see the same pointer. Only the exact
    // spelling of the path counts, and the string must stay alive while it is stored.
    const char *counted = g_countedPath.load();
    if (counted && std::strcmp(counted, path) == 0)
        ++g_opens;
    // Goes straight to the system call, because calling open() here would enter this function
    // again. syscall() returns -1 and sets errno on failure, as callers of open() expect.
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

const uint16_t kAccess[9] = {1, 1, 1, 1, 1, 1, 0, 0, 0};

// Builds an attribute template step by step. attrs holds raw pointers into the byte strings in
// store, and add() extends both together, so entry i of one belongs to entry i of the other.
// Copying a Tmpl copies the pointers, which then still refer to the source's bytes; such a copy
// must be rebuilt before it outlives the source.
struct Tmpl {
    std::vector<p15_attribute> attrs;
    std::vector<Bytes> store;   // keeps the values alive

    Tmpl &add(unsigned long type, const Bytes &value)
    {
        store.reserve(64);
        store.push_back(value);
        // An empty value is passed as a null pointer with length 0, which is how the "empty value"
        // cases reach the create functions.
        attrs.push_back({type, store.back().empty() ? nullptr : store.back().data(),
                         static_cast<unsigned long>(value.size())});
        return *this;
    }
    Tmpl &flag(unsigned long type, bool on) { return add(type, Bytes {static_cast<uint8_t>(on)}); }
    Tmpl &ulong(unsigned long type, unsigned long v)
    {
        // The value is stored in the machine's own byte order and at the full width of unsigned
        // long, 8 bytes on 64-bit Linux.
        Bytes b(sizeof(v));
        std::memcpy(b.data(), &v, sizeof(v));
        return add(type, b);
    }
    Tmpl &text(unsigned long type, const std::string &s) { return add(type, Bytes(s.begin(), s.end())); }
    const p15_attribute *data() const { return attrs.data(); }
    unsigned long count() const { return attrs.size(); }
};

// Names the entries of a folder, leaving out those that start with a dot and the "qv_" files. The
// order is whatever readdir gives, so callers use the count or a single name. A folder that cannot
// be opened gives an empty result.
std::vector<std::string> valueFiles(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    // When opendir failed, e is null from the start and the loop does not run.
    while (dirent *e = d ? ::readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name[0] != '.' && name.rfind("qv_", 0) != 0)
            names.push_back(name);
    }
    if (d)
        ::closedir(d);
    return names;
}

// Gives each test its own store with an opened card. Tests call open() again to see what survives
// on disk, as opposed to what lives only in the card's memory.
class Pkcs15Test : public ::testing::Test {
protected:
    SspTestStore store;
    sc_pkcs15_card *card = nullptr;

    void SetUp() override
    {
        SspTestStore::seedRandom();
        std::memset(ssp_ctx->cpk, 0x5A, 16);
        // The ODF has to exist before the card is opened, because opening finds the object lists
        // through the names stored in it.
        ASSERT_EQ(ssp_init_odf(store.dir().c_str()), SSP_OK);
        open();
    }
    void TearDown() override { sc_pkcs15_uninit(card); }

    // Closes the current card and opens the store afresh. Object pointers taken from the old card
    // must not be used afterwards. The first call passes a null card to sc_pkcs15_uninit. Inside
    // the fixture this name hides the global open().
    void open()
    {
        sc_pkcs15_uninit(card);
        card = sc_pkcs15_init(store.dir().c_str());
        ASSERT_NE(card, nullptr);
    }

    // Collects the objects whose type bit is set in mask: 1u << 1 asks for private keys and 1u <<
    // 5 for data objects, while the default 0x7E sets bits 1 to 6. A negative result, which is an
    // error, comes back as an empty list.
    std::vector<sc_pkcs15_object *> all(uint32_t mask = 0x7E)
    {
        std::vector<sc_pkcs15_object *> out(600);
        const int n = __sc_pkcs15_search_objects(card, mask, 0, nullptr, nullptr, out.data(),
                                                 out.size());
        out.resize(n > 0 ? n : 0);
        return out;
    }

    // Makes a small data object with a 12-byte value. With token true it is kept in the store;
    // with false it belongs to the open card and is gone after open(). When creation fails, *obj
    // is what the create call left there, starting from null.
    uint32_t makeData(const std::string &label, bool token, sc_pkcs15_object **obj = nullptr)
    {
        Tmpl t;
        t.text(P15A_LABEL, label).flag(P15A_TOKEN, token).add(P15A_VALUE, pattern(12, 3));
        sc_pkcs15_object *o = nullptr;
        const uint32_t rc = pkcs15_create_data_object(card, t.data(), t.count(), &o, kAccess);
        if (obj)
            *obj = o;
        return rc;
    }

    // Reads the label as a C string, so it relies on the zero that follows the text.
    static std::string label(sc_pkcs15_object *o)
    {
        return reinterpret_cast<const char *>(o->common + P15_OFF_LABEL);
    }
};

// ---- card and lists ------------------------------------------------------------------------

TEST_F(Pkcs15Test, StoreWithoutListsOpensEmpty)
{
    EXPECT_TRUE(all().empty());
    // dfs goes up after each pass, so the check requires the list to hold types 0 to 5 in that
    // order.
    int dfs = 0;
    for (sc_pkcs15_df *df = card->df_list; df; df = df->next, ++dfs)
        EXPECT_EQ(df->type, static_cast<uint32_t>(dfs));
    EXPECT_EQ(dfs, 6);
    EXPECT_EQ(card->magic, P15_CARD_MAGIC);
}

TEST_F(Pkcs15Test, InvalidListsMakeOpeningFail)
{
    // One token object is needed first, because it is what puts a data list on disk to damage.
    ASSERT_EQ(makeData("x", true), P15_OK);
    const std::string list = store.path("qv_0025.bin");
    const Bytes good = readFile(list);

    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"count 256", 183, 1},                    // 0x00000101 records
        {"record byte changed (hash fails)", 600, 0x5C},
        {"magic", 0, 'X'},
    };
    for (const Case &c : cases) {
        // Each case starts from the good bytes, so exactly one byte differs and the refusal can be
        // laid to it.
        Bytes bad = good;
        bad[c.at] = c.value;
        writeFile(list, bad);
        sc_pkcs15_card *other = sc_pkcs15_init(store.dir().c_str());
        EXPECT_EQ(other, nullptr) << c.what;
        sc_pkcs15_uninit(other);
    }
}

// Writes `name` over the 256-byte name field at `at` and makes the file's hashes hold again, as
// anyone who can write the store could.
void forgeName(const std::string &path, size_t at, const std::string &name)
{
    Bytes file = readFile(path);
    // The whole field is cleared first, so a shorter name leaves no tail of the old one: ".." is
    // followed by 254 zeros.
    std::fill(file.begin() + long(at), file.begin() + long(at) + 256, 0);
    std::copy(name.begin(), name.end(), file.begin() + long(at));
    ssp_head head;
    ssp_head_decode(file.data(), &head);
    const auto size = static_cast<uint32_t>(file.size());
    // The order matters: the hash of the bytes after the 186-byte head goes into the decoded head
    // first, the file hash is then taken with that head, and only afterwards is the head written
    // back over the file's first bytes. Otherwise the card could refuse the file for its hashes
    // and the test would say nothing about names.
    ASSERT_EQ(ssp_set_head_data_hash(file.data() + 186, size - 186, &head), SSP_OK);
    ASSERT_EQ(ssp_set_head_file_hash(file.data(), size, &head), SSP_OK);
    ssp_head_encode(&head, file.data());
    writeFile(path, file);
}

// File names come back from disk. A value-file name or a list name that leaves the store folder
// makes the card refuse to open, so no deletion can reach the file it names.
TEST_F(Pkcs15Test, StoredNamesOutsideTheStoreAreRefused)
{
    ASSERT_EQ(makeData("x", true), P15_OK);
    const std::string list = store.path("qv_0025.bin"), odf = store.path("qv_0021.bin");
    const Bytes goodList = readFile(list), goodOdf = readFile(odf);
    // The name is appended with no separator, so dir() must end in a slash. The path lies two
    // folders above the store, where "../../outside.bin" leads.
    const std::string outside = store.dir() + "../../outside.bin";
    const struct {
        const char *what;
        std::string file;
        size_t at;   // the name field: value reference of data record 0, ODF entry of the data DF
        const char *name;
    } cases[] = {
        {"value file above the store", list, 186 + 1717, "../../outside.bin"},
        {"value file named ..", list, 186 + 1717, ".."},
        {"value file in a subfolder", list, 186 + 1717, "sub/x.bin"},
        {"list above the store", odf, 186 + 4 * 256, "../../outside.bin"},
        {"empty list name", odf, 186 + 4 * 256, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are put back before each case, so only one name is forged at a time. The
        // value reference lies at 186 + 1717 = 1903 in the data list, and the fifth 256-byte ODF
        // name at 186 + 1024 = 1210.
        writeFile(list, goodList);
        writeFile(odf, goodOdf);
        // Outside lies a copy of the real list, so a card that follows the name finds an object.
        writeFile(outside, goodList);
        forgeName(c.file, c.at, c.name);
        sc_pkcs15_card *other = sc_pkcs15_init(store.dir().c_str());
        EXPECT_EQ(other, nullptr);
        // Had it opened, deleting its objects would remove what the names point at.
        sc_pkcs15_object *found[8];
        const int n = other ? __sc_pkcs15_search_objects(other, 1u << 5, 0, nullptr, nullptr,
                                                         found, 8)
                            : 0;
        for (int i = 0; i < n; ++i)
            sc_pkcs15_delete_data_object(other, found[i]);
        sc_pkcs15_uninit(other);
        EXPECT_TRUE(fileExists(outside));
    }
    // With the genuine files back, the same store opens and shows its one object, so the refusals
    // came from the forged names and not from lasting damage.
    writeFile(list, goodList);
    writeFile(odf, goodOdf);
    open();
    EXPECT_EQ(all().size(), 1u) << "the genuine names still open";
}

TEST_F(Pkcs15Test, TokenObjectsComeFirstNewestFirst)
{
    // Token and session objects are created in turn, so neither creation order nor its plain
    // reverse would pass: the list must be grouped first and then run newest to oldest within each
    // group.
    ASSERT_EQ(makeData("t1", true), P15_OK);
    ASSERT_EQ(makeData("s1", false), P15_OK);
    ASSERT_EQ(makeData("t2", true), P15_OK);
    ASSERT_EQ(makeData("s2", false), P15_OK);
    std::vector<std::string> order;
    for (sc_pkcs15_object *o : all())
        order.push_back(label(o));
    EXPECT_EQ(order, (std::vector<std::string> {"t2", "t1", "s2", "s1"}));

    // Reopened, only the token objects are back.
    open();
    order.clear();
    for (sc_pkcs15_object *o : all())
        order.push_back(label(o));
    EXPECT_EQ(order.size(), 2u);

    // A mask with no type bit is refused, and so is 0x81, whose bits 0 and 7 lie outside 0x7E.
    // Errors come back negated so that they cannot be taken for a count of objects.
    sc_pkcs15_object *found[1];
    EXPECT_EQ(__sc_pkcs15_search_objects(card, 0, 0, nullptr, nullptr, found, 1),
              -static_cast<int>(P15_ERR_PARAM));
    EXPECT_EQ(__sc_pkcs15_search_objects(card, 0x81, 0, nullptr, nullptr, found, 1),
              -static_cast<int>(P15_ERR_PARAM));
}

TEST_F(Pkcs15Test, AutomaticIdentifiersFillTheFirstGapPerClass)
{
    // Creates a data object with a caller-chosen four-byte identifier and returns only the result
    // code.
    auto withId = [&](uint32_t id) {
        Bytes idBytes(4);
        p15_put_u32(idBytes.data(), id);
        Tmpl t;
        t.add(P15A_ID, idBytes).add(P15A_VALUE, pattern(4, 1));
        sc_pkcs15_object *o = nullptr;
        return pkcs15_create_data_object(card, t.data(), t.count(), &o, kAccess);
    };
    ASSERT_EQ(withId(0), P15_OK);
    ASSERT_EQ(withId(2), P15_OK);
    EXPECT_EQ(withId(2), P15_ERR_SELECT_ID);   // in use
    p15_id id {};
    // Identifiers 0 and 2 are taken, so the first gap is 1. Picking the highest plus one would
    // give 3 and fail here.
    ASSERT_EQ(pkcs15_select_id(card, P15_TYPE_DATA, &id), P15_OK);
    EXPECT_EQ(id.len, 4u);
    EXPECT_EQ(p15_get_u32(id.value), 1u);
    // Another class starts again at 0.
    id = {};
    ASSERT_EQ(pkcs15_select_id(card, P15_TYPE_SKEY, &id), P15_OK);
    EXPECT_EQ(p15_get_u32(id.value), 0u);
}

TEST_F(Pkcs15Test, ValueFileNamesAreFreshAndFormatted)
{
    p15_id id {};
    id.len = 4;
    // The name prints the identifier as a signed number, so 0xFFFFFFFE gives the prefix "3_-2_".
    // Five drawn characters and ".bin" bring the name to 14 characters.
    p15_put_u32(id.value, 0xFFFFFFFEu);   // read as -2
    std::set<std::string> names;
    for (int i = 0; i < 40; ++i) {
        uint8_t ref[P15_VALUE_REF_LEN];
        ASSERT_EQ(__pkcs15_create_value_file_path(card->store_dir, &id, 3, ref), P15_OK);
        const std::string name(reinterpret_cast<char *>(ref));
        EXPECT_EQ(name.size(), std::string("3_-2_abcde.bin").size()) << name;
        EXPECT_EQ(name.rfind("3_-2_", 0), 0u) << name;
        // A value reference is a 256-byte name field followed by the type number that was passed
        // in, here 3.
        EXPECT_EQ(p15_get_u32(ref + 256), 3u);
        // Each name is then taken by a real file, so later calls must avoid it. Forty different
        // names at the end mean that none came twice.
        names.insert(name);
        writeFile(store.path(name), {1});   // taken from now on
    }
    EXPECT_EQ(names.size(), 40u);
}

// A name source the test controls: the scripted draws in order, the last one repeated.
struct ScriptedNames {
    static std::vector<std::string> script;
    static int calls;
    // Follows the contract of a name source: write length characters and a terminating zero and
    // return 0, or return nonzero on failure. A script entry of another length stands for a
    // failure, so "fail", with four characters where five are asked, returns 1.
    static uint32_t draw(uint32_t length, char *out)
    {
        // The index stops at the last entry. With a three-entry script, the sixth draw still gives
        // entry 2.
        const std::string &next = script[std::min<size_t>(size_t(calls), script.size() - 1)];
        ++calls;
        if (next.size() != length)
            return 1;   // a failing source
        std::memcpy(out, next.c_str(), length + 1);
        return 0;
    }
};
std::vector<std::string> ScriptedNames::script;
int ScriptedNames::calls = 0;

// A draw that names a file already in the store is drawn again, 16 draws at most.
TEST_F(Pkcs15Test, TakenValueFileNamesAreDrawnAgainUpToSixteenTimes)
{
    pkcs15_set_name_source(ScriptedNames::draw);
    p15_id id {};
    id.len = 4;
    p15_put_u32(id.value, 5);
    // Takes the name that a draw of "aaaaa" leads to, so that draw collides each time.
    writeFile(store.path("3_5_aaaaa.bin"), {1});
    // Fifteen collisions followed by a free name still succeed on draw 16, while sixteen
    // collisions give up. A source that reports failure is not asked again, which is why the last
    // case ends after one draw.
    const struct {
        std::vector<std::string> script;
        uint32_t rc;
        const char *name;
        int draws;
    } cases[] = {
        {{"bbbbb"}, P15_OK, "3_5_bbbbb.bin", 1},
        {{"aaaaa", "aaaaa", "ccccc"}, P15_OK, "3_5_ccccc.bin", 3},
        {{"aaaaa", "aaaaa", "aaaaa", "aaaaa", "aaaaa", "aaaaa", "aaaaa", "aaaaa", "aaaaa", "aaaaa",
          "aaaaa", "aaaaa", "aaaaa", "aaaaa", "aaaaa", "ddddd"},
         P15_OK, "3_5_ddddd.bin", 16},
        {{"aaaaa"}, P15_ERR_VALUE_PATH, "", 16},
        {{"fail"}, P15_ERR_VALUE_PATH, "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.draws);
        ScriptedNames::script = c.script;
        ScriptedNames::calls = 0;
        // Zeroed for each case, so the expected empty name shows that a failed call left no name
        // behind.
        uint8_t ref[P15_VALUE_REF_LEN] = {};
        EXPECT_EQ(__pkcs15_create_value_file_path(card->store_dir, &id, 3, ref), c.rc);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(ref)), c.name);
        EXPECT_EQ(ScriptedNames::calls, c.draws);
    }
    // Takes the script away again, so that later tests do not draw their file names from it.
    pkcs15_set_name_source(nullptr);
}

TEST_F(Pkcs15Test, ToolObjectsAreFoundByLabelAndApplication)
{
    const Bytes data = pattern(33, 7);
    ASSERT_EQ(p15_tool_create_data_object(card, data.data(), 33, "a", 1), P15_OK);
    // A second object with the same label is refused with the same code that a failed lookup
    // gives.
    EXPECT_EQ(p15_tool_create_data_object(card, data.data(), 33, "a", 1), P15_ERR_DATA_NOT_FOUND);
    ASSERT_EQ(makeData("a", true), P15_OK);   // the same label under another application label
    ASSERT_EQ(makeData("b", true), P15_OK);

    // Reopening makes the read below go through the store instead of the objects just made in
    // memory.
    open();
    uint8_t *out = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(p15_tool_read_data_object_value(card, "a", 1, &out, &len), P15_OK);
    EXPECT_TRUE(Bytes(out, out + len) == data);
    EXPECT_EQ(p15_tool_free_data_value(out), P15_OK);
    // "b" exists, but makeData() gave it no application label, so the tool's lookup passes over
    // it. For the same reason the other "a" did not disturb the read above.
    EXPECT_EQ(p15_tool_read_data_object_value(card, "b", 1, &out, &len), P15_ERR_DATA_NOT_FOUND);
    const std::string longLabel(256, 'x');
    EXPECT_EQ(p15_tool_read_data_object_value(card, longLabel.c_str(), 256, &out, &len),
              P15_ERR_LEN_OVERFLOW);
    // Freeing null is reported as an error here, so a caller has to check its pointer before
    // relying on the result.
    EXPECT_EQ(p15_tool_free_data_value(nullptr), P15_ERR_NULL);
    const std::vector<std::string> files = valueFiles(store.dir());
    ASSERT_EQ(files.size(), 3u);
    // Three objects gave three value files, and only the tool's object has a name starting with
    // "4_". The two from makeData() use another prefix.
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string &n) { return n.rfind("4_", 0) == 0; }),
              1);
}

// ---- families: what a template must, must not and may hold ---------------------------------

enum Family { PRK, PUB, SKEY, CERT, DATA };

// Sends one template to the create function of its family, so the table can treat the families
// alike. Private keys get no separate public point here, and DATA is handled by the default
// branch.
uint32_t create(Family f, sc_pkcs15_card *card, const Tmpl &t, sc_pkcs15_object **o)
{
    switch (f) {
    case PRK:
        return pkcs15_create_private_key(card, t.data(), t.count(), nullptr, o, kAccess, nullptr, 0);
    case PUB:
        return pkcs15_create_public_key(card, t.data(), t.count(), nullptr, o, kAccess);
    case SKEY:
        return pkcs15_create_secret_key(card, t.data(), t.count(), nullptr, o, kAccess);
    case CERT:
        return pkcs15_create_certificate(card, t.data(), t.count(), o, kAccess);
    default:
        return pkcs15_create_data_object(card, t.data(), t.count(), o, kAccess);
    }
}

// One row of the table: the template, the family it is given to, and the exact code expected, so a
// refusal for the wrong reason fails as well.
struct CreateCase {
    const char *what;
    Family family;
    Tmpl tmpl;
    uint32_t expected;
};

// Builds the table. The lambdas make templates that are valid apart from the length or type being
// varied, so each refusal has a single cause.
std::vector<CreateCase> createCases()
{
    const Bytes on {1}, off {0};
    auto prk = [](size_t len, bool priv) {
        Tmpl t;
        t.flag(P15A_PRIVATE, priv).add(P15A_VALUE, pattern(len, 1));
        return t;
    };
    auto skey = [](unsigned long type, size_t len) {
        Tmpl t;
        t.ulong(P15A_KEY_TYPE, type).add(P15A_VALUE, pattern(len, 2));
        return t;
    };
    auto cert = [](unsigned long type, size_t len) {
        Tmpl t;
        t.ulong(P15A_CERTIFICATE_TYPE, type).add(P15A_VALUE, pattern(len, 4));
        return t;
    };
    Tmpl longLabel = prk(32, true);
    longLabel.text(P15A_LABEL, std::string(256, 'L'));
    // 255 bytes is the longest label accepted; the 256-byte label above is the first one refused.
    Tmpl maxLabel = prk(32, true);
    maxLabel.text(P15A_LABEL, std::string(255, 'L'));
    Tmpl noType;
    noType.add(P15A_VALUE, pattern(16, 1));
    Tmpl noCertType;
    noCertType.add(P15A_VALUE, pattern(16, 1));
    Tmpl emptyData;
    emptyData.add(P15A_VALUE, {});
    Tmpl pub64, pub63;
    // The accepted public key is a real curve point, while the refused one can be pattern bytes
    // because its length of 63 already rules it out.
    pub64.add(P15A_VALUE, opensslSm2Multiply({}, pattern(32, 5)));   // a point of the curve
    pub63.add(P15A_VALUE, pattern(63, 5));
    Tmpl longApp;
    longApp.add(P15A_VALUE, pattern(3, 1)).text(P15A_APPLICATION, std::string(256, 'a'));
    // Length limits are tried on both sides where a range exists: generic secret keys pass at 16
    // and 256 bytes and fail at 15 and 257.
    return {
        {"private key: CKA_PRIVATE true, 32-byte value", PRK, prk(32, true), P15_OK},
        {"private key: CKA_PRIVATE false", PRK, prk(32, false), P15_CKR_TEMPLATE_INCONSISTENT},
        {"private key: 31-byte value", PRK, prk(31, true), P15_ERR_DATA_LEN},
        {"private key: 256-byte label", PRK, longLabel, P15_ERR_LEN_OVERFLOW},
        {"private key: 255-byte label", PRK, maxLabel, P15_OK},
        {"public key: 64-byte value", PUB, pub64, P15_OK},
        {"public key: 63-byte value", PUB, pub63, P15_ERR_DATA_LEN},
        {"secret key: no key type", SKEY, noType, P15_CKR_TEMPLATE_INCOMPLETE},
        {"secret key: unknown key type", SKEY, skey(0x1F, 16), P15_CKR_TEMPLATE_INCONSISTENT},
        {"secret key: SM4 16 bytes", SKEY, skey(P15_KEY_SM4, 16), P15_OK},
        {"secret key: SM4 17 bytes", SKEY, skey(P15_KEY_SM4, 17), P15_ERR_DATA_LEN},
        {"secret key: ZUC 15 bytes", SKEY, skey(P15_KEY_ZUC, 15), P15_ERR_DATA_LEN},
        {"secret key: generic 16 bytes", SKEY, skey(P15_KEY_GENERIC, 16), P15_OK},
        {"secret key: generic 256 bytes", SKEY, skey(P15_KEY_GENERIC, 256), P15_OK},
        {"secret key: generic 15 bytes", SKEY, skey(P15_KEY_GENERIC, 15), P15_ERR_DATA_LEN},
        {"secret key: generic 257 bytes", SKEY, skey(P15_KEY_GENERIC, 257), P15_ERR_DATA_LEN},
        {"certificate: X.509", CERT, cert(0, 100), P15_OK},
        {"certificate: no type", CERT, noCertType, P15_CKR_ATTRIBUTE_VALUE_INVALID},
        {"certificate: other type", CERT, cert(1, 100), P15_CKR_ATTRIBUTE_VALUE_INVALID},
        {"certificate: empty value", CERT, cert(0, 0), P15_CKR_TEMPLATE_INCOMPLETE},
        {"data: empty value", DATA, emptyData, P15_CKR_TEMPLATE_INCOMPLETE},
        {"data: 256-byte application", DATA, longApp, P15_ERR_LEN_OVERFLOW},
    };
}

TEST_F(Pkcs15Test, CreateTableRequiredRefusedAndLengthChecked)
{
    for (const CreateCase &c : createCases()) {
        Tmpl t = c.tmpl;
        // Made a token object in every row, so that success must leave a value file on disk and a
        // refusal must leave none.
        t.flag(P15A_TOKEN, true);
        // Each template is rebuilt so its pointers are its own.
        Tmpl copy;
        // The bytes come from t.store and not through the pointers in t.attrs, which still refer
        // to the template that t was copied from.
        for (size_t i = 0; i < t.attrs.size(); ++i)
            copy.add(t.attrs[i].type, t.store[i]);
        sc_pkcs15_object *o = nullptr;
        // Counted anew for each row, because objects accepted in earlier rows stay in the store.
        const size_t before = valueFiles(store.dir()).size();
        EXPECT_EQ(create(c.family, card, copy, &o), c.expected) << c.what;
        if (c.expected == P15_OK) {
            ASSERT_NE(o, nullptr) << c.what;
            EXPECT_EQ(valueFiles(store.dir()).size(), before + 1) << c.what;
        } else {
            // A refusal must leave the output pointer null as well as the folder unchanged,
            // including any value file written before the error was found.
            EXPECT_EQ(o, nullptr) << c.what;
            EXPECT_EQ(valueFiles(store.dir()).size(), before) << c.what << ": a file stayed";
        }
    }
}

TEST_F(Pkcs15Test, SessionPrivateKeyLivesOnlyInMemory)
{
    Tmpl t;
    // Without P15A_TOKEN the key is a session object, so neither a value file nor the private key
    // list may appear.
    t.flag(P15A_PRIVATE, true).add(P15A_VALUE, pattern(32, 9)).flag(P15A_SIGN, true);
    sc_pkcs15_object *o = nullptr;
    ASSERT_EQ(pkcs15_create_private_key(card, t.data(), t.count(), nullptr, &o, kAccess, nullptr, 0),
              P15_OK);
    EXPECT_TRUE(valueFiles(store.dir()).empty());
    EXPECT_FALSE(fileExists(store.path("qv_0022.bin")));

    // Its value answers CKA_VALUE; Q is 64 zero bytes without a public point.
    uint8_t d[32] = {};
    // Here the caller supplies the buffer and its length, and the value is copied into d.
    p15_attribute value {P15A_VALUE, d, 32};
    ASSERT_EQ(pkcs15_read_private_key(card, o, 1, &value), P15_OK);
    EXPECT_TRUE(Bytes(d, d + 32) == pattern(32, 9));
    sc_pkcs15_prkey key {};
    ASSERT_EQ(sc_pkcs15_read_prkey(card, o, &key), P15_OK);
    // No public point was passed at creation, and the key structure still reports a 64-byte Q
    // filled with zeros instead of an empty one.
    EXPECT_TRUE(Bytes(key.ecpointQ.value, key.ecpointQ.value + key.ecpointQ.len) == Bytes(64, 0));
    sc_pkcs15_free_prkey(&key);

    uint8_t big[64] = {};
    // The length must match exactly: a 64-byte buffer is refused for a 32-byte value even though
    // the value would fit.
    p15_attribute wrong {P15A_VALUE, big, 64};
    EXPECT_EQ(pkcs15_read_private_key(card, o, 1, &wrong), P15_ERR_DATA_LEN);

    open();
    EXPECT_TRUE(all().empty());
}

TEST_F(Pkcs15Test, ReadAnswersFromTheObject)
{
    Tmpl t;
    t.flag(P15A_TOKEN, true).flag(P15A_PRIVATE, true).text(P15A_LABEL, "signer")
        .add(P15A_VALUE, pattern(32, 9)).flag(P15A_SIGN, true).flag(P15A_SENSITIVE, true)
        .ulong(P15A_KEY_TYPE, 0x80000001);
    sc_pkcs15_object *o = nullptr;
    const Bytes q = pattern(64, 4);
    // The public point travels as its own argument and not as an attribute. It is compared after
    // reopening, so it has to be stored along with the key.
    ASSERT_EQ(pkcs15_create_private_key(card, t.data(), t.count(), nullptr, &o, kAccess, q.data(), 64),
              P15_OK);
    open();   // read back from the store
    std::vector<sc_pkcs15_object *> objs = all(1u << 1);
    ASSERT_EQ(objs.size(), 1u);
    // No entry brings a buffer, so the call sets pValue and ulValueLen itself, as the checks below
    // rely on.
    p15_attribute a[] = {{P15A_CLASS, nullptr, 0},   {P15A_LABEL, nullptr, 0},
                         {P15A_SIGN, nullptr, 0},    {P15A_DECRYPT, nullptr, 0},
                         {P15A_SENSITIVE, nullptr, 0}, {P15A_LOCAL, nullptr, 0},
                         {P15A_ID, nullptr, 0},      {P15A_VALUE_LEN, nullptr, 0}};
    ASSERT_EQ(pkcs15_read_private_key(card, objs[0], 8, a), P15_OK);
    // 3 is the PKCS#11 class number of a private key.
    EXPECT_EQ(*static_cast<uint32_t *>(a[0].pValue), 3u);
    EXPECT_EQ(std::string(static_cast<char *>(a[1].pValue), a[1].ulValueLen), "signer");
    EXPECT_EQ(*static_cast<uint8_t *>(a[2].pValue), 1);
    // DECRYPT was not in the template and answers 0, whereas LOCAL, also left out, answers 1.
    EXPECT_EQ(*static_cast<uint8_t *>(a[3].pValue), 0);
    EXPECT_EQ(*static_cast<uint8_t *>(a[4].pValue), 1);   // access flags 0x1D
    EXPECT_EQ(*static_cast<uint8_t *>(a[5].pValue), 1);
    // The template gave no identifier, so the four bytes were chosen when the object was created.
    EXPECT_EQ(a[6].ulValueLen, 4u);
    EXPECT_EQ(*static_cast<uint32_t *>(a[7].pValue), 32u);
    uint8_t q2[64];
    // This reader refuses a private key object even though the point is stored with it. The point
    // is reached through sc_pkcs15_read_prkey instead, whose result must be freed afterwards.
    ASSERT_EQ(pkcs15_read_public_key_for_sm2(card, objs[0], q2), P15_CKR_DEVICE_ERROR);
    sc_pkcs15_prkey key {};
    ASSERT_EQ(sc_pkcs15_read_prkey(card, objs[0], &key), P15_OK);
    EXPECT_TRUE(Bytes(key.ecpointQ.value, key.ecpointQ.value + 64) == q);
    sc_pkcs15_free_prkey(&key);
    // VERIFY does not belong to private keys, so it gives an error, unlike a known attribute that
    // merely was not set.
    p15_attribute verify {P15A_VERIFY, nullptr, 0};
    EXPECT_EQ(pkcs15_read_private_key(card, objs[0], 1, &verify), P15_CKR_ATTRIBUTE_TYPE_INVALID);
}

TEST_F(Pkcs15Test, SecretKeyValueReader)
{
    Tmpl t;
    t.flag(P15A_TOKEN, true).ulong(P15A_KEY_TYPE, P15_KEY_GENERIC).add(P15A_VALUE, pattern(20, 6));
    sc_pkcs15_object *o = nullptr;
    ASSERT_EQ(pkcs15_create_secret_key(card, t.data(), t.count(), nullptr, &o, kAccess), P15_OK);
    uint32_t len = 0;
    // A null buffer asks only for the length, so a caller can size its buffer and call again.
    ASSERT_EQ(pkcs15_read_secret_key_value(card, o, nullptr, &len), P15_OK);
    EXPECT_EQ(len, 20u);
    uint8_t buf[20];
    // len carries the buffer's size in, and one byte too few is refused. It is set again before
    // the next call, so the test does not depend on what a refused call leaves in it.
    len = 19;
    EXPECT_EQ(pkcs15_read_secret_key_value(card, o, buf, &len), P15_CKR_BUFFER_TOO_SMALL);
    len = 20;
    ASSERT_EQ(pkcs15_read_secret_key_value(card, o, buf, &len), P15_OK);
    EXPECT_TRUE(Bytes(buf, buf + 20) == pattern(20, 6));
    // The same shortage through the attribute reader gives a different code, so callers of the two
    // functions cannot share one check.
    p15_attribute shortValue {P15A_VALUE, buf, 19};
    EXPECT_EQ(pkcs15_read_secret_key(card, o, 1, &shortValue), P15_CKR_DATA_LEN_RANGE);
}

TEST_F(Pkcs15Test, UpdatesChangeWhatTheyMayAndNothingOnRefusal)
{
    Tmpl t;
    t.flag(P15A_TOKEN, true).flag(P15A_PRIVATE, true).add(P15A_VALUE, pattern(32, 1))
        .text(P15A_LABEL, "old");
    sc_pkcs15_object *o = nullptr;
    ASSERT_EQ(pkcs15_create_private_key(card, t.data(), t.count(), nullptr, &o, kAccess, nullptr, 0),
              P15_OK);
    const std::vector<std::string> before = valueFiles(store.dir());
    ASSERT_EQ(before.size(), 1u);

    Tmpl u;
    // PRIVATE may appear in an update as long as it keeps the value true; the later template shows
    // that false is refused.
    u.flag(P15A_PRIVATE, true).text(P15A_LABEL, "new").add(P15A_VALUE, pattern(32, 2));
    ASSERT_EQ(pkcs15_update_private_key(card, o, u.data(), u.count()), P15_OK);
    const std::vector<std::string> after = valueFiles(store.dir());
    ASSERT_EQ(after.size(), 1u);
    // A new value goes to a file with a new name and the old file is removed: the count stays at
    // one while the name changes.
    EXPECT_NE(after[0], before[0]);

    open();
    // Reopening ended the life of o, so the object is looked up again, and the label and value
    // checked below come from disk.
    std::vector<sc_pkcs15_object *> objs = all(1u << 1);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(label(objs[0]), "new");
    uint8_t d[32];
    ASSERT_EQ(pkcs15_read_private_key_for_sm2(card, objs[0], d), P15_OK);
    EXPECT_TRUE(Bytes(d, d + 32) == pattern(32, 2));

    // A refused entry leaves the object and its files as they were.
    Tmpl bad;
    // The acceptable label comes before the refused entry, so an update that applied entries one
    // by one would leave "lost" behind.
    bad.text(P15A_LABEL, "lost").flag(P15A_PRIVATE, false);
    EXPECT_EQ(pkcs15_update_private_key(card, objs[0], bad.data(), bad.count()),
              P15_CKR_ACTION_PROHIBITED);
    EXPECT_EQ(label(objs[0]), "new");
    const Bytes list = readFile(store.path("qv_0022.bin"));

    // Not modifiable: refused outright.
    objs[0]->info->record[P15_OFF_MODIFIABLE] = 0;
    Tmpl relabel;
    relabel.text(P15A_LABEL, "x");
    EXPECT_EQ(pkcs15_update_private_key(card, objs[0], relabel.data(), relabel.count()),
              P15_CKR_ATTRIBUTE_READ_ONLY);
    // The list on disk is byte for byte the same. Neither the refused label nor the flag changed
    // in memory has reached it.
    EXPECT_TRUE(readFile(store.path("qv_0022.bin")) == list);
}

TEST_F(Pkcs15Test, DeletingACertificateRemovesFileAndRecord)
{
    Tmpl t;
    t.flag(P15A_TOKEN, true).ulong(P15A_CERTIFICATE_TYPE, 0).add(P15A_VALUE, pattern(300, 1))
        .add(P15A_SERIAL_NUMBER, pattern(20, 2)).add(P15A_ISSUER, pattern(60, 3))
        .add(P15A_SUBJECT, pattern(70, 4));
    sc_pkcs15_object *o = nullptr;
    ASSERT_EQ(pkcs15_create_certificate(card, t.data(), t.count(), &o, kAccess), P15_OK);
    // The list holds the 186-byte head, one fixed record of 1707 bytes, and the serial number,
    // issuer and subject of 20 + 60 + 70 = 150 bytes, 2043 in total. The 300-byte certificate is
    // not in it, as it has a file of its own.
    EXPECT_EQ(readFile(store.path("qv_0026.bin")).size(), 186u + 1707u + 150u);
    // Copied before the deletion, because o must not be used once the object is gone.
    const p15_id id = p15_object_id(o);
    uint8_t value[300];
    EXPECT_EQ(pkcs15_read_certificate_value(card, o, value, 300), P15_OK);
    EXPECT_EQ(pkcs15_read_certificate_value(card, o, value, 299), P15_ERR_DATA_LEN);

    ASSERT_EQ(sc_pkcs15_delete_cert_object(card, o), P15_OK);
    EXPECT_TRUE(valueFiles(store.dir()).empty());
    // Removing the last record removes the list file too, so the store returns to having no
    // certificate list.
    EXPECT_FALSE(fileExists(store.path("qv_0026.bin")));
    EXPECT_EQ(sc_pkcs15_find_object_by_id(card, P15_TYPE_CERT_X509, &id, nullptr),
              P15_ERR_NOT_FOUND);
}

TEST_F(Pkcs15Test, FirstUseOfAKeyFromTwoThreadsLoadsItOnce)
{
    Tmpl t;
    t.flag(P15A_TOKEN, true).flag(P15A_PRIVATE, true).add(P15A_VALUE, pattern(32, 8));
    sc_pkcs15_object *o = nullptr;
    ASSERT_EQ(pkcs15_create_private_key(card, t.data(), t.count(), nullptr, &o, kAccess, nullptr, 0),
              P15_OK);
    const std::vector<std::string> files = valueFiles(store.dir());
    ASSERT_EQ(files.size(), 1u);
    const std::string keyFile = store.path(files[0]);
    // keyFile outlives the rounds below, and the pointer is cleared at the end before the string
    // goes away.
    g_countedPath.store(keyFile.c_str());
    // The outcome depends on how the threads interleave, so twenty rounds give a double load more
    // chances to show.
    for (int round = 0; round < 20; ++round) {
        open();
        sc_pkcs15_object *key = all(1u << 1).at(0);
        // The value must not be loaded yet, or the threads would find it ready and the count below
        // would prove nothing.
        ASSERT_EQ(key->value_file_content, nullptr);
        // Reset after the card is open, so only opens made by the readers are counted.
        g_opens.store(0);
        // Starts as failure, so a slot that no thread filled in would be noticed. Each thread
        // writes its own slot, and the slots are read only after the joins, so they need no lock.
        uint32_t rc[4] = {1, 1, 1, 1};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                // Each thread announces itself and then spins until all four have arrived, which
                // makes their first reads overlap as closely as possible.
                for (++ready; ready.load() < 4;) {   // all four ask at once
                }
                uint8_t d[32];
                rc[i] = pkcs15_read_private_key_for_sm2(card, key, d);
            });
        for (std::thread &th : threads)
            th.join();
        for (uint32_t r : rc)
            EXPECT_EQ(r, P15_OK);
        // Four successful reads with a single open mean that one thread loaded the file and the
        // others used its result.
        EXPECT_EQ(g_opens.load(), 1) << "round " << round;
    }
    g_countedPath.store(nullptr);
}

TEST_F(Pkcs15Test, ChangePinStoresVerifyDataOnly)
{
    ASSERT_EQ(ssp_set_user_salt(pattern(16, 0x61).data(), 16), SSP_OK);
    // The user PIN object as the card layer makes it.
    sc_pkcs15_object *pin = sc_pkcs15_new_object();
    pin->info = static_cast<p15_info *>(zarvCalloc(1, sizeof(p15_info)));
    pin->info->size = p15_record_size(P15_DF_AODF);
    pin->info->record = static_cast<uint8_t *>(zarvCalloc(1, pin->info->size));
    // r keeps pointing into the record after the object is added to the card, and the test later
    // reads the value reference through it.
    uint8_t *r = pin->info->record;
    p15_put_u32(r, P15_TYPE_PIN);
    r[P15_OFF_TOKEN] = 1;
    p15_put_u32(r + P15_OFF_PIN_FLAGS, P15_PIN_FLAG_USER);
    // The value reference starts at offset 2450, with the name first and the type number 256 bytes
    // on. The 11 characters are copied without a terminator; the zeroed allocation supplies it.
    std::memcpy(r + 2450, "qv_0029.bin", 11);
    p15_put_u32(r + 2450 + 256, P15_DF_AODF);
    pin->df = sc_pkcs15_get_df(card, P15_DF_AODF);
    ASSERT_EQ(sc_pkcs15_set_object_common(pin, P15_DF_AODF), P15_OK);
    ASSERT_EQ(sc_pkcs15_add_object(card, pin), P15_OK);

    // Only a user PIN object was added, so a change for type 0 finds nothing to update.
    EXPECT_EQ(pkcs15_change_pin(card, 0, reinterpret_cast<const uint8_t *>("x"), 1),
              P15_ERR_FIND_SO_PIN);
    EXPECT_EQ(pkcs15_change_pin(card, 1, nullptr, 1), P15_CKR_PIN_INVALID);
    const std::string newPin = "654321";
    ASSERT_EQ(pkcs15_change_pin(card, 1, reinterpret_cast<const uint8_t *>(newPin.data()), 6),
              P15_OK);
    // The stored value is derived from a message of these 15 letters and the 16-byte salt, 31
    // bytes in all, with the PIN as the HMAC key. Changing the letters or the salt would make
    // stored values stop matching.
    Bytes msg = {'P', 'I', 'N', '_', 'V', 'E', 'R', 'I', 'F', 'Y', '_', 'D', 'A', 'T', 'A'};
    const Bytes salt = pattern(16, 0x61);
    msg.insert(msg.end(), salt.begin(), salt.end());
    const Bytes vd = opensslHmacSm3(Bytes(newPin.begin(), newPin.end()), msg);
    p15_bytes out {};
    ASSERT_EQ(sc_pkcs15_read_auth_value(card, r + 2450, &out), P15_OK);
    // Only the first 16 of the 32 HMAC bytes are kept as verify data.
    EXPECT_EQ(toHex(Bytes(out.value, out.value + out.len)), toHex(Bytes(vd.begin(), vd.begin() + 16)));
    ssp_free_bytes(&out);
    const Bytes file = readFile(store.path("qv_0029.bin"));
    // Looks for the PIN's digits anywhere in the file, head included. Reaching the end means the
    // PIN was not written there as plain text.
    EXPECT_EQ(std::search(file.begin(), file.end(), newPin.begin(), newPin.end()), file.end());
}

} // namespace
