#pragma once
// Where the system keeps its files on this platform, and the careful ways to
// open and replace them. The temporary folder holds the engine log and the
// compiled-program cache; the application-support folder holds the settings.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The per-user private folder for the log and the program cache, ending in '/'.
// Created with mode 0700 when missing; a real directory of ours that is open
// to group or others is closed to mode 0700. Empty when it cannot be made
// private (a link, not a directory, or not ours): callers then simply skip
// logging and caching.
std::string privateTempFolder();

// The application-support folder, ending in '/'. Never created here.
std::string applicationSupportFolder();

// True when the descriptor is a regular file owned by the effective user and
// not writable by group or others.
bool isOwnedPrivateFile(int fd);

// Opens path with flags (O_CLOEXEC added) without ever blocking in open: a
// named pipe or device in place of a file is refused. Returns a blocking
// descriptor of a regular file, or -1 with errno set (ENOENT when nothing is
// there).
int openRegularFile(const std::string& path, int flags, mode_t mode = 0600);

// Writes all size bytes to fd, going on after interruptions and short writes.
bool writeAll(int fd, const void* data, size_t size);

// Reads fd from where it stands to its end into out; false on a read error.
bool readToEnd(int fd, std::string& out);

// Opens an existing or new file without following a symbolic link at the
// final component (O_NOFOLLOW | O_CLOEXEC are added to flags), then checks
// isOwnedPrivateFile. Returns the descriptor, or -1 (nothing left open).
int openOwnedFile(const std::string& path, int flags, mode_t mode = 0600);

// Reads a whole owned file of at most maxBytes bytes. False when it is
// missing, refused by the checks above, larger than maxBytes, or unreadable.
bool readOwnedFile(const std::string& path, std::vector<unsigned char>& out, size_t maxBytes);

// Appends bytes with a single write to an owned file, creating it with mode 0600.
bool appendToOwnedFile(const std::string& path, const std::string& bytes);

// Replaces path atomically: a unique temporary file in the same folder, the
// bytes, fsync, fchmod(mode), rename over path. Leaves nothing behind on
// failure. A write past the process's file-size limit fails with EFBIG
// rather than ending the process.
bool atomicReplace(const std::string& path, const void* data, size_t size, mode_t mode);

// The same, but only while path does not exist: false with errno EEXIST when
// the name is taken, which is then left untouched.
bool atomicCreate(const std::string& path, const void* data, size_t size, mode_t mode);

// Whether the effective user may follow a link owned by linkOwner that lies
// in folder, by the kernel's protected_symlinks rule: never into a file
// planted by one user for another in a sticky folder that everyone may
// write (/tmp), unless the link is the follower's own or the folder owner's.
bool mayFollowLink(uid_t linkOwner, const struct stat& folder, uid_t follower);

// A descriptor that is closed with the object.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

// Why nothing is, or was, written where a path the user named leads.
enum class WriteRefusal {
    None,
    LinkToNothing,       // a symbolic link on the way leads to nothing
    PlantedLink,         // a link on the way that mayFollowLink refuses (WriteProblem::link)
    TooManyLinks,        // more links than the kernel follows in one path, as in a loop
    NotARegularFile,     // a folder, named pipe, device...
    FileNotWritable,     // the user may not write the file that is there
    FolderNotWritable,   // nor make a file in its folder and rename it there
    ReadOnlyFileSystem,  // the file or its folder is on one
    MissingFolder,       // a folder on the way does not exist
    NotAFolder,          // a name on the way to the file is not a folder
    TooLarge,            // larger than the process may write (RLIMIT_FSIZE)
    SystemError,         // another failure: WriteProblem::error
};

struct WriteProblem {
    WriteRefusal reason = WriteRefusal::None;
    // PlantedLink: the link as the walk reached it: a leading part of the
    // path as written when it lies on the path itself.
    std::string link;
    int error = 0;  // SystemError: the errno
    bool refused() const { return reason != WriteRefusal::None; }
};

// The problem a file operation that failed with errno error stands for.
WriteProblem writeProblemOf(int error);

// Where a file written to a path the user named goes, the way copying onto
// it goes: through symbolic links (the links stay) to the folder it lies in,
// held open, and its name there; with the permission bits, owner and group
// of the file it replaces.
struct OutputPlace {
    FileDescriptor folder;  // -1 when refused
    std::string name;
    mode_t mode = 0;  // the bits it keeps (without set-id and sticky bits), or a new file's
    uid_t owner = static_cast<uid_t>(-1);  // the replaced file's; -1 for a new file
    gid_t group = static_cast<gid_t>(-1);
    WriteProblem problem;
};

// Finds the place of a write to path one name at a time, as the kernel
// walks a path, judging every link it meets by mayFollowLink, folders on
// the way included, and opening every folder without following a link, so
// the folder it holds is the one that was judged. A new file gets
// newFileMode. Refused (problem set) for a link that leads to nothing, a
// refused link, a loop, something that is not a regular file, a file the
// user may not write, a missing folder, and a folder the user may not write
// (the file is renamed into it).
OutputPlace openOutputPlace(const std::string& path, mode_t newFileMode);

// Writes the bytes beside the place's file and renames them over it, as
// atomicReplace does, with its mode and, where the process may set them
// (as root: always), its owner and group. A write past the process's
// file-size limit fails (TooLarge) rather than ending the process. Nothing
// changes on failure.
WriteProblem replaceAtOutputPlace(const OutputPlace& place, const void* data, size_t size);

// The mode a new file gets from 0666 under the process umask.
mode_t defaultFileMode();

// An exclusive lock on a folder, shared by every thread and process that
// locks the same folder, held for the object's life. Waits for the holder.
// held() is false when the folder cannot be opened or locked.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The mutex of this code's threads, then the folder's lock: the folder lock
// also reaches other processes and every other copy of this code loaded into
// the process (each plug-in library has its own statics, so a mutex alone
// never does). Without a usable folder only the mutex is held.
class ThreadAndFolderLock {
public:
    ThreadAndFolderLock(std::mutex& threads, const std::string& folder) : threads_(threads), folder_(folder) {}

private:
    std::lock_guard<std::mutex> threads_;
    FolderLock folder_;
};

}  // namespace platform
