#include "exif_bounds.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

namespace image_io {
namespace {

constexpr uint16_t kExifDirectory = 0x8769;
constexpr uint16_t kGpsDirectory = 0x8825;
constexpr uint16_t kInteropDirectory = 0xA005;
constexpr uint16_t kThumbnailOffset = 0x0201;
constexpr uint16_t kThumbnailLength = 0x0202;
constexpr size_t kEntrySize = 12;

// Bytes per value of the TIFF field types 1 to 13.
const uint64_t kTypeWidth[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

// The TIFF structure inside an EXIF block, in its own byte order.
class TiffBlock {
public:
    TiffBlock(const unsigned char* data, uint64_t size) : data_(data), size_(size) {}

    bool inBounds() {
        if (size_ < 8) return false;
        if (std::memcmp(data_, "II*\0", 4) == 0) bigEndian_ = false;
        else if (std::memcmp(data_, "MM\0*", 4) == 0) bigEndian_ = true;
        else return true;  // not read any further by the library
        const uint64_t first = u32(4);
        if (first > size_) return true;  // refused by the library itself
        std::vector<Directory> pending = {{first, Kind::First}};
        std::set<uint64_t> seen;
        while (!pending.empty()) {
            const Directory d = pending.back();
            pending.pop_back();
            if (!seen.insert(d.at).second) continue;
            if (!directory(d, pending)) return false;
        }
        return true;
    }

private:
    // The first image directory, the second (the thumbnail's), or one that
    // an EXIF, GPS or interoperability pointer leads to.
    enum class Kind { First, Thumbnail, Pointed };
    struct Directory {
        uint64_t at;
        Kind kind;
    };

    uint64_t u16(uint64_t at) const {
        const unsigned char* p = data_ + at;
        return bigEndian_ ? (uint64_t(p[0]) << 8) | p[1] : (uint64_t(p[1]) << 8) | p[0];
    }
    uint64_t u32(uint64_t at) const {
        const unsigned char* p = data_ + at;
        return bigEndian_ ? (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3]
                          : (uint64_t(p[3]) << 24) | (uint64_t(p[2]) << 16) | (uint64_t(p[1]) << 8) | p[0];
    }

    // One directory as the library reads it. The first one's count, entries
    // and next-directory offset are read unchecked; a pointed-to one is
    // skipped when its entries clearly overrun the block, else read whole;
    // the thumbnail's entries are read while they fit.
    bool directory(const Directory& d, std::vector<Directory>& pending) {
        if (d.at + 2 > size_) return false;
        const uint64_t count = u16(d.at);
        const uint64_t tableEnd = d.at + 2 + count * kEntrySize;
        if (d.kind == Kind::First && tableEnd + 4 > size_) return false;
        if (d.kind == Kind::Pointed) {
            if (d.at + count * kEntrySize > size_) return true;
            if (tableEnd > size_) return false;
        }
        uint64_t thumbnailAt = 0, thumbnailLength = 0;
        for (uint64_t e = 0; e < count; ++e) {
            const uint64_t entry = d.at + 2 + e * kEntrySize;
            if (entry + kEntrySize > size_) break;
            const uint64_t tag = u16(entry), type = u16(entry + 2), values = u32(entry + 4);
            const uint64_t value = u32(entry + 8);
            if (d.kind == Kind::Thumbnail) {
                if (tag == kThumbnailOffset) thumbnailAt = value;
                if (tag == kThumbnailLength) thumbnailLength = value;
                continue;
            }
            if (type < 1 || type > 13) break;  // the library stops reading the directory here
            if (tag != kExifDirectory && tag != kGpsDirectory && tag != kInteropDirectory) continue;
            // The pointer is in the entry, or at the place the entry names.
            uint64_t target = value;
            if (values * kTypeWidth[type] > 4) {
                if (value + 4 > size_) continue;
                target = u32(value);
            }
            if (target < size_) pending.push_back({target, Kind::Pointed});
        }
        // The library adds the thumbnail's place and length in 32 bits: a
        // sum that wraps would pass its check.
        if (thumbnailAt != 0 && thumbnailLength != 0 && thumbnailAt + thumbnailLength > size_ &&
            ((thumbnailAt + thumbnailLength) & 0xFFFFFFFFu) <= size_)
            return false;
        if (d.kind == Kind::First) {
            const uint64_t next = u32(tableEnd);
            if (next != 0 && next < size_) pending.insert(pending.begin(), {next, Kind::Thumbnail});
        }
        return true;
    }

    const unsigned char* data_;
    uint64_t size_;
    bool bigEndian_ = false;
};

bool exifInBounds(const unsigned char* segment, size_t size) {
    if (size < 6 || std::memcmp(segment, "Exif\0\0", 6) != 0) return true;
    return TiffBlock(segment + 6, size - 6).inBounds();
}

// Walks the markers before the image data, handing each APP1 segment to check.
template <typename Source>
bool segmentsInBounds(Source& source) {
    unsigned char start[2];
    if (!source.read(start, 2) || start[0] != 0xFF || start[1] != 0xD8) return true;
    std::vector<unsigned char> segment;
    for (;;) {
        unsigned char byte = 0;
        do {
            if (!source.read(&byte, 1)) return true;
        } while (byte != 0xFF);
        do {
            if (!source.read(&byte, 1)) return true;
        } while (byte == 0xFF);
        if (byte == 0xD9 || byte == 0xDA) return true;  // end of image, start of scan
        if (byte == 0x01 || (byte >= 0xD0 && byte <= 0xD7)) continue;  // markers without a length
        unsigned char length[2];
        if (!source.read(length, 2)) return true;
        const size_t payload = ((size_t(length[0]) << 8) | length[1]);
        if (payload < 2) return true;
        if (byte != 0xE1) {
            if (!source.skip(payload - 2)) return true;
            continue;
        }
        segment.resize(payload - 2);
        if (!source.read(segment.data(), segment.size())) return true;
        if (!exifInBounds(segment.data(), segment.size())) return false;
    }
}

struct MemorySource {
    const unsigned char* data;
    size_t size;
    size_t at = 0;
    bool read(unsigned char* out, size_t n) {
        if (size - at < n) return false;
        std::memcpy(out, data + at, n);
        at += n;
        return true;
    }
    bool skip(size_t n) {
        if (size - at < n) return false;
        at += n;
        return true;
    }
};

struct FileSource {
    std::ifstream& in;
    bool read(unsigned char* out, size_t n) {
        return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)));
    }
    bool skip(size_t n) { return static_cast<bool>(in.seekg(static_cast<std::streamoff>(n), std::ios::cur)); }
};

}  // namespace

bool jpegExifInBounds(const unsigned char* data, size_t size) {
    if (!data) return true;
    MemorySource source{data, size};
    return segmentsInBounds(source);
}

bool jpegExifInBounds(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    FileSource source{in};
    return segmentsInBounds(source);
}

}  // namespace image_io
