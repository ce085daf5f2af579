// SPDX-License-Identifier: MIT
// The header files of play: a directory of the user's own, one file per run
// (mode 0600, locked while its player runs), and the removal of the files
// that killed runs left behind (no state beyond the open file).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "play_internal.h"

namespace lcjelly_cli {

namespace {

// The pid in a file name of ours ("play-PID.ext"), 0 for any other name.
pid_t pid_of_name(const char *name)
{
    if (!starts_with(name, kFilePrefix))
        return 0;
    const char *p = name + strlen(kFilePrefix);
    char *end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (errno || end == p || *end != '.' || v <= 0 || v > 0x3fffffff)
        return 0;
    if (strcmp(end, ".conf") != 0 && strcmp(end, ".ffconcat") != 0)
        return 0;
    return static_cast<pid_t>(v);
}

// Opens (making it when missing) the directory of the header files and checks
// that it is this user's alone; -1 with a message otherwise.
int open_private_dir(const std::string &dir, std::string *err)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *err = "cannot make " + dir + ": " + strerror(errno);
        return -1;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open " + dir + ": " + strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        *err = dir + " is not a directory of yours alone (owner you, mode 0700); not writing "
                     "the token there";
        return -1;
    }
    return fd;
}

// Removes the files that killed runs left behind. A file whose lock can be
// taken belongs to no running lcjelly, unless it was made an instant ago and
// its maker is about to lock it.
void remove_stale(int dirfd)
{
    int dup_fd = dup(dirfd);
    DIR *d = dup_fd < 0 ? nullptr : fdopendir(dup_fd);
    if (!d) {
        if (dup_fd >= 0)
            close(dup_fd);
        return;
    }
    time_t now = time(nullptr);
    while (struct dirent *e = readdir(d)) {
        pid_t pid = pid_of_name(e->d_name);
        if (pid == 0)
            continue;
        int fd = openat(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        bool unlocked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        bool maker_gone = pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
        bool old = regular && now - st.st_mtime > 5;
        if (regular && unlocked && (maker_gone || old))
            unlinkat(dirfd, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

} // namespace

bool header_file::create(const std::string &dir, const std::string &name, const std::string &text,
                         std::string *err)
{
    dirfd_ = open_private_dir(dir, err);
    if (dirfd_ < 0)
        return false;
    remove_stale(dirfd_);
    fd_ = openat(dirfd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        *err = "cannot create " + dir + "/" + name + ": " + strerror(errno);
        return false;
    }
    name_ = name;
    path_ = dir + "/" + name;
    flock(fd_, LOCK_EX | LOCK_NB);
    // The mode is set again in case the umask took more than it should.
    fchmod(fd_, 0600);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *err = "cannot write " + path_ + ": " + strerror(n < 0 ? errno : ENOSPC);
            remove();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void header_file::remove()
{
    if (!name_.empty())
        unlinkat(dirfd_, name_.c_str(), 0);
    name_.clear();
    if (fd_ >= 0)
        close(fd_);
    if (dirfd_ >= 0)
        close(dirfd_);
    fd_ = dirfd_ = -1;
}

std::string header_dir()
{
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/lcjelly";
    const char *tmp = getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    return base + "/lcjelly-" + std::to_string(geteuid());
}

} // namespace lcjelly_cli
