#pragma once
// The process's logical DPI (the program's display scale, EnvironmentService) set by a test
// for as long as a KeptDpi lives: at its end the DPI it found comes back, so the next case of
// a whole run sees the scale a fresh process has. For test programs that link the velmora
// app library; main thread only, as the service's scale is read there.

#include "app/EnvironmentService.h"

namespace velmora::test {

class KeptDpi {
public:
    KeptDpi() : m_found(EnvironmentService::instance()->dpi()) {}
    ~KeptDpi() { EnvironmentService::instance()->onLogicalDotsPerInchChanged(m_found); }
    KeptDpi(const KeptDpi &) = delete;
    KeptDpi &operator=(const KeptDpi &) = delete;

    void set(double dpi) { EnvironmentService::instance()->onLogicalDotsPerInchChanged(dpi); }

private:
    const double m_found;
};

} // namespace velmora::test
