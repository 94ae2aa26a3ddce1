#include "paths.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

// Closes fd keeping errno, which callers read after the object is gone.
void closeKeepingErrno(int fd) {
    if (fd < 0) return;
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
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

std::string nameInFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Holds SIGXFSZ back from the calling thread for the object's life, so that
// a write past the file-size limit fails with EFBIG instead of ending the
// process. Only this thread's mask changes: other threads, and the plug-ins
// and hosts sharing the process, keep the signal as they had it. A signal
// the write raised is taken before the mask is restored; errno is kept.
class FileSizeSignalHeld {
public:
    FileSizeSignalHeld() {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGXFSZ);
        sigset_t before;
        blockedHere_ = pthread_sigmask(SIG_BLOCK, &signal_, &before) == 0 && !sigismember(&before, SIGXFSZ);
    }
    ~FileSizeSignalHeld() {
        if (!blockedHere_) return;
        const int savedErrno = errno;
        const timespec now{0, 0};
        for (;;) {
            const int taken = sigtimedwait(&signal_, nullptr, &now);
            if (taken != SIGXFSZ && !(taken < 0 && errno == EINTR)) break;
        }
        pthread_sigmask(SIG_UNBLOCK, &signal_, nullptr);
        errno = savedErrno;
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

private:
    sigset_t signal_;
    bool blockedHere_ = false;
};

// Makes a new file of a random ".tmp.XXXXXX" name in folder, as mkostemp
// does but relative to the folder's descriptor. -1 with errno on failure.
int createTemporary(int folder, std::string& name) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            // Without the kernel's randomness, the clock: O_EXCL keeps it safe, only the tries grow.
            const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
            for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(ticks >> (i * 7));
        }
        name = ".tmp.";
        for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
        const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes the bytes to a new temporary file in folder, then moves it to name
// there: over what is there when replace is set, else only while the name
// is free.
bool writeThroughTemporary(int folder, const std::string& name, const void* data, size_t size, mode_t mode,
                           bool replace, const Ownership& keep = Ownership()) {
    const FileSizeSignalHeld held;
    std::string temporary;
    const int fd = createTemporary(folder, temporary);
    if (fd < 0) return false;
    // The mode last: a change of owner clears set-id bits.
    takeOwnership(fd, keep);
    bool ok = writeAll(fd, data, size) && fsync(fd) == 0 && fchmod(fd, mode) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && replace) {
        ok = ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    } else if (ok) {
        ok = ::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0;
        // Folders whose file system cannot rename without replacing: a hard
        // link fails just as atomically when the name is taken.
        if (!ok && (errno == EINVAL || errno == ENOSYS))
            ok = ::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0;
    }
    const int savedErrno = errno;
    // After rename it is gone already; after link it is the extra name.
    ::unlinkat(folder, temporary.c_str(), 0);
    errno = savedErrno;
    return ok;
}

// The folder of path, as a descriptor for the *at calls (links followed).
FileDescriptor openFolderOf(const std::string& path) {
    return FileDescriptor(::open(folderOfPath(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

bool atomicReplace(const std::string& path, const void* data, size_t size, mode_t mode) {
    const FileDescriptor folder = openFolderOf(path);
    return folder.get() >= 0 && writeThroughTemporary(folder.get(), nameInFolder(path), data, size, mode, true);
}

bool atomicCreate(const std::string& path, const void* data, size_t size, mode_t mode) {
    const FileDescriptor folder = openFolderOf(path);
    return folder.get() >= 0 && writeThroughTemporary(folder.get(), nameInFolder(path), data, size, mode, false);
}

bool mayFollowLink(uid_t linkOwner, const struct stat& folder, uid_t follower) {
    const bool shared = S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || linkOwner == follower || linkOwner == folder.st_uid;
}

WriteProblem writeProblemOf(int error) {
    WriteProblem problem;
    switch (error) {
        case EFBIG: problem.reason = WriteRefusal::TooLarge; break;
        case EROFS: problem.reason = WriteRefusal::ReadOnlyFileSystem; break;
        case ENOENT: problem.reason = WriteRefusal::MissingFolder; break;
        case ENOTDIR: problem.reason = WriteRefusal::NotAFolder; break;
        case ELOOP: problem.reason = WriteRefusal::TooManyLinks; break;
        default:
            problem.reason = WriteRefusal::SystemError;
            problem.error = error;
    }
    return problem;
}

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// One name of a path still to walk.
struct PathStep {
    std::string name;
    std::string shown;  // the path up to and with this name, as the walk reached it
    bool folderAfter;   // a slash follows it: it must be a folder
    bool fromLink;      // read from a link: were it missing, the link would lead to nothing
};

// Puts the names of text in front of the steps still to walk. Shown paths
// are base (the folder text is relative to, with its slash) and the text.
void walkNext(std::deque<PathStep>& steps, const std::string& text, const std::string& base, bool fromLink) {
    std::vector<PathStep> names;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('/', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) names.push_back({text.substr(at, end - at), base + text.substr(0, end), end < text.size(), fromLink});
        at = end + 1;
    }
    steps.insert(steps.begin(), names.begin(), names.end());
}

// The walk over a path to its output place: the folder it stands in, held
// open, and the steps still to take. Each step either moves on or settles
// the place (found or refused).
class OutputWalk {
public:
    OutputWalk(const std::string& path, mode_t newFileMode) : path_(path) { place_.mode = newFileMode; }

    OutputPlace run() {
        if (path_.empty()) return refused(WriteRefusal::MissingFolder);
        if (!startAt(path_[0] == '/')) return refused(writeProblemOf(errno));
        walkNext(steps_, path_, std::string(), false);
        while (!steps_.empty()) {
            const PathStep step = steps_.front();
            steps_.pop_front();
            const bool last = steps_.empty() && !step.folderAfter && step.name != "." && step.name != "..";
            if (!(last ? arrive(step) : enterFolder(step))) return std::move(place_);
        }
        // The path names a folder.
        return refused(WriteRefusal::NotARegularFile);
    }

private:
    OutputPlace refused(WriteRefusal reason) {
        refuse(WriteProblem{reason, std::string(), 0});
        return std::move(place_);
    }
    OutputPlace refused(const WriteProblem& problem) {
        refuse(problem);
        return std::move(place_);
    }
    // Settles the place as refused; false, to end the walk.
    bool refuse(const WriteProblem& problem) {
        place_.problem = problem;
        place_.folder = FileDescriptor();
        return false;
    }
    bool refuse(WriteRefusal reason) { return refuse(WriteProblem{reason, std::string(), 0}); }

    bool startAt(bool root) {
        folder_ = FileDescriptor(::open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        folderShown_ = root ? "/" : "";
        return folder_.get() >= 0;
    }

    // Steps into the folder the step names, or follows it when it is a link
    // the rule allows. False when the walk ends here.
    bool enterFolder(const PathStep& step) {
        if (step.name == ".") return true;
        const int next = ::openat(folder_.get(), step.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            folder_ = FileDescriptor(next);
            folderShown_ = step.shown;
            return true;
        }
        const int error = errno;
        struct stat st;
        if ((error == ENOTDIR || error == ELOOP) &&
            fstatat(folder_.get(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return followLink(step, st);
        return refuse(error == ENOENT && step.fromLink ? WriteProblem{WriteRefusal::LinkToNothing, std::string(), 0}
                                                       : writeProblemOf(error));
    }

    // Puts what the link at the step leads to in front of the steps still
    // to take, when the rule allows following it. False when the walk ends.
    bool followLink(const PathStep& step, const struct stat& link) {
        if (++links_ > kMaxLinks) return refuse(WriteRefusal::TooManyLinks);
        struct stat folder;
        if (fstat(folder_.get(), &folder) != 0) return refuse(writeProblemOf(errno));
        if (!mayFollowLink(link.st_uid, folder, geteuid()))
            return refuse(WriteProblem{WriteRefusal::PlantedLink, step.shown, 0});
        char target[PATH_MAX];
        const ssize_t length = readlinkat(folder_.get(), step.name.c_str(), target, sizeof target);
        if (length < 0) return refuse(writeProblemOf(errno));
        if (length == static_cast<ssize_t>(sizeof target)) return refuse(writeProblemOf(ENAMETOOLONG));
        if (length == 0) return refuse(WriteRefusal::LinkToNothing);
        const std::string text(target, static_cast<size_t>(length));
        // A slash after the link asks a folder of what it leads to.
        if (step.folderAfter) steps_.push_front(PathStep{".", step.shown, false, false});
        std::string base;
        if (text[0] == '/') {
            if (!startAt(true)) return refuse(writeProblemOf(errno));
        } else if (!folderShown_.empty()) {
            base = folderShown_.back() == '/' ? folderShown_ : folderShown_ + "/";
        }
        walkNext(steps_, text, base, true);
        return true;
    }

    // The last name: a link to follow, a file to replace or a new file.
    // False when the walk ends here.
    bool arrive(const PathStep& step) {
        struct stat st;
        if (fstatat(folder_.get(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A path to nothing is a new file; a link to nothing is refused
            // rather than followed to a file made where it points.
            if (errno != ENOENT) return refuse(writeProblemOf(errno));
            if (step.fromLink) return refuse(WriteRefusal::LinkToNothing);
            return settle(step.name);
        }
        if (S_ISLNK(st.st_mode)) return followLink(step, st);
        if (!S_ISREG(st.st_mode)) return refuse(WriteRefusal::NotARegularFile);
        // Writing is refused where copying onto the file would be: by the
        // effective user's own rights to the file, not the folder's.
        if (faccessat(folder_.get(), step.name.c_str(), W_OK, AT_EACCESS) != 0)
            return refuse(errno == EACCES ? WriteProblem{WriteRefusal::FileNotWritable, std::string(), 0}
                                          : writeProblemOf(errno));
        place_.mode = st.st_mode & 0777;
        place_.owner = st.st_uid;
        place_.group = st.st_gid;
        return settle(step.name);
    }

    // The place is found when its folder takes a new file and its rename.
    // False: the walk ends either way.
    bool settle(const std::string& name) {
        if (faccessat(folder_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            return refuse(errno == EACCES ? WriteProblem{WriteRefusal::FolderNotWritable, std::string(), 0}
                                          : writeProblemOf(errno));
        place_.folder = std::move(folder_);
        place_.name = name;
        return false;
    }

    const std::string path_;
    OutputPlace place_;
    FileDescriptor folder_;
    std::string folderShown_;  // the path the folder was reached by, as a refusal shows it
    std::deque<PathStep> steps_;
    int links_ = 0;
};

}  // namespace

OutputPlace openOutputPlace(const std::string& path, mode_t newFileMode) { return OutputWalk(path, newFileMode).run(); }

WriteProblem replaceAtOutputPlace(const OutputPlace& place, const void* data, size_t size) {
    if (place.problem.refused()) return place.problem;
    if (writeThroughTemporary(place.folder.get(), place.name, data, size, place.mode, true,
                              Ownership{place.owner, place.group}))
        return WriteProblem();
    return writeProblemOf(errno);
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
