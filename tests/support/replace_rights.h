#pragma once
// Who may replace a file that is there: the rows the stand-in host's --out
// and the editor's Save As are both judged by. The result is renamed over
// the file, so besides the file's own bits its folder must take a new file,
// and in a sticky folder only the file's owner, the folder's owner or a
// process with CAP_FOWNER may replace it. Only root can arrange the rows
// (files of other users); the writer runs in a child as the row says.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "other_owner.h"

namespace replace_rights {

enum class Writer { ThirdUser, RootWithoutFileOwnerCapability, Root };

struct Row {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t fileOwner;  // of the file there, mode 0666: anyone may write it
    Writer writer;
    const char* refusal;  // why it is refused ("cannot write PATH: " + this); null: replaced
};

inline constexpr const char* kStickyWords =
    "another user's file in a sticky folder; only its owner or the folder's owner may replace it";

inline constexpr Row kRows[] = {
    {"AnotherUsersFileInAStickyFolder", 01777, 0, kOtherUser, Writer::ThirdUser, kStickyWords},
    {"AsRootWithoutTheFileOwnerCapability", 01777, kThirdUser, kOtherUser, Writer::RootWithoutFileOwnerCapability,
     kStickyWords},
    {"AsRoot", 01777, kThirdUser, kOtherUser, Writer::Root, nullptr},
    {"OwnFileInAStickyFolder", 01777, 0, kThirdUser, Writer::ThirdUser, nullptr},
    {"InTheWritersOwnStickyFolder", 01777, kThirdUser, kOtherUser, Writer::ThirdUser, nullptr},
    {"InAFolderThatIsNotSticky", 0777, 0, kOtherUser, Writer::ThirdUser, nullptr},
    {"InAFolderTheWriterMayNotWrite", 0755, 0, kOtherUser, Writer::ThirdUser, "Permission denied"},
};

inline gid_t groupOf(uid_t user) { return user == kOtherUser ? kOtherGroup : user == kThirdUser ? kThirdGroup : 0; }

// Makes folder, with the row's mode and owner, holding file with text and
// the row's owner; false when this process may not (only root may).
inline bool arrange(const Row& row, const std::string& folder, const std::string& file, const std::string& text) {
    if (mkdir(folder.c_str(), 0700) != 0) return false;
    { std::ofstream(file) << text; }
    return chown(file.c_str(), row.fileOwner, groupOf(row.fileOwner)) == 0 && chmod(file.c_str(), 0666) == 0 &&
           chown(folder.c_str(), row.folderOwner, groupOf(row.folderOwner)) == 0 &&
           chmod(folder.c_str(), row.folderMode) == 0;
}

// Makes the calling process, a forked child of root, the row's writer.
inline bool becomeWriter(Writer writer) {
    switch (writer) {
        case Writer::ThirdUser: return becomeUser(kThirdUser, kThirdGroup);
        case Writer::RootWithoutFileOwnerCapability: return dropFileOwnerCapability();
        case Writer::Root: return true;
    }
    return false;
}

}  // namespace replace_rights
