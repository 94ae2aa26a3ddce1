#include "webp_structure.h"

#include <cstdint>
#include <cstring>

#include "exif_structure.h"

namespace image_io {
namespace {

constexpr size_t kRiffHeader = 12;  // "RIFF", the RIFF data's size, "WEBP"
constexpr size_t kChunkHeader = 8;  // the chunk's name and its payload's size

// The signature the library compares at the start of an EXIF chunk.
constexpr size_t kExifSignature = 6;

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool exifChunk(const unsigned char* chunk) { return std::memcmp(chunk, "EXIF", 4) == 0; }

bool exifSigned(const unsigned char* payload, size_t size) {
    return size >= kExifSignature && std::memcmp(payload, "Exif\0\0", kExifSignature) == 0;
}

// The container's own form: the TIFF structure directly, without "Exif\0\0".
bool exifBare(const unsigned char* payload, size_t size) {
    return size >= 4 && (std::memcmp(payload, "II*\0", 4) == 0 || std::memcmp(payload, "MM\0*", 4) == 0);
}

bool exifChunkSound(const unsigned char* payload, size_t size) {
    CameraMake make;
    if (exifBare(payload, size)) return exifStructureSound(payload, size, make);
    if (size < kExifSignature) return false;  // compared unchecked
    if (!exifSigned(payload, size)) return true;
    return exifStructureSound(payload + kExifSignature, size - kExifSignature, make);
}

void putLe32(std::vector<unsigned char>& out, size_t at, size_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Walks the chunks, handing each one to visit(where it starts, its payload's
// size); false when the container is not sound or visit says so.
template <class Visit>
bool walkChunks(const unsigned char* data, size_t size, Visit&& visit) {
    if (data == nullptr || size < kRiffHeader) return false;
    if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) return false;
    // The RIFF data counts from "WEBP" on.
    const size_t riff = le32(data + 4);
    if (riff < 4 || riff > size - kChunkHeader) return false;
    const size_t end = kChunkHeader + riff;
    size_t at = kRiffHeader;
    while (at < end) {
        if (end - at < kChunkHeader) return false;
        const size_t length = le32(data + at + 4);
        if (length > end - at - kChunkHeader) return false;
        if (!visit(at, length)) return false;
        // An odd payload is padded to an even size; the last one's pad byte
        // may be missing.
        at += kChunkHeader + length;
        if (length % 2 == 1 && at < end) ++at;
    }
    return true;
}

// The library reads EXIF only after the "Exif\0\0" signature: a copy where
// every chunk in the container's own form has it, its thumbnail hidden, so
// both forms are read alike.
bool withExifSigned(std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> copy(bytes.begin(), bytes.begin() + kRiffHeader);
    walkChunks(bytes.data(), bytes.size(), [&bytes, &copy](size_t at, size_t length) {
        const unsigned char* payload = bytes.data() + at + kChunkHeader;
        const bool bare = exifChunk(bytes.data() + at) && exifBare(payload, length);
        const size_t header = copy.size();
        copy.insert(copy.end(), bytes.begin() + at, bytes.begin() + at + kChunkHeader);
        if (bare) copy.insert(copy.end(), {'E', 'x', 'i', 'f', 0, 0});
        const size_t body = copy.size();
        copy.insert(copy.end(), payload, payload + length);
        if (bare) hideExifThumbnail(copy.data() + body, length);
        const size_t size = length + (bare ? kExifSignature : 0);
        putLe32(copy, header + 4, size);
        if (size % 2 == 1) copy.push_back(0);
        return true;
    });
    if (copy.size() - kChunkHeader > UINT32_MAX) return false;
    putLe32(copy, 4, copy.size() - kChunkHeader);
    bytes.swap(copy);
    return true;
}

}  // namespace

bool webpStructureSound(const unsigned char* data, size_t size) {
    return walkChunks(data, size, [data](size_t at, size_t length) {
        return !exifChunk(data + at) || exifChunkSound(data + at + kChunkHeader, length);
    });
}

bool webpEndsEarly(const unsigned char* data, size_t size) {
    return data != nullptr && size >= kRiffHeader && std::memcmp(data, "RIFF", 4) == 0 &&
           std::memcmp(data + 8, "WEBP", 4) == 0 && le32(data + 4) > size - kChunkHeader;
}

bool webpLibraryCopy(std::vector<unsigned char>& bytes) {
    bool anyBare = false;
    const bool walked = walkChunks(bytes.data(), bytes.size(), [&bytes, &anyBare](size_t at, size_t length) {
        unsigned char* payload = bytes.data() + at + kChunkHeader;
        if (!exifChunk(bytes.data() + at)) return true;
        if (exifBare(payload, length)) anyBare = true;
        else if (exifSigned(payload, length)) hideExifThumbnail(payload + kExifSignature, length - kExifSignature);
        return true;
    });
    return walked && (!anyBare || withExifSigned(bytes));
}

}  // namespace image_io
