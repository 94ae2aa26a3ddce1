#include "settings_file.h"

#include <cstdint>
#include <cstdlib>

#include "plist_depth.h"

namespace settings_file {

PlistPtr parse(const char* data, size_t size) {
    if (!data || size == 0 || size > kMaxFileBytes) return nullptr;
    // The library parses nested containers by recursion: a deep file would
    // exhaust the stack before it could be refused.
    if (!plist_depth::withinDepth(data, size)) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(data, static_cast<uint32_t>(size), &root);
    PlistPtr owned(root);
    if (!owned || plist_get_node_type(owned.get()) != PLIST_DICT) return nullptr;
    return owned;
}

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
