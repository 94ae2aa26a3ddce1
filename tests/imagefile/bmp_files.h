#pragma once
// BMP files put together field by field, behind a 40-byte info header or a
// v4 (108-byte) or v5 (124-byte) one, for the BMP check and the loaders.
#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kBmpV3 = 40, kBmpV4 = 108, kBmpV5 = 124;
constexpr uint32_t kBmpRgb = 0, kBmpRle8 = 1, kBmpBitFields = 3;

struct BmpParts {
    uint32_t header = kBmpV3;  // the info header's size
    int32_t width = 4, height = 2;
    unsigned bits = 24;
    uint32_t compression = kBmpRgb;
    // Red, green, blue and, in a v4 or v5 header, alpha: after a 40-byte
    // header (the three colour masks), inside a longer one.
    std::vector<uint32_t> masks;
    Bytes palette;  // blue, green, red, 0 per entry; its entries are the count declared
    Bytes pixels;   // rows bottom-up, as stored
    Bytes profile;  // embedded by a v5 header, after the pixels
    bool paletteCounted = true;  // false: the count is left 0, meaning all the depth allows
};

Bytes bmpFile(const BmpParts& parts);

// Little-endian values appended, as BMP files (and little-endian TIFF
// files) store them.
void putLe16(Bytes& b, uint32_t v);
void putLe32(Bytes& b, uint32_t v);
