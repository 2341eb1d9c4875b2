// A card store for the storage tests: a store folder below the test's private HOME, the storage
// context pointing at it, a card context and the card-state semaphore. Also small file helpers.
#pragma once

#include "Hex.h"

#include <string>

namespace sealkit_test {

class SspTestStore {
public:
    SspTestStore();
    ~SspTestStore();
    SspTestStore(const SspTestStore &) = delete;
    SspTestStore &operator=(const SspTestStore &) = delete;

    // The store folder, ending in '/'; the card folder (its parent) likewise.
    const std::string &dir() const { return m_dir; }
    const std::string &cardDir() const { return m_cardDir; }
    std::string path(const std::string &name) const { return m_dir + name; }
    // Sets the master key of the storage context (the suite-2 key is its first 16 bytes).
    void setMk(const Bytes &mk);
    // Seeds the module's random generator.
    static void seedRandom();

private:
    std::string m_cardDir;
    std::string m_dir;
};

Bytes readFile(const std::string &path);
void writeFile(const std::string &path, const Bytes &bytes);
bool fileExists(const std::string &path);
// Permission bits of a file or folder.
unsigned fileMode(const std::string &path);

} // namespace sealkit_test
