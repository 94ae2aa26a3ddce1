#include "file_writing.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <vector>

namespace platform {
namespace {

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

// Takes back the written bytes a short append left at the end of fd, and
// says in errno why it stopped: the file-size limit or, short of it, a full
// disk. Bytes another writer has appended since are never cut: then the
// torn piece stays.
void takeBackShortAppend(int fd, size_t written) {
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (end >= static_cast<off_t>(written) && fstat(fd, &st) == 0 && st.st_size == end)
        (void)ftruncate(fd, end - static_cast<off_t>(written));
    rlimit limit;
    const bool atLimit = end >= 0 && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                         static_cast<rlim_t>(end) >= limit.rlim_cur;
    errno = atLimit ? EFBIG : ENOSPC;
}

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
    FileDescriptor file(createTemporary(folder, temporary));
    if (file.get() < 0) return false;
    // The mode last: a change of owner clears set-id bits.
    takeOwnership(file.get(), keep);
    bool ok = writeAll(file.get(), data, size) && fsync(file.get()) == 0 && fchmod(file.get(), mode) == 0;
    ok = (::close(file.release()) == 0) && ok;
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

}  // namespace

std::string folderOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameInFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool appendToOwnedFile(const std::string& path, const std::string& bytes) {
    const FileSizeSignalHeld held;
    FileDescriptor file(openOwnedFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600));
    if (file.get() < 0) return false;
    // One write keeps entries of concurrent writers whole in an O_APPEND file.
    ssize_t n;
    do {
        n = ::write(file.get(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < bytes.size()) {
        takeBackShortAppend(file.get(), static_cast<size_t>(n));
        return false;
    }
    return ::close(file.release()) == 0;
}

bool atomicReplace(const std::string& path, const void* data, size_t size, mode_t mode) {
    const FileDescriptor folder(::open(folderOfPath(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.get() >= 0 && writeThroughTemporary(folder.get(), nameInFolder(path), data, size, mode, true);
}

bool mayFollowLink(uid_t linkOwner, const struct stat& folder, uid_t follower) {
    const bool shared = S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || linkOwner == follower || linkOwner == folder.st_uid;
}

bool mayReplaceIn(const struct stat& folder, const struct stat& file, uid_t user, bool ownsAnyFile) {
    return !(folder.st_mode & S_ISVTX) || file.st_uid == user || folder.st_uid == user || ownsAnyFile;
}

bool holdsFileOwnerCapability() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;  // the calling thread: capabilities are a thread's own
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, sets) != 0) return false;
    return (sets[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32)) & 1u;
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

// What a walk ends at: the file a path names, or the folder.
enum class WalkTarget { File, Folder };

// The walk over a path to its output place: the folder it stands in, held
// open, and the steps still to take. Each step either moves on or settles
// the place (found or refused).
class OutputWalk {
public:
    OutputWalk(const std::string& path, mode_t newFileMode, WalkTarget target) : path_(path), target_(target) {
        place_.mode = newFileMode;
    }

    OutputPlace run() {
        if (path_.empty()) return refused(WriteRefusal::MissingFolder);
        if (!startAt(path_[0] == '/')) return refused(writeProblemOf(errno));
        walkNext(steps_, path_, std::string(), false);
        while (!steps_.empty()) {
            const PathStep step = steps_.front();
            steps_.pop_front();
            const bool last = target_ == WalkTarget::File && steps_.empty() && !step.folderAfter &&
                              step.name != "." && step.name != "..";
            if (!(last ? arrive(step) : enterFolder(step))) return std::move(place_);
        }
        // The path names a folder.
        if (target_ == WalkTarget::Folder) {
            settle(std::string());
            return std::move(place_);
        }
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
        // The result is renamed over the file, which a sticky folder allows
        // only some users, whatever the file's own bits say.
        struct stat folder;
        if (fstat(folder_.get(), &folder) != 0) return refuse(writeProblemOf(errno));
        if (!mayReplaceIn(folder, st, geteuid(), holdsFileOwnerCapability())) return refuse(WriteRefusal::StickyFolder);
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
    const WalkTarget target_;
    OutputPlace place_;
    FileDescriptor folder_;
    std::string folderShown_;  // the path the folder was reached by, as a refusal shows it
    std::deque<PathStep> steps_;
    int links_ = 0;
};

}  // namespace

OutputPlace openOutputPlace(const std::string& path, mode_t newFileMode) {
    return OutputWalk(path, newFileMode, WalkTarget::File).run();
}

OutputPlace openOutputFolder(const std::string& path, mode_t newFileMode) {
    return OutputWalk(path, newFileMode, WalkTarget::Folder).run();
}

WriteProblem replaceAtOutputPlace(const OutputPlace& place, const void* data, size_t size) {
    if (place.problem.refused()) return place.problem;
    if (writeThroughTemporary(place.folder.get(), place.name, data, size, place.mode, true,
                              Ownership{place.owner, place.group}))
        return WriteProblem();
    return writeProblemOf(errno);
}

WriteProblem createInOutputFolder(const OutputPlace& folder, const std::string& name, const void* data,
                                  size_t size) {
    if (folder.problem.refused()) return folder.problem;
    // One name in that folder: never one that leads out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return writeProblemOf(EINVAL);
    if (writeThroughTemporary(folder.folder.get(), name, data, size, folder.mode, false)) return WriteProblem();
    return writeProblemOf(errno);
}

mode_t defaultFileMode() {
    // umask() reads the mask only by setting it, which races every other
    // thread making a file meanwhile: the kernel shows it instead.
    mode_t mask = 077;  // not shown: a mode no wider than any mask would give
    std::string status;
    const FileDescriptor file(openRegularFile("/proc/self/status", O_RDONLY));
    if (file.get() >= 0 && readToEnd(file.get(), status)) {
        const size_t line = status.find("\nUmask:");
        if (line != std::string::npos) {
            const char* digits = status.c_str() + line + 7;
            char* end = nullptr;
            const unsigned long shown = std::strtoul(digits, &end, 8);
            if (end != digits && (*end == '\n' || *end == '\0') && shown <= 0777) mask = static_cast<mode_t>(shown);
        }
    }
    return 0666 & ~mask;
}

}  // namespace platform
