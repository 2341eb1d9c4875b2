/*
 * Runs a test body in a forked child, and records a folder tree as a map, so that two snapshots
 * can be compared. The walk recurses, extending the real path and the relative key side by side.
 */
#include "InChild.h"

#include "ForkedChild.h"
#include "SspTestStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sealkit_test {

bool inChild(const std::function<void()> &body)
{
    return velmora::test::runInChild(body);
}

namespace {

void walk(const std::string &dir, const std::string &prefix,
          const std::vector<std::string> &skip, Snapshot *out)
{
    DIR *d = ::opendir(dir.c_str());
    // A folder that cannot be opened adds nothing.
    if (!d)
        return;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Following "." or ".." would recurse without end. A skipped folder leaves out all its
        // contents too.
        if (name == "." || name == ".."
            || std::find(skip.begin(), skip.end(), name) != skip.end())
            continue;
        const std::string path = dir + "/" + name;
        struct stat info {};
        ::lstat(path.c_str(), &info);
        // Folder a holding file b gives the keys "a/" and "a/b", so even an empty folder shows.
        if (S_ISDIR(info.st_mode)) {
            (*out)[prefix + name + "/"] = Bytes {'<', 'd', 'i', 'r', '>'};
            walk(path, prefix + name + "/", skip, out);
        } else {
            (*out)[prefix + name] = readFile(path);
        }
    }
    ::closedir(d);
}

} // namespace

Snapshot snap(const std::string &dir, const std::vector<std::string> &skip)
{
    Snapshot s;
    walk(dir, "", skip, &s);
    return s;
}

} // namespace sealkit_test
