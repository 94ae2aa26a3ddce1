#pragma once
// The one way this system writes a file: every write is held back from
// SIGXFSZ, so a file past the process's size limit fails instead of ending
// the host; a path the user named is walked one name at a time to the
// folder the file goes to, judging every link and the rights on the way; a
// whole file is written beside its name and renamed into place.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "paths.h"

namespace platform {

// The folder a path's last name lies in ("." for a bare name, "/" at the
// root), and that name.
std::string folderOfPath(const std::string& path);
std::string nameInFolder(const std::string& path);

// Appends bytes with a single write to an owned file (openOwnedFile),
// creating it with mode 0600. An append cut short, as at the file-size
// limit or on a full disk, is taken back whole: false, errno EFBIG or
// ENOSPC, and the file as it was.
bool appendToOwnedFile(const std::string& path, const std::string& bytes);

// Replaces path atomically: a unique temporary file in the same folder, the
// bytes, fsync, fchmod(mode), rename over path (a link there is replaced,
// never followed). Leaves nothing behind on failure. A write past the
// process's file-size limit fails with EFBIG rather than ending the process.
bool atomicReplace(const std::string& path, const void* data, size_t size, mode_t mode);

// Whether the effective user may follow a link owned by linkOwner that lies
// in folder, by the kernel's protected_symlinks rule: never into a file
// planted by one user for another in a sticky folder that everyone may
// write (/tmp), unless the link is the follower's own or the folder owner's.
bool mayFollowLink(uid_t linkOwner, const struct stat& folder, uid_t follower);

// Whether user may rename a file over file in folder by the kernel's rule
// for sticky folders: there only the file's owner, the folder's owner or a
// process with CAP_FOWNER (ownsAnyFile) may replace or remove it.
bool mayReplaceIn(const struct stat& folder, const struct stat& file, uid_t user, bool ownsAnyFile);

// Whether the calling thread holds CAP_FOWNER in its effective set: the
// capability itself, as the kernel checks it, not the user id.
bool holdsFileOwnerCapability();

// Why nothing is, or was, written where a path the user named leads.
enum class WriteRefusal {
    None,
    LinkToNothing,       // a symbolic link on the way leads to nothing
    PlantedLink,         // a link on the way that mayFollowLink refuses (WriteProblem::link)
    TooManyLinks,        // more links than the kernel follows in one path, as in a loop
    NotARegularFile,     // a folder, named pipe, device...
    FileNotWritable,     // the user may not write the file that is there
    StickyFolder,        // another user's file in a sticky folder that mayReplaceIn refuses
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
    std::string name;       // empty for a place that is a folder (openOutputFolder)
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
// user may not write or, by mayReplaceIn, replace, a missing folder, and a
// folder the user may not write (the file is renamed into it).
OutputPlace openOutputPlace(const std::string& path, mode_t newFileMode);

// The folder path names, reached by the same walk (a link at its end is
// followed as one on the way) and refused the same ways, for new files of
// newFileMode made in it by createInOutputFolder.
OutputPlace openOutputFolder(const std::string& path, mode_t newFileMode);

// Writes the bytes beside the place's file and renames them over it, as
// atomicReplace does, with its mode and, where the process may set them
// (as root: always), its owner and group. A write past the process's
// file-size limit fails (TooLarge) rather than ending the process. Nothing
// changes on failure.
WriteProblem replaceAtOutputPlace(const OutputPlace& place, const void* data, size_t size);

// Writes the bytes as the new file name (one name, no slash) in the folder
// of openOutputFolder, with its mode, only while the name is free: a
// SystemError of EEXIST when it is taken, which is then left untouched.
// Guarded as replaceAtOutputPlace is; nothing changes on failure.
WriteProblem createInOutputFolder(const OutputPlace& folder, const std::string& name, const void* data,
                                  size_t size);

// The mode a new file gets from 0666 under the process umask, read without
// changing it; 0600 where the kernel does not show it.
mode_t defaultFileMode();

}  // namespace platform
