#pragma once
// Where the system keeps its files on this platform, and the careful ways to
// open and read them (writing them: file_writing.h). The temporary folder
// holds the engine log and the compiled-program cache; the
// application-support folder holds the settings.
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

// An exclusive lock on a folder, shared by every thread and process that
// locks the same folder, held for the object's life. Waits for the holder.
// held() is false when the folder cannot be opened or locked.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_.get() >= 0; }

private:
    FileDescriptor fd_;  // closing it releases the lock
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
