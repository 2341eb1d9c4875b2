#pragma once
// The device identifier: 16 upper-case hex digits that depend on the processor type only.
// On x86 it is CPUID leaf 1's EDX (feature flags) followed by its EAX (signature); other
// processors get a digest of the stable identification lines of /proc/cpuinfo.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace velmora {

QString deviceId();

// EDX then EAX, each as 8 upper-case hex digits.
QString deviceIdFromCpuid(uint32_t edx, uint32_t eax);

// The fallback for processors without CPUID: the first 8 bytes of the SHA-256 of the
// architecture name and the identification lines of the first processor in cpuinfo.
QString deviceIdFromCpuInfo(const QString &architecture, const QByteArray &cpuinfo);

} // namespace velmora
