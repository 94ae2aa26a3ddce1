/*
 * Converts a loaded bitmap into a top-down RGB float buffer one band of rows at a time: each band
 * is copied out of the source, converted to 96-bit float, and its bottom-up scanlines are written
 * into dst at the band's first row; toByte and toWord turn float samples back into the bytes and
 * words a save writes.
 */
#include "pixel_copies.h"

#include <cmath>
#include <cstring>

namespace image_io {

uint8_t toByte(float value) {
    const float scaled = value * 255.0f;
    // A value of 0.5 scales to 127.5 and truncates to 127.
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(scaled);
}

uint16_t toWord(float value) {
    const float scaled = value * 65535.0f;
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    if (scaled >= 65535.0f) return 65535;
    return static_cast<uint16_t>(scaled);
}

FIBITMAP* toRgbFloat(FIBITMAP* bitmap) {
    if (FreeImage_GetImageType(bitmap) == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 16) {
        BitmapPtr wide(FreeImage_ConvertTo24Bits(bitmap));
        return wide ? FreeImage_ConvertToRGBF(wide.get()) : nullptr;
    }
    return FreeImage_ConvertToRGBF(bitmap);
}

bool copyAsRgbFloat(FIBITMAP* bitmap, float* dst) {
    // A band at a time, so only the band is held twice.
    constexpr unsigned kBandPixels = 1u << 20;
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    // Rows per band keep a band near 2^20 pixels: a 4000-wide photo takes 262 rows a band, and a
    // row of 2^20 pixels or more makes a band on its own.
    const unsigned bandRows = width >= kBandPixels ? 1 : kBandPixels / width;
    const size_t rowFloats = size_t(width) * 3;
    for (unsigned top = 0; top < height; top += bandRows) {
        const unsigned bottom = top + bandRows < height ? top + bandRows : height;
        BitmapPtr band(FreeImage_Copy(bitmap, 0, int(top), int(width), int(bottom)));
        BitmapPtr floats(band ? toRgbFloat(band.get()) : nullptr);
        if (!floats) return false;
        copyRowsTopDown(floats.get(), dst + size_t(top) * rowFloats, rowFloats);
    }
    return true;
}

void copyRowsTopDown(FIBITMAP* bitmap, float* dst, size_t rowFloats) {
    // Each scanline sits at the bitmap's own pitch.
    const unsigned height = FreeImage_GetHeight(bitmap);
    for (unsigned y = 0; y < height; ++y) {
        // Row y counted from the top is scanline height-1-y, because the library stores rows
        // bottom-up.
        const float* row = reinterpret_cast<const float*>(FreeImage_GetScanLine(bitmap, int(height - 1 - y)));
        std::memcpy(dst + size_t(y) * rowFloats, row, rowFloats * sizeof(float));
    }
}

}  // namespace image_io
