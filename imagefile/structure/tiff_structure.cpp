#include "tiff_structure.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <utility>

#include "jpeg_structure.h"
#include "psd_structure.h"
#include "tiff_bytes.h"

namespace image_io {
namespace {

constexpr uint64_t kHeader = 8;
constexpr uint64_t kEntrySize = 12;

// The tags that say where the pixels are and how they are laid out.
constexpr uint16_t kWidth = 256;
constexpr uint16_t kLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kPlanarConfig = 284;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kSubDirectories = 330;
constexpr uint16_t kIptc = 33723;
constexpr uint16_t kPhotoshopResources = 34377;
constexpr uint16_t kIccProfile = 34675;

constexpr uint64_t kUncompressed = 1;
constexpr uint64_t kJpegCompressed = 7;
constexpr uint64_t kYCbCr = 6;  // rows of subsampled chroma: not checked for size
constexpr uint64_t kSeparatePlanes = 2;

// Bytes per value of the classic TIFF field types 1 to 13 (13: a directory's offset).
constexpr uint64_t kTypeWidth[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

uint64_t typeWidth(uint64_t type) { return type < 14 ? kTypeWidth[type] : 0; }

// Types whose values are the file's bytes as they are (libtiff copies them).
bool byteType(uint64_t type) { return typeWidth(type) == 1; }

// a x b, or UINT64_MAX when it does not fit.
uint64_t product(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
uint64_t roundedUp(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    uint64_t at;  // where its values lie: inside the entry or at the offset it holds
};

class TiffFile;
using BlockCheck = bool (*)(const TiffFile& file, const Entry& entry);

class TiffFile : public TiffBytes {
public:
    using TiffBytes::TiffBytes;

    const unsigned char* at(uint64_t offset) const { return data_ + offset; }

    // The value's bytes lie inside the file (and its type is a known one).
    bool valuesInside(const Entry& entry) const {
        return typeWidth(entry.type) != 0 && fits(entry.at, product(entry.count, typeWidth(entry.type)));
    }

    // Value i of an unsigned integer entry (BYTE, SHORT, LONG, IFD), inside the file.
    uint64_t number(const Entry& entry, uint64_t i) const {
        switch (typeWidth(entry.type)) {
            case 1: return data_[entry.at + i];
            case 2: return u16(entry.at + 2 * i);
            default: return u32(entry.at + 4 * i);
        }
    }
    static bool numeric(const Entry& entry) {
        return entry.type == 1 || entry.type == 3 || entry.type == 4 || entry.type == 13;
    }

    // The entries of the directory at `at`, and its next-directory offset.
    bool directory(uint64_t at, std::vector<Entry>& entries, uint64_t& next) const {
        if (!fits(at, 2)) return false;
        const uint64_t count = u16(at);
        if (count == 0 || !fits(at, 2 + count * kEntrySize + 4)) return false;
        entries.clear();
        std::set<uint16_t> tags;
        for (uint64_t e = 0; e < count; ++e) {
            const uint64_t entry = at + 2 + e * kEntrySize;
            const Entry read{static_cast<uint16_t>(u16(entry)), static_cast<uint16_t>(u16(entry + 2)), u32(entry + 4),
                             entry + 8};
            if (!tags.insert(read.tag).second) return false;
            entries.push_back(read);
            if (product(read.count, typeWidth(read.type)) > 4) entries.back().at = u32(entry + 8);
        }
        next = u32(at + 2 + count * kEntrySize);
        return true;
    }
};

const Entry* find(const std::vector<Entry>& entries, uint16_t tag) {
    for (const Entry& entry : entries)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

// The first value of a numeric tag; `fallback` when the tag is absent; false
// when it is present but unreadable.
bool firstNumber(const TiffFile& file, const std::vector<Entry>& entries, uint16_t tag, uint64_t fallback,
                 uint64_t& value) {
    const Entry* entry = find(entries, tag);
    value = fallback;
    if (!entry) return true;
    if (!TiffFile::numeric(*entry) || entry->count == 0 || !file.valuesInside(*entry)) return false;
    value = file.number(*entry, 0);
    return true;
}

// ---- Blocks the library reads with its own code -----------------------------

// The Photoshop image resources go to the library's Photoshop resource
// reader, which walks them and loads their thumbnails and EXIF; it takes the
// block's size as a signed 32-bit length and reads one of its own when that
// is not positive.
bool photoshopResourcesSound(const TiffFile& file, const Entry& entry) {
    return byteType(entry.type) && entry.count > 0 && entry.count <= INT32_MAX && file.valuesInside(entry) &&
           psdImageResourcesSound(file.at(entry.at), static_cast<size_t>(entry.count));
}

// The library takes a GeoTIFF tag's count (at most 65535 from libtiff) into
// a signed 16-bit number and copies count x value size bytes.
bool geoCountSound(const TiffFile&, const Entry& entry) { return entry.count <= INT16_MAX; }

// Every block of a directory that the library reads, and the check that
// guards it; a block whose check is null reaches the library only as libtiff
// has read it (checked against the file) and is copied or read as such.
const struct Block {
    uint16_t tag;
    BlockCheck sound;
} kBlocks[] = {
    {kPhotoshopResources, photoshopResourcesSound},  // Photoshop resources: hidden, checked all the same
    {kIptc, nullptr},                                // IPTC: hidden from the library in its copy
    {33550, geoCountSound},                          // GeoTIFF: pixel scale
    {33920, geoCountSound},                          // GeoTIFF: Intergraph matrix
    {33922, geoCountSound},                          // GeoTIFF: tie points
    {34264, geoCountSound},                          // GeoTIFF: transformation matrix
    {34735, geoCountSound},                          // GeoTIFF: key directory
    {34736, geoCountSound},                          // GeoTIFF: double parameters
    {34737, nullptr},                                // GeoTIFF: text parameters, ended by libtiff
    {700, nullptr},                                  // XMP: copied whole
    {kIccProfile, nullptr},                          // ICC profile: read by the loader, hidden from the library
    {kExifDirectory, nullptr},                       // EXIF directory: read by libtiff, its values copied
    {34853, nullptr},                                // GPS directory: not read
};

bool blocksSound(const TiffFile& file, const std::vector<Entry>& entries) {
    for (const Block& block : kBlocks)
        if (const Entry* entry = find(entries, block.tag))
            if (block.sound && !block.sound(file, *entry)) return false;
    return true;
}

// ---- The pixel data ---------------------------------------------------------

// Layouts libtiff decodes and the library cannot take: its pixel assignment
// aborts the process on separate planes under 8 bits.
const struct Layout {
    uint64_t planar, bits;
} kLayoutsRefused[] = {
    {kSeparatePlanes, 1},
    {kSeparatePlanes, 2},
    {kSeparatePlanes, 4},
};

bool layoutRead(uint64_t planar, uint64_t bits) {
    for (const Layout& layout : kLayoutsRefused)
        if (layout.planar == planar && layout.bits == bits) return false;
    return true;
}

// The strips or tiles libtiff reads for a directory's image, as its tags
// lay them out. Offsets and byte counts may come under the strip or the
// tile tags: libtiff takes either.
struct Pieces {
    uint64_t width = 0, length = 0, bits = 0, compression = 0, photometric = 0, samples = 0, planar = 0;
    bool tiled = false;
    uint64_t across = 0, down = 0;  // a piece's size: a tile's, or the width and all rows
    uint64_t rowsPerPiece = 0;
    uint64_t perPlane = 0, count = 0;
    const Entry* offsets = nullptr;
    const Entry* counts = nullptr;  // each with at least `count` values, inside the file
};

// False when the tags lay out no image libtiff and the library read.
bool layOut(const TiffFile& file, const std::vector<Entry>& entries, Pieces& p) {
    if (!firstNumber(file, entries, kWidth, 0, p.width) || !firstNumber(file, entries, kLength, 0, p.length) ||
        !firstNumber(file, entries, kBitsPerSample, 1, p.bits) ||
        !firstNumber(file, entries, kCompression, kUncompressed, p.compression) ||
        !firstNumber(file, entries, kPhotometric, 0, p.photometric) ||
        !firstNumber(file, entries, kSamplesPerPixel, 1, p.samples) ||
        !firstNumber(file, entries, kPlanarConfig, 1, p.planar))
        return false;
    if (p.width == 0 || p.length == 0 || p.samples == 0 || !layoutRead(p.planar, p.bits)) return false;

    p.tiled = find(entries, kTileWidth) || find(entries, kTileLength);
    p.across = p.width;
    p.down = p.length;
    p.count = 1;
    p.rowsPerPiece = p.length;
    if (p.tiled) {
        if (!firstNumber(file, entries, kTileWidth, 0, p.across) ||
            !firstNumber(file, entries, kTileLength, 0, p.down) || p.across == 0 || p.down == 0)
            return false;
        p.count = product(roundedUp(p.width, p.across), roundedUp(p.length, p.down));
        p.rowsPerPiece = p.down;
    } else {
        if (!firstNumber(file, entries, kRowsPerStrip, UINT32_MAX, p.rowsPerPiece) || p.rowsPerPiece == 0)
            return false;
        p.rowsPerPiece = std::min(p.rowsPerPiece, p.length);
        p.count = roundedUp(p.length, p.rowsPerPiece);
    }
    p.perPlane = p.count;
    if (p.planar == kSeparatePlanes) p.count = product(p.count, p.samples);

    if (find(entries, kStripOffsets) && find(entries, kTileOffsets)) return false;
    if (find(entries, kStripByteCounts) && find(entries, kTileByteCounts)) return false;
    p.offsets = find(entries, kStripOffsets) ? find(entries, kStripOffsets) : find(entries, kTileOffsets);
    p.counts = find(entries, kStripByteCounts) ? find(entries, kStripByteCounts) : find(entries, kTileByteCounts);
    for (const Entry* entry : {p.offsets, p.counts})
        if (!entry || !TiffFile::numeric(*entry) || entry->count < p.count || !file.valuesInside(*entry)) return false;
    return true;
}

// Every strip or tile libtiff reads for the image lies inside the file and,
// uncompressed, holds its rows.
bool pixelDataSound(const TiffFile& file, const std::vector<Entry>& entries) {
    Pieces p;
    if (!layOut(file, entries, p)) return false;
    const bool separate = p.planar == kSeparatePlanes;
    const uint64_t rowBytes = roundedUp(product(product(p.across, separate ? 1 : p.samples), p.bits), 8);
    const bool checkFill = p.compression == kUncompressed && p.photometric != kYCbCr;
    for (uint64_t i = 0; i < p.count; ++i) {
        const uint64_t offset = file.number(*p.offsets, i), bytes = file.number(*p.counts, i);
        if (!file.fits(offset, bytes)) return false;
        if (!checkFill) continue;
        // A strip at the bottom holds only the rows left.
        const uint64_t first = (i % p.perPlane) * p.rowsPerPiece;
        const uint64_t rows = p.tiled ? p.down : std::min(p.rowsPerPiece, p.length - first);
        if (bytes < product(rowBytes, rows)) return false;
    }
    return true;
}

bool directorySound(const TiffFile& file, const std::vector<Entry>& entries) {
    return pixelDataSound(file, entries) && blocksSound(file, entries);
}

// Every value of a directory (of a type libtiff reads) lies inside the file.
// The library's copy holds a directory after the file's end, where a value
// running past it would be read from (a palette cut inside its colour map
// would take its last colours from that directory).
bool valuesInFile(const TiffFile& file, const std::vector<Entry>& entries) {
    return std::all_of(entries.begin(), entries.end(), [&file](const Entry& entry) {
        return typeWidth(entry.type) == 0 || file.valuesInside(entry);
    });
}

// The entries the library must not read: the ICC profile, whose bytes it
// copies after reading the EXIF directory has freed them (the loader reads
// it itself); IPTC, which it reads at four times its size; the
// sub-directories and the Photoshop resources, whose thumbnails it decodes
// at any declared size, even for the header alone (an 870-byte file held a
// JPEG thumbnail declaring 30000 x 30000); and the orientation, which the
// loader reads and applies itself, so libtiff never turns the pixels too.
constexpr uint16_t kHiddenTags[] = {kIccProfile, kIptc, kSubDirectories, kPhotoshopResources, kOrientation};

bool hidden(uint16_t tag) {
    return std::find(std::begin(kHiddenTags), std::end(kHiddenTags), tag) != std::end(kHiddenTags);
}

// Numbers written in the file's byte order.
void put(std::vector<unsigned char>& out, uint64_t value, int width, bool bigEndian) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * (bigEndian ? width - 1 - i : i))));
}

struct Record {
    uint16_t tag;
    std::vector<unsigned char> bytes;  // the 12 bytes of the entry
};

// The 12 bytes of an entry of LONG values at `at` (inside the entry when one).
std::vector<unsigned char> longsEntry(uint16_t tag, uint64_t count, uint64_t at, uint64_t single, bool bigEndian) {
    std::vector<unsigned char> entry;
    put(entry, tag, 2, bigEndian);
    put(entry, 4, 2, bigEndian);  // LONG
    put(entry, count, 4, bigEndian);
    put(entry, count == 1 ? single : at, 4, bigEndian);
    return entry;
}

// libjpeg warns that the data ended early where a JPEG-compressed strip or
// tile lacks its end marker, whether its scans are whole or not. Each one
// that lacks only that (JpegData::EndMarkerMissing) is copied after the end of
// the file with its EOI, and the records of the offsets and byte counts are
// replaced by ones of arrays there. False when the copy would be too large
// for 32-bit offsets.
bool withEndMarkers(std::vector<unsigned char>& bytes, const TiffFile& file, const std::vector<Entry>& entries,
                    std::vector<Record>& records) {
    uint64_t compression = 0;
    if (!firstNumber(file, entries, kCompression, kUncompressed, compression) || compression != kJpegCompressed)
        return true;
    const bool tiled = find(entries, kTileOffsets) != nullptr;
    const Entry* offsets = find(entries, tiled ? kTileOffsets : kStripOffsets);
    const Entry* counts = find(entries, tiled ? kTileByteCounts : kStripByteCounts);
    if (!offsets || !counts || !TiffFile::numeric(*offsets) || !TiffFile::numeric(*counts) ||
        !file.valuesInside(*offsets) || !file.valuesInside(*counts))
        return true;
    const uint64_t pieces = std::min(offsets->count, counts->count);
    std::vector<uint64_t> at(pieces), length(pieces);
    std::vector<bool> ended(pieces, false);
    uint64_t added = 0;
    for (uint64_t i = 0; i < pieces; ++i) {
        at[i] = file.number(*offsets, i);
        length[i] = file.number(*counts, i);
        ended[i] = file.fits(at[i], length[i]) &&
                   jpegData(file.at(at[i]), length[i]) == JpegData::EndMarkerMissing;
        if (ended[i]) added += length[i] + 3;
    }
    if (added == 0) return true;
    if (bytes.size() + added + 8 * pieces + 4 > UINT32_MAX) return false;
    const bool bigEndian = file.bigEndian();
    for (uint64_t i = 0; i < pieces; ++i) {
        if (!ended[i]) continue;
        if (bytes.size() % 2) bytes.push_back(0);
        const uint64_t from = at[i];
        at[i] = bytes.size();
        std::vector<unsigned char> piece(bytes.begin() + std::ptrdiff_t(from),
                                         bytes.begin() + std::ptrdiff_t(from + length[i]));
        piece.insert(piece.end(), {0xFF, 0xD9});
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        length[i] += 2;
    }
    std::vector<unsigned char> arrays;
    for (const std::vector<uint64_t>* values : {&at, &length})
        for (uint64_t value : *values) put(arrays, value, 4, bigEndian);
    if (bytes.size() % 2) bytes.push_back(0);
    const uint64_t arraysAt = bytes.size();
    bytes.insert(bytes.end(), arrays.begin(), arrays.end());
    for (Record& record : records) {
        if (record.tag == offsets->tag) record.bytes = longsEntry(record.tag, pieces, arraysAt, at[0], bigEndian);
        if (record.tag == counts->tag)
            record.bytes = longsEntry(record.tag, pieces, arraysAt + 4 * pieces, length[0], bigEndian);
    }
    return true;
}

}  // namespace

std::vector<unsigned char> tiffIccProfile(const unsigned char* data, size_t size) {
    TiffFile file(data, size);
    std::vector<Entry> entries;
    uint64_t next = 0;
    if (!file.readByteOrder() || !file.fits(4, 4) || !file.directory(file.u32(4), entries, next)) return {};
    const Entry* icc = find(entries, kIccProfile);
    if (!icc || !byteType(icc->type) || !file.valuesInside(*icc)) return {};
    return std::vector<unsigned char>(file.at(icc->at), file.at(icc->at + icc->count));
}

int tiffOrientation(const unsigned char* data, size_t size) {
    TiffFile file(data, size);
    std::vector<Entry> entries;
    uint64_t next = 0;
    if (!file.readByteOrder() || !file.fits(4, 4) || !file.directory(file.u32(4), entries, next)) return 0;
    uint64_t orientation = 0;
    if (!firstNumber(file, entries, kOrientation, 0, orientation) || orientation > 0xFFFF) return 0;
    return static_cast<int>(orientation);
}

bool tiffLibraryCopy(std::vector<unsigned char>& bytes) {
    TiffFile file(bytes.data(), bytes.size());
    std::vector<Entry> entries;
    uint64_t next = 0;
    if (!file.readByteOrder() || !file.fits(4, 4)) return false;
    const uint64_t at = file.u32(4);
    if (!file.directory(at, entries, next)) return false;
    const bool bigEndian = file.bigEndian();

    // The first directory is written anew after the file's end, its values
    // left where they are: without the hidden entries; with the samples per
    // pixel, without which the library reads one byte past a grey or palette
    // strip; and with no next page, which the library decodes as a thumbnail
    // of any declared size after an EXIF directory, even for the header.
    std::vector<Record> records;
    for (uint64_t e = 0; e < entries.size(); ++e) {
        if (hidden(entries[e].tag)) continue;
        const unsigned char* entry = bytes.data() + at + 2 + e * kEntrySize;
        records.push_back({entries[e].tag, std::vector<unsigned char>(entry, entry + kEntrySize)});
    }
    if (!find(entries, kSamplesPerPixel)) {
        Record samples{kSamplesPerPixel, {}};
        put(samples.bytes, kSamplesPerPixel, 2, bigEndian);
        put(samples.bytes, 3, 2, bigEndian);  // SHORT
        put(samples.bytes, 1, 4, bigEndian);
        put(samples.bytes, 1, 2, bigEndian);
        put(samples.bytes, 0, 2, bigEndian);
        records.push_back(samples);
    }
    if (!withEndMarkers(bytes, file, entries, records)) return false;
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.tag < b.tag; });

    const uint64_t start = bytes.size() + bytes.size() % 2;
    if (start + 2 + records.size() * kEntrySize + 4 > UINT32_MAX) return false;
    std::vector<unsigned char> directory;
    put(directory, records.size(), 2, bigEndian);
    for (const Record& record : records) directory.insert(directory.end(), record.bytes.begin(), record.bytes.end());
    put(directory, 0, 4, bigEndian);
    bytes.resize(start);
    bytes.insert(bytes.end(), directory.begin(), directory.end());
    std::vector<unsigned char> offset;
    put(offset, start, 4, bigEndian);
    std::copy(offset.begin(), offset.end(), bytes.begin() + 4);
    return true;
}

bool tiffEndsEarly(const unsigned char* data, size_t size) {
    TiffFile file(data, size);
    if (!file.readByteOrder()) return false;
    if (!file.fits(4, 4)) return true;
    const uint64_t at = file.u32(4);
    if (!file.fits(at, 2) || !file.fits(at, 2 + file.u16(at) * kEntrySize + 4)) return true;
    std::vector<Entry> entries;
    uint64_t next = 0;
    if (!file.directory(at, entries, next)) return false;
    if (!valuesInFile(file, entries)) return true;
    const std::pair<uint16_t, uint16_t> pieceTags[] = {{kStripOffsets, kStripByteCounts},
                                                       {kTileOffsets, kTileByteCounts}};
    for (const auto& tags : pieceTags) {
        const Entry* offsets = find(entries, tags.first);
        const Entry* counts = find(entries, tags.second);
        if (!offsets || !counts || !TiffFile::numeric(*offsets) || !TiffFile::numeric(*counts)) continue;
        for (uint64_t i = 0; i < std::min(offsets->count, counts->count); ++i)
            if (!file.fits(file.number(*offsets, i), file.number(*counts, i))) return true;
    }
    return false;
}

JpegData tiffJpegData(const unsigned char* data, size_t size) {
    TiffFile file(data, size);
    std::vector<Entry> entries;
    uint64_t next = 0;
    Pieces p;
    if (!file.readByteOrder() || !file.fits(4, 4) || !file.directory(file.u32(4), entries, next) ||
        !layOut(file, entries, p) || p.compression != kJpegCompressed)
        return JpegData::Whole;
    for (uint64_t i = 0; i < p.count; ++i) {
        const uint64_t offset = file.number(*p.offsets, i), bytes = file.number(*p.counts, i);
        if (!file.fits(offset, bytes)) continue;
        const JpegData piece = jpegData(file.at(offset), static_cast<size_t>(bytes));
        if (piece == JpegData::EndsEarly || piece == JpegData::Damaged) return piece;
    }
    return JpegData::Whole;
}

bool tiffStructureSound(const unsigned char* data, size_t size) {
    if (data == nullptr || size < kHeader) return false;
    TiffFile file(data, size);
    if (!file.readByteOrder()) return false;  // BigTIFF among others

    std::vector<Entry> first, other;
    uint64_t next = 0, ignored = 0;
    if (!file.directory(file.u32(4), first, next) || !valuesInFile(file, first) || !directorySound(file, first))
        return false;
    // The library loads a thumbnail from the second directory when the first
    // points to an EXIF directory, and from the first sub-directory.
    if (find(first, kExifDirectory) && next != 0)
        if (!file.directory(next, other, ignored) || !directorySound(file, other)) return false;
    if (const Entry* sub = find(first, kSubDirectories)) {
        if (!TiffFile::numeric(*sub) || !file.valuesInside(*sub)) return false;
        if (sub->count > 0 &&
            (!file.directory(file.number(*sub, 0), other, ignored) || !directorySound(file, other)))
            return false;
    }
    return true;
}

}  // namespace image_io
