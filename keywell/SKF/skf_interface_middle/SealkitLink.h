// keywell's way to sealkit: functions are taken from the handle of the libsealkit.so that
// this library was linked with (found by its soname among the loaded objects), never from
// whatever the process happens to resolve by name, since other token libraries in the same
// process export the same C_ names.
// Threads: any (the handle is looked up once). Failure: symbol() gives NULL when sealkit is
// not loaded or lacks the name.
#pragma once

namespace keywell {

class SealkitLink {
public:
    static const SealkitLink &instance();

    void *symbol(const char *name) const;

private:
    SealkitLink();
    void *m_handle = nullptr;
};

} // namespace keywell
