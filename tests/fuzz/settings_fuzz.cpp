// Feeds arbitrary bytes to the settings file reader, as a file of that
// content would reach it. A crash, a sanitizer report, or a dictionary the
// store would write back in a form it cannot read again is a finding.
#include <cstdlib>
#include <map>
#include <string>

#include "settings_file.h"

namespace {

std::map<std::string, std::string> strings(plist_t dict) {
    std::map<std::string, std::string> out;
    settings_file::forEachKey(dict, [&](const char* key) {
        std::string text;
        if (settings_file::stringEntry(dict, key, text)) out[key] = text;
    });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    settings_file::PlistPtr dict = settings_file::parse(reinterpret_cast<const char*>(data), size);
    if (!dict) return 0;
    // A write keeps every entry: what the store writes, it reads back unchanged.
    const std::string xml = settings_file::serialise(dict.get());
    if (xml.empty()) std::abort();
    settings_file::PlistPtr again = settings_file::parse(xml.data(), xml.size());
    if (!again || strings(again.get()) != strings(dict.get())) std::abort();
    return 0;
}
