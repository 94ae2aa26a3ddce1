#include "paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::string homeRelative(const char* xdgVariable, const char* fallback) {
    const char* xdg = std::getenv(xdgVariable);
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    return std::string(home) + "/" + fallback + "/";
}

// True when path is a real directory of ours that is, or has just been made,
// private. The mode is changed through a descriptor opened without following
// a link, so a link planted in its place is never touched.
bool makePrivateDirectory(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(chunk, static_cast<size_t>(n));
    }
}

std::string privateTempFolder() {
    std::string cache = homeRelative("XDG_CACHE_HOME", ".cache");
    if (cache.empty()) return std::string();
    mkdir(cache.c_str(), 0700);  // the parent may already exist with any mode
    // No trailing slash here: lstat must see a link at the last component itself.
    std::string folder = cache + "marolventa";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    return makePrivateDirectory(folder) ? folder + "/" : std::string();
}

std::string applicationSupportFolder() { return homeRelative("XDG_CONFIG_HOME", ".config"); }

bool isOwnedPrivateFile(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int openRegularFile(const std::string& path, int flags, mode_t mode) {
    // O_NONBLOCK keeps open from waiting for the other end of a named pipe.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st;
    const int status = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status == -1 ||
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int openOwnedFile(const std::string& path, int flags, mode_t mode) {
    int fd = openRegularFile(path, flags | O_NOFOLLOW, mode);
    if (fd < 0) return -1;
    if (!isOwnedPrivateFile(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readOwnedFile(const std::string& path, std::vector<unsigned char>& out, size_t maxBytes) {
    out.clear();
    int fd = openOwnedFile(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) <= maxBytes;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == out.size();
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

bool appendToOwnedFile(const std::string& path, const std::string& bytes) {
    int fd = openOwnedFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return false;
    // One write keeps entries of concurrent writers whole in an O_APPEND file.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    bool ok = n == static_cast<ssize_t>(bytes.size());
    return (::close(fd) == 0) && ok;
}

mode_t defaultFileMode() {
    // umask can only be read by setting it; serialise so two readers never race.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

namespace {

// The owner and group a written file keeps; -1 leaves either as the process makes it.
struct Ownership {
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
};

// Gives the file the ownership it replaces, as far as the process may: the
// group alone when only that can be set (a member of it), nothing otherwise.
void takeOwnership(int fd, const Ownership& keep) {
    if (keep.owner == static_cast<uid_t>(-1) && keep.group == static_cast<gid_t>(-1)) return;
    if (fchown(fd, keep.owner, keep.group) != 0) (void)fchown(fd, static_cast<uid_t>(-1), keep.group);
}

std::string folderOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the bytes to a unique temporary file beside path, then moves it into
// place: over path when replace is set, else only while path does not exist.
bool writeThroughTemporary(const std::string& path, const void* data, size_t size, mode_t mode, bool replace,
                           const Ownership& keep = Ownership()) {
    std::string pattern = folderOfPath(path) + "/.tmp.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The mode last: a change of owner clears set-id bits.
    takeOwnership(fd, keep);
    bool ok = writeAll(fd, data, size) && fsync(fd) == 0 &&
              fchmod(fd, mode) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && replace) {
        ok = ::rename(name.data(), path.c_str()) == 0;
    } else if (ok) {
        ok = ::renameat2(AT_FDCWD, name.data(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
        // Folders whose file system cannot rename without replacing: a hard
        // link fails just as atomically when the name is taken.
        if (!ok && (errno == EINVAL || errno == ENOSYS)) ok = ::link(name.data(), path.c_str()) == 0;
    }
    const int savedErrno = errno;
    ::unlink(name.data());  // after rename it is gone already; after link it is the extra name
    errno = savedErrno;
    return ok;
}

}  // namespace

bool atomicReplace(const std::string& path, const void* data, size_t size, mode_t mode) {
    return writeThroughTemporary(path, data, size, mode, true);
}

bool atomicCreate(const std::string& path, const void* data, size_t size, mode_t mode) {
    return writeThroughTemporary(path, data, size, mode, false);
}

bool replaceTarget(const WriteTarget& target, const void* data, size_t size) {
    return writeThroughTemporary(target.path, data, size, target.mode, true, Ownership{target.owner, target.group});
}

namespace {

// Whether a file may be made in the folder of path (and renamed there), by
// the effective user's rights and the file system's.
bool folderWritable(const std::string& path) {
    return faccessat(AT_FDCWD, folderOfPath(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

bool mayFollowLink(uid_t linkOwner, const struct stat& folder, uid_t follower) {
    const bool shared = S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || linkOwner == follower || linkOwner == folder.st_uid;
}

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Follows path's links one at a time, each judged by mayFollowLink, to what
// the last one leads to; st is then that file's lstat. False with errno set:
// ENOENT for a link to nothing, ELOOP, EACCES (unfollowed set) or lstat's.
bool followLinks(std::string& path, struct stat& st, std::string& unfollowed) {
    for (int links = 0;; ++links) {
        if (lstat(path.c_str(), &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) return true;
        if (links == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        const std::string folder = folderOfPath(path);
        struct stat folderStat;
        if (stat(folder.c_str(), &folderStat) != 0) return false;
        if (!mayFollowLink(st.st_uid, folderStat, geteuid())) {
            unfollowed = path;
            errno = EACCES;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length < 0) return false;
        if (length == static_cast<ssize_t>(sizeof target)) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string next(target, static_cast<size_t>(length));
        path = next[0] == '/' ? next : folder + "/" + next;
    }
}

}  // namespace

bool writeTarget(const std::string& path, mode_t newFileMode, WriteTarget& out) {
    out = WriteTarget{path, newFileMode, static_cast<uid_t>(-1), static_cast<gid_t>(-1), std::string()};
    std::string file = path;
    struct stat st;
    if (!followLinks(file, st, out.unfollowedLink)) {
        // A path to nothing is a new file; a link to nothing is refused
        // rather than replaced or followed to a file made where it points.
        if (errno != ENOENT || file != path || !folderWritable(path)) return false;
        return true;
    }
    if (file != path) {
        // The file the links lead to, as a canonical path, and still the
        // very file that was found through them.
        char* resolved = realpath(file.c_str(), nullptr);
        if (!resolved) return false;
        out.path = resolved;
        std::free(resolved);
        const dev_t device = st.st_dev;
        const ino_t inode = st.st_ino;
        if (lstat(out.path.c_str(), &st) != 0) return false;
        if (st.st_dev != device || st.st_ino != inode) {
            errno = EAGAIN;
            return false;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // Writing is refused where copying onto the file would be: by the
    // effective user's own rights to the file, not the folder's.
    if (faccessat(AT_FDCWD, out.path.c_str(), W_OK, AT_EACCESS) != 0 || !folderWritable(out.path)) return false;
    out.mode = st.st_mode & 0777;
    out.owner = st.st_uid;
    out.group = st.st_gid;
    return true;
}

FolderLock::FolderLock(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    int status;
    do {
        status = flock(fd_, LOCK_EX);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace platform
