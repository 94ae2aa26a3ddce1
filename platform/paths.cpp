/*
 * Finds the per-user folders from the XDG variables or HOME, and opens files with checks against
 * links, special files and foreign ownership. openRegularFile is the base: it opens without
 * blocking, confirms a regular file, then restores blocking mode. openOwnedFile adds no-follow and
 * the ownership check, and readOwnedFile reads through it with a size cap. FileDescriptor closes
 * descriptors on scope exit while keeping errno, so the errno of a failure survives cleanup.
 * FolderLock holds an exclusive flock on a directory descriptor for the object's life.
 */
#include "paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

std::string homeRelative(const char* xdgVariable, const char* fallback) {
    const char* xdg = std::getenv(xdgVariable);
    // Only an absolute XDG value is used; for example XDG_CACHE_HOME=/tmp/c gives "/tmp/c/". A
    // relative or empty value falls back to HOME.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/";
    const char* home = std::getenv("HOME");
    // An unusable HOME yields an empty string, which callers treat as having no folder.
    if (!home || home[0] != '/') return std::string();
    return std::string(home) + "/" + fallback + "/";
}

// True when path is a real directory of ours that is, or has just been made,
// private. The mode is changed through a descriptor opened without following
// a link, so a link planted in its place is never touched.
bool makePrivateDirectory(const std::string& path) {
    // O_NOFOLLOW makes open fail on a link at the last component, and O_DIRECTORY fails on
    // anything that is not a directory.
    const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return false;
    struct stat st;
    // The owner is checked on the opened descriptor, so the directory that is checked is the same
    // one whose mode is changed.
    bool ok = fstat(folder.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    // Any group or other bit counts; for example 0755 becomes 0700, while 0700 is left untouched.
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(folder.get(), 0700) == 0;
    return ok;
}

// Closes fd keeping errno, which callers read after the object is gone.
void closeKeepingErrno(int fd) {
    if (fd < 0) return;
    // close may overwrite errno.
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        // Self-move is skipped; otherwise the descriptor would be closed and then kept as if still
        // open.
        closeKeepingErrno(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { closeKeepingErrno(fd_); }

int FileDescriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Short writes advance p and loop; for example, a 10-byte write that returns 6 then 4
        // finishes on the second pass.
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readToEnd(int fd, std::string& out) {
    out.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // EINTR retries the read; a return of 0 marks the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(chunk, static_cast<size_t>(n));
    }
}

std::string privateTempFolder() {
    std::string cache = homeRelative("XDG_CACHE_HOME", ".cache");
    if (cache.empty()) return std::string();
    // The result is ignored; a real failure shows up in the mkdir below or the checks after it.
    mkdir(cache.c_str(), 0700);  // the parent may already exist with any mode
    // No trailing slash here: lstat must see a link at the last component itself.
    std::string folder = cache + "marolventa";
    // EEXIST is accepted because makePrivateDirectory then checks whatever already exists there.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    return makePrivateDirectory(folder) ? folder + "/" : std::string();
}

std::string applicationSupportFolder() { return homeRelative("XDG_CONFIG_HOME", ".config"); }

bool isOwnedPrivateFile(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // Only write bits for group and others are refused; group-readable files pass.
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int openRegularFile(const std::string& path, int flags, mode_t mode) {
    // O_NONBLOCK keeps open from waiting for the other end of a named pipe.
    FileDescriptor file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    if (file.get() < 0) return -1;
    struct stat st;
    // Once a regular file is confirmed, O_NONBLOCK is cleared so later I/O blocks normally. Any
    // failure reports EINVAL, and file's destructor closes the descriptor without disturbing that
    // errno.
    const int status = fcntl(file.get(), F_GETFL);
    if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || status == -1 ||
        fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        errno = EINVAL;
        return -1;
    }
    return file.release();
}

int openOwnedFile(const std::string& path, int flags, mode_t mode) {
    // O_NOFOLLOW is added here, so a link at the final component fails to open rather than being
    // checked.
    FileDescriptor file(openRegularFile(path, flags | O_NOFOLLOW, mode));
    if (file.get() < 0 || !isOwnedPrivateFile(file.get())) return -1;
    return file.release();
}

bool readOwnedFile(const std::string& path, std::vector<unsigned char>& out, size_t maxBytes) {
    out.clear();
    const FileDescriptor file(openOwnedFile(path, O_RDONLY));
    if (file.get() < 0) return false;
    struct stat st;
    // The size is checked before allocating, so a file above maxBytes is refused without being
    // read.
    bool ok = fstat(file.get(), &st) == 0 && st.st_size >= 0 &&
              static_cast<unsigned long long>(st.st_size) <= maxBytes;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::read(file.get(), out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // An early end of file, such as a file shrinking after fstat, stops the loop; the
            // short count below then makes the read fail.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == out.size();
    }
    if (!ok) out.clear();
    return ok;
}

FolderLock::FolderLock(const std::string& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_.get() < 0) return;
    int status;
    do {
        status = flock(fd_.get(), LOCK_EX);
    } while (status != 0 && errno == EINTR);
    // On failure the descriptor is closed by assigning an empty one, so held() returns false.
    if (status != 0) fd_ = FileDescriptor();
}

}  // namespace platform
