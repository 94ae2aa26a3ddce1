#include "psd_structure.h"

#include <cstdint>
#include <cstring>

#include "exif_structure.h"
#include "jpeg_structure.h"

namespace image_io {
namespace {

constexpr size_t kFileHeader = 26;
constexpr size_t kSectionLength = 4;
constexpr size_t kResourceHeader = 7;  // "8BIM", the id, the name's length

constexpr uint16_t kThumbnailBgr = 1033;
constexpr uint16_t kThumbnail = 1036;
constexpr uint16_t kExifData1 = 1058;
constexpr uint16_t kExifData3 = 1059;

// A thumbnail resource: format, width, height, row bytes, total size,
// compressed size (32 bits each), bits per pixel and planes (16 bits each),
// then the image; format 1 is a JPEG, which the library loads.
constexpr size_t kThumbnailHeader = 28;
constexpr uint32_t kJpegThumbnail = 1;

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool thumbnailSound(const unsigned char* payload, size_t size) {
    if (size < kThumbnailHeader) return false;  // the header is read whatever the size
    if (be32(payload) != kJpegThumbnail) return true;
    return jpegThumbnailSound(payload + kThumbnailHeader, size - kThumbnailHeader, 0);
}

// The length of the section at `at` and the place after it; false when it
// does not lie inside the file.
bool section(const unsigned char* data, size_t size, size_t at, size_t& length) {
    if (size - at < kSectionLength) return false;
    length = be32(data + at);
    return length <= size - at - kSectionLength;
}

}  // namespace

bool psdStructureSound(const unsigned char* data, size_t size) {
    if (data == nullptr || size < kFileHeader || std::memcmp(data, "8BPS", 4) != 0) return false;
    size_t length = 0;
    if (!section(data, size, kFileHeader, length)) return false;  // colour-mode data
    size_t at = kFileHeader + kSectionLength + length;
    if (!section(data, size, at, length)) return false;  // image resources
    at += kSectionLength;
    const size_t end = at + length;
    bool exif1 = false, exif3 = false;
    while (at < end) {
        if (end - at < kResourceHeader || std::memcmp(data + at, "8BIM", 4) != 0) return false;
        const uint16_t id = static_cast<uint16_t>((data[at + 4] << 8) | data[at + 5]);
        // The name: its length byte and text, padded to an even size.
        const size_t name = (size_t(data[at + 6]) + 2) & ~size_t(1);
        at += kResourceHeader - 1;
        if (end - at < name + 4) return false;
        at += name;
        const size_t payloadSize = be32(data + at);
        at += 4;
        if (payloadSize > end - at) return false;
        const unsigned char* payload = data + at;
        if (id == kExifData1 && payloadSize > 0) {
            exif1 = true;
            CameraMake make;
            if (!exifStructureSound(payload, payloadSize, make)) return false;
        }
        if (id == kExifData3 && payloadSize > 0) exif3 = true;
        if ((id == kThumbnail || id == kThumbnailBgr) && !thumbnailSound(payload, payloadSize)) return false;
        // Data of odd size is padded to an even size.
        at += payloadSize + (payloadSize % 2);
    }
    return exif1 || !exif3;
}

}  // namespace image_io
