// The working path store: its per-user default, the one-time setter, the folders derived from
// it (created owner-only) and the getter contract; and the build identity getters.
// Each path test starts with a fresh path store, in the folder the program started in.

#include "qv_version.h"
#include "vlt_codes.h"
#include "vlt_path.h"

#include "FreshModule.h"
#include "NewFolder.h"
#include "TextShape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Getter = uint32_t (*)(char *, int32_t *);

// On entry length is the room in the buffer, on return the length of the path without its
// terminator. The string is built from that length, so a wrong one shows up in the comparisons.
// EXPECT is used because gtest's ASSERT needs a void function.
std::string readPath(Getter getter)
{
    char buffer[600] = {};
    int32_t length = sizeof(buffer) - 1;
    EXPECT_EQ(getter(buffer, &length), VLT_OK);
    return std::string(buffer, static_cast<size_t>(length));
}

std::string readUserPath(uint32_t (*getter)(const char *, char *, int32_t *), const char *user)
{
    char buffer[600] = {};
    int32_t length = sizeof(buffer) - 1;
    EXPECT_EQ(getter(user, buffer, &length), VLT_OK);
    return std::string(buffer, static_cast<size_t>(length));
}

// The mask keeps the set-id and sticky bits too, so a comparison with 0700 also fails when one of
// those is set.
mode_t modeOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A new folder to serve as the working path, without the trailing separator.
std::string makeRoot(const char *name)
{
    return sealkit_test::newFolder(fs::temp_directory_path(), name);
}

class VltPath : public ::testing::Test {
protected:
    // Undoes the chdir of the relative path test, so that the next test starts from the same
    // folder. The body runs before the members are destroyed.
    ~VltPath() override { fs::current_path(m_folder); }

private:
    // Members are built in declaration order, so the folder is noted before m_fresh is
    // constructed.
    const fs::path m_folder = fs::current_path();
    sealkit_test::FreshModule m_fresh;
};

} // namespace

TEST_F(VltPath, DefaultsToAPrivatePerUserDataFolder)
{
    // XDG_DATA_HOME must be set by now: std::getenv returns null otherwise, and a std::string
    // cannot be built from null.
    const std::string expected = std::string(std::getenv("XDG_DATA_HOME")) + "/sealkit/";
    EXPECT_EQ(readPath(vlt_get_app_working_path), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
    EXPECT_EQ(readPath(vlt_get_app_assets_path), expected);
    EXPECT_EQ(readPath(vlt_get_log_path), expected);
    // Requested before any setting, the store path keeps the default root for good.
    EXPECT_EQ(readPath(vlt_get_app_ssp_path), expected + "ssp//");
    const std::string root = makeRoot("later");
    // Having read the default does not use up the one permitted set; the working path changes
    // while the store path above stays.
    ASSERT_EQ(vlt_set_working_path(root.c_str()), VLT_OK);
    EXPECT_EQ(readPath(vlt_get_app_working_path), root + "/");
    EXPECT_EQ(readPath(vlt_get_app_ssp_path), expected + "ssp//");
}

TEST_F(VltPath, AbsolutePathIsSetOnceWithASeparatorAppended)
{
    const std::string root = makeRoot("tokens");
    ASSERT_EQ(vlt_set_working_path(root.c_str()), VLT_OK);
    EXPECT_EQ(readPath(vlt_get_app_working_path), root + "/");

    const std::string other = makeRoot("other");
    // The second folder exists and would be accepted on a fresh store; it is refused because a
    // path was already set.
    EXPECT_EQ(vlt_set_working_path(other.c_str()), P11_ERR_PATH_ALREADY_SET);
    EXPECT_EQ(readPath(vlt_get_app_working_path), root + "/");
}

TEST_F(VltPath, RelativePathIsTakenFromTheCurrentFolder)
{
    const std::string base = makeRoot("base");
    fs::create_directories(base + "/data");
    // The folder has to change before the path is set, since "data" exists only below base.
    ASSERT_EQ(::chdir(base.c_str()), 0);
    ASSERT_EQ(vlt_set_working_path("data"), VLT_OK);
    // The path is kept relative, so what it points to still depends on the current folder.
    EXPECT_EQ(readPath(vlt_get_app_working_path), "./data/");
}

TEST_F(VltPath, BadWorkingPathsAreRefusedAndChangeNothing)
{
    const std::string before = readPath(vlt_get_app_working_path);
    // A null path and an overlong one share an error code; a missing folder has its own.
    EXPECT_EQ(vlt_set_working_path(nullptr), SMVC_ERR_NULL_POINTER);
    // Refused for its length before the folder is looked for.
    EXPECT_EQ(vlt_set_working_path(std::string(254, 'a').c_str()), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(vlt_set_working_path((fs::temp_directory_path() / "missing").c_str()),
              SMVC_ERR_BAD_ARGUMENTS);
    EXPECT_EQ(readPath(vlt_get_app_working_path), before);

    const std::string root = makeRoot("after");
    EXPECT_EQ(vlt_set_working_path(root.c_str()), VLT_OK) << "failed calls do not use up the set";
}

TEST_F(VltPath, UserStorePathCreatesItsFoldersOwnerOnly)
{
    const std::string root = makeRoot("w");
    ASSERT_EQ(vlt_set_working_path(root.c_str()), VLT_OK);
    EXPECT_EQ(readUserPath(vlt_get_user_ssp_path, "dev1"), root + "/ssp/dev1/ssp/");
    // Owner-only access is required on all three levels, not just on the last.
    for (const char *folder : {"/ssp", "/ssp/dev1", "/ssp/dev1/ssp"})
        EXPECT_EQ(modeOf(root + folder), 0700u) << folder;
}

TEST_F(VltPath, ConfigurationPathLiesBelowTheStorePath)
{
    const std::string root = makeRoot("w");
    ASSERT_EQ(vlt_set_working_path(root.c_str()), VLT_OK);
    // Called for its side effect: it creates ssp and ssp/dev1, so qv_cfg is the one level still
    // missing.
    readUserPath(vlt_get_user_ssp_path, "dev1");
    // The getter's text is compared exactly, repeated separators included. The file system treats
    // a run of them as one, so the checks on disk use the plain form.
    const std::string expected = root + "/ssp///dev1//qv_cfg/";

    // The buffer must hold the path and its terminator.
    char buffer[600] = {};
    // One byte short, as the terminator needs room as well. The reported length leaves the
    // terminator out.
    int32_t length = static_cast<int32_t>(expected.size());
    EXPECT_EQ(vlt_get_user_cfg_path("dev1", buffer, &length), SMVC_ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(length, static_cast<int32_t>(expected.size()));
    // The refused call must not have created the folder.
    EXPECT_FALSE(fs::exists(root + "/ssp/dev1/qv_cfg"));

    EXPECT_EQ(readUserPath(vlt_get_user_cfg_path, "dev1"), expected);
    EXPECT_EQ(modeOf(root + "/ssp/dev1/qv_cfg"), 0700u);
    EXPECT_EQ(readUserPath(vlt_get_user_channel_cert_path, "dev1"), expected);
}

TEST_F(VltPath, UserNamesCannotLeaveTheirFolder)
{
    const std::string root = makeRoot("w");
    ASSERT_EQ(vlt_set_working_path(root.c_str()), VLT_OK);
    char buffer[600] = {};
    const std::string tooLong(65, 'n');
    // The name becomes one folder level below ssp, so separators of both kinds, a leading dot, an
    // empty name and 65 characters are refused.
    for (const char *user : {"..", ".", "../escape", "a/b", "a\\b", ".x", "", tooLong.c_str()}) {
        // Set again for each name because the getters may write to it.
        int32_t length = sizeof(buffer) - 1;
        EXPECT_EQ(vlt_get_user_ssp_path(user, buffer, &length), SMVC_ERR_BAD_ARGUMENTS) << user;
        EXPECT_EQ(vlt_get_user_cfg_path(user, buffer, &length), SMVC_ERR_BAD_ARGUMENTS) << user;
    }
    // root has no trailing separator, so parent_path() is the folder that contains it.
    EXPECT_FALSE(fs::exists(fs::path(root).parent_path() / "escape"));
}

TEST_F(VltPath, GettersReportTheNeededLength)
{
    const std::string root = makeRoot("w");
    ASSERT_EQ(vlt_set_working_path(root.c_str()), VLT_OK);
    // The one extra character is the appended separator; the terminator is not counted.
    const auto needed = static_cast<int32_t>(root.size() + 1);

    const Getter getters[] = {vlt_get_app_working_path, vlt_get_app_assets_path, vlt_get_log_path};
    for (Getter getter : getters) {
        // With a null buffer the call is a size query: the 5 passed in is ignored and replaced.
        int32_t length = 5;
        EXPECT_EQ(getter(nullptr, &length), VLT_OK);
        EXPECT_EQ(length, needed);

        char buffer[600] = {};
        // Too small by the last character and the terminator; the call must correct the length and
        // copy nothing.
        length = needed - 1;
        EXPECT_EQ(getter(buffer, &length), SMVC_ERR_BUFFER_OVERFLOW);
        EXPECT_EQ(length, needed);
        EXPECT_EQ(buffer[0], '\0') << "nothing copied";

        EXPECT_EQ(getter(buffer, nullptr), SMVC_ERR_NULL_POINTER);
    }
    char buffer[600] = {};
    int32_t length = sizeof(buffer);
    EXPECT_EQ(vlt_get_app_ssp_path(buffer, nullptr), SMVC_ERR_NULL_POINTER);
    // A null user name gives the null pointer error, while an empty one counts as a bad argument.
    EXPECT_EQ(vlt_get_user_ssp_path(nullptr, buffer, &length), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(vlt_get_user_ssp_path("dev1", buffer, nullptr), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(vlt_get_user_cfg_path(nullptr, buffer, &length), SMVC_ERR_NULL_POINTER);
}

TEST(QvVersion, CompileTextsFollowTheirSizeContract)
{
    char buffer[64] = {};
    // "V2.2.0.2.1" has 10 characters. A room of 10 lacks the terminator, so the call fails and
    // asks for 11; given 11, it succeeds and reports 10. The path getters leave the terminator out
    // of the size they ask for.
    int32_t length = 10;
    EXPECT_EQ(qv_get_compile_version(buffer, &length), -2);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(qv_get_compile_version(buffer, &length), 0);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(buffer, 10), "V2.2.0.2.1");
    EXPECT_EQ(qv_get_compile_version(buffer, nullptr), -1);
    length = 0;
    EXPECT_EQ(qv_get_compile_version(nullptr, &length), 0);
    EXPECT_EQ(length, 11);

    length = sizeof(buffer);
    ASSERT_EQ(qv_get_compile_time(buffer, &length), 0);
    EXPECT_TRUE(sealkit_test::hasShape(std::string(buffer, static_cast<size_t>(length)),
                                       "9999-99-99 99:99:99"));
    length = sizeof(buffer);
    ASSERT_EQ(qv_get_compile_commit(buffer, &length), 0);
    EXPECT_TRUE(sealkit_test::hasShape(std::string(buffer, static_cast<size_t>(length)),
                                       std::string(40, 'f')));
}

// The commit is read by the build, not when the build was configured: after a new commit, the
// next build (configured or not) reports it. Skipped outside a git checkout.
TEST(QvVersion, CommitIsTheSourceTreesHead)
{
    // The quotes keep a source path with blanks in one argument, and git's own error text is
    // discarded.
    const std::string command = "git -C '" SEALKIT_SOURCE_DIR "' rev-parse HEAD 2>/dev/null";
    FILE *git = ::popen(command.c_str(), "r");
    ASSERT_NE(git, nullptr);
    char head[64] = {};
    const bool read = std::fgets(head, sizeof(head), git) != nullptr;
    // pclose comes first in the condition, so the pipe is closed even when nothing was read. It
    // must follow fgets, and it yields git's exit status.
    if (::pclose(git) != 0 || !read)
        GTEST_SKIP() << "the source tree is not a git checkout";
    char buffer[64] = {};
    int32_t length = sizeof(buffer);
    ASSERT_EQ(qv_get_compile_commit(buffer, &length), 0);
    // git ends its line with a newline, so just the 40 digits are compared.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), std::string(head, 40));
}

TEST(QvVersion, PackedVersionNumber)
{
    uint32_t version = 0;
    EXPECT_EQ(qv_getversion(nullptr), -1);
    EXPECT_EQ(qv_getversion(&version), 0);
    // From "V2.2.0.2.1": the fifth number, 1, fills the top four bits, the first number, 2, the
    // next four, and 2, 0 and 2 take a byte each.
    EXPECT_EQ(version, 0x12020002u);

    // Missing numbers count as 0, as in "1.2". A leading dot, no dot, six numbers or an empty text
    // give 0 for the whole version.
    const struct {
        const char *text;
        uint32_t packed;
    } cases[] = {
        {"V2.2.0.2.1", 0x12020002},
        {"1.2.3.4.2", 0x01020304}, // a fifth number of 2 counts as 0
        {"1.2.3.4.5", 0x51020304},
        {"1.2", 0x01020000},
        {"v3.1-rc.7", 0x03010700}, // "3.1.7": letters and signs are dropped first
        {".1.2", 0},
        {"12", 0},
        {"1.2.3.4.5.6", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qv_pack_version(c.text), c.packed) << c.text;
}
