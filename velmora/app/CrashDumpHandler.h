#pragma once
// Writes a small dump file into the dump directory when the process crashes (fatal
// signals, std::terminate), then lets the process die as it would have. Only
// async-signal-safe calls run at crash time; everything else is prepared at install.

#include <QString>

namespace velmora {

class CrashDumpHandler {
public:
    // Installs the handler over dumpDir(); once per process, later calls do nothing.
    static bool install();
    // Same, over a given directory.
    static bool install(const QString &dir);

private:
    static void onSignal(int sig);
    static void onTerminate();
    static void writeDump(int sig);
};

} // namespace velmora
