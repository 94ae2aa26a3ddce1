#include "settings_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "plist_check.h"

namespace settings_file {

namespace {

// The binary form lets a dictionary name a key twice: reads would find the
// first entry and a rewrite in XML would keep the last.
bool namesAKeyTwice(plist_t dict) {
    std::set<std::string> seen;
    bool repeated = false;
    forEachKey(dict, [&](const char* key) { repeated = !seen.insert(key).second || repeated; });
    return repeated;
}

}  // namespace

PlistPtr parse(const char* data, size_t size) {
    if (!data || size == 0 || size > kMaxFileBytes) return nullptr;
    // The library parses nested containers by recursion and aborts on some
    // keys: such bytes are refused before it sees them.
    if (!plist_check::readable(data, size)) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(data, static_cast<uint32_t>(size), &root);
    PlistPtr owned(root);
    if (!owned || plist_get_node_type(owned.get()) != PLIST_DICT || namesAKeyTwice(owned.get())) return nullptr;
    return owned;
}

bool stringEntry(plist_t dict, const std::string& key, std::string& out) {
    plist_t item = plist_dict_get_item(dict, key.c_str());
    if (!item || plist_get_node_type(item) != PLIST_STRING) return false;
    // Read through the pointer and its length: the library's copying getter
    // aborts the process on a string with a zero byte inside.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    if (!text || std::memchr(text, '\0', static_cast<size_t>(length)) != nullptr) return false;
    out.assign(text, static_cast<size_t>(length));
    return true;
}

void forEachKey(plist_t dict, const std::function<void(const char* key)>& visit) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        if (!key) break;
        visit(key);
        std::free(key);
    }
    std::free(it);
}

std::string serialise(plist_t dict) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    if (!xml) return std::string();
    std::string text(xml, length);
    plist_to_xml_free(xml);
    return text;
}

}  // namespace settings_file
