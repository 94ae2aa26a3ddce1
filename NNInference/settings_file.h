#pragma once
// The settings file's bytes and the dictionary they hold. Reading refuses,
// before the property-list library sees them, bytes no settings file can
// hold; writing gives the XML form the store keeps.
#include <plist/plist.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace settings_file {

// A settings file is a few kilobytes; anything far larger is not ours to load.
constexpr size_t kMaxFileBytes = 16u << 20;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// The dictionary at the root of the bytes; null for no bytes, more than
// kMaxFileBytes, bytes the property-list library must not be given
// (plist_check.h), bytes that do not parse, a root of another type, or a
// dictionary that names a key twice.
PlistPtr parse(const char* data, size_t size);

// The text of a string entry; false for a missing entry, one of another type
// or a string with a zero byte inside (no setting holds one).
bool stringEntry(plist_t dict, const std::string& key, std::string& out);

// Calls visit with every key of dict, in order (a dictionary from parse holds
// no key with a zero byte inside, on which the library would abort).
void forEachKey(plist_t dict, const std::function<void(const char* key)>& visit);

// The XML text of dict; empty when it cannot be made.
std::string serialise(plist_t dict);

}  // namespace settings_file
