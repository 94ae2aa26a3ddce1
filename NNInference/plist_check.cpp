#include "plist_check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace plist_check {
namespace {

constexpr char kBinaryMagic[] = "bplist00";
constexpr size_t kMagicSize = 8;
constexpr size_t kTrailerSize = 32;

// The position just past the first occurrence of marker at or after from;
// size when there is none.
size_t skipPast(const char* data, size_t size, size_t from, const char* marker) {
    const size_t length = std::strlen(marker);
    for (size_t i = from; i + length <= size; ++i)
        if (std::memcmp(data + i, marker, length) == 0) return i + length;
    return size;
}

bool startsWith(const char* data, size_t size, size_t at, const char* text) {
    const size_t length = std::strlen(text);
    return at <= size && size - at >= length && std::memcmp(data + at, text, length) == 0;
}

bool isTagNameEnd(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '<' || c == '>'; }

// Counts open elements the way the XML reader finds them. The count can only
// be higher than the reader's nesting: every opening tag counts, and only
// closing tags outside the regions the reader skips take one off.
bool xmlWithinDepth(const char* data, size_t size, int maxDepth) {
    int depth = 0;
    size_t i = 0;
    while (i < size) {
        if (data[i] != '<') {
            ++i;
            continue;
        }
        const size_t at = i + 1;
        if (startsWith(data, size, at, "?")) {
            i = skipPast(data, size, at + 1, "?>");
        } else if (startsWith(data, size, at, "!--")) {
            i = skipPast(data, size, at + 3, "-->");
        } else if (startsWith(data, size, at, "![CDATA[")) {
            i = skipPast(data, size, at + 8, "]]>");
        } else if (startsWith(data, size, at, "!DOCTYPE")) {
            // Ends at the first '>', or at "]>" when an internal subset opens first.
            size_t j = at + 8;
            while (j < size && data[j] != '>' && data[j] != '[') ++j;
            i = j < size && data[j] == '[' ? skipPast(data, size, j, "]>") : j + 1;
        } else if (startsWith(data, size, at, "/")) {
            if (depth > 0) --depth;
            i = at + 1;
        } else {
            size_t j = at;
            while (j < size && !isTagNameEnd(data[j])) ++j;
            while (j < size && data[j] != '<' && data[j] != '>') ++j;
            if (j >= size || data[j] == '<') {
                i = j;  // not a tag the reader accepts; it stops there
                continue;
            }
            const bool empty = data[j - 1] == '/';
            if (!empty && ++depth > maxDepth) return false;
            i = j + 1;
        }
    }
    return true;
}

// Reads a big-endian unsigned number of 1 to 8 bytes.
uint64_t bigEndian(const unsigned char* p, size_t bytes) {
    uint64_t v = 0;
    for (size_t k = 0; k < bytes; ++k) v = (v << 8) | p[k];
    return v;
}

class BinaryPlist {
public:
    BinaryPlist(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    bool readable(int maxDepth) {
        if (maxDepth > 255) maxDepth = 255;  // heights are kept in bytes
        if (size_ < kMagicSize + kTrailerSize) return false;
        const unsigned char* trailer = data_ + size_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objects_ = bigEndian(trailer + 8, 8);
        const uint64_t top = bigEndian(trailer + 16, 8);
        table_ = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        const uint64_t tableLimit = size_ - kTrailerSize;
        if (objects_ == 0 || top >= objects_ || table_ < kMagicSize || table_ > tableLimit) return false;
        if (objects_ > (tableLimit - table_) / offsetSize_) return false;

        // 0: not seen, 1: on the current path, 2: measured (height known).
        std::vector<unsigned char> state(static_cast<size_t>(objects_), 0);
        std::vector<unsigned char> height(static_cast<size_t>(objects_), 0);
        struct Frame {
            uint64_t object;
            uint64_t refsAt;
            uint64_t refs;
            uint64_t next;
            int tallest;  // height of the tallest child measured so far
        };
        std::vector<Frame> path;
        std::u16string text;

        // Starts measuring an object; false when it cannot be read or nests too deeply.
        auto enter = [&](uint64_t object) {
            Container c;
            if (!container(object, c)) return false;
            if (!c.isContainer) {
                if (isString(object) && !stringText(object, text)) return false;
                state[object] = 2;
                height[object] = 0;
                return true;
            }
            if (static_cast<int>(path.size()) >= maxDepth) return false;
            state[object] = 1;
            path.push_back(Frame{object, c.refsAt, c.refs, 0, 0});
            return true;
        };

        if (!enter(top)) return false;
        while (!path.empty()) {
            Frame& f = path.back();
            if (f.next < f.refs) {
                const uint64_t child = bigEndian(data_ + f.refsAt + f.next * refSize_, refSize_);
                ++f.next;
                if (child >= objects_ || state[child] == 1) return false;  // no such object, or a cycle
                if (state[child] == 2) {
                    if (static_cast<int>(path.size()) + height[child] > maxDepth) return false;
                    if (height[child] > f.tallest) f.tallest = height[child];
                    continue;
                }
                if (!enter(child)) return false;
                continue;
            }
            const int own = f.tallest + 1;
            state[f.object] = 2;
            height[f.object] = static_cast<unsigned char>(own);
            path.pop_back();
            if (!path.empty() && own > path.back().tallest) path.back().tallest = own;
        }
        return true;
    }

private:
    struct Container {
        bool isContainer = false;
        uint64_t refsAt = 0;
        uint64_t refs = 0;
    };

    // Where an object starts; false when its offset lies outside the objects.
    bool objectAt(uint64_t object, uint64_t& at) const {
        at = bigEndian(data_ + table_ + object * offsetSize_, offsetSize_);
        return at >= kMagicSize && at < table_;
    }

    // The count of an object at `at` and where its contents start: the
    // marker's low four bits, or an integer object of 1, 2, 4 or 8 bytes.
    bool countOf(uint64_t at, uint64_t& count, uint64_t& contents) const {
        count = data_[at] & 0x0F;
        contents = at + 1;
        if (count != 0x0F) return true;
        if (contents >= table_) return false;
        const unsigned char intMarker = data_[contents];
        if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return false;
        const uint64_t bytes = uint64_t(1) << (intMarker & 0x0F);
        if (table_ - (contents + 1) < bytes) return false;
        count = bigEndian(data_ + contents + 1, static_cast<size_t>(bytes));
        contents += 1 + bytes;
        return true;
    }

    bool isString(uint64_t object) const {
        uint64_t at = 0;
        if (!objectAt(object, at)) return false;
        const unsigned kind = data_[at] >> 4;
        return kind == 0x5 || kind == 0x6;
    }

    // A string as UTF-16 code units; false when the object is not an ASCII or
    // UTF-16 string, runs past the objects or holds a zero character (which
    // the library would write into XML as a zero byte, cutting the file short).
    bool stringText(uint64_t object, std::u16string& key) const {
        uint64_t at = 0, count = 0, contents = 0;
        if (object >= objects_ || !objectAt(object, at) || !countOf(at, count, contents)) return false;
        const unsigned kind = data_[at] >> 4;
        const uint64_t unit = kind == 0x5 ? 1 : kind == 0x6 ? 2 : 0;
        if (unit == 0 || contents > table_ || count > (table_ - contents) / unit) return false;
        key.resize(static_cast<size_t>(count));
        for (uint64_t k = 0; k < count; ++k) {
            const unsigned char* p = data_ + contents + k * unit;
            key[k] = static_cast<char16_t>(unit == 1 ? p[0] : (p[0] << 8) | p[1]);
            if (key[k] == 0) return false;
        }
        return true;
    }

    // Every key of a dictionary a string without a zero character.
    bool keysReadable(uint64_t keysAt, uint64_t count) const {
        std::u16string key;
        for (uint64_t k = 0; k < count; ++k)
            if (!stringText(bigEndian(data_ + keysAt + k * refSize_, refSize_), key)) return false;
        return true;
    }

    // Reads an object's marker; for arrays, sets and dictionaries also where
    // their references lie and how many there are (a dictionary's keys and
    // values); a dictionary's keys are checked here.
    bool container(uint64_t object, Container& c) const {
        uint64_t at = 0;
        if (!objectAt(object, at)) return false;
        const unsigned kind = data_[at] >> 4;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
        uint64_t count = 0, refsAt = 0;
        if (!countOf(at, count, refsAt)) return false;
        const uint64_t perEntry = kind == 0xD ? 2 : 1;
        if (refsAt > table_ || count > (table_ - refsAt) / (perEntry * refSize_)) return false;
        if (kind == 0xD && !keysReadable(refsAt, count)) return false;
        c.isContainer = true;
        c.refsAt = refsAt;
        c.refs = count * perEntry;
        return true;
    }

    const unsigned char* data_;
    size_t size_;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t objects_ = 0;
    uint64_t table_ = 0;
};

}  // namespace

bool readable(const char* data, size_t size, int maxDepth) {
    if (!data) return size == 0;
    if (size >= kMagicSize && std::memcmp(data, kBinaryMagic, kMagicSize) == 0)
        return BinaryPlist(reinterpret_cast<const unsigned char*>(data), size).readable(maxDepth);
    return std::memchr(data, '\0', size) == nullptr && xmlWithinDepth(data, size, maxDepth);
}

}  // namespace plist_check
