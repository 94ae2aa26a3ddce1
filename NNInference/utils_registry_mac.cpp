#include "utils_registry_mac.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "settings_keys.h"

namespace {

// A settings file is a few kilobytes; anything far larger is not ours to load.
constexpr size_t kMaxFileBytes = 16u << 20;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

enum class FileState {
    Missing,   // no file at the path: a write may create it
    Dict,      // a property list with a dictionary at its root
    Unusable,  // anything else: never read from, never replaced
};

// Reads the whole file. Only a file that plainly is not there counts as
// missing; any other failure makes the file unusable, so it is never replaced
// by a write that could not see its contents.
FileState readFile(const std::string& path, std::vector<char>& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FileState::Missing : FileState::Unusable;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<unsigned long long>(st.st_size) <= kMaxFileBytes;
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
    return ok ? FileState::Dict : FileState::Unusable;
}

PlistPtr parseDictionary(const char* data, size_t size) {
    if (size == 0 || size > kMaxFileBytes) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(data, static_cast<uint32_t>(size), &root);
    PlistPtr owned(root);
    if (!owned || plist_get_node_type(owned.get()) != PLIST_DICT) return nullptr;
    return owned;
}

FileState loadSettings(const std::string& path, PlistPtr& dict) {
    std::vector<char> bytes;
    FileState state = readFile(path, bytes);
    if (state != FileState::Dict) return state;
    dict = parseDictionary(bytes.data(), bytes.size());
    return dict ? FileState::Dict : FileState::Unusable;
}

// The text of a string entry; false for a missing entry or one of another type.
bool stringEntry(plist_t dict, const std::string& key, std::string& out) {
    plist_t item = plist_dict_get_item(dict, key.c_str());
    if (!item || plist_get_node_type(item) != PLIST_STRING) return false;
    char* raw = nullptr;
    plist_get_string_val(item, &raw);
    if (!raw) return false;
    out.assign(raw);
    std::free(raw);
    return true;
}

// The XML text of dict; empty when it cannot be made.
std::string serialise(plist_t dict) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    if (!xml) return std::string();
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

std::mutex& writeLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::string settingsFilePath() {
    std::string folder = platform::applicationSupportFolder();
    if (folder.empty()) return std::string();
    return folder + settings::kFolderName + "/" + settings::kFileName;
}

void updatePlist(std::string value, std::string key) {
    try {
        std::string path = settingsFilePath();
        if (path.empty()) return;
        // One read-modify-write at a time, so writers in this process never
        // lose each other's entries.
        std::lock_guard<std::mutex> guard(writeLock());
        PlistPtr dict;
        FileState state = loadSettings(path, dict);
        if (state == FileState::Unusable) return;
        if (state == FileState::Missing) dict.reset(plist_new_dict());
        if (!dict) return;
        plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(value.c_str()));
        std::string xml = serialise(dict.get());
        if (xml.empty()) return;
        // Fails without a trace when the folder is missing: it is never created here.
        platform::atomicReplace(path, xml.data(), xml.size(), platform::defaultFileMode());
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
        return stringEntry(dict.get(), key, out);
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
        std::string oldValue = deleteOldSettings(section, name);
        std::string stored;
        if (getFromPlist(section + "_" + name, stored)) return stored;
        if (!oldValue.empty()) {
            setToReg(section, name, oldValue);
            return oldValue;
        }
        setToReg(section, name, defaultValue);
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
    if (text.empty()) return defaultValue;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return defaultValue;
    return static_cast<int>(value);
}
