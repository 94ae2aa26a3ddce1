/*
 * Converts between host sample planes and interleaved float images, one component at a time.
 * Reading scales 8-bit and 16-bit samples into floats and copies float samples as they are.
 * Writing clamps and scales back, and skips pixels the selection mask does not cover. A row
 * variant handles planes and masks whose rows are padded. Every sample goes through memcpy, so
 * plane pointers need no particular alignment.
 */
#include "pixel_exchange.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// 0..1, NaN as 0: what every integer conversion starts from.
inline float clampUnit(float v) {
    // Comparisons with NaN are false, so the negated test sends NaN and every value at or below 0
    // to 0.
    if (!(v > 0.0f)) return 0.0f;  // also NaN
    return v > 1.0f ? 1.0f : v;
}

template <typename T>
inline T loadSample(const void* base, size_t i) {
    // memcpy reads the sample from the byte buffer without an unaligned or type-punned access.
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + i * sizeof(T), sizeof(T));
    return v;
}

template <typename T>
inline void storeSample(void* base, size_t i, T v) {
    std::memcpy(static_cast<unsigned char*>(base) + i * sizeof(T), &v, sizeof(T));
}

}  // namespace

void imageEmbedPlaneIntoRGBFloat(const void* plane, float* image, size_t width, size_t height, size_t rowBytes,
                                 int depth, int component) {
    if (plane == nullptr || image == nullptr) return;
    const auto* bytes = static_cast<const unsigned char*>(plane);
    for (size_t y = 0; y < height; ++y) {
        // Source rows are rowBytes apart, which may be more than width samples. Image rows are
        // width x 3 floats apart, and component offsets into each pixel.
        const unsigned char* row = bytes + y * rowBytes;
        float* out = image + y * width * 3 + component;
        switch (depth) {
            case 8:
                for (size_t x = 0; x < width; ++x) out[x * 3] = row[x] / 255.0f;
                break;
            case 16:
                // 32768 maps to 1.0 and 16384 to 0.5.
                for (size_t x = 0; x < width; ++x) out[x * 3] = loadSample<uint16_t>(row, x) / 32768.0f;
                break;
            case 32:
                for (size_t x = 0; x < width; ++x) {
                    float v = loadSample<float>(row, x);
                    out[x * 3] = std::isnan(v) ? 0.0f : v;
                }
                break;
            // An unknown depth returns during the first row, leaving the image untouched.
            default: return;
        }
    }
}

void imagePremultiplyAlphaToWhite(float* image, size_t count, int channels) {
    if (image == nullptr || channels < 4) return;
    for (size_t i = 0; i < count; ++i) {
        float* p = image + i * 4;
        float a = p[3];
        if (std::isnan(a)) a = 0.0f;
        if (a > 1.0f) a = 1.0f;
        // Example: c 0.2 with a 0.5 gives 1 - 0.8 x 0.5 = 0.6. With a 0 the result is white, and
        // with a 1 the colour is kept.
        for (int c = 0; c < 3; ++c) p[c] = 1.0f - (1.0f - p[c]) * a;
    }
}

bool maskSelects(const void* mask, int maskDepth, size_t i) {
    if (mask == nullptr) return true;
    switch (maskDepth) {
        case 8: return loadSample<uint8_t>(mask, i) >= 128;
        case 16: return loadSample<uint16_t>(mask, i) >= 0x4000;
        case 32: {
            float m = loadSample<float>(mask, i);
            if (!(m > 0.0f)) return false;
            if (m >= 1.0f) return true;
            // Example: 0.5 gives int(127.5) = 127 and is not selected, while 0.502 gives 128 and
            // is selected.
            return static_cast<int>(255.0f * m) > 127;
        }
        default: return true;
    }
}

void imageExtractPlaneFromRGBFloatWithMask(const float* source, void* plane, size_t count, int sourceChannels,
                                           int depth, int component, const void* mask, int maskDepth) {
    if (source == nullptr || plane == nullptr) return;
    if (depth != 8 && depth != 16 && depth != 32) return;
    for (size_t i = 0; i < count; ++i) {
        if (!maskSelects(mask, maskDepth, i)) continue;
        // Example: with 4 source channels, the alpha of pixel 2 is at index 2 x 4 + 3 = 11.
        const float v = source[i * static_cast<size_t>(sourceChannels) + component];
        if (depth == 8) {
            // Adding 0.5 rounds to nearest: 0.5 x 255 = 127.5 becomes 128.
            storeSample<uint8_t>(plane, i, static_cast<uint8_t>(clampUnit(v) * 255.0f + 0.5f));
        } else if (depth == 16) {
            // The conversion truncates: 0.5 becomes 16384 and 1.0 becomes 32768.
            storeSample<uint16_t>(plane, i, static_cast<uint16_t>(clampUnit(v) * 32768.0f));
        } else {
            storeSample<float>(plane, i, std::isnan(v) ? 0.0f : v);
        }
    }
}

void imageExtractPlaneRows(const float* source, void* plane, size_t width, size_t height, size_t planeRowBytes,
                           int sourceChannels, int depth, int component, const void* mask, size_t maskRowBytes,
                           int maskDepth) {
    if (source == nullptr || plane == nullptr) return;
    // Each row is one call over width pixels. The source, plane and mask pointers are offset by
    // their own row strides, and the mask is then indexed by the pixel's position in the row.
    for (size_t y = 0; y < height; ++y)
        imageExtractPlaneFromRGBFloatWithMask(
            source + y * width * static_cast<size_t>(sourceChannels), static_cast<unsigned char*>(plane) + y * planeRowBytes,
            width, sourceChannels, depth, component,
            mask ? static_cast<const unsigned char*>(mask) + y * maskRowBytes : nullptr, maskDepth);
}
