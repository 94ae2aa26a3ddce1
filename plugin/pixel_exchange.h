#pragma once
// Conversions between the host's pixel planes (8 bits, 16 bits in the host's
// 0..32768 range, or 32-bit float) and the interleaved float images of the
// editing run, the selection thresholds of the write-back, and matting to white.
#include <cstddef>

// Puts one host plane into component `component` of an interleaved RGB float
// image (3 floats a pixel). Depth 8 reads /255, 16 reads /32768, 32 is taken
// as it is (NaN becomes 0); other depths write nothing.
void imageEmbedPlaneIntoRGBFloat(const void* plane, float* image, size_t width, size_t height, size_t rowBytes,
                                 int depth, int component);

// Composites every pixel of an image with at least 4 channels over white by
// its alpha (limited to at most 1; NaN counts as 0): c = 1 - (1 - c) * a.
void imagePremultiplyAlphaToWhite(float* image, size_t count, int channels);

// True when selection sample i allows writing: at least half selected
// (8 bits >= 128, 16 bits >= 16384, float >= 128/255). No mask allows all,
// and so does a mask depth other than 8, 16 or 32.
bool maskSelects(const void* mask, int maskDepth, size_t i);

// Writes component `component` of an interleaved float image (sourceChannels
// floats a pixel) into a contiguous host plane where the mask allows;
// skipped samples keep what the plane holds. Values are clamped to 0..1
// (NaN to 0) before an 8-bit (rounded) or 16-bit (truncated, 0..32768)
// conversion; 32-bit samples are written as they are, NaN as 0.
void imageExtractPlaneFromRGBFloatWithMask(const float* source, void* plane, size_t count, int sourceChannels,
                                           int depth, int component, const void* mask, int maskDepth);

// The same, row by row, for a plane and a mask whose rows lie rowBytes apart.
void imageExtractPlaneRows(const float* source, void* plane, size_t width, size_t height, size_t planeRowBytes,
                           int sourceChannels, int depth, int component, const void* mask, size_t maskRowBytes,
                           int maskDepth);
