#include "bmp_structure.h"

#include <algorithm>
#include <cstring>

namespace image_io {
namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void putLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;                    // the only Windows header the library reads
constexpr size_t kMasksAt = kFileHeader + kInfoHeader;  // after a 40-byte header, or inside a longer one
constexpr uint32_t kV4Header = 108, kV5Header = 124;
constexpr size_t kAlphaMaskAt = kMasksAt + 12;
constexpr size_t kColourSpaceAt = kFileHeader + 56;
constexpr size_t kProfileAt = kFileHeader + 112;  // offset from the info header, then size
constexpr uint32_t kEmbeddedProfile = 0x4D424544;  // 'MBED'
constexpr uint32_t kTopByte = 0xFF000000;

struct Masks {
    uint32_t red, green, blue;
};

// The masks the library honours for a depth: it tells 5-6-5 from 5-5-5 in a
// 16-bit file and reads 24- and 32-bit pixels as blue, green, red bytes.
bool masksRead(unsigned bits, const Masks& m) {
    if (bits == 16)
        return (m.red == 0x7C00 && m.green == 0x03E0 && m.blue == 0x001F) ||
               (m.red == 0xF800 && m.green == 0x07E0 && m.blue == 0x001F);
    if (bits == 24 || bits == 32) return m.red == 0xFF0000 && m.green == 0xFF00 && m.blue == 0xFF;
    return true;  // palette images have no masks
}

// What the check and the copy read of a file's headers.
struct Header {
    uint32_t pixelsAt = 0;
    uint32_t infoSize = 0;
    int64_t width = 0, height = 0;
    unsigned bits = 0;
    uint32_t compression = kRgb;

    bool versionFour() const { return infoSize == kV4Header || infoSize == kV5Header; }
    bool bitFields() const { return compression == kBitFields || compression == kAlphaBitFields; }
    uint64_t rowBytes() const { return (uint64_t(width < 0 ? -width : width) * bits + 31) / 32 * 4; }
    uint64_t rows() const { return uint64_t(height < 0 ? -height : height); }
};

// The fields of a Windows info header, from a file of at least
// kMasksAt bytes.
Header windowsHeader(const unsigned char* data) {
    Header h;
    h.pixelsAt = le32(data + 10);
    h.infoSize = le32(data + kFileHeader);
    h.width = int32_t(le32(data + 18));
    h.height = int32_t(le32(data + 22));
    h.bits = le16(data + 28);
    h.compression = le32(data + 30);
    return h;
}

// Where a v5 header's embedded profile lies, from a file holding the whole
// header; false without one.
bool embeddedProfile(const unsigned char* data, uint64_t& at, uint64_t& length) {
    if (le32(data + kFileHeader) != kV5Header || le32(data + kColourSpaceAt) != kEmbeddedProfile) return false;
    at = kFileHeader + uint64_t(le32(data + kProfileAt));  // counted from the info header
    length = le32(data + kProfileAt + 4);
    return true;
}

// A v4 or v5 header's palette: its entries (the count it declares, else
// all the depth allows) right after the header.
uint64_t paletteEntries(const unsigned char* data, const Header& h) {
    if (h.bits > 8) return 0;
    const uint32_t used = le32(data + kFileHeader + 32);
    return used != 0 ? used : uint64_t(1) << h.bits;
}

// A v4 or v5 header the copy can stand for: an alpha the library keeps, a
// palette and a profile inside the file. JPEG or PNG data is left to the
// library, which refuses it.
bool versionFourSound(const unsigned char* data, size_t size, const Header& h) {
    if (size < kFileHeader + h.infoSize) return false;
    const uint32_t alpha = le32(data + kAlphaMaskAt);
    if (h.bits == 32 && alpha != 0 && alpha != kTopByte) return false;
    if (h.bits == 16 && h.bitFields() && alpha != 0) return false;
    const uint64_t palette = paletteEntries(data, h);
    if (h.bits <= 8 && palette > (uint64_t(1) << h.bits)) return false;
    if (kFileHeader + h.infoSize + palette * 4 > size) return false;
    uint64_t at = 0, length = 0;
    return !embeddedProfile(data, at, length) || (at <= size && length <= size - at);
}

}  // namespace

bool bmpStructureSound(const unsigned char* data, size_t size) {
    if (size < kFileHeader + 4) return true;
    Header h;
    h.pixelsAt = le32(data + 10);
    h.infoSize = le32(data + kFileHeader);
    if (h.infoSize == 12) {  // OS/2 1.x: 16-bit sides, never compressed
        if (size < kFileHeader + 12) return true;
        h.width = le16(data + 18);
        h.height = int16_t(le16(data + 20));
        h.bits = le16(data + 24);
    } else if (h.infoSize == kInfoHeader || h.versionFour()) {
        if (size < kMasksAt) return !h.versionFour();
        h = windowsHeader(data);
        if (h.versionFour() && !versionFourSound(data, size, h)) return false;
        if (h.bitFields() && h.bits >= 16) {
            if (size < kMasksAt + 12) return false;
            const Masks masks{le32(data + kMasksAt), le32(data + kMasksAt + 4), le32(data + kMasksAt + 8)};
            if (!masksRead(h.bits, masks)) return false;
        }
    } else {
        return true;  // the library refuses it
    }
    // Run-length data of a palette image is decoded by the library, which
    // stops at the data's end; every other kind is read as raw rows.
    if (h.bits <= 8 && (h.compression == kRle8 || h.compression == kRle4)) return true;
    if (h.pixelsAt > size) return false;
    // Compared by division: the rows' product can pass 64 bits.
    return h.rows() == 0 || h.rowBytes() <= (size - h.pixelsAt) / h.rows();
}

std::vector<unsigned char> bmpProfile(const unsigned char* data, size_t size) {
    uint64_t at = 0, length = 0;
    if (size < kFileHeader + kV5Header || !embeddedProfile(data, at, length) || at > size || length > size - at)
        return {};
    return std::vector<unsigned char>(data + at, data + at + length);
}

bool bmpLibraryCopy(std::vector<unsigned char>& bytes) {
    const unsigned char* data = bytes.data();
    if (bytes.size() < kMasksAt) return true;
    const Header h = windowsHeader(data);
    if (!h.versionFour()) return true;
    if (h.pixelsAt > bytes.size()) return false;

    const size_t masks = h.bitFields() ? 12 : 0;
    const size_t palette = static_cast<size_t>(paletteEntries(data, h)) * 4;
    const size_t pixelsAt = kMasksAt + masks + palette;
    if (pixelsAt + (bytes.size() - h.pixelsAt) > UINT32_MAX) return false;  // past the library's memory streams
    std::vector<unsigned char> copy(pixelsAt + (bytes.size() - h.pixelsAt));
    std::memcpy(copy.data(), data, kMasksAt);
    putLe32(&copy[2], static_cast<uint32_t>(copy.size()));
    putLe32(&copy[10], static_cast<uint32_t>(pixelsAt));
    putLe32(&copy[kFileHeader], kInfoHeader);
    if (h.bitFields()) putLe32(&copy[30], kBitFields);
    std::memcpy(&copy[kMasksAt], data + kMasksAt, masks);
    std::memcpy(&copy[kMasksAt + masks], data + kFileHeader + h.infoSize, palette);
    std::copy(bytes.begin() + h.pixelsAt, bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(pixelsAt));
    if (h.bits == 32 && le32(data + kAlphaMaskAt) == 0) {
        // No alpha: the top byte of each pixel is padding, not transparency.
        const uint64_t pixels = std::min<uint64_t>(h.rowBytes() * h.rows(), copy.size() - pixelsAt) / 4;
        for (uint64_t i = 0; i < pixels; ++i) copy[pixelsAt + i * 4 + 3] = 0xFF;
    }
    bytes.swap(copy);
    return true;
}

}  // namespace image_io
