/*
 * Turns the processor's identification into a string of fixed length. Builds for x86 ask the CPUID
 * instruction, others hash selected lines of the processor file; the choice is made at compile
 * time. The two functions that take raw values do the formatting, so they can run without the
 * hardware in question.
 */
#include "DeviceId.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QSysInfo>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define VM_HAVE_CPUID 1
#endif

namespace velmora {

namespace {

QString hex8(uint32_t value)
{
    // Zero padding keeps the width fixed: 0x6A5 becomes 000006A5, so two joined values make 16
    // digits.
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

// Keys of cpuinfo that name the processor; clock rates and per-core numbers change.
bool isIdentificationKey(const QByteArray &key)
{
    static const QList<QByteArray> keys = {
        "vendor_id", "cpu family", "model", "model name", "stepping", "flags",
        "CPU implementer", "CPU architecture", "CPU variant", "CPU part", "CPU revision",
        "Features", "cpu", "isa", "uarch", "mmu", "machine", "vendor"};
    return keys.contains(key);
}

#ifndef VM_HAVE_CPUID
QString fallbackDeviceId()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    // An unreadable file counts as empty, and the identifier then depends on the architecture
    // alone.
    const QByteArray cpuinfo = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return deviceIdFromCpuInfo(QSysInfo::currentCpuArchitecture(), cpuinfo);
}
#endif

} // namespace

QString deviceIdFromCpuid(uint32_t edx, uint32_t eax)
{
    return hex8(edx) + hex8(eax);
}

QString deviceIdFromCpuInfo(const QString &architecture, const QByteArray &cpuinfo)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(architecture.toUtf8());
    for (const QByteArray &line : cpuinfo.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            break; // only the first processor block
        const int colon = trimmed.indexOf(':');
        if (colon < 0 || !isIdentificationKey(trimmed.left(colon).trimmed()))
            continue;
        // The newline keeps neighbouring lines apart in the digest: "ab", "c" and "a", "bc" would
        // otherwise hash alike.
        hash.addData("\n");
        hash.addData(trimmed);
    }
    return QString::fromLatin1(hash.result().left(8).toHex().toUpper());
}

QString deviceId()
{
#ifdef VM_HAVE_CPUID
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Without leaf 1 the registers stay zero and the identifier is 16 zeros.
    if (__get_cpuid_max(0, nullptr) >= 1)
        __cpuid_count(1, 0, eax, ebx, ecx, edx);
    return deviceIdFromCpuid(edx, eax);
#else
    return fallbackDeviceId();
#endif
}

} // namespace velmora
