/*
 * Names a key file after the application and user ids and loads or creates the key in it.
 * loadOrCreateSigningKey() follows the three-way result of readKeyFile(): loaded text is parsed, a
 * missing file leads to a new key, and an error stops the call, so a file that exists but cannot
 * be read is not replaced by a new key.
 */
#include "SigningKeyFile.h"

#include "Primitives.h"
#include "mirocrypt/mirocrypt.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirocrypt {

namespace {

constexpr size_t kMaxKeyFile = 64 * 1024;

std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// 1: loaded, 0: no such file, -1: error.
int readKeyFile(const std::string &path, std::string &pem)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component; that counts as an error (-1),
    // not as a missing file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    // Checking the open descriptor instead of the path means the file checked is the file read.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && size_t(st.st_size) <= kMaxKeyFile;
    // A copy restored with looser permissions is brought back to owner-only.
    if (ok && (st.st_mode & 077))
        ok = ::fchmod(fd, 0600) == 0;
    if (ok) {
        pem.resize(size_t(st.st_size));
        ok = ::read(fd, &pem[0], pem.size()) == ssize_t(pem.size());
    }
    ::close(fd);
    return ok ? 1 : -1;
}

bool writeKeyFile(const std::string &path, const std::string &pem)
{
    // The temporary file sits beside the target because rename() replaces a file atomically only
    // within one file system; fsync() comes first so that the name does not point to unwritten
    // data.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(&temp[0]); // mode 0600
    if (fd < 0)
        return false;
    bool ok = ::write(fd, pem.data(), pem.size()) == ssize_t(pem.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

std::string signingKeyPath(const std::string &workDir, const std::string &appId, const std::string &userId)
{
    // Hashing keeps any character of the ids out of the file name.
    const std::string ids = appId + '\n' + userId;
    // The newline keeps the pairs "ab", "c" and "a", "bc" apart; 16 digest bytes then give 32 hex
    // digits.
    const Bytes digest = sm3(reinterpret_cast<const uint8_t *>(ids.data()), ids.size());
    return workDir + "/sign-" + hex(Bytes(digest.begin(), digest.begin() + 16)) + ".pem";
}

int loadOrCreateSigningKey(const std::string &path, Sm2Key &key)
{
    std::string pem;
    const int found = readKeyFile(path, pem);
    if (found < 0)
        return MC_ERR_KEY_FILE;
    if (found > 0) {
        key = Sm2Key::fromPem(pem);
        wipe(pem);
        return key.valid() ? MC_OK : MC_ERR_KEY_FILE;
    }
    key = Sm2Key::generate();
    if (!key.valid())
        return MC_ERR_CRYPTO;
    pem = key.toPem();
    const bool written = !pem.empty() && writeKeyFile(path, pem);
    wipe(pem);
    return written ? MC_OK : MC_ERR_KEY_FILE;
}

} // namespace mirocrypt
