#include "bmp_structure.h"

namespace image_io {
namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
constexpr size_t kFileHeader = 14;
constexpr size_t kMasksAt = kFileHeader + 40;  // after a 40-byte header, or inside a longer one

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

}  // namespace

bool bmpHeaderSound(const unsigned char* head, size_t headSize, uint64_t fileSize) {
    if (headSize < kFileHeader + 4) return true;
    const uint32_t pixelsAt = le32(head + 10);
    const uint32_t infoSize = le32(head + 14);
    int64_t width = 0, height = 0;
    unsigned bits = 0;
    uint32_t compression = kRgb;
    if (infoSize == 12) {  // OS/2 1.x: 16-bit sides, never compressed
        if (headSize < kFileHeader + 12) return true;
        width = le16(head + 18);
        height = int16_t(le16(head + 20));
        bits = le16(head + 24);
    } else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 || infoSize == 108 ||
               infoSize == 124) {
        if (headSize < kFileHeader + 40) return true;
        width = int32_t(le32(head + 18));
        height = int32_t(le32(head + 22));
        bits = le16(head + 28);
        compression = le32(head + 30);
        // Windows headers carry colour masks for bit-field data, and the
        // library takes them from every header longer than 40 bytes too.
        const bool windows = infoSize != 64;
        const bool masked = compression == kBitFields || compression == kAlphaBitFields || infoSize >= 52;
        if (windows && masked && bits >= 16) {
            if (headSize < kMasksAt + 12) return false;
            const Masks masks{le32(head + kMasksAt), le32(head + kMasksAt + 4), le32(head + kMasksAt + 8)};
            // Zero masks with uncompressed data: the library falls back to the
            // default layout, which is what such a file means.
            const bool none = masks.red == 0 && masks.green == 0 && masks.blue == 0 && compression == kRgb;
            if (!none && !masksRead(bits, masks)) return false;
        }
    } else {
        return true;  // the library refuses it
    }
    // Run-length data of a palette image is decoded by the library, which
    // stops at the data's end; every other kind is read as raw rows.
    if (bits <= 8 && (compression == kRle8 || compression == kRle4)) return true;
    if (width < 0) width = -width;
    if (height < 0) height = -height;
    const uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
    if (pixelsAt > fileSize) return false;
    // Compared by division: the rows' product can pass 64 bits.
    return height == 0 || rowBytes <= (fileSize - pixelsAt) / uint64_t(height);
}

}  // namespace image_io
