#include "image_resampling.h"

#include "owned_image.h"
#include "parallel_for.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

void imageDownscaleIntegral(const image_template<float>& source, image_template<float> destination, int factor) {
    if (destination.width == 0 || factor < 1) return;
    float weight = 1.0f / static_cast<float>(factor);
    weight = weight / static_cast<float>(factor);
    const int64_t f = factor;
    const int64_t sourceRow = static_cast<int64_t>(source.width) * source.numChannels;
    const int64_t channels = destination.numChannels;
    parallelFor(destination.height, 16, [&](int64_t firstRow, int64_t endRow) {
        for (int64_t y = firstRow; y < endRow; ++y) {
            float* out = destination.data + y * destination.width * channels;
            for (int64_t x = 0; x < destination.width; ++x) {
                const float* block = source.data + y * f * sourceRow + x * f * source.numChannels;
                for (int64_t k = 0; k < channels; ++k) {
                    // Columns outer, rows inner: the order of the sum is part of the result.
                    float sum = 0.0f;
                    for (int64_t a = 0; a < f; ++a)
                        for (int64_t b = 0; b < f; ++b) sum += block[b * sourceRow + a * source.numChannels + k];
                    out[x * channels + k] = sum * weight;
                }
            }
        }
    });
}

void imageDownscale(const image_template<float>& source, int factor, image_template<float>& destination) {
    if (factor < 1) return;
    if (!destination.realloc(source.width / factor, source.height / factor, source.numChannels)) return;
    imageDownscaleIntegral(source, destination, factor);
}

void imageNonDestructiveDownscale(const image_template<float>& source, int factor, image_template<float>& small,
                                  image_template<float>& residue) {
    if (factor < 1) return;
    if (!small.realloc(source.width / factor, source.height / factor, source.numChannels)) return;
    if (!residue.realloc(source.width, source.height, source.numChannels)) {
        delete[] small.data;
        small = image_template<float>{0, 0, 0, nullptr};
        return;
    }
    imageDownscaleIntegral(source, small, factor);
    imageUpscaleBilinear(small.data, residue.data, small.width, small.height, residue.width, residue.height,
                         residue.numChannels);
    const int64_t count = static_cast<int64_t>(source.width) * source.height * source.numChannels;
    parallelFor(count, 1 << 16, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) residue.data[i] = residue.data[i] - source.data[i];
    });
}

bool imageNonDestructiveUpsampleInto(image_template<float> image, image_template<float> residue, int factor,
                                     image_template<float>& result) {
    const int64_t width = static_cast<int64_t>(factor) * image.width;
    const int64_t height = static_cast<int64_t>(factor) * image.height;
    if (factor < 1 || width > INT32_MAX || height > INT32_MAX) return false;
    if (!result.realloc(static_cast<int>(width), static_cast<int>(height), image.numChannels)) return false;
    imageUpscaleBilinear(image.data, result.data, image.width, image.height, result.width, result.height,
                         result.numChannels);
    if (residue.data && residue.width == result.width && residue.height == result.height) {
        const int64_t shared = std::min(residue.numChannels, result.numChannels);
        parallelFor(width * height, 1 << 14, [&](int64_t begin, int64_t end) {
            for (int64_t p = begin; p < end; ++p) {
                float* out = result.data + p * result.numChannels;
                const float* detail = residue.data + p * residue.numChannels;
                for (int64_t k = 0; k < shared; ++k) out[k] = out[k] - detail[k];
            }
        });
    }
    return true;
}

image_template<float> imageArrNonDestructiveUpsample(image_template<float> image, image_template<float> residue,
                                                     int factor) {
    image_template<float> result{0, 0, 0, nullptr};
    imageNonDestructiveUpsampleInto(image, residue, factor, result);
    return result;
}

namespace {

// One tap pair of the bilinear filter along an axis.
struct Taps {
    int64_t first;
    int64_t second;
    float weight;  // of the second tap
};

Taps bilinearTaps(int64_t index, float ratio, int64_t sourceSize) {
    float position = static_cast<float>(index) * ratio - 0.25f;
    float lower = std::floor(position);
    int64_t first = static_cast<int64_t>(lower);
    Taps taps{first, first + 1, position - lower};
    taps.first = std::clamp<int64_t>(taps.first, 0, sourceSize - 1);
    taps.second = std::clamp<int64_t>(taps.second, 0, sourceSize - 1);
    return taps;
}

}  // namespace

void imageUpscaleBilinear(const float* source, float* destination, int sourceWidth, int sourceHeight,
                          int destinationWidth, int destinationHeight, int channels) {
    if (destinationHeight < 1 || destinationWidth < 1 || sourceWidth < 1 || sourceHeight < 1 || channels < 1) return;
    const float ratioY = static_cast<float>(sourceHeight) / static_cast<float>(destinationHeight);
    const float ratioX = static_cast<float>(sourceWidth) / static_cast<float>(destinationWidth);
    const int64_t c = channels;
    const int64_t sourceRow = static_cast<int64_t>(sourceWidth) * c;
    std::vector<Taps> columns(static_cast<size_t>(destinationWidth));
    for (int64_t j = 0; j < destinationWidth; ++j) columns[static_cast<size_t>(j)] = bilinearTaps(j, ratioX, sourceWidth);
    parallelFor(destinationHeight, 8, [&](int64_t firstRow, int64_t endRow) {
        for (int64_t i = firstRow; i < endRow; ++i) {
            const Taps ty = bilinearTaps(i, ratioY, sourceHeight);
            const float fy = ty.weight;
            const float* row0 = source + ty.first * sourceRow;
            const float* row1 = source + ty.second * sourceRow;
            float* out = destination + i * destinationWidth * c;
            for (int64_t j = 0; j < destinationWidth; ++j) {
                const Taps& tx = columns[static_cast<size_t>(j)];
                const float fx = tx.weight;
                const float wa = (1.0f - fy) * (1.0f - fx);
                const float wb = (1.0f - fx) * fy;
                const float we = fx * (1.0f - fy);
                const float wg = fy * fx;
                for (int64_t k = 0; k < c; ++k) {
                    const float a = row0[tx.first * c + k];
                    const float b = row1[tx.first * c + k];
                    const float e = row0[tx.second * c + k];
                    const float g = row1[tx.second * c + k];
                    out[j * c + k] = ((a * wa + b * wb) + e * we) + g * wg;
                }
            }
        }
    });
}
