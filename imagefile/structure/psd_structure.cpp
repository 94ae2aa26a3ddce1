#include "psd_structure.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "exif_structure.h"
#include "jpeg_structure.h"

namespace image_io {
namespace {

constexpr size_t kFileHeader = 26;
constexpr size_t kResourceHeader = 7;  // the signature, the id, the name's length

// The reader keeps the colour-mode data's, the resource section's and each
// resource's length in signed 32 bits.
constexpr uint64_t kLongestSection = INT32_MAX;

uint32_t be16(const unsigned char* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }

// ---- The header -----------------------------------------------------------

struct Header {
    uint32_t version, channels, height, width, depth, mode;
};

constexpr uint32_t kMostChannels = 56;
constexpr uint32_t kLargestSide = 30000;
constexpr uint32_t kLargestLargeDocumentSide = 300000;

enum DepthBit : unsigned { kDepth1 = 1, kDepth8 = 2, kDepth16 = 4, kDepth32 = 8 };

unsigned depthBit(uint32_t depth) {
    switch (depth) {
        case 1: return kDepth1;
        case 8: return kDepth8;
        case 16: return kDepth16;
        case 32: return kDepth32;
        default: return 0;
    }
}

// The colour modes with the depths they come in and the channels they need:
// the reader throws on RGB, CMYK and Lab with fewer than three, and reads
// CMYK without a black channel as cyan, magenta and yellow alone.
struct ColourMode {
    uint32_t mode;
    uint32_t fewestChannels;
    unsigned depths;
};
const ColourMode kColourModes[] = {
    {0, 1, kDepth1},                        // bitmap
    {1, 1, kDepth8 | kDepth16 | kDepth32},  // grayscale
    {2, 1, kDepth8},                        // indexed
    {3, 3, kDepth8 | kDepth16 | kDepth32},  // RGB
    {4, 3, kDepth8 | kDepth16},             // CMYK
    {7, 1, kDepth8 | kDepth16},             // multichannel
    {8, 1, kDepth8 | kDepth16},             // duotone
    {9, 3, kDepth8 | kDepth16},             // Lab
};

bool headerSound(const unsigned char* data, Header& header) {
    header = {be16(data + 4), be16(data + 12), be32(data + 14), be32(data + 18), be16(data + 22), be16(data + 24)};
    if (header.version != 1 && header.version != 2) return false;
    const uint32_t largest = header.version == 1 ? kLargestSide : kLargestLargeDocumentSide;
    if (header.channels < 1 || header.channels > kMostChannels) return false;
    if (header.width < 1 || header.width > largest || header.height < 1 || header.height > largest) return false;
    for (const ColourMode& mode : kColourModes)
        if (mode.mode == header.mode)
            return header.channels >= mode.fewestChannels && (mode.depths & depthBit(header.depth)) != 0;
    return false;
}

// ---- Sections -------------------------------------------------------------

// The section at `at` (its length in lengthBytes bytes, then the data): false
// when it does not lie inside the file or is longer than most; otherwise its
// data's start and end.
bool section(const unsigned char* data, size_t size, size_t at, size_t lengthBytes, uint64_t most, size_t& begin,
             size_t& end) {
    if (size - at < lengthBytes) return false;
    uint64_t length = 0;
    for (size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | data[at + i];
    begin = at + lengthBytes;
    if (length > most || length > size - begin) return false;
    end = begin + static_cast<size_t>(length);
    return true;
}

// ---- Image resources ------------------------------------------------------

constexpr uint16_t kThumbnailBgr = 1033;
constexpr uint16_t kThumbnail = 1036;
constexpr uint16_t kExifData1 = 1058;
constexpr uint16_t kExifData3 = 1059;
// No Photoshop resource has this id; the reader steps over its data whole.
constexpr uint16_t kSkippedId = 999;

// Signatures of image resources written by programs of the Photoshop family.
// The reader reads the resources signed "8BIM"; it steps over anything else
// four bytes at a time, looking for the next "8BIM".
constexpr char kReadSignature[] = "8BIM";
const char* const kKnownSignatures[] = {kReadSignature, "MeSa"};

bool signedAs(const unsigned char* p, const char* signature) { return std::memcmp(p, signature, 4) == 0; }

bool knownSignature(const unsigned char* p) {
    return std::any_of(std::begin(kKnownSignatures), std::end(kKnownSignatures),
                       [p](const char* signature) { return signedAs(p, signature); });
}

// A thumbnail resource: format, width, height, row bytes, total size,
// compressed size (32 bits each), bits per pixel and planes (16 bits each),
// then the image: a JPEG (format 1) or rows of bottom-up RGB (format 0).
constexpr size_t kThumbnailHeader = 28;
constexpr uint32_t kRawThumbnail = 0;
constexpr uint32_t kJpegThumbnail = 1;
constexpr uint32_t kRawThumbnailBits = 24;

// The reader allocates a raw thumbnail of its width and height and copies
// width x 3 bytes out of each row of row bytes it reads. (The rows held in
// the resource bound the height.)
bool rawThumbnailSound(const unsigned char* payload, size_t size) {
    const uint64_t width = be32(payload + 4), height = be32(payload + 8), rowBytes = be32(payload + 12);
    return be16(payload + 24) == kRawThumbnailBits && width >= 1 && width * kRawThumbnailBits <= INT32_MAX &&
           height >= 1 && rowBytes >= width * 3 && rowBytes * height <= size - kThumbnailHeader;
}

bool thumbnailSound(const unsigned char* payload, size_t size) {
    if (size < kThumbnailHeader) return false;  // the header is read whatever the size
    switch (be32(payload)) {
        case kJpegThumbnail: return jpegThumbnailSound(payload + kThumbnailHeader, size - kThumbnailHeader, 0);
        case kRawThumbnail: return rawThumbnailSound(payload, size);
        default: return false;
    }
}

// Resources whose record the reader reads at its own fixed size, whatever
// the size the resource gives.
struct FixedRecord {
    uint16_t id;
    size_t bytes;
};
const FixedRecord kFixedRecords[] = {
    {1000, 10},  // resolution, Photoshop 2.0
    {1005, 16},  // resolution
    {1007, 14},  // display information
    {1034, 2},   // copyright flag
    {1037, 4},   // global angle
    {1046, 2},   // indexed colour count
    {1047, 2},   // transparency index
};

// Resources whose data the reader reads whole, padded to an even size.
const uint16_t kWholeData[] = {1028, 1039, kExifData1, kExifData3, 1060};  // IPTC, ICC, EXIF 1 and 3, XMP

// How many bytes of a resource's data (size bytes, room before the section
// ends) the reader takes before it looks for the next signature.
size_t readerTakes(uint16_t id, const unsigned char* payload, size_t size, size_t room) {
    if (size == 0) return 0;
    const size_t padded = size + size % 2;
    for (const FixedRecord& record : kFixedRecords)
        if (record.id == id) return record.bytes;
    if (std::find(std::begin(kWholeData), std::end(kWholeData), id) != std::end(kWholeData)) return padded;
    // It moves to a JPEG thumbnail's end less its header's size.
    if (id == kThumbnail || id == kThumbnailBgr)
        return padded - (be32(payload) == kJpegThumbnail ? kThumbnailHeader : 0);
    return std::min(padded, room);  // skipped, as far as the section goes
}

// The reader steps four bytes at a time over what is not signed "8BIM":
// true when from `from` that brings it exactly to `to` without meeting one.
bool readerSteps(const unsigned char* data, size_t from, size_t to) {
    if (from > to || (to - from) % 4 != 0) return false;
    for (; from < to; from += 4)
        if (signedAs(data + from, kReadSignature)) return false;
    return true;
}

// One image resource inside its section: where it starts, its id and data,
// and where the next one starts (odd data is padded to an even size).
struct Resource {
    uint16_t id;
    bool read;  // signed "8BIM": the reader reads it
    size_t payloadAt, payloadSize, next;
};

// The resource at `at`: false when it is not whole inside the section ending
// at `end` or has a signature no program of the family writes.
bool resourceAt(const unsigned char* data, size_t at, size_t end, Resource& resource) {
    if (end - at < kResourceHeader || !knownSignature(data + at)) return false;
    // The name: its length byte and text, padded to an even size.
    const size_t name = (size_t(data[at + 6]) + 2) & ~size_t(1);
    const size_t nameAt = at + kResourceHeader - 1;
    if (end - nameAt < name + 4) return false;
    resource.id = static_cast<uint16_t>(be16(data + at + 4));
    resource.read = signedAs(data + at, kReadSignature);
    resource.payloadAt = nameAt + name + 4;
    resource.payloadSize = be32(data + resource.payloadAt - 4);
    if (resource.payloadSize > end - resource.payloadAt) return false;
    resource.next = resource.payloadAt + resource.payloadSize + resource.payloadSize % 2;
    return true;
}

bool isThumbnail(const Resource& resource) {
    return resource.read && (resource.id == kThumbnail || resource.id == kThumbnailBgr);
}

bool resourcesSound(const unsigned char* data, size_t begin, size_t end) {
    size_t at = begin;        // the next resource
    size_t readerAt = begin;  // where the reader looks for the next signature
    bool exif1 = false, exif3 = false;
    while (at < end) {
        if (!readerSteps(data, readerAt, at)) return false;
        Resource resource{};
        if (!resourceAt(data, at, end, resource)) return false;
        const uint16_t id = resource.id;
        const size_t payloadSize = resource.payloadSize;
        const unsigned char* payload = data + resource.payloadAt;
        readerAt = at;
        if (resource.read) {
            if (id == kExifData1 && payloadSize > 0) {
                exif1 = true;
                CameraMake make;
                if (!exifStructureSound(payload, payloadSize, make)) return false;
            }
            if (id == kExifData3 && payloadSize > 0) exif3 = true;
            if (isThumbnail(resource) && !thumbnailSound(payload, payloadSize)) return false;
            readerAt = resource.payloadAt + readerTakes(id, payload, payloadSize, end - resource.payloadAt);
        }
        at = resource.next;
    }
    return readerSteps(data, readerAt, end) && (exif1 || !exif3);
}

// The image resources section of a checked file: false when there is none.
bool resourcesSection(const unsigned char* data, size_t size, size_t& begin, size_t& end) {
    return section(data, size, kFileHeader, 4, kLongestSection, begin, end) &&  // colour-mode data
           section(data, size, end, 4, kLongestSection, begin, end);
}

// ---- Image data -----------------------------------------------------------

constexpr uint32_t kRaw = 0;
constexpr uint32_t kRle = 1;
constexpr uint32_t kDeepestRle = 16;

// True when the PackBits row of `count` bytes decodes to exactly lineSize
// bytes, every packet whole inside the row.
bool rleRowFills(const unsigned char* row, size_t count, size_t lineSize) {
    size_t in = 0, out = 0;
    while (in < count) {
        const unsigned header = row[in++];
        if (header == 128) continue;  // no operation
        const size_t copied = header < 128 ? header + 1 : 0;
        const size_t produced = header < 128 ? copied : 257 - header;
        const size_t taken = header < 128 ? copied : 1;
        if (taken > count - in || produced > lineSize - out) return false;
        in += taken;
        out += produced;
    }
    return out == lineSize;
}

bool imageDataSound(const unsigned char* data, size_t size, size_t at, const Header& header) {
    if (size - at < 2) return false;
    const uint32_t compression = be16(data + at);
    at += 2;
    const uint64_t lineSize =
        header.depth == 1 ? (uint64_t(header.width) + 7) / 8 : uint64_t(header.width) * (header.depth / 8);
    const uint64_t rows = uint64_t(header.channels) * header.height;
    if (compression == kRaw) return rows * lineSize <= size - at;
    if (compression != kRle || header.depth > kDeepestRle) return false;
    // A table of every row's byte count (32 bits each in a large document),
    // then the rows, channel after channel.
    const size_t countBytes = header.version == 1 ? 2 : 4;
    if (rows > (size - at) / countBytes) return false;
    size_t rowAt = at + static_cast<size_t>(rows) * countBytes;
    for (size_t row = 0; row < rows; ++row) {
        const unsigned char* entry = data + at + row * countBytes;
        const size_t count = countBytes == 2 ? be16(entry) : be32(entry);
        if (count > size - rowAt || !rleRowFills(data + rowAt, count, static_cast<size_t>(lineSize))) return false;
        rowAt += count;
    }
    return true;
}

}  // namespace

bool psdImageResourcesSound(const unsigned char* data, size_t size) {
    return data != nullptr && resourcesSound(data, 0, size);
}

bool psdStructureSound(const unsigned char* data, size_t size) {
    if (data == nullptr || size < kFileHeader || std::memcmp(data, "8BPS", 4) != 0) return false;
    Header header{};
    if (!headerSound(data, header)) return false;
    size_t begin = 0, end = 0;
    if (!resourcesSection(data, size, begin, end) || !resourcesSound(data, begin, end)) return false;
    const size_t layerLengthBytes = header.version == 1 ? 4 : 8;
    if (!section(data, size, end, layerLengthBytes, UINT64_MAX, begin, end)) return false;  // layers and masks
    return imageDataSound(data, size, end, header);
}

bool psdLibraryCopy(std::vector<unsigned char>& bytes) {
    size_t begin = 0, end = 0;
    if (!resourcesSection(bytes.data(), bytes.size(), begin, end)) return false;
    Resource resource{};
    for (size_t at = begin; at < end; at = resource.next) {
        if (!resourceAt(bytes.data(), at, end, resource)) return false;
        if (isThumbnail(resource)) {
            bytes[at + 4] = kSkippedId >> 8;
            bytes[at + 5] = kSkippedId & 0xFF;
        }
        if (resource.read && resource.id == kExifData1)
            hideExifThumbnail(bytes.data() + resource.payloadAt, resource.payloadSize);
    }
    return true;
}

}  // namespace image_io
