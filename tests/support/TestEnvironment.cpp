#include "TestEnvironment.h"

#include "SanitizerDefaults.h"

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/un.h>
#include <utility>
#include <vector>

namespace velmora::test {

namespace {
TestEnvironment *g_current = nullptr;
// Made before main(), so it outlives the exit handler that reads it.
std::string g_removeAtExit;

std::vector<std::function<void()>> &caseEndResets()
{
    static std::vector<std::function<void()>> resets;
    return resets;
}

void removeTree()
{
    std::error_code ec;
    std::filesystem::remove_all(g_removeAtExit, ec);
}

void makeDir(const std::string &path, mode_t mode)
{
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), mode);
}

// Every entry below root that is not a directory (links are not followed).
std::set<std::string> filesUnder(const std::string &root)
{
    namespace fs = std::filesystem;
    std::set<std::string> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec))
            files.insert(it->path().string());
    }
    return files;
}

// In sanitized builds every program a test starts keeps the GL driver loaded to its leak
// check (see GlDriverKeeper.h), through a library preloaded before its own. The sanitizer's
// runtime then no longer comes first among the loaded libraries, which it would refuse.
void keepGlDriverInChildren()
{
#ifdef VM_GL_KEEPER_PRELOAD_PATH
    const char *preload = std::getenv("LD_PRELOAD");
    std::string libraries = VM_GL_KEEPER_PRELOAD_PATH;
    if (preload && std::string(preload).find(libraries) != std::string::npos)
        return;
    if (preload && *preload)
        libraries += std::string(":") + preload;
    ::setenv("LD_PRELOAD", libraries.c_str(), 1);
    const char *options = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = options && *options ? std::string(options) + ":" : std::string();
    ::setenv("ASAN_OPTIONS", (asanOptions + "verify_asan_link_order=0").c_str(), 1);
#endif
}

bool isSettingsFile(const std::string &path)
{
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext == ".ini" || ext == ".conf";
}

// Empties the settings of the file for every settings object of the process that reads it.
void clearSettings(const std::string &path)
{
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    settings.clear();
    settings.sync();
}
} // namespace

std::vector<std::pair<std::string, std::string>> makePrivateTree(const std::string &root)
{
    const std::pair<const char *, const char *> dirs[] = {
        {"HOME", "/home"},
        {"XDG_CONFIG_HOME", "/home/.config"},
        {"XDG_DATA_HOME", "/home/.local/share"},
        {"XDG_CACHE_HOME", "/home/.cache"},
        {"XDG_RUNTIME_DIR", "/run"},
        {"TMPDIR", "/tmp"},
    };
    std::vector<std::pair<std::string, std::string>> variables;
    for (const auto &[name, sub] : dirs) {
        const std::string path = root + sub;
        makeDir(path, 0700);
        variables.emplace_back(name, path);
    }
    return variables;
}

namespace {
std::string tmpBase()
{
    const char *base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

std::string newFolderBelow(const std::string &base, const std::string &name)
{
    std::string pattern = base + "/" + name + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("cannot create the folder " + pattern);
    return buf.data();
}

// Where a test process's private tree goes: TMPDIR, while the local sockets made below the
// tree still fit a socket address; else /tmp, as the programs under test fall back to
// themselves. The deepest such socket is a child client's instance socket:
// "/tmp/child-velmora-1/run/" and a 40-byte name below the root.
std::string privateTreeBase(const std::string &name)
{
    const std::string base = tmpBase();
    constexpr size_t deepestSocket = sizeof("/tmp/child-velmora-1/run/") - 1 + 40;
    const size_t root = base.size() + 1 + name.size() + sizeof("-XXXXXX") - 1;
    return root + deepestSocket < sizeof(sockaddr_un::sun_path) ? base : "/tmp";
}
} // namespace

std::string newCaseFolder(const std::string &name)
{
    return newFolderBelow(tmpBase(), name);
}

TestEnvironment::TestEnvironment()
    : m_root(newFolderBelow(privateTreeBase("velmora-test"), "velmora-test"))
{

    for (const auto &[name, path] : makePrivateTree(m_root))
        ::setenv(name.c_str(), path.c_str(), 1);
    // Children of a test (probes, servers) run under the same settings.
    const std::pair<const char *, const char *> defaults[] = {
        {"QT_QPA_PLATFORM", "offscreen"},
        {"QT_QUICK_BACKEND", "software"},
        {"QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakesink"},
    };
    for (const auto &[name, value] : defaults)
        ::setenv(name, value, 0);
    const std::string suppressions = m_root + "/lsan.supp";
    std::ofstream(suppressions) << leakSuppressions();
    const std::string leakChecks = "suppressions=" + suppressions + ":print_suppressions=0:" + leakOptions();
    ::setenv("LSAN_OPTIONS", leakChecks.c_str(), 1);
    ::setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 1);
    keepGlDriverInChildren();
    g_current = this;
    // Registered before any function-local static exists, so it runs after all of them
    // are destroyed.
    if (!std::getenv("VELMORA_TEST_KEEP")) {
        g_removeAtExit = m_root;
        std::atexit(removeTree);
    }
}

TestEnvironment::~TestEnvironment()
{
    g_current = nullptr;
}

TestEnvironment *TestEnvironment::current()
{
    return g_current;
}

CaseFolders::CaseFolders(std::string root)
    : m_root(std::move(root))
{
}

void CaseFolders::OnTestStart(const ::testing::TestInfo &)
{
    m_before = filesUnder(m_root);
}

void CaseFolders::atEveryTestEnd(std::function<void()> reset)
{
    caseEndResets().push_back(std::move(reset));
}

void CaseFolders::OnTestEnd(const ::testing::TestInfo &)
{
    for (const std::function<void()> &reset : caseEndResets())
        reset();
    for (const std::string &path : filesUnder(m_root)) {
        if (m_before.count(path))
            continue;
        if (isSettingsFile(path))
            clearSettings(path);
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
}

} // namespace velmora::test
