// An OpenSSL provider that does nothing but record where OpenSSL loaded its configuration:
// the configuration that names it is read once, when OpenSSL is initialised, and its init
// adds to the file VM_OPENSSL_PROBE names a line with the process, whether it ran on the
// process's main thread and how many threads the process had then.

#include <openssl/core.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int threadCount()
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(tasks))
        count += entry->d_name[0] != '.';
    ::closedir(tasks);
    return count;
}

const OSSL_DISPATCH kNothing[] = {{0, nullptr}};

} // namespace

extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(const OSSL_CORE_HANDLE *, const OSSL_DISPATCH *,
                                                                        const OSSL_DISPATCH **out, void **context)
{
    *out = kNothing;
    *context = nullptr;
    const char *path = std::getenv("VM_OPENSSL_PROBE");
    if (FILE *file = path ? std::fopen(path, "a") : nullptr) {
        const bool mainThread = ::syscall(SYS_gettid) == ::getpid();
        std::fprintf(file, "process %d: main thread %s, threads %d\n", int(::getpid()), mainThread ? "yes" : "no",
                     threadCount());
        std::fclose(file);
    }
    return 1;
}
