/*
 * Owns the process-wide lists of handle and token records, finds devices by name and dumps the
 * lists to the debug log. One instance holds all the registries, and both the lookup and the dump
 * reach it through the same accessor. Records refer to one another by plain pointers, so whoever
 * frees one must first take it out of its list; what remains is deleted in the destructor.
 */
#include "SkfRegistry.h"

#include "SkfLog.h"

#include <cstring>

namespace keywell {

namespace {

constexpr const char *kListName = "listSkfHandle";

// One size record, then one record per element with the fields the caller formats.
template <typename Record, typename Format>
void listRegistry(const SkfRecordList<Record> &registry, const char *sizeText, Format format)
{
    // The size record is written even for an empty list, so a dump shows each registry.
    logMessage(kSevDebug, kListName, __LINE__, sizeText, static_cast<int>(registry.size()));
    for (const Record *record : registry)
        format(record);
}

// Converts a typed record pointer to the void pointer that %p requires in a variadic call.
const void *p(const void *pointer)
{
    return pointer;
}

// Deletes through the list, then clears it so that no dangling pointers stay behind.
template <typename Record>
void freeAll(SkfRecordList<Record> &registry)
{
    for (Record *record : registry)
        delete record;
    registry.clear();
}

} // namespace

// The order of these calls is free: the records hold raw pointers to each other, and deleting one
// does not follow them.
SkfRegistry::~SkfRegistry()
{
    freeAll(deviceHandles);
    freeAll(devices);
    freeAll(applicationHandles);
    freeAll(applications);
    freeAll(containerHandles);
    freeAll(containers);
    freeAll(symmetric);
    freeAll(certificates);
    freeAll(files);
}

SkfRegistry &SkfRegistry::instance()
{
    // Built on the first call, whichever function makes it.
    static SkfRegistry registry;
    return registry;
}

int findDevByName(const char *name, SKFHandle_d **device)
{
    if (!name || !device)
        return -1;
    const size_t length = std::strlen(name);
    for (SKFHandle_d *candidate : SkfRegistry::instance().devices) {
        // The length test comes first because it keeps memcmp inside the 32-byte name array. Only
        // the given bytes are compared: "AB" (length 2) matches a device named "ABC", while a
        // 33-byte name matches nothing.
        if (length <= kDeviceNameBytes && std::memcmp(candidate->name, name, length) == 0) {
            *device = candidate;
            return 0;
        }
    }
    return -1;
}

void listSkfHandle()
{
    // Returns before any list is walked when debug records are not wanted.
    if (!logEnabled(kSevDebug))
        return;
    const SkfRegistry &r = SkfRegistry::instance();
    const auto line = [](const char *format, auto... fields) {
        logMessage(kSevDebug, kListName, __LINE__, format, fields...);
    };
    listRegistry(r.deviceHandles, "out dev handle num: %d",
                 [&](const SKFHandle_od *h) { line("%p(%p)  ", p(h), p(h->device)); });
    listRegistry(r.devices, "dev handle num: %d",
                 [&](const SKFHandle_d *d) { line("%p(%d)  ", p(d), static_cast<int>(d->connected)); });
    listRegistry(r.applicationHandles, "out app handle num: %d", [&](const SKFHandle_oa *h) {
        line("%p,%p,%p  ", p(h), p(h->application), p(h->deviceHandle));
    });
    listRegistry(r.applications, "app handle num: %d", [&](const SKFHandle_a *a) {
        line("%p(%d)->0x%x  ", p(a), static_cast<int>(a->loginState), a->objectHandle);
    });
    listRegistry(r.containerHandles, "out container handle num: %d", [&](const SKFHandle_oc *h) {
        line("%p,%p,%p  ", p(h), p(h->container), p(h->applicationHandle));
    });
    listRegistry(r.containers, "container handle num: %d", [&](const SKFHandle_c *c) {
        line("%p(%p)->0x%x  ", p(c), p(c->application), c->objectHandle);
    });
    listRegistry(r.symmetric, "session key handle num: %d", [&](const SKFHandle_sym *s) {
        line("%p(%p)->0x%x  ", p(s), p(s->containerHandle), s->keyObject);
    });
    listRegistry(r.certificates, "certification handle num: %d", [&](const SKFHandle_ct *c) {
        line("%p(%p)->0x%x  ", p(c), p(c->container), c->objectHandle);
    });
    listRegistry(r.files, "file handle num: %d", [&](const SKFHandle_f *f) {
        line("%p(%p)->0x%x  ", p(f), p(f->application), f->objectHandle);
    });
}

} // namespace keywell
