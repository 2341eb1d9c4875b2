/*
 * Reads the kernel's thread list and polls it against a deadline. Both waits take a fresh list
 * from threadNames() on each round and compare whole names, so a caller with a long object name
 * must pass it through kernelThreadName() first.
 */
#include "ProcessThreads.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace velmora::test {

std::string kernelThreadName(const std::string &objectName)
{
    // Counted in bytes: a 20-byte name is cut to its first 15, a shorter one comes back whole.
    return objectName.substr(0, 15);
}

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end after it was listed; its name can then no longer be read, and it is
        // left out.
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

bool threadAppears(const std::string &name, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<std::string> names = threadNames();
        if (std::find(names.begin(), names.end(), name) != names.end())
            return true;
        // Tested after the look, so a timeout of 0 still looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> threadsLeft(const std::vector<std::string> &names, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<std::string> left;
        for (const std::string &name : threadNames()) {
            if (std::find(names.begin(), names.end(), name) != names.end())
                left.push_back(name);
        }
        // A joined thread may still be listed for the moment it takes to end.
        if (left.empty() || std::chrono::steady_clock::now() >= deadline)
            return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace velmora::test
