/*
 * Heals marked spots in an interleaved RGB float image. Pixels beside detections in map are
 * grouped into 8-connected regions, and a region is dropped when its border shows too much
 * contrast. Each remaining region is filled in work by relaxing it toward its surrounding pixels.
 * With a texture mode, the fill then gets back detail (source minus a blur of radius
 * kDetailRadius), taken from the region itself or from the best of eight neighbouring patches.
 * That detail is blended through a soft mask that fades at the region's edge. map is rewritten in
 * place with region labels, and regions are processed in label order.
 */
#include "heal_mask.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "blur.h"

namespace {

// Value that markNeighbours writes. Labels start above it, so a labelled pixel never reads as
// merely marked.
constexpr uint32_t kMarked = 1;  // a pixel beside a detection, not yet labelled
constexpr uint32_t kFirstLabel = 2;
// A seed deeper than this still grows the rectangle but fills nothing. The pixels it leaves marked
// are later picked up by labelRegions as a region of their own.
constexpr int kMaxFloodDepth = 1000;

// Contrast filter: a region is dropped when, over its border, the largest
// over the smallest mean of a channel exceeds 2 x strength plus these.
constexpr float kRatioSlack[3] = {2.5f, 3.5f, 4.5f};

// Membrane fill.
constexpr int kMaxSweeps = 500;
constexpr double kSweepStopFactor = 1.53787e-7;

// Texture.
constexpr float kDetailRadius = 6.0f;
// Pixels added around a region's rectangle for its soft-mask box. This keeps the two fade rings
// inside the box and away from the box edge, which imageMinBlur does not use as a centre.
constexpr int kSoftMaskMargin = 5;
// Values of the two fade rings. A region pixel touching the outside gets 0.3, the next one in gets
// 0.6, and deeper pixels keep 1.
constexpr float kOuterRing = 0.3f;
constexpr float kInnerRing = 0.6f;
// In kTextureOwnLimited, each added detail value is clamped to this multiple of the
// neighbourhood's mean absolute detail.
constexpr float kDetailLimit = 1.5f;
// Weight of detail against colour distance in candidateScore.
constexpr float kDetailWeight = 10.0f;
// Shifts in units of the region's size: the four side neighbours first, then the four diagonals.
// On a tie, the earlier candidate wins.
constexpr int kCandidates[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};

// A pending flood start. depth counts the row steps taken from the first seed.
struct Seed {
    int64_t x, y;
    int depth;
};

// One pixel of a region: its index, position and which of its four direct
// neighbours lie inside the image.
struct RegionPixel {
    int64_t index;
    int32_t x, y;
    bool left, right, up, down;
};

struct Box {
    int64_t x0, x1, y0, y1;  // half-open
    int64_t width() const { return x1 - x0; }
    int64_t height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

struct Image {
    int64_t width, height;
    int64_t pixels() const { return width * height; }
    bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // The result can be empty when the box lies wholly outside the image.
    Box clamp(Box b) const {
        return {std::max<int64_t>(b.x0, 0), std::min(b.x1, width), std::max<int64_t>(b.y0, 0),
                std::min(b.y1, height)};
    }
};

// Widens the inclusive rectangle to cover (x, y).
void grow(RegionRect& rect, int64_t x, int64_t y) {
    rect.minX = std::min(rect.minX, static_cast<int32_t>(x));
    rect.maxX = std::max(rect.maxX, static_cast<int32_t>(x));
    rect.minY = std::min(rect.minY, static_cast<int32_t>(y));
    rect.maxY = std::max(rect.maxY, static_cast<int32_t>(y));
}

// Every pixel becomes 1 when its left or right neighbour is marked, else 0.
bool markNeighbours(uint32_t* map, const Image& image) {
    // A copy of the row is read, so marks written earlier in the same row do not count as
    // neighbours. For example, 0 1 0 0 becomes 1 0 1 0, and a lone detection itself becomes 0.
    // Only horizontal neighbours are looked at.
    std::unique_ptr<uint32_t[]> row(new (std::nothrow) uint32_t[static_cast<size_t>(image.width)]);
    if (!row) return false;
    for (int64_t y = 0; y < image.height; ++y) {
        uint32_t* line = map + y * image.width;
        std::copy(line, line + image.width, row.get());
        for (int64_t x = 0; x < image.width; ++x) {
            const bool left = x > 0 && row[x - 1] != 0;
            const bool right = x + 1 < image.width && row[x + 1] != 0;
            line[x] = (left || right) ? kMarked : 0;
        }
    }
    return true;
}

// Scanline fill from (x, y). Each popped seed labels its whole horizontal run of marked pixels,
// then seeds the rows above and below. stack is the caller's scratch space, cleared first so it
// can be reused.
void flood(uint32_t* map, const Image& image, uint32_t label, int64_t x, int64_t y, RegionRect& rect, int depth,
           std::vector<Seed>& stack) {
    stack.clear();
    stack.push_back({x, y, depth});
    while (!stack.empty()) {
        const Seed seed = stack.back();
        stack.pop_back();
        if (!image.inside(seed.x, seed.y)) continue;
        uint32_t* line = map + seed.y * image.width;
        // Skips pixels that are already labelled or were never marked, which also makes duplicate
        // seeds harmless.
        if (line[seed.x] != kMarked) continue;
        grow(rect, seed.x, seed.y);
        if (seed.depth > kMaxFloodDepth) continue;
        int64_t left = seed.x;
        while (left > 0 && line[left - 1] == kMarked) --left;
        // right starts at the run's first pixel and ends one past its last pixel after labelling.
        int64_t right = left;
        while (right < image.width && line[right] == kMarked) line[right++] = label;
        grow(rect, right - 1, seed.y);
        grow(rect, left, seed.y);
        // The run's 8-connected neighbours in the rows above and below: one
        // seed at the start of each run of marked pixels there.
        for (const int64_t ny : {seed.y - 1, seed.y + 1}) {
            if (ny < 0 || ny >= image.height) continue;
            const uint32_t* next = map + ny * image.width;
            bool inRun = false;
            // Running from left - 1 to right covers the diagonal pixels at both ends of the run,
            // clamped to the row.
            for (int64_t nx = std::max<int64_t>(left - 1, 0); nx <= std::min(right, image.width - 1); ++nx) {
                const bool marked = next[nx] == kMarked;
                if (marked && !inRun) stack.push_back({nx, ny, seed.depth + 1});
                inRun = marked;
            }
        }
    }
}

// Labels every pixel holding 1, scanning rows top-down; rects[i] belongs to
// label i + 2.
void labelRegions(uint32_t* map, const Image& image, std::vector<RegionRect>& rects) {
    std::vector<Seed> stack;
    for (int64_t y = 0; y < image.height; ++y) {
        for (int64_t x = 0; x < image.width; ++x) {
            if (map[y * image.width + x] != kMarked) continue;
            // Stops before labels would pass UINT32_MAX. Pixels not yet reached stay marked.
            if (rects.size() >= UINT32_MAX - kFirstLabel) return;
            const uint32_t label = kFirstLabel + static_cast<uint32_t>(rects.size());
            // The rectangle starts as the seed pixel, inclusive on all sides.
            RegionRect rect{static_cast<int32_t>(x), static_cast<int32_t>(x), static_cast<int32_t>(y),
                            static_cast<int32_t>(y)};
            flood(map, image, label, x, y, rect, 0, stack);
            rects.push_back(rect);
        }
    }
}

void clearRegion(uint32_t* map, const Image& image, uint32_t label, RegionRect& rect) {
    for (int64_t y = rect.minY; y <= rect.maxY; ++y)
        for (int64_t x = rect.minX; x <= rect.maxX; ++x)
            if (map[y * image.width + x] == label) map[y * image.width + x] = 0;
    // Sets min above max, so later passes see no rectangle for this label.
    rect = RegionRect{0, -1, 0, -1};
}

// Drops a region whose border (unlabelled pixels diagonal to it, scanned from
// one column left and one row above its rectangle) shows too much contrast.
void filterContrast(const float* source, uint32_t* map, const Image& image, uint32_t label, RegionRect& rect,
                    float strength) {
    // These start values mean that a region with no border pixel gets a ratio of 0 and stays.
    float largest[3] = {0.0f, 0.0f, 0.0f};
    float smallest[3] = {1.0f, 1.0f, 1.0f};
    const int64_t w = image.width;
    // The bounds keep x and y within 1 to size - 2, so p ± w ± 1, p + 1 and p + w stay inside the
    // image.
    const int64_t x1 = std::min<int64_t>(rect.maxX, w - 2), y1 = std::min<int64_t>(rect.maxY, image.height - 2);
    for (int64_t y = std::max<int64_t>(rect.minY - 1, 1); y <= y1; ++y) {
        for (int64_t x = std::max<int64_t>(rect.minX - 1, 1); x <= x1; ++x) {
            const int64_t p = y * w + x;
            // Only unlabelled pixels count as border. Pixels of other regions are nonzero and are
            // skipped.
            if (map[p] != 0) continue;
            if (map[p - w - 1] != label && map[p - w + 1] != label && map[p + w - 1] != label &&
                map[p + w + 1] != label)
                continue;
            for (int c = 0; c < 3; ++c) {
                // Mean of the pixel, its right neighbour and its lower neighbour.
                const float mean = (source[p * 3 + c] + source[(p + 1) * 3 + c] + source[(p + w) * 3 + c]) / 3.0f;
                largest[c] = std::max(largest[c], mean);
                smallest[c] = std::min(smallest[c], mean);
            }
        }
    }
    // With strength 1, the thresholds are 4.5, 5.5 and 6.5 for the three channels.
    const float t = 2.0f * strength;
    for (int c = 0; c < 3; ++c) {
        if (largest[c] / smallest[c] > t + kRatioSlack[c]) {
            clearRegion(map, image, label, rect);
            return;
        }
    }
}

// The region's pixels, even x + y first (red-black order).
void collectPixels(const uint32_t* map, const Image& image, uint32_t label, const RegionRect& rect,
                   std::vector<RegionPixel>& pixels) {
    pixels.clear();
    for (int parity = 0; parity < 2; ++parity) {
        for (int64_t y = rect.minY; y <= rect.maxY; ++y) {
            // The start column is shifted by one when minX + y + parity is odd. Pass 0 therefore
            // gathers pixels with x + y even and pass 1 the rest, so each pixel's four direct
            // neighbours belong to the other pass.
            for (int64_t x = rect.minX + ((rect.minX + y + parity) & 1); x <= rect.maxX; x += 2) {
                const int64_t p = y * image.width + x;
                if (map[p] != label) continue;
                pixels.push_back({p, static_cast<int32_t>(x), static_cast<int32_t>(y), x > 0, x + 1 < image.width,
                                  y > 0, y + 1 < image.height});
            }
        }
    }
}

// Relaxes the region toward its border: successive over-relaxation of the
// discrete Laplace equation with the surrounding pixels held fixed.
bool membraneFill(float* work, const Image& image, const std::vector<RegionPixel>& pixels,
                  const std::function<bool()>& cancelled) {
    const double n = static_cast<double>(pixels.size());
    // The relaxation factor grows toward 2 with region size and is quartered for the
    // four-neighbour average. For 100 pixels it is 2 - 1/2.375 ≈ 1.58, so c ≈ 0.39.
    const float c = static_cast<float>((2.0 - 1.0 / (0.1575 * std::sqrt(n) + 0.8)) * 0.25);
    // Sweeps stop early once their summed squared steps fall below c² times kSweepStopFactor.
    const double stop = c * kSweepStopFactor * c;
    const int64_t row = image.width * 3;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        // Polled once per sweep. Returning false leaves work partly filled.
        if (cancelled && cancelled()) return false;
        double change = 0.0;
        for (const RegionPixel& px : pixels) {
            float* v = work + px.index * 3;
            // weight counts the neighbours that exist: 4 inside the image and fewer on its edges.
            const float weight = float(px.left + px.right + px.up + px.down);
            for (int k = 0; k < 3; ++k) {
                float sum = 0.0f;
                if (px.left) sum += v[k - 3];
                if (px.right) sum += v[k + 3];
                if (px.up) sum += v[k - row];
                if (px.down) sum += v[k + row];
                // v[k] - step equals v[k] + c·(sum - weight·v[k]), which moves the value toward
                // its neighbours' mean and overshoots by the relaxation factor. Values are updated
                // in place, so later pixels use the new values.
                const float step = c * (weight * v[k] - sum);
                v[k] -= step;
                change += double(step) * step;
            }
        }
        if (change < stop) break;
    }
    return true;
}

// Mean absolute detail per channel over a box.
void meanAbsDetail(const float* detail, const Image& image, const Box& box, double out[3]) {
    out[0] = out[1] = out[2] = 0.0;
    // An empty box leaves all three means at zero instead of dividing by zero.
    if (box.empty()) return;
    for (int64_t y = box.y0; y < box.y1; ++y) {
        const float* line = detail + (y * image.width + box.x0) * 3;
        for (int64_t i = 0; i < box.width() * 3; i += 3)
            for (int k = 0; k < 3; ++k) out[k] += std::fabs(line[i + k]);
    }
    const double count = double(box.width()) * double(box.height());
    for (int k = 0; k < 3; ++k) out[k] /= count;
}

// Score of the region moved by (ox, oy): how much detail and how far from the
// region's own colour the patch there is. Lower is better.
double candidateScore(const float* work, const float* detail, const std::vector<RegionPixel>& pixels,
                      int64_t offset, const double colour[3]) {
    double largestSum = 0.0, sumOfSums = 0.0;
    double largest[3], smallest[3], mean[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
        largest[k] = -INFINITY;
        smallest[k] = INFINITY;
    }
    for (const RegionPixel& px : pixels) {
        const int64_t q = (px.index + offset) * 3;
        const double s = std::fabs(detail[q]) + std::fabs(detail[q + 1]) + std::fabs(detail[q + 2]);
        largestSum = std::max(largestSum, s);
        sumOfSums += s;
        for (int k = 0; k < 3; ++k) {
            const double v = work[q + k];
            largest[k] = std::max(largest[k], v);
            smallest[k] = std::min(smallest[k], v);
            mean[k] += v;
        }
    }
    const double n = double(pixels.size());
    // Both the busiest pixel's detail and the mean detail are weighted, so one sharp feature is
    // penalised too. The colour terms add, per channel, how far the patch's maximum, minimum and
    // mean lie from colour.
    double score = kDetailWeight * largestSum + kDetailWeight * (sumOfSums / n);
    for (int k = 0; k < 3; ++k)
        score += std::fabs(colour[k] - largest[k]) + std::fabs(colour[k] - smallest[k]) +
                 std::fabs(colour[k] - mean[k] / n);
    return score;
}

// Restores texture into a filled region from the detail layer.
void restoreTexture(const float* source, float* work, const float* detail, const Image& image,
                    const std::vector<RegionPixel>& pixels, const float* softMask, const Box& maskBox, int mode) {
    int64_t minX = image.width, maxX = -1, minY = image.height, maxY = -1;
    double colour[3] = {0.0, 0.0, 0.0};
    for (const RegionPixel& px : pixels) {
        minX = std::min<int64_t>(minX, px.x);
        maxX = std::max<int64_t>(maxX, px.x);
        minY = std::min<int64_t>(minY, px.y);
        maxY = std::max<int64_t>(maxY, px.y);
        // source minus detail is the blurImage output, so colour ends as the region's mean blurred
        // colour.
        for (int k = 0; k < 3; ++k) colour[k] += source[px.index * 3 + k] - detail[px.index * 3 + k];
    }
    const double n = double(pixels.size());
    for (int k = 0; k < 3; ++k) colour[k] /= n;
    // The candidates lie next to the region, one region size away.
    const int64_t dx = maxX - minX + 1, dy = maxY - minY + 1;

    double neighbourhood[3] = {0.0, 0.0, 0.0};
    int counted = 0;
    double bestScore = INFINITY;
    int64_t bestX = 0, bestY = 0;
    const bool ownDetail = mode == kTextureOwnScaled || mode == kTextureOwnLimited;
    for (const auto& f : kCandidates) {
        // For a region whose box is 10 by 4, side candidates sit 10 columns left or right, or 4
        // rows up or down. Diagonal candidates move both ways.
        const int64_t ox = dx * f[0], oy = dy * f[1];
        // A candidate is used only when both corners of the moved box lie inside the image, so
        // every shifted pixel index stays in range.
        if (!image.inside(minX + ox, minY + oy) || !image.inside(maxX + ox, maxY + oy)) continue;
        double boxDetail[3];
        // Measured over the moved soft-mask box, clamped to the image, so the margin around the
        // region counts too.
        meanAbsDetail(detail, image, image.clamp({maskBox.x0 + ox, maskBox.x1 + ox, maskBox.y0 + oy, maskBox.y1 + oy}),
                      boxDetail);
        for (int k = 0; k < 3; ++k) neighbourhood[k] += boxDetail[k];
        ++counted;
        // The own-detail modes use candidates only for the neighbourhood measure.
        if (ownDetail) continue;
        const double score = candidateScore(work, detail, pixels, oy * image.width + ox, colour);
        // With no valid candidate, the offset stays 0 and the region's own detail is used.
        if (score < bestScore) {
            bestScore = score;
            bestX = ox;
            bestY = oy;
        }
    }
    // When no candidate counted, the neighbourhood stays zero.
    if (counted > 0)
        for (int k = 0; k < 3; ++k) neighbourhood[k] /= counted;

    float gain[3] = {1.0f, 1.0f, 1.0f};
    if (ownDetail) {
        bestX = bestY = 0;
        double own[3];
        meanAbsDetail(detail, image, maskBox, own);
        // Own detail is only ever scaled down. For example, an own mean of 0.04 against a
        // neighbourhood of 0.01 gives a gain of 0.25. A channel whose neighbours are busier keeps
        // a gain of 1.
        for (int k = 0; k < 3; ++k)
            if (neighbourhood[k] < own[k]) gain[k] = static_cast<float>(neighbourhood[k] / own[k]);
    }
    const int64_t offset = bestY * image.width + bestX;
    for (const RegionPixel& px : pixels) {
        const float m = softMask[(px.y - maskBox.y0) * maskBox.width() + (px.x - maskBox.x0)];
        float* v = work + px.index * 3;
        const float* d = detail + (px.index + offset) * 3;
        for (int k = 0; k < 3; ++k) {
            float add = d[k] * gain[k];
            if (mode == kTextureOwnLimited) {
                const float limit = static_cast<float>(kDetailLimit * neighbourhood[k]);
                // With no valid candidate the limit is zero, so nothing is added.
                add = std::clamp(add, -limit, limit);
            }
            // Scaled by the soft mask, so edge pixels get 0.3 or 0.6 of the detail. The sum is
            // floored at zero.
            v[k] = std::max(0.0f, v[k] + add * m);
        }
    }
}

}  // namespace

// Reads the first character as a digit. Appending "1" gives an empty setting the digit 1 to read.
// Any other character, or a digit outside kTextureNone to kTextureOwnLimited, yields
// kTextureNeighbour.
int TextureModeFromSetting(const std::string& stored) {
    const int mode = (stored + "1")[0] - '0';
    return mode >= kTextureNone && mode <= kTextureOwnLimited ? mode : kTextureNeighbour;
}

// mask holds the box in row-major order with width x1 - x0. Each interior pixel below level sets
// its 8 neighbours that are exactly 1 to level. A pixel set during the pass equals level and so
// triggers nothing, so each call adds one ring: after 0.3 and then 0.6, a region's edge reads 0.3,
// 0.6, then 1.
void imageMinBlur(float* mask, int x0, int x1, int y0, int y1, float level) {
    const int64_t w = int64_t(x1) - x0, h = int64_t(y1) - y0;
    for (int64_t y = 1; y + 1 < h; ++y) {
        for (int64_t x = 1; x + 1 < w; ++x) {
            if (!(mask[y * w + x] < level)) continue;
            for (int64_t ny = y - 1; ny <= y + 1; ++ny)
                for (int64_t nx = x - 1; nx <= x + 1; ++nx)
                    if (mask[ny * w + nx] == 1.0f) mask[ny * w + nx] = level;
        }
    }
}

// Floods from (x, y) at the given starting depth with a fresh stack, labelling the same way
// labelRegions does.
void checkAround(uint32_t* map, int width, int height, uint32_t label, int x, int y, RegionRect& rect, int depth) {
    std::vector<Seed> stack;
    flood(map, Image{width, height}, label, x, y, rect, depth, stack);
}

// map is read as the detection mask and rewritten with labels. Null buffers or a non-positive size
// do nothing and report Done. The steps run in this order: mark, label, filter, then fill each
// surviving region.
HealResult healMask(const float* source, float* work, uint32_t* map, int width, int height, float strength,
                    int textureMode, const std::function<bool()>& cancelled) {
    if (!source || !work || !map || width < 1 || height < 1) return HealResult::Done;
    const Image image{width, height};
    try {
        if (!markNeighbours(map, image)) return HealResult::OutOfMemory;
        std::vector<RegionRect> rects;
        // rects[i] belongs to label i + 2. filterContrast empties the rectangles of dropped
        // regions.
        labelRegions(map, image, rects);
        bool anyLeft = false;
        for (size_t i = 0; i < rects.size(); ++i) {
            filterContrast(source, map, image, kFirstLabel + static_cast<uint32_t>(i), rects[i], strength);
            anyLeft = anyLeft || !rects[i].empty();
        }
        if (!anyLeft) return HealResult::Done;

        const bool texture = textureMode > kTextureNone;
        std::unique_ptr<float[]> detail;
        if (texture) {
            const int64_t samples = image.pixels() * 3;
            detail.reset(new (std::nothrow) float[static_cast<size_t>(samples)]);
            if (!detail) return HealResult::OutOfMemory;
            float* blurred = detail.get();
            blurImage(source, blurred, kDetailRadius, static_cast<unsigned>(width), static_cast<unsigned>(height), 3);
            // detail keeps three floats per pixel and holds only what the blur removed.
            for (int64_t i = 0; i < samples; ++i) blurred[i] = source[i] - blurred[i];
        }

        std::vector<RegionPixel> pixels;
        std::vector<float> softMask;
        for (size_t i = 0; i < rects.size(); ++i) {
            const RegionRect& rect = rects[i];
            if (rect.empty()) continue;
            if (cancelled && cancelled()) return HealResult::Cancelled;
            collectPixels(map, image, kFirstLabel + static_cast<uint32_t>(i), rect, pixels);
            // Skipped when no pixel in the rectangle carries the label.
            if (pixels.empty()) continue;
            if (!membraneFill(work, image, pixels, cancelled)) return HealResult::Cancelled;
            if (!texture) continue;

            // The +1 turns the inclusive rectangle into the half-open Box, with a margin of
            // kSoftMaskMargin on each side before clamping to the image.
            const Box box = image.clamp({int64_t(rect.minX) - kSoftMaskMargin, int64_t(rect.maxX) + kSoftMaskMargin + 1,
                                         int64_t(rect.minY) - kSoftMaskMargin, int64_t(rect.maxY) + kSoftMaskMargin + 1});
            softMask.assign(static_cast<size_t>(box.width() * box.height()), 0.0f);
            // The mask is 1 on region pixels and 0 elsewhere in the box before the two rings
            // soften its edge.
            for (const RegionPixel& px : pixels) softMask[(px.y - box.y0) * box.width() + (px.x - box.x0)] = 1.0f;
            const int x0 = int(box.x0), x1 = int(box.x1), y0 = int(box.y0), y1 = int(box.y1);
            imageMinBlur(softMask.data(), x0, x1, y0, y1, kOuterRing);
            imageMinBlur(softMask.data(), x0, x1, y0, y1, kInnerRing);
            restoreTexture(source, work, detail.get(), image, pixels, softMask.data(), box, textureMode);
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure in any step ends here, and the regions already healed in work stay
        // healed.
        return HealResult::OutOfMemory;
    }
    return HealResult::Done;
}
