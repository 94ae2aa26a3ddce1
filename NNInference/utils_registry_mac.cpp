#include "utils_registry_mac.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/file_writing.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "settings_file.h"
#include "settings_keys.h"

namespace {

using settings_file::PlistPtr;

enum class FileState {
    Missing,   // no file at the path (or an empty one): a write may create it
    Dict,      // a property list with a dictionary at its root
    Unusable,  // anything else: never read from, never replaced
};

// Reads the whole file. Only a file that plainly is not there counts as
// missing, and an empty one as never written; any other failure makes the
// file unusable, so it is never replaced by a write that could not see its
// contents. A named pipe or device in its place is refused without waiting.
FileState readFile(const std::string& path, std::vector<char>& bytes) {
    int fd = platform::openRegularFile(path, O_RDONLY);
    if (fd < 0) return errno == ENOENT ? FileState::Missing : FileState::Unusable;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size >= 0 &&
              static_cast<unsigned long long>(st.st_size) <= settings_file::kMaxFileBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == bytes.size();
    }
    ::close(fd);
    if (!ok) return FileState::Unusable;
    return bytes.empty() ? FileState::Missing : FileState::Dict;
}

FileState loadSettings(const std::string& path, PlistPtr& dict) {
    std::vector<char> bytes;
    FileState state = readFile(path, bytes);
    if (state != FileState::Dict) return state;
    dict = settings_file::parse(bytes.data(), bytes.size());
    return dict ? FileState::Dict : FileState::Unusable;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Reads the settings file, lets change edit its dictionary and, when change
// answers true, replaces the file with the result. One change at a time:
// threads of this process wait on a mutex, other processes on a lock of the
// settings folder, so no change is ever made to a dictionary another has
// already replaced. False when nothing was written.
bool changeSettings(const std::function<bool(plist_t)>& change) {
    const std::string path = settingsFilePath();
    if (path.empty()) return false;
    static std::mutex inProcess;
    platform::ThreadAndFolderLock guard(inProcess, folderOf(path));
    PlistPtr dict;
    FileState state = loadSettings(path, dict);
    if (state == FileState::Unusable) return false;
    if (state == FileState::Missing) dict.reset(plist_new_dict());
    if (!dict || !change(dict.get())) return false;
    std::string xml = settings_file::serialise(dict.get());
    if (xml.empty()) return false;
    // Fails without a trace when the folder is missing: it is never created here.
    return platform::atomicReplace(path, xml.data(), xml.size(), platform::defaultFileMode());
}

// Reads text as a base-10 int: leading blanks, an optional sign, digits.
bool parseDecimal(const std::string& text, int& out) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

std::string settingsFilePath() {
    std::string folder = platform::applicationSupportFolder();
    if (folder.empty()) return std::string();
    return folder + settings::kFolderName + "/" + settings::kFileName;
}

void updatePlist(std::string value, std::string key) {
    try {
        changeSettings([&](plist_t dict) {
            plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
            return true;
        });
    } catch (...) {
        // A write that cannot be done is dropped.
    }
}

bool getFromPlist(std::string key, std::string& out) {
    try {
        std::string path = settingsFilePath();
        if (path.empty()) return false;
        PlistPtr dict;
        if (loadSettings(path, dict) != FileState::Dict) return false;
        return settings_file::stringEntry(dict.get(), key, out);
    } catch (...) {
        return false;
    }
}

void setToReg(std::string section, std::string name, std::string value) {
    updatePlist(std::move(value), section + "_" + name);
}

std::string deleteOldSettings(std::string section, std::string name) {
    try {
        platform::UserDefaults& defaults = platform::standardUserDefaults();
        defaults.synchronize();
        std::string oldKey = section + name;
        if (!defaults.contains(oldKey)) return std::string();
        std::string value;
        if (!defaults.stringValue(oldKey, value)) value.clear();
        defaults.remove(oldKey);
        return value;
    } catch (...) {
        return std::string();
    }
}

std::string getFromReg(std::string section, std::string name, std::string defaultValue) {
    try {
        // The old entry leaves the user defaults on every read, used or not.
        const std::string oldValue = deleteOldSettings(section, name);
        const std::string key = section + "_" + name;
        std::string stored;
        if (getFromPlist(key, stored)) return stored;
        std::string value = oldValue.empty() ? defaultValue : oldValue;
        // Stored only when still missing: another writer may have stored a
        // value since the read above, and that value wins.
        changeSettings([&](plist_t dict) {
            if (settings_file::stringEntry(dict, key, stored)) {
                value = stored;
                return false;
            }
            plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
            return true;
        });
        return value;
    } catch (...) {
        // Out of memory building a key: the caller still gets the default.
    }
    return defaultValue;
}

int getFromRegInt(std::string section, std::string name, int defaultValue) {
    std::string text;
    try {
        text = getFromReg(std::move(section), std::move(name), std::to_string(defaultValue));
    } catch (...) {
        return defaultValue;
    }
    int value = defaultValue;
    return parseDecimal(text, value) ? value : defaultValue;
}

int incrementRegInt(std::string section, std::string name) {
    int result = 1;
    try {
        const std::string oldValue = deleteOldSettings(section, name);
        const std::string key = section + "_" + name;
        int start = 0;
        if (!parseDecimal(oldValue, start)) start = 0;
        result = start < INT_MAX ? start + 1 : start;
        // The stored value is read again inside the lock, so an increment
        // made meanwhile by another process is counted, never overwritten.
        changeSettings([&](plist_t dict) {
            std::string stored;
            int value = start;
            if (settings_file::stringEntry(dict, key, stored) && !parseDecimal(stored, value)) value = 0;
            result = value < INT_MAX ? value + 1 : value;
            plist_dict_set_item(dict, key.c_str(), plist_new_string(std::to_string(result).c_str()));
            return true;
        });
    } catch (...) {
        // The count is then lost, as any dropped write.
    }
    return result;
}
