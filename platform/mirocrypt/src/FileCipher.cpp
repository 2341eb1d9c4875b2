/*
 * Encrypts and decrypts files in fixed-size chunks, so memory use does not grow with the file.
 * Each direction opens the source, sets up the cipher and the MAC from two parts of the file key,
 * and passes the data through streamThrough into a TempFile. The MAC takes the header first and
 * then the cipher text, in the same order both ways, or the tags would not match. Returning before
 * commit() lets the TempFile destructor remove the partial output.
 */
#include "FileCipher.h"

#include "Primitives.h"
#include "mirocrypt/mirocrypt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirocrypt {

namespace {

constexpr char kFileMagic[] = "MCF1";
constexpr size_t kChunk = 64 * 1024;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    // Forgets the descriptor before closing it, so the destructor can't close the same number
    // twice. With nothing open it reports success.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void reset(int fd = -1)
    {
        close();
        m_fd = fd;
    }

private:
    int m_fd;
};

// read() may return fewer bytes than asked, so this loops until n have arrived. End of file before
// that counts as failure, which is how a source that shrinks while being read is noticed.
bool readFull(int fd, uint8_t *buf, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::read(fd, buf, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buf += got;
        n -= size_t(got);
    }
    return true;
}

bool writeFull(int fd, const uint8_t *buf, size_t n)
{
    while (n > 0) {
        const ssize_t put = ::write(fd, buf, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        buf += put;
        n -= size_t(put);
    }
    return true;
}

// A file beside the target that becomes the target on commit and is removed otherwise.
class TempFile {
public:
    // mkstemp replaces the X characters inside m_path, so m_path afterwards names the real file
    // for rename and unlink. Staying in the target's directory keeps both names on one file
    // system, which rename() needs.
    explicit TempFile(const std::string &target) : m_target(target), m_path(target + ".mctmp-XXXXXX")
    {
        m_fd.reset(::mkstemp(&m_path[0]));
    }
    ~TempFile()
    {
        m_fd.reset();
        if (!m_committed)
            ::unlink(m_path.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool ok() const { return m_fd.get() >= 0; }
    bool write(const uint8_t *data, size_t n) { return writeFull(m_fd.get(), data, n); }
    bool write(const Bytes &b) { return write(b.data(), b.size()); }
    bool commit()
    {
        // Data is flushed and the descriptor closed before the rename, so a late write error is
        // reported while the old target is still in place.
        if (::fsync(m_fd.get()) != 0 || !m_fd.close())
            return false;
        m_committed = ::rename(m_path.c_str(), m_target.c_str()) == 0;
        return m_committed;
    }

private:
    std::string m_target;
    std::string m_path;
    Fd m_fd;
    bool m_committed = false;
};

// Encrypts or decrypts size bytes from in to out, feeding the cipher text to the MAC.
bool streamThrough(int in, TempFile &out, Sm4Ctr &ctr, HmacSm3 &mac, uint64_t size, bool encrypting)
{
    Bytes buf(kChunk);
    while (size > 0) {
        const size_t n = size_t(std::min<uint64_t>(size, kChunk));
        if (!readFull(in, buf.data(), n))
            return false;
        // The buffer is transformed in place, so the MAC has to read it before decryption and
        // after encryption; those are the moments when it holds cipher text.
        if (!encrypting)
            mac.update(buf.data(), n);
        if (!ctr.apply(buf.data(), buf.data(), n))
            return false;
        if (encrypting)
            mac.update(buf.data(), n);
        if (!out.write(buf.data(), n))
            return false;
        size -= n;
    }
    wipe(buf);
    return true;
}

bool openForReading(const std::string &path, Fd &fd, uint64_t &size)
{
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The size from fstat drives the whole stream, and it is meaningful for regular files but not
    // for pipes or devices, which are refused.
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = uint64_t(st.st_size);
    return true;
}

} // namespace

int encryptFile(const SecretBytes &fileKey, const std::string &sourcePath, const std::string &targetPath)
{
    Fd in;
    uint64_t size = 0;
    if (!openForReading(sourcePath, in, size))
        return MC_ERR_FILE_IO;
    // CTR mode needs a new IV for each file: two files under the same key and IV would share a key
    // stream, and XORing them would expose the XOR of their contents.
    const Bytes iv = randomBytes(kIvSize);
    Sm4Ctr ctr(fileKey.data(), iv.data());
    // The first kSm4KeySize bytes of the file key are the cipher key and the rest is the MAC key.
    // The key must be longer than kSm4KeySize, as the subtraction is unsigned.
    HmacSm3 mac(fileKey.data() + kSm4KeySize, fileKey.size() - kSm4KeySize);
    if (iv.empty() || !ctr.ok() || !mac.ok())
        return MC_ERR_CRYPTO;
    TempFile out(targetPath);
    if (!out.ok())
        return MC_ERR_FILE_IO;
    Bytes header(kFileMagic, kFileMagic + 4);
    header.insert(header.end(), iv.begin(), iv.end());
    // Feeding the header to the MAC makes a changed IV fail verification, just like changed cipher
    // text.
    mac.update(header);
    if (!out.write(header) || !streamThrough(in.get(), out, ctr, mac, size, true))
        return MC_ERR_FILE_IO;
    const Bytes tag = mac.final();
    if (tag.empty())
        return MC_ERR_CRYPTO;
    return out.write(tag) && out.commit() ? MC_OK : MC_ERR_FILE_IO;
}

int decryptFile(const SecretBytes &fileKey, const std::string &sourcePath, const std::string &targetPath)
{
    Fd in;
    uint64_t size = 0;
    if (!openForReading(sourcePath, in, size))
        return MC_ERR_FILE_IO;
    // An encrypted empty file is exactly kFileOverhead, 52 bytes. This check also keeps the later
    // size - kFileOverhead from wrapping.
    if (size < kFileOverhead)
        return MC_ERR_BAD_FORMAT;
    Bytes header(4 + kIvSize);
    if (!readFull(in.get(), header.data(), header.size()))
        return MC_ERR_FILE_IO;
    if (std::memcmp(header.data(), kFileMagic, 4) != 0)
        return MC_ERR_BAD_FORMAT;
    Sm4Ctr ctr(fileKey.data(), header.data() + 4);
    HmacSm3 mac(fileKey.data() + kSm4KeySize, fileKey.size() - kSm4KeySize);
    if (!ctr.ok() || !mac.ok())
        return MC_ERR_CRYPTO;
    mac.update(header);
    TempFile out(targetPath);
    if (!out.ok())
        return MC_ERR_FILE_IO;
    Bytes tag(kTagSize);
    // For a 152-byte source the 20 header bytes are already read, so 100 bytes of cipher text are
    // streamed and the last 32 are left for the tag.
    if (!streamThrough(in.get(), out, ctr, mac, size - kFileOverhead, false)
        || !readFull(in.get(), tag.data(), tag.size()))
        return MC_ERR_FILE_IO;
    if (!tagsEqual(mac.final(), tag))
        return MC_ERR_AUTHENTICATION;
    return out.commit() ? MC_OK : MC_ERR_FILE_IO;
}

} // namespace mirocrypt
