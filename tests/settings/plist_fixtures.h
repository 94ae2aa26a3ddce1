#pragma once
// Property lists written byte by byte, nested as deeply as a test asks: XML
// text, and the binary form (header, objects, offset table, trailer) with
// 4-byte offsets and object references unless a test picks other sizes.
#include <cstdint>
#include <string>
#include <vector>

#include "settings_fixture.h"

namespace plist_fixtures {

inline void putBigEndian(std::string& out, uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out += static_cast<char>(k < 8 ? (value >> (8 * k)) & 0xff : 0);
}

// A container marker with its count (an integer object follows from 15 on).
inline std::string marker(unsigned kind, uint32_t count) {
    std::string out;
    if (count < 15) {
        out += static_cast<char>((kind << 4) | count);
    } else {
        out += static_cast<char>((kind << 4) | 0x0F);
        out += static_cast<char>(0x12);
        putBigEndian(out, count, 4);
    }
    return out;
}

inline std::string arrayObject(const std::vector<uint32_t>& refs, int refSize = 4) {
    std::string out = marker(0xA, static_cast<uint32_t>(refs.size()));
    for (uint32_t r : refs) putBigEndian(out, r, refSize);
    return out;
}

inline std::string dictObject(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& values,
                              int refSize = 4) {
    std::string out = marker(0xD, static_cast<uint32_t>(keys.size()));
    for (uint32_t r : keys) putBigEndian(out, r, refSize);
    for (uint32_t r : values) putBigEndian(out, r, refSize);
    return out;
}

inline std::string asciiObject(const std::string& text) { return marker(0x5, static_cast<uint32_t>(text.size())) + text; }

// The whole binary property list of the objects, with object `top` at its root.
inline std::string binaryPlist(const std::vector<std::string>& objects, uint64_t top = 0, int offsetSize = 4,
                               int refSize = 4) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const uint64_t table = out.size();
    for (uint64_t o : offsets) putBigEndian(out, o, offsetSize);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    putBigEndian(out, objects.size(), 8);
    putBigEndian(out, top, 8);
    putBigEndian(out, table, 8);
    return out;
}

// A dictionary whose "deep" entry is `depth` arrays, each holding the next.
inline std::string nestedBinaryPlist(uint32_t depth) {
    std::vector<std::string> objects = {dictObject({1}, {2}), asciiObject("deep")};
    for (uint32_t level = 0; level < depth; ++level)
        objects.push_back(level + 1 < depth ? arrayObject({level + 3}) : arrayObject({}));
    return binaryPlist(objects);
}

inline std::string nestedXmlPlist(int depth) {
    std::string text = std::string(kPlistHead) + "<dict>\n\t<key>Tessaron_logging</key>\n\t<string>1</string>\n\t<key>deep</key>\n";
    for (int i = 0; i < depth; ++i) text += "<array>";
    for (int i = 0; i < depth; ++i) text += "</array>";
    return text + "\n</dict>\n</plist>\n";
}

}  // namespace plist_fixtures

using plist_fixtures::nestedBinaryPlist;
using plist_fixtures::nestedXmlPlist;
