#pragma once
// A PNG carrying an ICC profile exactly as given, written with LodePNG:
// libpng (the image library's writer) refuses to write a profile it finds
// faulty, one cut short among them, yet files with one exist.
#include <FreeImage.h>
#include <lodepng.h>

#include <vector>

// The 24-bit bitmap's pixels as an 8-bit RGB PNG; empty when LodePNG fails.
inline std::vector<unsigned char> pngWithProfile(FIBITMAP* rgb, const std::vector<unsigned char>& profile) {
    const unsigned width = FreeImage_GetWidth(rgb), height = FreeImage_GetHeight(rgb);
    std::vector<unsigned char> raw;
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(rgb, int(height - 1 - y));  // the library's rows are bottom-up
        for (unsigned x = 0; x < width; ++x)
            raw.insert(raw.end(), {row[x * 3 + FI_RGBA_RED], row[x * 3 + FI_RGBA_GREEN], row[x * 3 + FI_RGBA_BLUE]});
    }
    lodepng::State state;
    state.info_raw.colortype = state.info_png.color.colortype = LCT_RGB;
    state.info_raw.bitdepth = state.info_png.color.bitdepth = 8;
    state.encoder.auto_convert = 0;
    std::vector<unsigned char> png;
    if (lodepng_set_icc(&state.info_png, "photo", profile.data(), unsigned(profile.size())) != 0 ||
        lodepng::encode(png, raw, width, height, state) != 0)
        return {};
    return png;
}
