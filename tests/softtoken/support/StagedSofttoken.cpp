/*
 * Builds a private folder of libraries, loads softtoken from it and gives tests access to the
 * backends that softtoken opened itself. The constructor copies the files, starts the capture,
 * loads softtoken, fills the function table and then looks up each staged backend's control block.
 * Tests program those blocks with setDevices, setResult and the like, and read them back with
 * callsOf. The blocks live inside the backend libraries, so references to them end with the
 * StagedSofttoken.
 */
#include "StagedSofttoken.h"

#include "TestEnvironment.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace softtoken_test {

std::string backendLibrary(Variant variant)
{
    switch (variant) {
    case Variant::Full:
        return SOFTTOKEN_TEST_BACKEND_FULL;
    case Variant::NoTeeSetSymmKey:
        return SOFTTOKEN_TEST_BACKEND_NO_TEE;
    case Variant::NoEncryptUpdateMulti:
        return SOFTTOKEN_TEST_BACKEND_NO_MULTI;
    case Variant::RealKeywell:
        return KEYWELL_LIBRARY_PATH;
    }
    // Reached just for a value outside the enumeration; without a default label the compiler can
    // warn when a new variant has no case.
    return {};
}

namespace {

void stage(const std::string &from, const std::string &folder, const std::string &name)
{
    std::filesystem::copy_file(from, folder + "/" + name, std::filesystem::copy_options::overwrite_existing);
}

} // namespace

StagedSofttoken::StagedSofttoken(const std::vector<StagedBackend> &backends)
    : m_folder(velmora::test::newCaseFolder("softtoken"))
{
    stage(SOFTTOKEN_LIBRARY_PATH, m_folder, "libsofttoken.so");
    stage(SEALKIT_LIBRARY_PATH, m_folder, "libsealkit.so");
    for (const StagedBackend &backend : backends)
        stage(backendLibrary(backend.variant), m_folder, "lib" + backend.fileName + ".so");
    // Must precede the dlopen below, or the lines printed while loading would be missed.
    m_capture = std::make_unique<velmora::test::StdoutCapture>(m_folder + "/stdout.txt");
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a test; RTLD_LOCAL
    // keeps the exported names out of the lookups of libraries loaded later.
    m_handle = dlopen((m_folder + "/libsofttoken.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        throw std::runtime_error(std::string("cannot load softtoken: ") + dlerror());
// Expands once per entry of the function list: the name is looked up in softtoken and cast to the
// type of the table's member. A name that is not exported leaves a null pointer.
#define STAGED_API(kind, name, params, args) \
    m_api.name = reinterpret_cast<decltype(m_api.name)>(dlsym(m_handle, #name));
    SKF_FUNCTIONS(STAGED_API)
#undef STAGED_API
    for (const StagedBackend &backend : backends) {
        const std::string path = m_folder + "/lib" + backend.fileName + ".so";
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so this proves
        // that softtoken opened the staged file. For "linkaro" that is liblinkaro.so in the
        // folder.
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!handle)
            throw std::runtime_error("softtoken did not load " + path);
        // softtoken holds the library: the control block lives as long as it is loaded.
        if (backend.variant != Variant::RealKeywell) {
            auto control = reinterpret_cast<TestBackendControl *(*)()>(dlsym(handle, "testbackend_control"));
            m_backends[backend.fileName] = control();
            // All test backends count on this one member, so their recorded calls can be put in a
            // single order.
            m_backends[backend.fileName]->sequence = &m_sequence;
        }
        // Gives back the reference taken by the lookup. If it were kept, the backend would stay
        // loaded after softtoken's unload and the next staging would not start fresh.
        dlclose(handle);
    }
}

StagedSofttoken::~StagedSofttoken()
{
    // As a host: softtoken's unload closes its backends, and keywell's finalises its sealkit.
    dlclose(m_handle);
}

void *StagedSofttoken::symbol(const char *name) const
{
    return dlsym(m_handle, name);
}

ULONG StagedSofttoken::setPaths() const
{
    std::string logs = m_folder + "/logs";
    std::string work = m_folder + "/work";
    std::filesystem::create_directories(logs);
    std::filesystem::create_directories(work);
    auto setPath = reinterpret_cast<ULONG (*)(ULONG, LPSTR, LPSTR)>(symbol("QvSKF_SetPath"));
    return setPath(1, logs.data(), work.data());
}

TestBackendControl &StagedSofttoken::backend(const std::string &fileName) const
{
    // Throws std::out_of_range for a name that was not staged, and for the real keywell, which has
    // no control block.
    return *m_backends.at(fileName);
}

std::string nameList(const std::vector<std::string> &names)
{
    std::string list;
    for (const std::string &name : names)
        list.append(name).push_back('\0');
    // This second zero ends the list: {"A", "BB"} becomes 6 bytes, and no names at all give a
    // single zero.
    list.push_back('\0');
    return list;
}

namespace {

template <size_t N>
void setList(char (&buffer)[N], ULONG *length, const std::vector<std::string> &names)
{
    // The size counts the closing zeros too, so a list of exactly N bytes still fits. With no
    // names the length is set to 0, not 1, because 0 is how the backend is told that there is
    // nothing to list.
    const std::string list = nameList(names);
    if (list.size() > N)
        throw std::runtime_error("name list too long for the test backend");
    std::memcpy(buffer, list.data(), list.size());
    *length = names.empty() ? 0 : static_cast<ULONG>(list.size());
}

} // namespace

void setDevices(TestBackendControl &backend, const std::vector<std::string> &names)
{
    setList(backend.deviceList, &backend.deviceListLength, names);
}

void setApplications(TestBackendControl &backend, const std::vector<std::string> &names)
{
    setList(backend.appList, &backend.appListLength, names);
}

void setContainers(TestBackendControl &backend, const std::vector<std::string> &names)
{
    setList(backend.containerList, &backend.containerListLength, names);
}

void setResult(TestBackendControl &backend, const char *function, ULONG code, uint32_t times)
{
    // Adds an entry and leaves earlier ones for the same function in place.
    TestBackendResult &result = backend.results[backend.resultCount++];
    std::strncpy(result.name, function, sizeof(result.name) - 1);
    result.code = code;
    result.times = times;
    result.used = 0;
}

std::vector<TestBackendCall> callsOf(const TestBackendControl &backend, const char *function)
{
    // The calls are copied out in the order received, so they stay readable after the backend is
    // unloaded; the addresses among their arguments are just numbers by then.
    std::vector<TestBackendCall> calls;
    for (uint32_t i = 0; i < backend.callCount; ++i) {
        if (std::strcmp(backend.calls[i].name, function) == 0)
            calls.push_back(backend.calls[i]);
    }
    return calls;
}

size_t countOf(const std::string &text, const std::string &needle)
{
    size_t count = 0;
    // Goes on behind the match, so overlapping ones are not counted: "aa" occurs once in "aaa".
    // The needle must not be empty, or the search would not advance.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

} // namespace softtoken_test
