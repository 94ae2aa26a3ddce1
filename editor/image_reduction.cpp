/*
 * Reduces float images by averaging whole-pixel boxes. BoxCell gives each destination cell its
 * span of source pixels on one axis. ReduceByBoxesOf sums each row-span by column-span box and
 * divides by its pixel count, with the column spans worked out once and the destination rows split
 * across parallelFor workers. The public entry points check their images before reducing, and
 * ResizeImageForDisplay34 copies instead when the sizes already match.
 */
#include "image_reduction.h"

#include <algorithm>
#include <vector>

#include "parallel_for.h"

BoxSpan BoxCell(int64_t sourceSize, int64_t cellCount, int64_t index) {
    // One cell (or none) covers the whole axis; this also keeps cellEnd from dividing by zero.
    if (cellCount <= 1) return {0, sourceSize};
    auto cellEnd = [&](int64_t i) {
        int64_t end = (sourceSize - 1) * (i + 1) / (cellCount - 1);
        end = std::min(end, sourceSize);
        // A first end of 0 becomes 1, so the first cell always holds a pixel.
        return end == 0 ? int64_t(1) : end;
    };
    // The start is capped at the last source pixel, so every cell reads inside the source.
    const int64_t begin = index == 0 ? 0 : std::min(cellEnd(index - 1), sourceSize - 1);
    int64_t end = cellEnd(index);
    // With 10 source pixels and 4 cells the ends are 3, 6, 9 and 10, giving [0,3), [3,6), [6,9)
    // and [9,10). With 2 pixels and 4 cells the later cells come out empty and each takes pixel 1.
    if (end <= begin) end = begin + 1;
    return {begin, end};
}

DisplaySize ComputeDisplaySize(int32_t width, int32_t height) {
    if (width <= kMaxDisplaySide && height <= kMaxDisplaySide) return {width, height, 1.0f};
    // A 6000 x 4000 source gives scale 0.5 and a 3000 x 2000 display.
    const float scale = static_cast<float>(kMaxDisplaySide) / static_cast<float>(std::max(width, height));
    const int32_t w = static_cast<int32_t>(static_cast<float>(width) * scale);
    const int32_t h = static_cast<int32_t>(scale * static_cast<float>(height));
    // A 9000 x 2 source truncates its height to 0, which is raised to 1.
    return {std::max(w, 1), std::max(h, 1), scale};
}

namespace {

// Box averages of channels 0..used-1 into a destination of dstChannels;
// alpha (channel 3 of a 4-channel destination beyond `used`) set to 1.
// Fixed is the channel count when it is known here (the sums then stay in
// registers), 0 when it is known only at run time.
template <int Fixed>
void ReduceByBoxesOf(const image_template<float>& source, image_template<float>& destination, int used) {
    const int64_t sw = source.width, sh = source.height, sc = source.numChannels;
    const int64_t dw = destination.width, dh = destination.height, dc = destination.numChannels;
    const int n = Fixed ? Fixed : used;
    std::vector<BoxSpan> columns(static_cast<size_t>(dw));
    // Every destination row uses the same column spans, so they are computed once.
    for (int64_t x = 0; x < dw; ++x) columns[static_cast<size_t>(x)] = BoxCell(sw, dw, x);
    // Rows of the destination in parallel; each box sums in the same order.
    parallelFor(dh, 4, [&](int64_t firstRow, int64_t endRow) {
        // With Fixed at 0 this one-element array goes unused and the run-time vector holds the
        // sums.
        float fixedSum[Fixed ? Fixed : 1];
        std::vector<float> dynamicSum(Fixed ? 0 : static_cast<size_t>(n));
        float* sum = Fixed ? fixedSum : dynamicSum.data();
        for (int64_t y = firstRow; y < endRow; ++y) {
            const BoxSpan rows = BoxCell(sh, dh, y);
            for (int64_t x = 0; x < dw; ++x) {
                const BoxSpan cols = columns[static_cast<size_t>(x)];
                std::fill(sum, sum + n, 0.0f);
                for (int64_t yy = rows.begin; yy < rows.end; ++yy) {
                    // Each step advances by the source's own channel count but reads only the
                    // first n channels.
                    const float* pixel = source.data + (yy * sw + cols.begin) * sc;
                    for (int64_t xx = cols.begin; xx < cols.end; ++xx, pixel += sc)
                        for (int k = 0; k < n; ++k) sum[k] += pixel[k];
                }
                // BoxCell never returns an empty span for a source of at least one pixel, so the
                // count is never 0.
                const float count = static_cast<float>((rows.end - rows.begin) * (cols.end - cols.begin));
                float* out = destination.data + (y * dw + x) * dc;
                for (int k = 0; k < n; ++k) out[k] = sum[k] / count;
                // Destination channels beyond the averaged ones, such as alpha, are set to 1.
                for (int64_t k = n; k < dc; ++k) out[k] = 1.0f;
            }
        }
    });
}

void ReduceByBoxes(const image_template<float>& source, image_template<float>& destination, int used) {
    // Three channels is the display path's count, so it gets the register-held sums.
    if (used == 3) ReduceByBoxesOf<3>(source, destination, used);
    else ReduceByBoxesOf<0>(source, destination, used);
}

}  // namespace

void BoxAverage(const image_template<float>& source, image_template<float>& destination) {
    if (!source.data || !destination.data || source.width < 1 || source.height < 1) return;
    // Only channels present in both images are averaged.
    ReduceByBoxes(source, destination, std::min(source.numChannels, destination.numChannels));
}

void ResizeImageForDisplay34(const image_template<float>& source, image_template<float>& destination) {
    // The display path needs at least RGB in the source and an alpha slot in the destination.
    if (!source.data || !destination.data || source.numChannels < 3 || destination.numChannels < 4 ||
        source.width < 1 || source.height < 1)
        return;
    if (source.width == destination.width && source.height == destination.height) {
        const int64_t pixels = int64_t(source.width) * source.height;
        const int64_t sc = source.numChannels, dc = destination.numChannels;
        parallelFor(pixels, 1 << 16, [&](int64_t begin, int64_t end) {
            for (int64_t p = begin; p < end; ++p) {
                const float* in = source.data + p * sc;
                float* out = destination.data + p * dc;
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 1.0f;
            }
        });
        return;
    }
    // Only RGB is averaged; channel 3 gets 1 from the shared reducer.
    ReduceByBoxes(source, destination, 3);
}
