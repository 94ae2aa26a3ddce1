/*
 * Double-precision references that the healing tests compare against. blurLine runs a first-order
 * filter forward and then backward along one strided line, and blur applies it to every channel of
 * every row, then of every column. texture subtracts a radius-6 blur to get detail and scores up
 * to eight displaced copies of one region against the region's mean colour. It then adds the
 * chosen detail, or the region's own, weighted by a soft edge mask, onto an already filled image.
 * blur and texture return new buffers.
 */
#pragma once
// Plain double-precision references of the healing pipeline's numerical
// parts, written from their rules: the recursive blur and the texture
// restored into one filled region.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace healref {

// One forward and one backward pass of e = e x keep + sample x take along a line.
inline void blurLine(const std::vector<double>& in, std::vector<double>& out, int64_t start, int64_t step,
                     int64_t count, double keep, double take) {
    // Returns before in[start] is read.
    if (count == 0) return;
    std::vector<double> line(static_cast<size_t>(count));
    double e = in[start];
    for (int64_t k = 0; k < count; ++k) {
        // The first sample seeds e unblended.
        e = k == 0 ? e : e * keep + in[start + k * step] * take;
        line[k] = e;
    }
    for (int64_t k = count - 1; k >= 0; --k) {
        // Runs back over the forward results, starting from the last forward value.
        e = e * keep + line[k] * take;
        line[k] = e;
    }
    // out is written only after both passes have finished.
    for (int64_t k = 0; k < count; ++k) out[start + k * step] = line[k];
}

// Rows of the source, then columns of that result.
inline std::vector<double> blur(const std::vector<double>& in, double radius, int w, int h, int ch) {
    // take = tan(π / (2·radius)), clamped to 0..1. Radius 6 gives about 0.268. Radius 2 gives 1,
    // so the output equals the input. Radius 0.5 gives tan π, a tiny negative clamped to 0, so
    // every line becomes its first sample.
    const double take = std::clamp(std::tan(M_PI / radius * 0.5), 0.0, 1.0), keep = 1.0 - take;
    std::vector<double> rows(in.size()), out(in.size());
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < ch; ++c) blurLine(in, rows, int64_t(y) * w * ch + c, ch, w, keep, take);
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < ch; ++c) blurLine(rows, out, int64_t(x) * ch + c, int64_t(w) * ch, h, keep, take);
    return out;
}

struct TextureResult {
    // The whole image: `filled` with only the region's pixels changed.
    std::vector<float> work;
    int offsetX = 0, offsetY = 0;  // displacement used
};

// The texture step for the one region `inRegion` of a w x h RGB photo, applied
// to `filled` (the photo after the membrane fill).
inline TextureResult texture(const std::vector<float>& source, const std::vector<float>& filled,
                             const std::vector<bool>& inRegion, int w, int h, int mode) {
    auto at = [w](int x, int y) { return size_t(y) * w + x; };
    std::vector<double> src(source.begin(), source.end());
    const std::vector<double> blurred = blur(src, 6.0, w, h, 3);
    std::vector<double> detail(src.size());
    // Detail is the source minus its radius-6 blur, sample by sample.
    for (size_t i = 0; i < src.size(); ++i) detail[i] = src[i] - blurred[i];

    // Collects the bounds, the pixel count n and the region's mean blurred colour; n is also the
    // divisor for each candidate's means.
    int minX = w, maxX = -1, minY = h, maxY = -1, n = 0;
    double colour[3] = {0, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!inRegion[at(x, y)]) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            ++n;
            for (int k = 0; k < 3; ++k) colour[k] += blurred[at(x, y) * 3 + k];
        }
    for (double& c : colour) c /= n;

    // Soft mask: Chebyshev distance to the outside 1 -> 0.3, 2 -> 0.6, else 1.
    auto outside = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h || !inRegion[at(x, y)]; };
    auto touches = [&](int x, int y, int r) {
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (outside(x + dx, y + dy)) return true;
        return false;
    };
    auto softMask = [&](int x, int y) { return touches(x, y, 1) ? 0.3 : touches(x, y, 2) ? 0.6 : 1.0; };

    auto meanAbs = [&](int x0, int x1, int y0, int y1, double out[3]) {  // half-open, clamped
        x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
        out[0] = out[1] = out[2] = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < 3; ++k) out[k] += std::fabs(detail[at(x, y) * 3 + k]);
        for (int k = 0; k < 3; ++k) out[k] /= double(x1 - x0) * (y1 - y0);
    };
    // The box is the region's bounds grown by 5 on every side, half-open: a region spanning
    // columns 28..35 gives 23..41.
    const int bx0 = minX - 5, bx1 = maxX + 6, by0 = minY - 5, by1 = maxY + 6;
    const int dx = maxX - minX + 1, dy = maxY - minY + 1;
    const int factors[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    double d[3] = {0, 0, 0}, best = INFINITY;
    int counted = 0;
    TextureResult result;
    for (const auto& f : factors) {
        const int ox = dx * f[0], oy = dy * f[1];
        // A candidate that would move the bounds off the image adds nothing to d and takes no part
        // in the choice.
        if (minX + ox < 0 || maxX + ox >= w || minY + oy < 0 || maxY + oy >= h) continue;
        double box[3];
        meanAbs(bx0 + ox, bx1 + ox, by0 + oy, by1 + oy, box);
        // d sums the mean absolute detail of each counted box and is averaged after the loop; it
        // is the neighbourhood's detail level.
        for (int k = 0; k < 3; ++k) d[k] += box[k];
        ++counted;
        double largestSum = 0, sumOfSums = 0, hi[3] = {-INFINITY, -INFINITY, -INFINITY},
               lo[3] = {INFINITY, INFINITY, INFINITY}, mean[3] = {0, 0, 0};
        for (int y = minY; y <= maxY; ++y)
            for (int x = minX; x <= maxX; ++x) {
                if (!inRegion[at(x, y)]) continue;
                const size_t q = at(x + ox, y + oy) * 3;
                const double s = std::fabs(detail[q]) + std::fabs(detail[q + 1]) + std::fabs(detail[q + 2]);
                largestSum = std::max(largestSum, s);
                sumOfSums += s;
                for (int k = 0; k < 3; ++k) {
                    hi[k] = std::max(hi[k], double(filled[q + k]));
                    lo[k] = std::min(lo[k], double(filled[q + k]));
                    mean[k] += filled[q + k];
                }
            }
        // Lower is better. The score is ten times the peak and the mean per-pixel detail of the
        // displaced pixels, plus how far their filled range and mean sit from the region's colour.
        // The strict < keeps the earlier candidate on a tie; with no candidate counted, the offset
        // stays 0.
        double score = 10 * largestSum + 10 * sumOfSums / n;
        for (int k = 0; k < 3; ++k)
            score += std::fabs(colour[k] - hi[k]) + std::fabs(colour[k] - lo[k]) + std::fabs(colour[k] - mean[k] / n);
        if (score < best) best = score, result.offsetX = ox, result.offsetY = oy;
    }
    if (counted > 0)
        for (double& v : d) v /= counted;
    double gain[3] = {1, 1, 1};
    // The own-detail modes use offset 0. gain cuts a channel to d / own only where the region's
    // box holds more detail than d, so gain never exceeds 1: d 0.02 against own 0.08 gives 0.25.
    if (mode == 2 || mode == 3) {
        result.offsetX = result.offsetY = 0;
        double own[3];
        meanAbs(bx0, bx1, by0, by1, own);
        for (int k = 0; k < 3; ++k)
            if (d[k] < own[k]) gain[k] = d[k] / own[k];
    }
    result.work = filled;
    for (int y = minY; y <= maxY; ++y)
        for (int x = minX; x <= maxX; ++x) {
            if (!inRegion[at(x, y)]) continue;
            const double m = softMask(x, y);
            for (int k = 0; k < 3; ++k) {
                double v = detail[at(x + result.offsetX, y + result.offsetY) * 3 + k] * gain[k];
                // The limited mode also clamps each value to ±1.5·d.
                if (mode == 3) v = std::clamp(v, -1.5 * d[k], 1.5 * d[k]);
                float& out = result.work[at(x, y) * 3 + k];
                // Detail enters scaled by the soft mask, 0.3, 0.6 or 1 from the edge inward; the
                // result is floored at 0 with no upper cap.
                out = float(std::max(0.0, out + v * m));
            }
        }
    return result;
}

}  // namespace healref
