// Enumeration across backends and routing by device name, with the test backends' call logs
// as witnesses of where each call went.
#include "StagedSofttoken.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace softtoken_test;

namespace {

// The two routing tests stage every row, so an error seen there cannot come from a backend that is
// simply absent.
const std::vector<StagedBackend> kAllRows = {{"linkaro"}, {"keywell"}, {"fennix"},
                                             {"durmont"}, {"calvane"}, {"orsella"}};

// The merged list as SKF_EnumDev gives it to a large enough buffer, or the status.
std::string enumerate(const StagedSofttoken &staged, ULONG *status = nullptr)
{
    // This is larger than the 1,023 merged bytes allowed, so a refusal seen through this helper
    // concerns the limit, not the buffer.
    char list[2048] = {};
    ULONG size = sizeof(list);
    const ULONG rv = staged.api().SKF_EnumDev(TRUE, list, &size);
    if (status)
        *status = rv;
    // The explicit length keeps the zeros between names; building from the bare pointer would stop
    // after the first name. A refusal also gives an empty string, so a caller that must tell it
    // from an empty list passes status.
    return rv == SAR_OK ? std::string(list, size) : std::string();
}

// The name is copied because SKF_ConnectDev takes a mutable string. It must not be null, since
// std::string cannot be built from a null pointer; the NULL case calls the API directly.
ULONG connect(const StagedSofttoken &staged, const char *name, DEVHANDLE *dev = nullptr)
{
    DEVHANDLE ignored = nullptr;
    std::string copy(name);
    return staged.api().SKF_ConnectDev(copy.data(), dev ? dev : &ignored);
}

TEST(Enumeration, MergesListsInEnumerationOrderWithTheSizeSteps)
{
    // fennix loads (and is published) before durmont, but durmont is enumerated first.
    StagedSofttoken staged({{"fennix"}, {"durmont"}});
    setDevices(staged.backend("fennix"), {"BB"});
    setDevices(staged.backend("durmont"), {"A"});
    // "A" and "BB" take 2 and 3 bytes with their zeros, and one closing zero makes 6.
    const std::string expected("A\0BB\0\0", 6);

    ULONG size = 0;
    EXPECT_EQ(staged.api().SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 6u);
    char list[8] = {};
    // One byte short of the 6 needed, to hit the boundary exactly.
    size = 5;
    EXPECT_EQ(staged.api().SKF_EnumDev(TRUE, list, &size), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(list[0], 0) << "nothing written to a short buffer";
    // The refused call left 6 in size, so the full capacity is set again; success must then bring
    // 8 down to 6.
    size = sizeof(list);
    EXPECT_EQ(staged.api().SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(std::string(list, size), expected);
    EXPECT_EQ(staged.api().SKF_EnumDev(TRUE, list, nullptr), SAR_INVALIDPARAMERR);
}

TEST(Enumeration, LimitCountsDisabledNamesAndEmptyOrFailingListsGiveNothing)
{
    StagedSofttoken staged({{"linkaro"}, {"keywell"}, {"calvane"}});
    // 600 + 424 bytes, one final zero shared: 1,023 merged bytes, the most allowed.
    const std::string longName(598, 'L');
    // Merged, the names take 599 and 423 bytes with their zeros, plus the closing zero: 1,023.
    const std::string otherName(422, 'K');
    setDevices(staged.backend("linkaro"), {longName});
    setDevices(staged.backend("keywell"), {otherName});
    ULONG rv = 0;
    EXPECT_EQ(enumerate(staged, &rv).size(), 1023u);
    EXPECT_EQ(rv, SAR_OK);

    // One byte more is refused, even when the name that makes it too long is hidden.
    setDevices(staged.backend("keywell"), {otherName + "K"});
    char hidden[1024] = {};
    // Only the 423 characters are copied; the zeroed array supplies the two closing zeros that the
    // length 425 counts.
    std::memcpy(hidden, (otherName + "K").c_str(), 423);
    ASSERT_EQ(reinterpret_cast<ULONG (*)(LPSTR, ULONG)>(staged.symbol("QvDisableDev"))(hidden, 425), SAR_OK);
    enumerate(staged, &rv);
    EXPECT_EQ(rv, SAR_NO_ROOM);

    // Below the limit the hidden name is left out.
    setDevices(staged.backend("linkaro"), {"HBK_LINKA1"});
    EXPECT_EQ(enumerate(staged), std::string("HBK_LINKA1\0\0", 12));

    // No device anywhere, and a backend whose second query fails: size 0 and SAR_OK.
    setDevices(staged.backend("linkaro"), {});
    setDevices(staged.backend("keywell"), {});
    setDevices(staged.backend("calvane"), {"HBKCV_JAVACARD"});
    // This result applies only when a list buffer is passed, so the size query still succeeds and
    // the failure comes at the fetch. The one name would need 16 bytes, exactly what the buffer
    // below holds, so lack of room cannot explain the 0.
    staged.backend("calvane").secondEnumResult = SAR_FAIL;
    char list[16];
    ULONG size = sizeof(list);
    EXPECT_EQ(staged.api().SKF_EnumDev(TRUE, list, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
}

TEST(Routing, EachNameReachesItsOwnBackendAndAFailedConnectBindsNothing)
{
    StagedSofttoken staged(kAllRows);
    const struct {
        const char *name;
        const char *backend;
    } routes[] = {{"HBK_LINKA1", "linkaro"},  {"HBK_DURM01", "durmont"},    {"HBK_VLTL1", "keywell"},
                  {"01234", "fennix"},        {"HBKCV_JAVACARD", "calvane"}, {"HBKCV_ORZL", "orsella"}};
    // Every backend refuses with its own code: each name must reach its own backend, and a
    // refusal must leave the next name free to go elsewhere.
    ULONG code = 0x0A0000E0;
    for (const auto &route : routes)
        setResult(staged.backend(route.backend), "SKF_ConnectDev", code++);
    // Restarted so that the second loop expects the codes in the order the first one handed them
    // out.
    code = 0x0A0000E0;
    for (const auto &route : routes) {
        SCOPED_TRACE(route.name);
        std::string name = route.name;
        DEVHANDLE dev = nullptr;
        EXPECT_EQ(staged.api().SKF_ConnectDev(name.data(), &dev), code++);
        const auto calls = callsOf(staged.backend(route.backend), "SKF_ConnectDev");
        ASSERT_EQ(calls.size(), 1u);
        // The logged arguments are raw pointers, so equality shows that the caller's own name and
        // handle pointers are passed on, not copies.
        EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(name.data()));
        EXPECT_EQ(calls[0].args[1], reinterpret_cast<uintptr_t>(&dev));
    }
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(staged.api().SKF_GetDevInfo(dev, nullptr), SAR_NOTINITIALIZEERR) << "no backend chosen yet";
}

TEST(Routing, TheFirstSuccessFixesTheDevice)
{
    StagedSofttoken staged(kAllRows);
    setResult(staged.backend("keywell"), "SKF_ConnectDev", SAR_FAIL);
    EXPECT_EQ(connect(staged, "HBK_VLTL1"), SAR_FAIL);
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(connect(staged, "HBK_LINKA1", &dev), SAR_OK) << "a failed connect leaves the choice open";
    EXPECT_EQ(dev, testBackendDeviceHandle());
    // The keywell backend is set to answer SAR_FAIL, so this different code shows that softtoken
    // refused by itself.
    EXPECT_EQ(connect(staged, "HBK_VLTL1"), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(connect(staged, "HBK_LINKA1"), SAR_OK) << "the same device again is forwarded";
    EXPECT_EQ(callsOf(staged.backend("linkaro"), "SKF_ConnectDev").size(), 2u);
    // The single call is the failed one from before the device was fixed.
    EXPECT_EQ(callsOf(staged.backend("keywell"), "SKF_ConnectDev").size(), 1u);

    ULONG state = 0;
    char other[] = "HBK_VLTL1";
    char same[] = "HBK_LINKA1";
    EXPECT_EQ(staged.api().SKF_GetDevState(other, &state), SAR_NOTSUPPORTYETERR);
    setResult(staged.backend("linkaro"), "SKF_GetDevState", 0x0A0000EE);
    EXPECT_EQ(staged.api().SKF_GetDevState(same, &state), 0x0A0000EEu);
    // One line comes from the refused connect and one from the refused SKF_GetDevState.
    EXPECT_EQ(countOf(staged.output(), "devNameActive: HBK_LINKA1, szName: HBK_VLTL1"), 2u);
}

TEST(Routing, RefusesUnknownEmptyAndMissingDevices)
{
    StagedSofttoken staged({{"keywell"}});
    setDevices(staged.backend("keywell"), {"HBK_VLTL1", "HBK_ELSEWHERE"});
    EXPECT_EQ(enumerate(staged), std::string("HBK_VLTL1\0HBK_ELSEWHERE\0\0", 25)) << "listed, though not routed";
    // A name that matches no route gives SAR_DEVICE_REMOVED, while HBK_LINKA1 has a route whose
    // backend is not staged and gives SAR_NOTINITIALIZEERR. The lower-case entry shows that
    // matching is case-sensitive.
    const struct {
        const char *name;
        ULONG expected;
    } cases[] = {{"hbk_vltl1", SAR_DEVICE_REMOVED},
                 {"HBK_ELSEWHERE", SAR_DEVICE_REMOVED},
                 {"", SAR_INVALIDPARAMERR},
                 {"HBK_LINKA1", SAR_NOTINITIALIZEERR}};
    for (const auto &c : cases)
        EXPECT_EQ(connect(staged, c.name), c.expected) << c.name;
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(staged.api().SKF_ConnectDev(nullptr, &dev), SAR_INVALIDPARAMERR);
    EXPECT_EQ(countOf(staged.output(), "error card name: hbk_vltl1"), 1u);
    ULONG state = 0;
    char name[] = "HBK_VLTL1";
    // The backend for this name is loaded, but no connect has succeeded, so there is no active
    // device to ask.
    EXPECT_EQ(staged.api().SKF_GetDevState(name, &state), SAR_NOTINITIALIZEERR);
    EXPECT_TRUE(callsOf(staged.backend("keywell"), "SKF_ConnectDev").empty());
}

} // namespace
