/*
 * Computes on the CPU, with plain loops, what each kernel and layer type produces, so device
 * results can be checked against it. Every function takes Tensors whose channels are interleaved
 * per pixel and returns a new Tensor, leaving its inputs untouched. No state is shared between
 * calls. Element-wise, pooling, convolution, filter and group-normalisation functions are built on
 * a few unnamed helpers. runLayer reads a LayerDesc's type tag, fills missing parameters with
 * defaults and calls one function or a chain of them. It throws std::invalid_argument for an
 * unknown type or a missing second input.
 */
#include "cpu_reference.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace cpuref {

namespace {

// Zero-filled output with the input's dimensions; the callers then overwrite every element.
Tensor sameShape(const Tensor& in) { return Tensor(in.width, in.height, in.channels); }

template <typename F>
Tensor mapValues(const Tensor& in, F f) {
    Tensor out = sameShape(in);
    for (size_t i = 0; i < in.data.size(); ++i) out.data[i] = f(in.data[i]);
    return out;
}

// Repeats border pixels: with lo 0 and hi 4, -1 gives 0 and 5 gives 4.
int clampInt(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// Channel counts are not compared, because mult and concatenate accept inputs whose channel counts
// differ.
void requireSameSize(const Tensor& a, const Tensor& b) {
    if (a.width != b.width || a.height != b.height) throw std::invalid_argument("input sizes differ");
}

// Level of a value in the median's histogram: v x (L - 1) truncated, limited.
int medianLevel(float v, int levels) {
    const float scaled = std::trunc(v * static_cast<float>(levels - 1));
    // Written as a negated >= so that NaN also lands on level 0.
    if (!(scaled >= 0.0f)) return 0;
    if (scaled >= static_cast<float>(levels - 1)) return levels - 1;
    return static_cast<int>(scaled);
}

// How many window positions t in [c - r, c + r], clamped to 0..size-1, land
// on index i.
uint64_t windowRepeats(int i, int64_t c, int64_t r, int size) {
    if (r < 0) return 0;
    const int64_t lo = c - r, hi = c + r;
    // Positions that clamp onto i: everything below 0 for the first index,
    // everything above size - 1 for the last, i itself otherwise.
    const int64_t from = i == 0 ? std::numeric_limits<int64_t>::min() : i;
    const int64_t to = i == size - 1 ? std::numeric_limits<int64_t>::max() : i;
    // Intersection of the positions that clamp onto i with the window. With r limited to 10^9 by
    // medianRadius, c ± r cannot overflow int64.
    const int64_t first = std::max(from, lo), last = std::min(to, hi);
    return last >= first ? static_cast<uint64_t>(last - first + 1) : 0;
}

// The thresholded median of one channel at pixel (x, y): every image sample
// counted as often as the (2r + 1)^2 window with repeated edges holds it.
float medianAt(const Tensor& in, int x, int y, int ch, int64_t r, float threshold) {
    // The 256-bin histogram is weighted by the product of the horizontal and vertical repeats. It
    // therefore equals the histogram of the clamped window, at a cost of width × height work for
    // each output pixel.
    const int levels = 256;
    std::vector<uint64_t> hist(levels, 0);
    for (int j = 0; j < in.height; ++j)
        for (int i = 0; i < in.width; ++i)
            hist[medianLevel(in.at(i, j, ch), levels)] +=
                windowRepeats(i, x, r, in.width) * windowRepeats(j, y, r, in.height);
    // Only levels within ±threshold of the centre pixel's own level take part in the median.
    const int c = medianLevel(in.at(x, y, ch), levels);
    // Truncates and clamps like medianLevel, without the scaling. Example: centre 100 with
    // threshold 10.5 gives lo = trunc(89.5) = 89 and hi = trunc(110.5) = 110.
    auto toLevel = [&](float v) {
        const float t = std::trunc(v);
        if (!(t >= 0.0f)) return 0;
        if (t >= static_cast<float>(levels - 1)) return levels - 1;
        return static_cast<int>(t);
    };
    const int lo = toLevel(static_cast<float>(c) - threshold);
    const int hi = toLevel(static_cast<float>(c) + threshold);
    uint64_t n = 0;
    // n counts the window samples whose level falls inside the band lo..hi.
    for (int l = lo; l <= hi; ++l) n += hist[l];
    // Integer half: n = 9 gives need = 4, so the result is the first level from lo where the
    // running count reaches 4. When n is 0 or 1, need is 0 and the result is lo.
    const uint64_t need = n / 2;
    int m = lo;
    if (need > 0) {
        uint64_t count = 0;
        for (m = lo; m < levels; ++m) {
            count += hist[m];
            if (count >= need) break;
        }
        // Keeps m inside the histogram should the scan finish without a break.
        m = std::min(m, levels - 1);
    }
    // Converts the level back to [0, 1]: level 127 gives 127 / 255 ≈ 0.498.
    return static_cast<float>(m) / static_cast<float>(levels - 1);
}

// The window radius of a float parameter: truncated; none when negative.
// Radii are taken up to 10^9, where the counts still fit in 64 bits; past
// 8 (w + h)^2 + 2 the result no longer changes with the radius.
int64_t medianRadius(float radius) {
    // A negated >= so that NaN, like any negative value, gives -1, which windowRepeats treats as
    // an empty window. Example: 2.7 gives radius 2.
    if (!(radius >= 0.0f)) return -1;
    return radius >= 1e9f ? 1000000000 : static_cast<int64_t>(radius);
}

}  // namespace

// Matches the tag against each name's fourcc in turn. Example: "lre3" maps -2 to -0.6 and leaves 2
// as it is.
float activate(int32_t tag, float x) {
    if (tag == fourcc("elu ")) return x >= 0.0f ? x : std::exp(x) - 1.0f;
    if (tag == fourcc("relu")) return x >= 0.0f ? x : 0.0f;
    if (tag == fourcc("lre3")) return x >= 0.0f ? x : 0.3f * x;
    if (tag == fourcc("lre1")) return x >= 0.0f ? x : 0.1f * x;
    if (tag == fourcc("sigm")) return 1.0f / (1.0f + std::exp(-x));
    if (tag == fourcc("line")) return x;
    throw std::invalid_argument("unknown activation " + fourccText(tag));
}

Tensor zero(int width, int height, int channels) { return Tensor(width, height, channels); }

Tensor add(const Tensor& a, const Tensor& b) {
    // b is indexed with a's element count, so b needs at least a's number of channels.
    requireSameSize(a, b);
    Tensor out = sameShape(a);
    for (size_t i = 0; i < a.data.size(); ++i) out.data[i] = a.data[i] + b.data[i];
    return out;
}

Tensor subtract(const Tensor& a, const Tensor& b) {
    requireSameSize(a, b);
    Tensor out = sameShape(a);
    for (size_t i = 0; i < a.data.size(); ++i) out.data[i] = a.data[i] - b.data[i];
    return out;
}

// Example: with a of 4 channels and b of 2, a's channels 0, 1, 2, 3 are multiplied by b's channels
// 0, 1, 0, 1; with a single-channel b, every channel is scaled by the same value.
Tensor mult(const Tensor& a, const Tensor& b) {
    requireSameSize(a, b);
    Tensor out = sameShape(a);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.channels; ++c) out.at(x, y, c) = a.at(x, y, c) * b.at(x, y, c % b.channels);
    return out;
}

Tensor invert(const Tensor& a) {
    return mapValues(a, [](float v) { return 1.0f - v; });
}

// a's channels come first and b's follow from index a.channels: 3 + 1 channels give 4, with b's
// channel at index 3.
Tensor concatenate(const Tensor& a, const Tensor& b) {
    requireSameSize(a, b);
    Tensor out(a.width, a.height, a.channels + b.channels);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            for (int c = 0; c < a.channels; ++c) out.at(x, y, c) = a.at(x, y, c);
            for (int c = 0; c < b.channels; ++c) out.at(x, y, a.channels + c) = b.at(x, y, c);
        }
    return out;
}

// Reads channels startChannel to startChannel + count - 1, so that range must lie within
// in.channels.
Tensor split(const Tensor& in, int startChannel, int count) {
    Tensor out(in.width, in.height, count);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < count; ++c) out.at(x, y, c) = in.at(x, y, startChannel + c);
    return out;
}

Tensor activation(const Tensor& in, int32_t tag) {
    return mapValues(in, [tag](float v) { return activate(tag, v); });
}

Tensor linear(const Tensor& in, float a, float b) {
    return mapValues(in, [a, b](float v) { return a * v + b; });
}

// Output sizes are halved with truncation, so an odd last column or row is dropped: width 5 gives
// 2 and reads columns 0..3.
Tensor averagePool2(const Tensor& in) {
    Tensor out(in.width / 2, in.height / 2, in.channels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < in.channels; ++c)
                out.at(x, y, c) = 0.25f * (in.at(2 * x, 2 * y, c) + in.at(2 * x + 1, 2 * y, c) +
                                           in.at(2 * x, 2 * y + 1, c) + in.at(2 * x + 1, 2 * y + 1, c));
    return out;
}

// Clamped indices repeat the borders. At corner (0, 0), pixel (0, 0) is counted four times, (1, 0)
// and (0, 1) twice each, and (1, 1) once.
Tensor averagePool3x3Stride1(const Tensor& in) {
    Tensor out = sameShape(in);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < in.channels; ++c) {
                float sum = 0.0f;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        sum += in.at(clampInt(x + i, 0, in.width - 1), clampInt(y + j, 0, in.height - 1), c);
                out.at(x, y, c) = sum * 0.11111111f;
            }
    return out;
}

// The last column and row clamp onto themselves, so the bottom-right output equals its input
// pixel.
Tensor averagePool2x2Stride1(const Tensor& in) {
    Tensor out = sameShape(in);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const int x1 = std::min(x + 1, in.width - 1);
            const int y1 = std::min(y + 1, in.height - 1);
            for (int c = 0; c < in.channels; ++c)
                out.at(x, y, c) = 0.25f * (in.at(x, y, c) + in.at(x1, y, c) + in.at(x, y1, c) + in.at(x1, y1, c));
        }
    return out;
}

// Same output size and truncation as averagePool2.
Tensor maxPool2(const Tensor& in) {
    Tensor out(in.width / 2, in.height / 2, in.channels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < in.channels; ++c)
                out.at(x, y, c) = std::max(std::max(in.at(2 * x, 2 * y, c), in.at(2 * x + 1, 2 * y, c)),
                                           std::max(in.at(2 * x, 2 * y + 1, c), in.at(2 * x + 1, 2 * y + 1, c)));
    return out;
}

// Sums in row order in float, then divides by the height and then by the width, two roundings kept
// in this order.
Tensor globalAveragePool(const Tensor& in) {
    Tensor out(1, 1, in.channels);
    for (int c = 0; c < in.channels; ++c) {
        float sum = 0.0f;
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) sum += in.at(x, y, c);
        out.data[c] = sum / static_cast<float>(in.height) / static_cast<float>(in.width);
    }
    return out;
}

// Starts from pixel (0, 0), so the input needs at least one pixel.
Tensor globalMaxPool(const Tensor& in) {
    Tensor out(1, 1, in.channels);
    for (int c = 0; c < in.channels; ++c) {
        float best = in.at(0, 0, c);
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) best = std::max(best, in.at(x, y, c));
        out.data[c] = best;
    }
    return out;
}

// Output (x, y) reads input (x / 2, y / 2), so each input pixel becomes a 2 × 2 block.
Tensor upsample2(const Tensor& in) {
    Tensor out(in.width * 2, in.height * 2, in.channels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < in.channels; ++c) out.at(x, y, c) = in.at(x / 2, y / 2, c);
    return out;
}

// Weights 9, 3, 3 and 1 out of 16 combine the nearest input pixel with its far neighbours in x, in
// y and diagonally.
Tensor upsampleBilinear2(const Tensor& in) {
    Tensor out(in.width * 2, in.height * 2, in.channels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // The far neighbour: left for even x (0 at the border), right for odd x.
            const int x1 = clampInt(x / 2, 0, in.width - 1);
            // Worked cases: x 2 gives x1 1, x2 0; x 3 gives x1 1, x2 2; x 0 gives x2 0, because
            // (-1) / 2 truncates to 0; the last odd x gives x2 equal to width, which is clamped to
            // width - 1.
            const int x2 = clampInt((x - 1) / 2 + x % 2, 0, in.width - 1);
            const int y1 = clampInt(y / 2, 0, in.height - 1);
            const int y2 = clampInt((y - 1) / 2 + y % 2, 0, in.height - 1);
            for (int c = 0; c < in.channels; ++c)
                out.at(x, y, c) = (9.0f * in.at(x1, y1, c) + 3.0f * in.at(x1, y2, c) + 3.0f * in.at(x2, y1, c) +
                                   in.at(x2, y2, c)) *
                                  0.0625f;
        }
    return out;
}

// Taps lying outside the image are skipped, which acts as zero padding. Example with stride 2:
// output x 3 is centred on input x 7.
Tensor conv2d(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& biases,
              int outputChannels, const ConvParams& p) {
    const int S = p.strides, D = p.dilation, HW = p.filterWidth / 2, HH = p.filterHeight / 2, C = in.channels;
    Tensor out(in.width / S, in.height / S, outputChannels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int sx = x * S + S / 2, sy = y * S + S / 2;
            for (int o = 0; o < outputChannels; ++o) {
                float sum = 0.0f;
                for (int dy = -HH; dy <= HH; ++dy) {
                    const int iy = sy + dy * D;
                    if (iy < 0 || iy >= in.height) continue;
                    for (int dx = -HW; dx <= HW; ++dx) {
                        const int ix = sx + dx * D;
                        if (ix < 0 || ix >= in.width) continue;
                        // Example with a 3 × 3 filter and C 2, tap o 1, dy -1, dx 1: ((1·3 + 0)·3
                        // + 2)·2 = 22.
                        const size_t w = ((static_cast<size_t>(o) * p.filterHeight + dy + HH) * p.filterWidth + dx + HW) * C;
                        for (int c = 0; c < C; ++c) sum += in.at(ix, iy, c) * weights[w + c];
                    }
                }
                // The bias is added before the activation.
                out.at(x, y, o) = activate(p.activation, sum + biases[o]);
            }
        }
    return out;
}

// Ignores dilation. Because it reads (x S, y S), a stride-2 1 × 1 "co2d" reads even pixels here,
// where conv2d would read x S + 1.
Tensor pointwiseConv(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& biases,
                     int outputChannels, const ConvParams& p) {
    const int S = p.strides, C = in.channels;
    Tensor out(in.width / S, in.height / S, outputChannels);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int o = 0; o < outputChannels; ++o) {
                float sum = 0.0f;
                for (int c = 0; c < C; ++c) sum += in.at(x * S, y * S, c) * weights[static_cast<size_t>(o) * C + c];
                out.at(x, y, o) = activate(p.activation, sum + biases[o]);
            }
    return out;
}

// Produces one output per input channel. The filter index takes channel o from the tap's block of
// C values. Dilation is not applied.
Tensor depthwiseConv(const Tensor& in, const std::vector<float>& filter, const std::vector<float>& biases,
                     const ConvParams& p) {
    const int S = p.strides, HW = p.filterWidth / 2, HH = p.filterHeight / 2, C = in.channels;
    Tensor out(in.width / S, in.height / S, C);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int sx = x * S + S / 2, sy = y * S + S / 2;
            for (int o = 0; o < C; ++o) {
                float sum = 0.0f;
                for (int dy = -HH; dy <= HH; ++dy) {
                    if (sy + dy < 0 || sy + dy >= in.height) continue;
                    for (int dx = -HW; dx <= HW; ++dx) {
                        if (sx + dx < 0 || sx + dx >= in.width) continue;
                        sum += in.at(sx + dx, sy + dy, o) * filter[((dy + HH) * p.filterWidth + dx + HW) * C + o];
                    }
                }
                out.at(x, y, o) = activate(p.activation, sum + biases[o]);
            }
        }
    return out;
}

Tensor separableConv(const Tensor& in, const std::vector<float>& weightsDW, const std::vector<float>& weightsPW,
                     const std::vector<float>& biases, int outputChannels, const ConvParams& p) {
    const int S = p.strides, HW = p.filterWidth / 2, HH = p.filterHeight / 2, C = in.channels;
    Tensor out(in.width / S, in.height / S, outputChannels);
    // acc holds the depth-wise result of each input channel at one output pixel. It is reused for
    // every output channel, with no bias or activation between the two stages.
    std::vector<float> acc(C);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int sx = x * S + S / 2, sy = y * S + S / 2;
            // Reset for each output pixel; otherwise sums would carry over from the previous
            // pixel.
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int dy = -HH; dy <= HH; ++dy) {
                if (sy + dy < 0 || sy + dy >= in.height) continue;
                for (int dx = -HW; dx <= HW; ++dx) {
                    if (sx + dx < 0 || sx + dx >= in.width) continue;
                    for (int c = 0; c < C; ++c)
                        acc[c] += in.at(sx + dx, sy + dy, c) * weightsDW[((dy + HH) * p.filterWidth + dx + HW) * C + c];
                }
            }
            for (int o = 0; o < outputChannels; ++o) {
                float sum = 0.0f;
                for (int c = 0; c < C; ++c) sum += acc[c] * weightsPW[static_cast<size_t>(o) * C + c];
                out.at(x, y, o) = activate(p.activation, sum + biases[o]);
            }
        }
    return out;
}

// Reads the first inputChannels stored floats whatever the width and height. runLayer passes
// first.channels, so only pixel (0, 0) is used. Weights are input-major: with 3 outputs, input 1
// to output 2 sits at index 5.
Tensor dense(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& biases, int inputChannels,
             int outputChannels, int32_t activationTag) {
    Tensor out(1, 1, outputChannels);
    for (int o = 0; o < outputChannels; ++o) {
        float sum = 0.0f;
        for (int i = 0; i < inputChannels; ++i) sum += in.data[i] * weights[static_cast<size_t>(i) * outputChannels + o];
        out.data[o] = activate(activationTag, sum + biases[o]);
    }
    return out;
}

namespace {

// One line of the edge-limited smoothing: `count` pixels `step` floats apart.
void iirLine(const float* src, float* dst, int count, size_t step, int channels, float k, float threshold) {
    const float nk = 1.0f - k;
    auto smooth = [&](float a, float s) {
        float b = a * k + s * nk;
        if (b > a + threshold) b = a + threshold;
        if (b < a - threshold) b = a - threshold;
        return b;
    };
    // The state starts at the first pixel, so smooth(a, a) returns that pixel as it is.
    std::vector<float> s(src, src + channels);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) dst[i * step + c] = s[c] = smooth(src[i * step + c], s[c]);
    for (int i = count - 1; i >= 0; --i)
        for (int c = 0; c < channels; ++c) dst[i * step + c] = s[c] = smooth(dst[i * step + c], s[c]);
}

}  // namespace

Tensor iirBlurHorizontal(const Tensor& in, float k, float threshold) {
    Tensor out = sameShape(in);
    const size_t row = static_cast<size_t>(in.width) * in.channels;
    for (int y = 0; y < in.height; ++y)
        iirLine(in.data.data() + y * row, out.data.data() + y * row, in.width, in.channels, in.channels, k, threshold);
    return out;
}

Tensor iirBlurVertical(const Tensor& in, float k, float threshold) {
    Tensor out = sameShape(in);
    const size_t row = static_cast<size_t>(in.width) * in.channels;
    for (int x = 0; x < in.width; ++x)
        iirLine(in.data.data() + x * in.channels, out.data.data() + x * in.channels, in.height, row, in.channels, k,
                threshold);
    return out;
}

// k = min(1.2, tan(π / (2a))) with a = 0.7·p0 + 0.5. Example: p0 1 gives a 1.2 and tan(π / 2.4) ≈
// 3.73, capped to 1.2; p0 3 gives a 2.6 and tan(π / 5.2) ≈ 0.69.
float iirCoefficient(float p0) {
    const float a = 0.7f * p0 + 0.5f;
    const float twice = 2.0f * a;
    const double t = std::tan(3.141592653589793 / static_cast<double>(twice));
    return static_cast<float>(std::min(static_cast<double>(1.2f), t));
}

// Weights combine a spatial Gaussian with exp(-0.5·d²·invEdgeThreshold), where d is the sum of
// absolute RGB differences. Example: sigma 1.5 gives halo 3, a 7 × 7 window. For positive sigma
// the centre tap has weight 1, so sw is positive. Only channels 0 to 2 are read.
Tensor bilateral(const Tensor& in, float sigma, float invEdgeThreshold) {
    Tensor out = in;  // channels beyond the third are not written by the kernel
    const float invSigmaSqr2 = 0.5f / (sigma * sigma);
    const int halo = static_cast<int>(std::min(50.0f, 2.0f * sigma));
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const float R = in.at(x, y, 0), G = in.at(x, y, 1), B = in.at(x, y, 2);
            float sr = 0, sg = 0, sb = 0, sw = 0;
            // dx is the outer loop and dy the inner one; the float sums depend on this order.
            for (int dx = -halo; dx <= halo; ++dx)
                for (int dy = -halo; dy <= halo; ++dy) {
                    const int px = clampInt(x + dx, 0, in.width - 1), py = clampInt(y + dy, 0, in.height - 1);
                    const float r = in.at(px, py, 0), g = in.at(px, py, 1), b = in.at(px, py, 2);
                    const float d = std::fabs(R - r) + std::fabs(G - g) + std::fabs(B - b);
                    const float w = std::exp(-static_cast<float>(dx * dx + dy * dy) * invSigmaSqr2) *
                                    std::exp(-0.5f * d * d * invEdgeThreshold);
                    sr += w * r;
                    sg += w * g;
                    sb += w * b;
                    sw += w;
                }
            out.at(x, y, 0) = sr / sw;
            out.at(x, y, 1) = sg / sw;
            out.at(x, y, 2) = sb / sw;
        }
    return out;
}

// Each channel is filtered on its own; every pixel scans the whole image through medianAt.
Tensor median(const Tensor& in, float radius, float thresholdLevels) {
    Tensor out = sameShape(in);
    const int64_t r = medianRadius(radius);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < in.channels; ++c) out.at(x, y, c) = medianAt(in, x, y, c, r, thresholdLevels);
    return out;
}

// Only channel 0 is filtered; runLayer uses this on YUV data so that only luma is smoothed.
Tensor medianLuma(const Tensor& in, float radius, float thresholdLevels) {
    Tensor out = in;  // channels 1 and 2 are copied; the kernel writes no others
    const int64_t r = medianRadius(radius);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) out.at(x, y, 0) = medianAt(in, x, y, 0, r, thresholdLevels);
    return out;
}

Tensor rgb2yuv(const Tensor& in) {
    // Starting from a copy lets channels beyond the third pass through.
    Tensor out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const float r = in.at(x, y, 0), g = in.at(x, y, 1), b = in.at(x, y, 2);
            out.at(x, y, 0) = 0.299f * r + 0.587f * g + 0.114f * b;
            // U and V carry a 0.5 offset, so a grey pixel maps close to U = V = 0.5.
            out.at(x, y, 1) = -0.147108f * r - 0.28886f * g + 0.435912f * b + 0.5f;
            out.at(x, y, 2) = 0.614777f * r - 0.51499f * g - 0.099978f * b + 0.5f;
        }
    return out;
}

Tensor yuv2rgb(const Tensor& in) {
    Tensor out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            // Removes the 0.5 offsets that rgb2yuv added before applying the inverse matrix.
            const float Y = in.at(x, y, 0), u = in.at(x, y, 1) - 0.5f, v = in.at(x, y, 2) - 0.5f;
            out.at(x, y, 0) = Y + 1.13983f * v;
            out.at(x, y, 1) = Y - 0.39465f * u - 0.58060f * v;
            out.at(x, y, 2) = Y + 2.03211f * u;
        }
    return out;
}

// Both inputs are read as three-channel pixels; first is the base s and second the added detail v.
// With fewer than six params, params.at throws std::out_of_range.
Tensor mix2(const Tensor& first, const Tensor& second, const std::vector<float>& params) {
    requireSameSize(first, second);
    const float mix1 = params.at(0), mixSecond = params.at(1), bias = params.at(2), limit2 = params.at(3),
                gate2 = params.at(4), blackMask = params.at(5);
    Tensor out(first.width, first.height, 3);
    for (size_t p = 0; p < static_cast<size_t>(first.width) * first.height; ++p) {
        const float* s = &first.data[3 * p];
        float v[3] = {second.data[3 * p], second.data[3 * p + 1], second.data[3 * p + 2]};
        float m = (v[0] + 2.0f * v[1] + v[2]) * 0.25f;
        // When the weighted detail mean |m| exceeds limit2, v is rescaled so that |m| equals
        // limit2: v (1, 1, 1) with limit2 0.5 becomes (0.5, 0.5, 0.5).
        if (m > limit2 || m < -limit2)
            for (float& e : v) e = e * limit2 / std::fabs(m);
        m = std::fabs(v[0] + 2.0f * v[1] + v[2]) * 0.25f;
        if (m < gate2) {
            for (float& e : v) e = e * 0.5f;
        } else if (m < 2.0f * gate2) {
            const float m2 = (m - 2.0f * gate2) * 1.5f + 2.0f * gate2;
            for (float& e : v) e = e * m2 / m;
        }
        float a[3];
        for (int c = 0; c < 3; ++c) {
            v[c] = v[c] * mixSecond;
            a[c] = s[c] * mix1 + bias;
        }
        // Below blackMask in base luma t, the result blends from the plain base at t 0 to the
        // mixed base at t = blackMask. Example: t at half of blackMask gives w = 0.75.
        if (blackMask > 0.000001f) {
            const float t = (s[0] + 2.0f * s[1] + s[2]) * 0.25f;
            if (t < blackMask) {
                const float u = t / blackMask;
                const float w = 1.0f - (1.0f - u) * (1.0f - u);
                for (int c = 0; c < 3; ++c) a[c] = s[c] * (1.0f - w) + a[c] * w;
            }
        }
        for (int c = 0; c < 3; ++c) out.data[3 * p + c] = a[c] + v[c];
    }
    return out;
}

// Example with sat 2: (0.2, 0.4, 0.6) has grey 0.4 and becomes (0, 0.4, 0.8). sat 0 gives grey and
// sat 1 leaves the pixel unchanged.
Tensor saturation(const Tensor& in, float sat) {
    Tensor out = in;  // channels beyond the third keep their values
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const float grey = (in.at(x, y, 0) + in.at(x, y, 1) + in.at(x, y, 2)) * 0.3333333333333333333f;
            for (int c = 0; c < 3; ++c) out.at(x, y, c) = (in.at(x, y, c) - grey) * sat + grey;
        }
    return out;
}

// Each sum runs down one column from y = 0 in float and is stored at x·channels + c.
std::vector<float> groupNormColumnSums(const Tensor& in, bool square) {
    std::vector<float> sums(static_cast<size_t>(in.width) * in.channels, 0.0f);
    for (int x = 0; x < in.width; ++x)
        for (int c = 0; c < in.channels; ++c) {
            float s = 0.0f;
            for (int y = 0; y < in.height; ++y) {
                const float v = in.at(x, y, c);
                s += square ? v * v : v;
            }
            sums[static_cast<size_t>(x) * in.channels + c] = s;
        }
    return sums;
}

// With interleaved channels, i % channels is element i's channel, so perChannel needs at least
// that many entries.
Tensor matrixVector(const Tensor& in, const std::vector<float>& perChannel, bool multiply) {
    Tensor out = sameShape(in);
    for (size_t i = 0; i < in.data.size(); ++i) {
        const float b = perChannel[i % in.channels];
        out.data[i] = multiply ? in.data[i] * b : in.data[i] + b;
    }
    return out;
}

// First divides each channel's total by n = width × height, giving its mean, or its mean square
// when the sums were squared. Without deviation the mean is negated, so adding it with
// matrixVector subtracts it. Each group of channels / groups consecutive channels is then
// averaged.
std::vector<float> groupNormFactors(const std::vector<float>& columnSums, int channels, int groups,
                                    const std::vector<float>& gamma, int width, int height, bool deviation) {
    std::vector<float> factors(channels);
    const int n = height * width;
    for (int c = 0; c < channels; ++c) {
        float t = 0.0f;
        for (int j = 0; j < width; ++j) t += columnSums[static_cast<size_t>(j) * channels + c];
        factors[c] = deviation ? t / static_cast<float>(n) : -t / static_cast<float>(n);
    }
    // Example: 6 channels with 4 groups give groupSize 1, so channels 4 and 5 keep their own
    // values. groups ≤ 0, or more groups than channels, returns the per-channel values.
    const int groupSize = groups > 0 ? channels / groups : 0;
    if (groupSize <= 0) return factors;
    for (int g = 0; g < groups; ++g) {
        float a = 0.0f;
        for (int c = g * groupSize; c < (g + 1) * groupSize; ++c) a += factors[c];
        a = a / static_cast<float>(groupSize);
        for (int c = g * groupSize; c < (g + 1) * groupSize; ++c)
            factors[c] = deviation ? gamma[c] / std::sqrt(a + 0.01f) : a;
    }
    return factors;
}

// groups must be positive. Example: 4 channels with 2 groups give groups {0, 1} and {2, 3}, each
// averaged over pixels × 2 values. Mean and variance are computed in two passes in double.
Tensor groupNorm(const Tensor& in, int groups, const std::vector<float>& gamma, const std::vector<float>& beta) {
    const int C = in.channels, groupSize = C / groups;
    const size_t pixels = static_cast<size_t>(in.width) * in.height;
    Tensor out = sameShape(in);
    for (int g = 0; g < groups; ++g) {
        double sum = 0, sumSq = 0;
        for (size_t p = 0; p < pixels; ++p)
            for (int c = g * groupSize; c < (g + 1) * groupSize; ++c) sum += in.data[p * C + c];
        const double count = static_cast<double>(pixels) * groupSize;
        const double mean = sum / count;
        for (size_t p = 0; p < pixels; ++p)
            for (int c = g * groupSize; c < (g + 1) * groupSize; ++c) {
                const double d = in.data[p * C + c] - mean;
                sumSq += d * d;
            }
        const double variance = sumSq / count;
        for (size_t p = 0; p < pixels; ++p)
            for (int c = g * groupSize; c < (g + 1) * groupSize; ++c)
                out.data[p * C + c] = static_cast<float>((in.data[p * C + c] - mean) * gamma[c] /
                                                         std::sqrt(variance + 0.01) + beta[c]);
    }
    return out;
}

Tensor runLayer(const LayerDesc& l, const Tensor& first, const Tensor* second) {
    const int32_t t = l.type;
    // Throws, naming the tag, before any work when a two-input layer lacks its second input.
    auto needSecond = [&]() -> const Tensor& {
        if (!second) throw std::invalid_argument(fourccText(t) + " needs a second input");
        return *second;
    };
    // Example: "AX+B" with params {2} uses a 2 and b 0.
    auto param = [&](size_t i, float fallback) { return i < l.params.size() ? l.params[i] : fallback; };
    ConvParams conv;
    conv.filterWidth = l.filterWidth;
    conv.filterHeight = l.filterHeight;
    conv.strides = l.strides;
    conv.dilation = l.dilation;
    conv.activation = l.activation;

    // An outputChannels of 0 keeps the first input's channel count.
    if (t == fourcc("zero")) return zero(first.width, first.height, l.outputChannels ? l.outputChannels : first.channels);
    if (t == fourcc("add ")) return add(first, needSecond());
    if (t == fourcc("subt")) return subtract(first, needSecond());
    if (t == fourcc("mult")) return mult(first, needSecond());
    if (t == fourcc("conc")) return concatenate(first, needSecond());
    if (t == fourcc("Mix2")) return mix2(first, needSecond(), l.params);
    if (t == fourcc("inve")) return invert(first);
    if (t == fourcc("elu ")) return activation(first, fourcc("elu "));
    if (t == fourcc("relu")) return activation(first, fourcc("relu"));
    if (t == fourcc("lre1")) return activation(first, fourcc("lre1"));
    if (t == fourcc("lre3")) return activation(first, fourcc("lre3"));
    // The "mre1" layer computes the "sigm" activation.
    if (t == fourcc("mre1")) return activation(first, fourcc("sigm"));
    if (t == fourcc("AX+B")) return linear(first, param(0, 1.0f), param(1, 0.0f));
    if (t == fourcc("Satu")) return saturation(first, param(0, 1.0f));
    if (t == fourcc("spli")) return split(first, l.splitBegin, l.outputChannels);
    // "avg2" with strides other than 1 or 2, and "maxp" with strides other than 2, reach the final
    // throw.
    if (t == fourcc("avg2")) {
        if (l.strides == 2) return averagePool2(first);
        if (l.strides == 1) return l.pool == 3 ? averagePool3x3Stride1(first) : averagePool2x2Stride1(first);
    }
    if (t == fourcc("maxp") && l.strides == 2) return maxPool2(first);
    if (t == fourcc("ups2")) return upsample2(first);
    if (t == fourcc("upsb")) return upsampleBilinear2(first);
    if (t == fourcc("gavg")) return globalAveragePool(first);
    if (t == fourcc("gmax")) return globalMaxPool(first);
    if (t == fourcc("co2d")) {
        // A 1 × 1 filter goes to pointwiseConv, which reads (x S, y S) rather than the centred
        // pixel.
        if (l.filterWidth == 1 && l.filterHeight == 1)
            return pointwiseConv(first, l.weights, l.biases, l.outputChannels, conv);
        return conv2d(first, l.weights, l.biases, l.outputChannels, conv);
    }
    if (t == fourcc("depw")) return depthwiseConv(first, l.weights, l.biases, conv);
    if (t == fourcc("sepa"))
        return separableConv(first, l.weights, l.pointwiseWeights, l.biases, l.outputChannels, conv);
    if (t == fourcc("dens")) return dense(first, l.weights, l.biases, first.channels, l.outputChannels, l.activation);
    if (t == fourcc("IIRH")) return iirBlurHorizontal(first, param(0, 1.0f), param(1, 0.0f));
    if (t == fourcc("IIRV")) return iirBlurVertical(first, param(0, 1.0f), param(1, 0.0f));
    if (t == fourcc("Bila")) return bilateral(first, param(0, 1.0f), param(1, 1.0f));
    if (t == fourcc("ideM")) return median(first, param(0, 1.0f), param(1, 0.0f));
    if (t == fourcc("grpn")) return groupNorm(first, l.groupCount, l.weights, l.biases);
    if (t == fourcc("IIRB") || t == fourcc("SBlu")) {
        const float p0 = param(0, 1.0f), p1 = param(1, 0.0f);
        // Example: p0 4 and p1 0.1 give sigma 2 and invEdgeThreshold 1.
        if (t == fourcc("SBlu") && l.mode == 1) return bilateral(first, 0.5f * p0, 0.01f / (p1 * p1));
        // The radius is at least 1 and the threshold is in levels: p1 0.05 gives 12.8.
        if (t == fourcc("SBlu") && l.mode == 2) return median(first, std::max(1.0f, p0), 256.0f * p1);
        if (t == fourcc("SBlu") && l.mode == 3)
            return yuv2rgb(medianLuma(rgb2yuv(first), std::max(1.0f, p0), 256.0f * p1));
        // "IIRB", and "SBlu" in any other mode, blur horizontally and then vertically with the
        // same k and threshold p1.
        const float k = iirCoefficient(p0);
        return iirBlurVertical(iirBlurHorizontal(first, k, p1), k, p1);
    }
    throw std::invalid_argument("no reference for layer " + fourccText(t));
}

}  // namespace cpuref
