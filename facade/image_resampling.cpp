/*
 * Reduces interleaved float images by box-averaging factor x factor blocks and enlarges them
 * bilinearly, keeping the difference between a reduction's enlargement and its source as a residue
 * that can later be subtracted to restore the detail. Both reductions build a table of column
 * sample offsets and a row lookup lambda and hand them to boxAverageRows, so clamping or striding
 * is decided before the averaging loop. The enlargement paths share bilinearTaps and
 * bilinearSample, which fix the tap positions and the order of each sum. imagePasteEnlargedCore
 * fuses enlargement and residue subtraction over only the core of a tile. All loops split
 * destination rows across parallelFor chunks that write disjoint rows.
 */
#include "image_resampling.h"

#include "owned_image.h"
#include "parallel_for.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Box average of factor x factor blocks: destination row y reads the source
// rows rowOf(y x factor + b) at the sample offsets columns[x x factor + a] + k.
// Columns outer, rows inner: the order of the sum is part of the result.
// Factor and Channels are the counts when known here (the loops then
// unroll), 0 when they are known only at run time.
template <int Factor, int Channels, typename RowOf>
void boxAverageRowsOf(RowOf rowOf, const std::vector<int64_t>& columns, int64_t factor, float* destination,
                      int64_t width, int64_t height, int64_t channels) {
    // A nonzero template argument overrides the run-time count, so the specialised and generic
    // instantiations run the same loops in the same order.
    const int64_t f = Factor ? Factor : factor, c = Channels ? Channels : channels;
    // The weight is (1/f)/f in two roundings, not 1/(f*f); changing this may change the last bit
    // of every average.
    float weight = 1.0f / static_cast<float>(f);
    weight = weight / static_cast<float>(f);
    // Each chunk of destination rows [firstRow, endRow) gets its own rows vector, so chunks share
    // nothing mutable except disjoint output rows.
    parallelFor(height, 16, [&](int64_t firstRow, int64_t endRow) {
        std::vector<const float*> rows(static_cast<size_t>(f));
        for (int64_t y = firstRow; y < endRow; ++y) {
            // Destination row y reads source rows y*f through y*f+f-1; with f = 2, row 3 reads
            // rows 6 and 7.
            for (int64_t b = 0; b < f; ++b) rows[static_cast<size_t>(b)] = rowOf(y * f + b);
            float* out = destination + y * width * c;
            for (int64_t x = 0; x < width; ++x) {
                // block holds the f sample offsets for destination column x, so columns must have
                // at least width*f entries.
                const int64_t* block = columns.data() + x * f;
                for (int64_t k = 0; k < c; ++k) {
                    float sum = 0.0f;
                    for (int64_t a = 0; a < f; ++a)
                        for (int64_t b = 0; b < f; ++b) sum += rows[static_cast<size_t>(b)][block[a] + k];
                    out[x * c + k] = sum * weight;
                }
            }
        }
    });
}

template <typename RowOf>
void boxAverageRows(RowOf rowOf, const std::vector<int64_t>& columns, int64_t factor, float* destination,
                    int64_t width, int64_t height, int64_t channels) {
    // Only factor 2 with 3 channels gets unrolled loops; every other case uses the run-time
    // counts.
    if (factor == 2 && channels == 3)
        boxAverageRowsOf<2, 3>(rowOf, columns, factor, destination, width, height, channels);
    else
        boxAverageRowsOf<0, 0>(rowOf, columns, factor, destination, width, height, channels);
}

}  // namespace

// destination is a view: its buffer is written, never allocated or freed.
void imageDownscaleIntegral(const image_template<float>& source, image_template<float> destination, int factor) {
    if (destination.width == 0 || factor < 1) return;
    const int64_t f = factor, sc = source.numChannels;
    // Row stride in samples, computed in 64 bits so large images do not overflow int.
    const int64_t sourceRow = static_cast<int64_t>(source.width) * sc;
    std::vector<int64_t> columns(static_cast<size_t>(destination.width * f));
    // Column j starts at sample j*sc; with 3 channels, column 5 starts at sample 15.
    for (int64_t j = 0; j < destination.width * f; ++j) columns[static_cast<size_t>(j)] = j * sc;
    // The source must hold at least destination.height*f rows and destination.width*f columns.
    boxAverageRows([&](int64_t y) { return source.data + y * sourceRow; }, columns, f, destination.data,
                   destination.width, destination.height, destination.numChannels);
}

bool imageDownscaleWindow(const float* image, int64_t width, int64_t height, int64_t channels, int64_t originX,
                          int64_t originY, int64_t size, int factor, image_template<float>& small) {
    // The remainder of size is dropped: size 100 with factor 3 gives side 33, covering 99 pixels.
    const int64_t f = factor, side = factor < 1 ? 0 : size / factor;
    // Checked before the casts to int that realloc takes.
    if (factor < 1 || side > INT32_MAX || channels > INT32_MAX) return false;
    if (!small.realloc(static_cast<int>(side), static_cast<int>(side), static_cast<int>(channels))) return false;
    std::vector<int64_t> columns(static_cast<size_t>(side * f));
    for (int64_t j = 0; j < side * f; ++j)
        columns[static_cast<size_t>(j)] = std::clamp<int64_t>(originX + j, 0, width - 1) * channels;
    boxAverageRows(
        [&](int64_t y) { return image + std::clamp<int64_t>(originY + y, 0, height - 1) * width * channels; },
        columns, f, small.data, side, side, channels);
    return true;
}

void imageDownscale(const image_template<float>& source, int factor, image_template<float>& destination) {
    if (factor < 1) return;
    // Sizes truncate: a width of 101 with factor 2 gives 50, and the last source column is
    // ignored.
    if (!destination.realloc(source.width / factor, source.height / factor, source.numChannels)) return;
    imageDownscaleIntegral(source, destination, factor);
}

void imageNonDestructiveDownscale(const image_template<float>& source, int factor, image_template<float>& small,
                                  image_template<float>& residue) {
    if (factor < 1) return;
    if (!small.realloc(source.width / factor, source.height / factor, source.numChannels)) return;
    if (!residue.realloc(source.width, source.height, source.numChannels)) {
        // Frees small's buffer and zeroes its record so that, when residue cannot be allocated,
        // neither output holds a buffer.
        delete[] small.data;
        small = image_template<float>{0, 0, 0, nullptr};
        return;
    }
    imageDownscaleIntegral(source, small, factor);
    // Enlarges small back to the source's size.
    imageUpscaleBilinear(small.data, residue.data, small.width, small.height, residue.width, residue.height,
                         residue.numChannels);
    // The count is formed in 64 bits so the product of three ints cannot overflow.
    const int64_t count = static_cast<int64_t>(source.width) * source.height * source.numChannels;
    parallelFor(count, 1 << 16, [&](int64_t begin, int64_t end) {
        // residue = enlarged minus source; subtracting it from the same enlargement gives back the
        // source.
        for (int64_t i = begin; i < end; ++i) residue.data[i] = residue.data[i] - source.data[i];
    });
}

bool imageNonDestructiveUpsampleInto(image_template<float> image, image_template<float> residue, int factor,
                                     image_template<float>& result) {
    // Computed in 64 bits before the check, so an oversized factor * width is caught instead of
    // wrapping.
    const int64_t width = static_cast<int64_t>(factor) * image.width;
    const int64_t height = static_cast<int64_t>(factor) * image.height;
    if (factor < 1 || width > INT32_MAX || height > INT32_MAX) return false;
    if (!result.realloc(static_cast<int>(width), static_cast<int>(height), image.numChannels)) return false;
    imageUpscaleBilinear(image.data, result.data, image.width, image.height, result.width, result.height,
                         result.numChannels);
    // The residue applies only when it has data and exactly the result's size; otherwise the
    // result is the plain enlargement.
    if (residue.data && residue.width == result.width && residue.height == result.height) {
        // Channels beyond the shared count keep the enlarged value.
        const int64_t shared = std::min(residue.numChannels, result.numChannels);
        parallelFor(width * height, 1 << 14, [&](int64_t begin, int64_t end) {
            for (int64_t p = begin; p < end; ++p) {
                float* out = result.data + p * result.numChannels;
                const float* detail = residue.data + p * residue.numChannels;
                // For example, an enlarged 0.6 minus a residue of 0.1 writes 0.5.
                for (int64_t k = 0; k < shared; ++k) out[k] = out[k] - detail[k];
            }
        });
    }
    return true;
}

image_template<float> imageArrNonDestructiveUpsample(image_template<float> image, image_template<float> residue,
                                                     int factor) {
    image_template<float> result{0, 0, 0, nullptr};
    // The bool is dropped; callers detect failure by a null result.data.
    imageNonDestructiveUpsampleInto(image, residue, factor, result);
    return result;
}

namespace {

// One tap pair of the bilinear filter along an axis.
struct Taps {
    // Both tap indices are clamped to [0, sourceSize - 1], so at an edge both can name the same
    // index.
    int64_t first;
    int64_t second;
    float weight;  // of the second tap
};

Taps bilinearTaps(int64_t index, float ratio, int64_t sourceSize) {
    // The weight comes from the unclamped position. With ratio 0.5: index 0 gives -0.25, so both
    // taps are 0 with weight 0.75; index 1 gives 0.25, taps 0 and 1 with weight 0.25; index 2
    // gives 0.75, taps 0 and 1 with weight 0.75.
    float position = static_cast<float>(index) * ratio - 0.25f;
    float lower = std::floor(position);
    int64_t first = static_cast<int64_t>(lower);
    Taps taps{first, first + 1, position - lower};
    // Clamped after the weight is taken, so pixels past the edge repeat the edge sample.
    taps.first = std::clamp<int64_t>(taps.first, 0, sourceSize - 1);
    taps.second = std::clamp<int64_t>(taps.second, 0, sourceSize - 1);
    return taps;
}

// The four weights of one destination pixel, in the order of the sum.
struct BilinearWeights {
    float a, b, e, g;
};

BilinearWeights bilinearWeights(float fy, float fx) {
    // a weights upper-left, b lower-left, e upper-right and g lower-right; fy is the weight of the
    // lower row and fx that of the right column.
    return {(1.0f - fy) * (1.0f - fx), (1.0f - fx) * fy, fx * (1.0f - fy), fy * fx};
}

// One sample from the source rows row0 (upper tap) and row1 (lower tap), at
// sample offsets first (left tap) and second (right tap).
float bilinearSample(const float* row0, const float* row1, int64_t first, int64_t second, const BilinearWeights& w) {
    // The parenthesised order is fixed; regrouping the sum may change the floats.
    return ((row0[first] * w.a + row1[first] * w.b) + row0[second] * w.e) + row1[second] * w.g;
}

std::vector<Taps> bilinearColumns(int64_t sourceWidth, int64_t destinationWidth) {
    // The ratio is formed in single precision; 10 source columns onto 20 give 0.5.
    const float ratioX = static_cast<float>(sourceWidth) / static_cast<float>(destinationWidth);
    std::vector<Taps> columns(static_cast<size_t>(destinationWidth));
    // Built once per call and shared by every destination row.
    for (int64_t j = 0; j < destinationWidth; ++j) columns[static_cast<size_t>(j)] = bilinearTaps(j, ratioX, sourceWidth);
    return columns;
}

}  // namespace

void imageUpscaleBilinear(const float* source, float* destination, int sourceWidth, int sourceHeight,
                          int destinationWidth, int destinationHeight, int channels) {
    // Any nonpositive size or channel count writes nothing.
    if (destinationHeight < 1 || destinationWidth < 1 || sourceWidth < 1 || sourceHeight < 1 || channels < 1) return;
    const float ratioY = static_cast<float>(sourceHeight) / static_cast<float>(destinationHeight);
    const int64_t c = channels;
    const int64_t sourceRow = static_cast<int64_t>(sourceWidth) * c;
    const std::vector<Taps> columns = bilinearColumns(sourceWidth, destinationWidth);
    parallelFor(destinationHeight, 8, [&](int64_t firstRow, int64_t endRow) {
        for (int64_t i = firstRow; i < endRow; ++i) {
            // Row taps are computed per row from the same bilinearTaps, so rows and columns use
            // the same shift and clamping.
            const Taps ty = bilinearTaps(i, ratioY, sourceHeight);
            const float* row0 = source + ty.first * sourceRow;
            const float* row1 = source + ty.second * sourceRow;
            float* out = destination + i * destinationWidth * c;
            for (int64_t j = 0; j < destinationWidth; ++j) {
                const Taps& tx = columns[static_cast<size_t>(j)];
                const BilinearWeights w = bilinearWeights(ty.weight, tx.weight);
                for (int64_t k = 0; k < c; ++k)
                    out[j * c + k] = bilinearSample(row0, row1, tx.first * c + k, tx.second * c + k, w);
            }
        }
    });
}

namespace {

// The core of imagePasteEnlargedCore; Outputs and Inputs are the channel
// counts when known here (the loops then unroll), 0 when they are known only
// at run time.
template <int Outputs, int Inputs>
void pasteEnlargedCoreOf(const EnlargedCore& core, const float* image, int64_t imageChannels,
                         image_template<float>& result) {
    const int64_t n = Outputs ? Outputs : result.numChannels, c = Inputs ? Inputs : imageChannels;
    // size is the enlarged tile's side; with network 64 and factor 2 it is 128 and the ratio is
    // 0.5.
    const int64_t t = core.network, size = t * core.factor;
    const int64_t W = result.width;
    // Without small, no channel gets the residue.
    const int64_t restored = core.small ? std::min(c, n) : 0;
    const float ratio = static_cast<float>(t) / static_cast<float>(size);
    // The same tap table imageUpscaleBilinear would build from t to size, so each core sample
    // matches the full-tile enlargement.
    const std::vector<Taps> columns = bilinearColumns(t, size);
    parallelFor(core.height, 16, [&](int64_t firstRow, int64_t endRow) {
        for (int64_t k = firstRow; k < endRow; ++k) {
            // Taps are taken at tile row margin + k, not at the core row, so they match those of
            // the whole enlarged tile.
            const Taps ty = bilinearTaps(core.margin + k, ratio, t);
            const float* out0 = core.output + ty.first * t * n;
            const float* out1 = core.output + ty.second * t * n;
            const float* small0 = core.small ? core.small + ty.first * t * c : nullptr;
            const float* small1 = core.small ? core.small + ty.second * t * c : nullptr;
            // image and result share width W; the image is read with c channels and the result is
            // written with n.
            const int64_t imageRow = (core.y0 + k) * W + core.x0;
            const float* original = image + imageRow * c;
            float* to = result.data + imageRow * n;
            for (int64_t l = 0; l < core.width; ++l) {
                // Column margin + l of the enlarged tile.
                const Taps& tx = columns[static_cast<size_t>(core.margin + l)];
                const BilinearWeights w = bilinearWeights(ty.weight, tx.weight);
                for (int64_t ch = 0; ch < n; ++ch) {
                    float value = bilinearSample(out0, out1, tx.first * n + ch, tx.second * n + ch, w);
                    if (ch < restored) {
                        // The detail the reduction removed: its residue is the
                        // enlarged reduced tile minus the tile.
                        const float enlarged = bilinearSample(small0, small1, tx.first * c + ch, tx.second * c + ch, w);
                        // The residue is formed first and then subtracted, the same order as
                        // imageNonDestructiveDownscale followed by
                        // imageNonDestructiveUpsampleInto.
                        const float residue = enlarged - original[l * c + ch];
                        value = value - residue;
                    }
                    to[l * n + ch] = value;
                }
            }
        }
    });
}

}  // namespace

void imagePasteEnlargedCore(const EnlargedCore& core, const float* image, int64_t imageChannels,
                            image_template<float>& result) {
    const int64_t n = result.numChannels;
    // Three image channels into four or three outputs get unrolled loops; every other combination
    // uses the run-time counts.
    if (imageChannels == 3 && n == 4) pasteEnlargedCoreOf<4, 3>(core, image, imageChannels, result);
    else if (imageChannels == 3 && n == 3) pasteEnlargedCoreOf<3, 3>(core, image, imageChannels, result);
    else pasteEnlargedCoreOf<0, 0>(core, image, imageChannels, result);
}
