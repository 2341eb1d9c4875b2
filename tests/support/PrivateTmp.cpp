#include "PrivateTmp.h"

#include "TestEnvironment.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test {

namespace {

bool below(const std::string &path, const std::string &folder)
{
    return path.compare(0, folder.size(), folder) == 0;
}

// Makes path and its missing parents.
bool makeFolders(const std::string &path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// The folder right below /tmp that holds path ("/tmp/x" for "/tmp/x/build/t"), or "".
std::string topBelowTmp(const std::string &path)
{
    if (!below(path, "/tmp/"))
        return std::string();
    return path.substr(0, path.find('/', 5));
}

// What the test goes on using: its own tree, the X server's sockets, and the tree of a
// checkout in /tmp, where its programs, libraries and fixtures lie.
std::vector<std::string> carriedPaths()
{
    std::vector<std::string> paths = {TestEnvironment::current()->root(), "/tmp/.X11-unix"};
    char exe[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    char cwd[4096] = {};
    for (const std::string &path : {length > 0 ? std::string(exe, size_t(length)) : std::string(),
                                    ::getcwd(cwd, sizeof(cwd)) ? std::string(cwd) : std::string()}) {
        const std::string top = topBelowTmp(path);
        if (!top.empty() && std::find(paths.begin(), paths.end(), top) == paths.end())
            paths.push_back(top);
    }
    return paths;
}

} // namespace

PrivateTmp::PrivateTmp()
{
    const bool unshared = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // Opened in the new namespace while still in view, bound back once the new /tmp hides
    // them (a bind mount takes its source from the namespace it is made in).
    std::vector<std::pair<std::string, int>> kept;
    for (const std::string &path : carriedPaths()) {
        const int fd = unshared && below(path, "/tmp/") ? ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        if (fd >= 0)
            kept.emplace_back(path, fd);
    }
    m_mounted = unshared && ::mount("velmora-private-tmp", "/tmp", "tmpfs", 0, "mode=1777") == 0;
    m_active = m_mounted;
    if (!m_active)
        m_error = std::strerror(errno);
    for (const auto &[path, fd] : kept) {
        const std::string source = "/proc/self/fd/" + std::to_string(fd);
        if (m_active && !(makeFolders(path) && ::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0)) {
            m_error = path + ": " + std::strerror(errno);
            m_active = false;
        }
        if (m_active)
            m_carried.push_back(path);
        ::close(fd);
    }
    if (!m_active && m_error.empty())
        m_error = "not mounted";
}

PrivateTmp::~PrivateTmp()
{
    for (auto it = m_carried.rbegin(); it != m_carried.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
    if (m_mounted)
        ::umount2("/tmp", MNT_DETACH);
}

} // namespace velmora::test
