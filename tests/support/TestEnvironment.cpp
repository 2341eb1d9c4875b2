#include "TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace velmora::test {

namespace {
TestEnvironment *g_current = nullptr;

void makeDir(const std::string &path, mode_t mode)
{
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), mode);
}
} // namespace

TestEnvironment::TestEnvironment()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("cannot create the test folder");
    m_root = buf.data();

    const std::pair<const char *, const char *> dirs[] = {
        {"HOME", "/home"},
        {"XDG_CONFIG_HOME", "/home/.config"},
        {"XDG_DATA_HOME", "/home/.local/share"},
        {"XDG_CACHE_HOME", "/home/.cache"},
        {"XDG_RUNTIME_DIR", "/run"},
        {"TMPDIR", "/tmp"},
    };
    for (const auto &[name, sub] : dirs) {
        const std::string path = m_root + sub;
        makeDir(path, 0700);
        ::setenv(name, path.c_str(), 1);
    }
    g_current = this;
}

TestEnvironment::~TestEnvironment()
{
    g_current = nullptr;
    if (std::getenv("VELMORA_TEST_KEEP"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
}

TestEnvironment *TestEnvironment::current()
{
    return g_current;
}

} // namespace velmora::test
