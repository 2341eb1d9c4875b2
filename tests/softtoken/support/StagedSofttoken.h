// libsofttoken.so loaded from a private folder, as a host would find it: the folder holds
// softtoken, libsealkit.so and the test backends a case asks for, each under the file name
// softtoken opens (a backend not staged is a missing one). Standard output is captured from
// before the load, so the load-time lines can be checked. The destructor unloads softtoken,
// and with it the backends it loaded (the real keywell, which finalises its sealkit), so the next staging of the process starts from fresh libraries, as a new process
// would.
// Threads: the test's. Failure: throws std::runtime_error when staging or loading fails.
#pragma once

#include "SkfFunctionList.h"
#include "StdoutCapture.h"
#include "TestBackendControl.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace softtoken_test {

// The test backend, complete or without one optional function; or, for the "keywell" row,
// the real libkeywell.so.
enum class Variant { Full, NoTeeSetSymmKey, NoEncryptUpdateMulti, RealKeywell };

struct StagedBackend {
    std::string fileName;   // "linkaro", "keywell", ... (lib<fileName>.so)
    Variant variant = Variant::Full;
};

class StagedSofttoken {
public:
    explicit StagedSofttoken(const std::vector<StagedBackend> &backends);
    ~StagedSofttoken();

    StagedSofttoken(const StagedSofttoken &) = delete;
    StagedSofttoken &operator=(const StagedSofttoken &) = delete;

    // softtoken's exports, by name (NULL where it exports none).
    const skfFunctionList &api() const { return m_api; }
    void *symbol(const char *name) const;
    // The control block of the staged backend `fileName`.
    TestBackendControl &backend(const std::string &fileName) const;
    // What the process printed since the staging began.
    std::string output() const { return m_capture->text(); }
    const std::string &folder() const { return m_folder; }
    // Gives the backends the folders "logs" and "work" inside the staging folder through
    // QvSKF_SetPath (the soft token is produced below "work"); its result.
    ULONG setPaths() const;

private:
    std::string m_folder;
    std::unique_ptr<velmora::test::StdoutCapture> m_capture;
    void *m_handle = nullptr;
    skfFunctionList m_api;
    std::map<std::string, TestBackendControl *> m_backends;
    uint64_t m_sequence = 1;
};

// The built test backend of that variant.
std::string backendLibrary(Variant variant);
// A device name list ("A", "BB" -> "A\0BB\0\0").
std::string nameList(const std::vector<std::string> &names);
// Sets a backend's device list.
void setDevices(TestBackendControl &backend, const std::vector<std::string> &names);
// Sets the list that a backend's SKF_EnumApplication or SKF_EnumContainer returns.
void setApplications(TestBackendControl &backend, const std::vector<std::string> &names);
void setContainers(TestBackendControl &backend, const std::vector<std::string> &names);
// Makes a backend's `function` return `code`, for every call or for the first `times` calls.
void setResult(TestBackendControl &backend, const char *function, ULONG code, uint32_t times = 0);
// The calls of `function` that a backend received.
std::vector<TestBackendCall> callsOf(const TestBackendControl &backend, const char *function);
// Occurrences of `needle` in `text`.
size_t countOf(const std::string &text, const std::string &needle);

} // namespace softtoken_test
