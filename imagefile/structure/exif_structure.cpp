#include "exif_structure.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "jpeg_structure.h"
#include "tiff_bytes.h"

namespace image_io {
namespace {

constexpr uint16_t kMake = 0x010F;
constexpr uint16_t kThumbnailOffset = 0x0201;
constexpr uint16_t kThumbnailLength = 0x0202;
constexpr uint16_t kGpsDirectory = 0x8825;
constexpr uint16_t kInteropDirectory = 0xA005;
constexpr uint16_t kMakerNote = 0x927C;
constexpr uint16_t kAsciiType = 2;
constexpr uint16_t kUtf8Type = 129;  // UTF-8 text, counted in bytes
constexpr uint64_t kEntrySize = 12;
constexpr uint64_t kLargestValue = 0xFFFFFFFFu;

// Bytes per value of the TIFF field types 1 to 12, the ones the library reads.
constexpr uint64_t kTypeWidth[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

bool libraryReadsType(uint64_t type) { return type >= 1 && type <= 12; }

// Bytes per value of a type the check knows: those the library reads and
// UTF-8 text, where the library stops reading a directory (0 for others).
uint64_t typeWidth(uint64_t type) {
    if (libraryReadsType(type)) return kTypeWidth[type];
    return type == kUtf8Type ? 1 : 0;
}

// The longest maker-note signature the library compares.
constexpr uint64_t kMakerSignature = 22;

// How the library treats a maker note: as a directory at a fixed distance
// from its start, at a distance stored 8 bytes in, at 8 or 18 bytes by the
// Nikon version byte, or not at all. Rules are tried in order; a rule names
// the note's leading bytes, the camera make (the start of the first
// directory's Make, any case), or both.
enum class Place { None, Fixed, Stored, NikonVersion };
struct MakerRule {
    std::string_view signature;
    std::string_view make;
    Place place;
    uint64_t distance;
    bool canon;  // Canon notes have array tags read as 16-bit values
};
using namespace std::string_view_literals;
const MakerRule kMakerRules[] = {
    {"OLYMP\0\1"sv, {}, Place::Fixed, 8, false},
    {"OLYMP\0\2"sv, {}, Place::Fixed, 8, false},
    {"EPSON"sv, {}, Place::Fixed, 8, false},
    {"AGFA"sv, {}, Place::Fixed, 8, false},
    {"OLYMPUS\0II\3\0"sv, {}, Place::None, 0, false},
    {"Nikon"sv, {}, Place::NikonVersion, 0, false},
    {{}, "NIKON"sv, Place::Fixed, 0, false},
    {{}, "Canon"sv, Place::Fixed, 0, true},
    {"QVC\0\0\0"sv, "Casio"sv, Place::Fixed, 6, false},
    {{}, "Casio"sv, Place::Fixed, 0, false},
    {"FUJIFILM"sv, {}, Place::Stored, 8, false},
    {{}, "Fujifilm"sv, Place::Stored, 8, false},
    {"KYOCERA            \0\0\0"sv, {}, Place::Fixed, 22, false},
    {{}, "Minolta"sv, Place::Fixed, 0, false},
    {"Panasonic\0\0\0"sv, {}, Place::Fixed, 12, false},
    {{}, "LEICA"sv, Place::None, 0, false},
    {"AOC\0"sv, "Pentax"sv, Place::Fixed, 6, false},
    {{}, "Pentax"sv, Place::Fixed, 0, false},
    {"AOC\0"sv, "Asahi"sv, Place::Fixed, 6, false},
    {{}, "Asahi"sv, Place::Fixed, 0, false},
    {"SONY CAM \0\0\0"sv, {}, Place::Fixed, 12, false},
    {"SONY DSC \0\0\0"sv, {}, Place::Fixed, 12, false},
    {"SIGMA\0\0\0"sv, {}, Place::Fixed, 10, false},
    {"FOVEON\0\0"sv, {}, Place::Fixed, 10, false},
};

// Canon array tags and the first element the library reads of each.
struct CanonArray {
    uint16_t tag;
    uint64_t first;
};
const CanonArray kCanonArrays[] = {{0x01, 1}, {0x02, 0}, {0x04, 1}, {0x12, 0}, {0xA0, 1}, {0xE0, 1}};

bool sameLetters(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The TIFF structure of one EXIF block, in its own byte order. Directories
// are visited in the order the library visits them: a directory pointer
// is followed at once and the rest of its directory read afterwards, so the
// make it knows when it meets a maker note is the one known here.
class TiffBlock : private TiffBytes {
public:
    TiffBlock(const unsigned char* data, uint64_t size, CameraMake& make, int depth)
        : TiffBytes(data, size), make_(make), depth_(depth) {}

    bool sound() {
        if (size_ < 8) return false;  // the byte order and first offset are read unchecked
        if (!readByteOrder()) return true;  // not read any further
        const uint64_t first = u32(4);
        // The next-directory offset after the first directory is read unchecked.
        if (!fits(first, 2) || !fits(first, 2 + u16(first) * kEntrySize + 4)) return false;
        return directoriesSound(first) && thumbnailDirectorySound(first + 2 + u16(first) * kEntrySize);
    }

private:
    // The kind of a directory: the first image directory, one a directory
    // pointer leads to, a Canon or other maker note's.
    enum class Kind { Main, Pointed, Canon, Maker };
    // A directory to read from its entry `entry` on. Strict directories are
    // the standard ones: everything in them must be sound. Maker-note
    // directories (and what they lead to) are only read as far as the
    // library reads them, which skips the entries it finds out of place.
    struct Visit {
        uint64_t at;
        uint64_t entry;
        Kind kind;
        bool strict;
    };

    bool directoriesSound(uint64_t first) {
        std::vector<Visit> pending;
        std::set<std::pair<uint64_t, uint64_t>> visited;
        Visit visit{first, 0, Kind::Main, true};
        for (;;) {
            if (visited.insert({visit.at, visit.entry}).second && !directorySound(visit, pending)) return false;
            if (pending.empty()) return true;
            visit = pending.back();
            pending.pop_back();
        }
    }

    // Reads one directory from visit.entry on; a directory pointer the
    // library follows queues the rest of this directory after the one it
    // leads to, and ends this visit.
    bool directorySound(const Visit& visit, std::vector<Visit>& pending) {
        if (!fits(visit.at, 2)) return false;
        const uint64_t count = u16(visit.at);
        if (!visit.strict && visit.at + count * kEntrySize > size_) return true;  // the library skips it
        if (!fits(visit.at, 2 + count * kEntrySize)) return false;
        for (uint64_t e = visit.entry; e < count; ++e) {
            const uint64_t entry = visit.at + 2 + e * kEntrySize;
            const uint64_t tag = u16(entry), type = u16(entry + 2), values = u32(entry + 4);
            // The library stops reading the directory at a type it does not
            // read; a strict directory is checked on past UTF-8 text.
            if (!libraryReadsType(type) && (!visit.strict || type != kUtf8Type)) {
                if (visit.strict) return false;
                break;
            }
            const uint64_t length = values * typeWidth(type);
            if (length > kLargestValue) return false;
            uint64_t value = entry + 8;
            if (length > 4) {
                value = u32(entry + 8);
                if (!fits(value, length)) {
                    if (visit.strict) return false;
                    continue;  // skipped by the library
                }
            }
            if (visit.kind == Kind::Main && !mainTagSound(visit.at, e, type, value, length)) return false;

            Visit next{0, 0, Kind::Pointed, visit.strict};
            bool follow = false;
            if (tag == kExifDirectory || tag == kGpsDirectory || tag == kInteropDirectory) {
                next.at = u32(value);
                follow = next.at < size_;
                if (!follow && visit.strict) return false;
            } else if (tag == kMakerNote) {
                if (!fits(value, kMakerSignature)) return false;  // compared with the known signatures
                follow = makerDirectory(value, next);
            }
            if (follow) {
                pending.push_back({visit.at, e + 1, visit.kind, visit.strict});
                pending.push_back(next);
                return true;
            }
            if (visit.kind == Kind::Canon && !canonTagSound(tag, type, values)) return false;
        }
        return true;
    }

    // The first directory's make is kept for maker notes, as far as the
    // library reads it. Its orientation is read by exifOrientation, which
    // takes whatever type and count it comes with.
    bool mainTagSound(uint64_t directory, uint64_t e, uint64_t type, uint64_t value, uint64_t length) {
        const uint64_t tag = u16(directory + 2 + e * kEntrySize);
        if (tag == kMake) {
            if (type != kAsciiType && type != kUtf8Type) return false;
            if (libraryReaches(directory, e + 1)) {
                make_.known = true;
                make_.text.assign(reinterpret_cast<const char*>(data_ + value), static_cast<size_t>(length));
            }
        }
        return true;
    }

    // Whether the library reads the directory's entries before entry `end`:
    // it stops at the first of a type it does not read.
    bool libraryReaches(uint64_t directory, uint64_t end) const {
        for (uint64_t e = 0; e < end; ++e)
            if (!libraryReadsType(u16(directory + 2 + e * kEntrySize + 2))) return false;
        return true;
    }

    // Whether the library reads the maker note at `note` as a directory, and where.
    bool makerDirectory(uint64_t note, Visit& next) const {
        const std::string_view leading(reinterpret_cast<const char*>(data_ + note), kMakerSignature);
        for (const MakerRule& rule : kMakerRules) {
            if (!rule.make.empty() && !(make_.known && sameLetters(make_.text, rule.make))) continue;
            if (leading.substr(0, rule.signature.size()) != rule.signature) continue;
            uint64_t distance = rule.distance;
            switch (rule.place) {
                case Place::None: return false;
                case Place::Fixed: break;
                case Place::Stored: distance = u32(note + 8); break;
                case Place::NikonVersion:
                    if (leading[6] == 1) distance = 8;
                    else if (leading[6] == 2) distance = 18;
                    else return false;
                    break;
            }
            if (distance >= size_) return false;  // read as a plain value
            next = {note + distance, 0, rule.canon ? Kind::Canon : Kind::Maker, false};
            return true;
        }
        return false;
    }

    // A Canon array tag is read as 16-bit values whatever its type says.
    static bool canonTagSound(uint64_t tag, uint64_t type, uint64_t values) {
        for (const CanonArray& array : kCanonArrays)
            if (array.tag == tag && typeWidth(type) < 2 && values > array.first) return false;
        return true;
    }

    // The second image directory holds the thumbnail's place and length,
    // which the library adds in 32 bits before loading the thumbnail.
    bool thumbnailDirectorySound(uint64_t nextOffsetAt) {
        const uint64_t at = u32(nextOffsetAt);
        if (at == 0) return true;
        if (!fits(at, 2) || !fits(at, 2 + u16(at) * kEntrySize)) return false;
        uint64_t place = 0, length = 0;
        for (uint64_t e = 0, count = u16(at); e < count; ++e) {
            const uint64_t entry = at + 2 + e * kEntrySize;
            const uint64_t tag = u16(entry), type = u16(entry + 2), values = u32(entry + 4);
            if (typeWidth(type) == 0) return false;
            const uint64_t size = values * typeWidth(type);
            if (size > 4 && !fits(u32(entry + 8), size)) return false;
            if (tag == kThumbnailOffset) place = u32(entry + 8);
            if (tag == kThumbnailLength) length = u32(entry + 8);
        }
        if (place == 0 || length == 0) return true;  // no thumbnail is loaded
        return fits(place, length) && jpegThumbnailSound(data_ + place, static_cast<size_t>(length), depth_);
    }

    CameraMake& make_;
    int depth_;
};

}  // namespace

bool exifStructureSound(const unsigned char* tiff, size_t size, CameraMake& make, int depth) {
    return tiff != nullptr && TiffBlock(tiff, size, make, depth).sound();
}

void hideExifThumbnail(unsigned char* tiff, size_t size) {
    TiffBytes block(tiff, size);
    if (tiff == nullptr || size < 8 || !block.readByteOrder()) return;
    const uint64_t first = block.u32(4);
    if (!block.fits(first, 2)) return;
    const uint64_t nextOffsetAt = first + 2 + block.u16(first) * kEntrySize;
    if (block.fits(nextOffsetAt, 4)) std::memset(tiff + nextOffsetAt, 0, 4);
}

}  // namespace image_io
