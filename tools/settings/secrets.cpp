// SPDX-License-Identifier: MIT
// Secret handling of the command-line host (no state).
#include "tool_settings.h"

#include <fcntl.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace lcjelly_cli {

// explicit_bzero is used because a plain memset on a buffer about to be discarded may be optimized
// away. Afterwards the string is empty but keeps its capacity.
void wipe(std::string &s)
{
    // Resizing up to the capacity reallocates nothing and makes every byte
    // of the buffer the string's own to overwrite.
    s.resize(s.capacity());
    explicit_bzero(s.data(), s.size());
    s.clear();
}

bool protect_process(std::string *err)
{
    // Zero for both the soft and the hard limit, so an unprivileged process cannot raise it again
    // later.
    rlimit none{};
    if (setrlimit(RLIMIT_CORE, &none) != 0) {
        *err = std::string("cannot switch core dumps off: ") + strerror(errno);
        return false;
    }
    // A non-dumpable process also refuses ptrace from other processes of the same user, unless
    // they hold CAP_SYS_PTRACE.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        *err = std::string("cannot keep other processes out of this one's memory: ") + strerror(errno);
        return false;
    }
    return true;
}

namespace {

// Every block starts with its size, so that free can wipe all of it; the
// header keeps the block's alignment at 16.
constexpr size_t kHeader = 16;

// Returns the address just past the header: a request for 100 bytes allocates 116 and hands out
// offset 16. Failure is a null pointer, never an exception, since the caller is C code.
void *wiping_malloc(void *, size_t size)
{
    if (size > SIZE_MAX - kHeader)
        return nullptr;
    auto *p = static_cast<unsigned char *>(::operator new(size + kHeader, std::nothrow));
    if (!p)
        return nullptr;
    memcpy(p, &size, sizeof size);
    return p + kHeader;
}

void wiping_free(void *, void *ptr)
{
    if (!ptr)
        return;
    auto *p = static_cast<unsigned char *>(ptr) - kHeader;
    size_t size;
    // The size has to be copied out first, because the wipe below covers the header too.
    memcpy(&size, p, sizeof size);
    explicit_bzero(p, size + kHeader);
    ::operator delete(p);
}

// Always moves to a new block, even to shrink, so that the old one goes through wiping_free. If
// the allocation fails, the old block stays intact and still belongs to the caller.
void *wiping_realloc(void *ctx, void *ptr, size_t old_size, size_t size)
{
    void *q = wiping_malloc(ctx, size);
    if (q && ptr)
        memcpy(q, ptr, old_size < size ? old_size : size);
    if (q)
        wiping_free(ctx, ptr);
    return q;
}

constexpr yyjson_alc kWiping = {wiping_malloc, wiping_realloc, wiping_free, nullptr};

constexpr size_t kSecretMax = 64 * 1024;

// Closes a descriptor when the scope ends.
struct fd_guard {
    // Negative means nothing to close, so the result of open_file can be stored here before it is
    // checked.
    int fd;
    ~fd_guard()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

const yyjson_alc *wiping_alc() { return &kWiping; }

namespace {

} // namespace

// Growing copies into a buffer twice the size and wipes the one it leaves.
bool read_all(int fd, size_t hint, size_t limit, std::string *out, int *error)
{
    // Wiped before the resize, which could otherwise reallocate and release old contents unwiped.
    wipe(*out);
    // The extra byte lets a file of exactly hint bytes reach end of file without growing, and lets
    // one over the limit show itself.
    out->resize(hint < limit ? hint + 1 : limit + 1);
    size_t n = 0;
    for (;;) {
        // A full buffer must grow before the next read: a read of zero bytes returns 0 and would
        // pass for end of file.
        if (n == out->size()) {
            if (n > limit) {
                *error = EFBIG;
                wipe(*out);
                return false;
            }
            std::string bigger;
            // With a limit of 65536 and a hint of 4096 the sizes run 4097, 8194, 16388, 32776,
            // 65537.
            bigger.resize(n * 2 > limit + 1 ? limit + 1 : n * 2);
            memcpy(bigger.data(), out->data(), n);
            wipe(*out);
            out->swap(bigger);
        }
        ssize_t got = read(fd, out->data() + n, out->size() - n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = errno;
            wipe(*out);
            return false;
        }
        if (got == 0)
            break;
        n += static_cast<size_t>(got);
    }
    if (n > limit) {
        *error = EFBIG;
        wipe(*out);
        return false;
    }
    out->resize(n);
    return true;
}

namespace {

// Opens path for reading; -1 with a message.
int open_file(const std::string &path, struct stat *st, std::string *err)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, st) != 0) {
        // close may overwrite errno, which the message below needs from fstat.
        int e = errno;
        close(fd);
        errno = e;
        fd = -1;
    }
    if (fd < 0)
        *err = "cannot read " + path + ": " + strerror(errno);
    return fd;
}

size_t size_hint(const struct stat &st)
{
    // Pipes and files that report size 0 give no usable length, so they start from 4096.
    return S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 4096;
}

} // namespace

bool read_private_file(const std::string &path, std::string *out, std::string *err,
                       bool *open_to_others)
{
    struct stat st{};
    fd_guard f{open_file(path, &st, err)};
    if (f.fd < 0)
        return false;
    // Only reported here, not refused: the caller decides once it knows whether the contents
    // include a secret.
    if (open_to_others)
        *open_to_others = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    int e = 0;
    // SIZE_MAX - 1 is the largest limit for which limit + 1 in read_all does not wrap to 0.
    if (!read_all(f.fd, size_hint(st), SIZE_MAX - 1, out, &e)) {
        *err = "cannot read " + path + ": " + strerror(e);
        return false;
    }
    return true;
}

bool read_secret_file(const std::string &path, bool allow_open, std::string *out,
                      std::string *err)
{
    struct stat st{};
    fd_guard f{open_file(path, &st, err)};
    if (f.fd < 0)
        return false;
    // The mode of the file opened, not of a name that may change meanwhile.
    if (!allow_open && (st.st_mode & (S_IRGRP | S_IROTH))) {
        *err = path + " can be read by group or others: make it private (chmod 600 " + path +
               ") or pass --allow-open-secret-files";
        return false;
    }
    int e = 0;
    if (!read_all(f.fd, size_hint(st), kSecretMax, out, &e)) {
        *err = e == EFBIG ? path + " is larger than a password or key can be (64 KiB)"
                          : "cannot read " + path + ": " + strerror(e);
        return false;
    }
    // Strips one line ending at most: "abc\r\n" becomes "abc", while "abc\n\n" keeps a newline and
    // is refused below. An empty file yields an empty secret and true.
    if (!out->empty() && out->back() == '\n')
        out->pop_back();
    if (!out->empty() && out->back() == '\r')
        out->pop_back();
    if (out->find_first_of("\r\n") != std::string::npos) {
        wipe(*out);
        *err = path + " holds more than one line: it must hold the password or key alone, on "
                      "one line";
        return false;
    }
    return true;
}

} // namespace lcjelly_cli
