/*
 * Blurs a float image with a first-order recursive filter, each step mixing the running value
 * (weight keep) with the next sample (weight take), run forward then backward over every row and
 * channel, then down and up every column. The row pass reads source and writes destination; the
 * column pass works in place on destination.
 */
#include "blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Filters count samples spaced step apart from start: forward from source into destination, then
// backward over what it just wrote. The first value equals the first sample, so the edge starts
// from it rather than fading in from zero.
void blurLine(const float* source, float*& destination, size_t start, int step, int count, float keep, float take) {
    if (count <= 0) return;
    const int64_t stride = step;
    float* out = destination;
    int64_t i = static_cast<int64_t>(start);
    float e = keep * source[i] + take * source[i];
    out[i] = e;
    for (int k = 1; k < count; ++k) {
        i += stride;
        e = e * keep + source[i] * take;
        out[i] = e;
    }
    for (int k = 0; k < count; ++k, i -= stride) {
        e = e * keep + out[i] * take;
        out[i] = e;
    }
}

void blurImage(const float* source, float*& destination, float radius, unsigned width, unsigned height,
               int channels) {
    if (width == 0 || height == 0 || channels <= 0 || !source || !destination) return;
    // Example: radius 50 gives take ≈ tan(0.0314) ≈ 0.0314, so each step keeps about 97% of the
    // running value. Radius 0 makes the tangent NaN, so take is 1 and nothing is blurred.
    float take = static_cast<float>(std::tan(M_PI / radius * 0.5));
    take = std::isnan(take) ? 1.0f : std::clamp(take, 0.0f, 1.0f);
    const float keep = 1.0f - take;
    const int64_t row = int64_t(width) * channels;
    for (int64_t y = 0; y < height; ++y)
        for (int c = 0; c < channels; ++c)
            blurLine(source, destination, static_cast<size_t>(y * row + c), channels, static_cast<int>(width), keep,
                     take);

    // The column pass of blurLine for all columns at once, row after row, so
    // memory is read in order: forward, every sample's running value is the
    // one just written above it; backward, the one just written below it.
    float* out = destination;
    // Seeds the downward pass with the first row unchanged, since keep + take is 1, as blurLine
    // does with its first sample.
    for (int64_t i = 0; i < row; ++i) out[i] = keep * out[i] + take * out[i];
    for (int64_t y = 1; y < height; ++y) {
        const float* above = out + (y - 1) * row;
        float* line = out + y * row;
        for (int64_t i = 0; i < row; ++i) line[i] = above[i] * keep + line[i] * take;
    }
    float* last = out + (int64_t(height) - 1) * row;
    // The last row likewise seeds the upward pass.
    for (int64_t i = 0; i < row; ++i) last[i] = last[i] * keep + last[i] * take;
    for (int64_t y = int64_t(height) - 2; y >= 0; --y) {
        const float* below = out + (y + 1) * row;
        float* line = out + y * row;
        for (int64_t i = 0; i < row; ++i) line[i] = below[i] * keep + line[i] * take;
    }
}
