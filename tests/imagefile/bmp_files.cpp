/*
 * Builds a complete BMP file in memory from a BmpParts. The fields are written in file order:
 * 14-byte file header, info header, masks, palette, pixels and, for a v5 header, the profile.
 * Every offset and size is computed from the parts' lengths.
 */
#include "bmp_files.h"

void putLe16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void putLe32(Bytes& b, uint32_t v) {
    putLe16(b, v & 0xFFFF);
    putLe16(b, v >> 16);
}

namespace {

constexpr uint32_t kSrgbSpace = 0x73524742;     // 'sRGB'
constexpr uint32_t kEmbeddedSpace = 0x4D424544;  // 'MBED'
constexpr uint32_t kPerceptual = 4;

}  // namespace

Bytes bmpFile(const BmpParts& p) {
    const bool longHeader = p.header > kBmpV3;
    // Masks follow a 40-byte header, at most three of them. Two masks give 8 bytes here, and the
    // loop below writes exactly those two.
    const uint32_t masksAfter = longHeader ? 0 : 4 * static_cast<uint32_t>(p.masks.size() < 3 ? p.masks.size() : 3);
    const uint32_t pixelsAt = 14 + p.header + masksAfter + static_cast<uint32_t>(p.palette.size());
    const uint32_t profileAt = pixelsAt + static_cast<uint32_t>(p.pixels.size());
    Bytes b = {'B', 'M'};
    putLe32(b, profileAt + static_cast<uint32_t>(p.profile.size()));
    putLe32(b, 0);
    putLe32(b, pixelsAt);
    for (uint32_t v : {p.header, uint32_t(p.width), uint32_t(p.height)}) putLe32(b, v);
    putLe16(b, 1);
    putLe16(b, p.bits);
    // The palette count is its bytes divided by 4, one entry per blue, green, red, 0 group.
    for (uint32_t v : {p.compression, uint32_t(p.pixels.size()), 2835u, 2835u, p.paletteCounted ? uint32_t(p.palette.size() / 4) : 0u, 0u})
        putLe32(b, v);
    // A v4 or v5 header always holds four mask fields; any not supplied are written as 0.
    for (size_t i = 0; i < (longHeader ? 4 : masksAfter / 4); ++i) putLe32(b, i < p.masks.size() ? p.masks[i] : 0);
    if (longHeader) {
        putLe32(b, p.profile.empty() ? kSrgbSpace : kEmbeddedSpace);
        b.resize(b.size() + 36 + 12, 0);  // end points and gamma, unused with these spaces
    }
    if (p.header == kBmpV5) {
        // The profile's offset counts from the start of the info header, which is 14 bytes into
        // the file.
        for (uint32_t v : {kPerceptual, profileAt - 14, uint32_t(p.profile.size()), 0u}) putLe32(b, v);
    }
    b.insert(b.end(), p.palette.begin(), p.palette.end());
    b.insert(b.end(), p.pixels.begin(), p.pixels.end());
    b.insert(b.end(), p.profile.begin(), p.profile.end());
    return b;
}
