// The box rule, the display size and the display reduction, against a plain
// reference written from the rule.
#include <gtest/gtest.h>

#include <vector>

#include "image_reduction.h"
#include "test_photos.h"

namespace {

// The rule as written: end(i) = (N-1)(i+1)/(n-1) capped at N, 1 when 0;
// start(i) = end(i-1) capped at N-1; an empty cell takes its start pixel.
std::pair<long, long> referenceCell(long N, long n, long i) {
    // A single cell covers the whole axis.
    if (n == 1) return {0, N};
    auto end = [&](long j) {
        // For N 11, n 3: end(0) = 10 × 1 / 2 = 5, end(1) = 10, and end(2) = 15 capped to 11,
        // giving cells [0,5), [5,10) and [10,11).
        long e = (N - 1) * (j + 1) / (n - 1);
        if (e > N) e = N;
        return e == 0 ? 1L : e;
    };
    long s = i == 0 ? 0 : std::min(end(i - 1), N - 1);
    long e = end(i);
    // When enlarging, cells collapse. For N 2, n 3 the ends are 1, 1 and 1, and the cells come out
    // [0,1), [1,2) and [1,2).
    if (e <= s) e = s + 1;
    return {s, e};
}

// RGB in, RGBA out: each output channel is the plain mean of its cell's box, and alpha is 1.
std::vector<float> referenceReduce(const float* src, int sw, int sh, int dw, int dh) {
    std::vector<float> out(size_t(dw) * dh * 4);
    for (int y = 0; y < dh; ++y) {
        auto rows = referenceCell(sh, dh, y);
        for (int x = 0; x < dw; ++x) {
            auto cols = referenceCell(sw, dw, x);
            for (int k = 0; k < 3; ++k) {
                float sum = 0;
                for (long yy = rows.first; yy < rows.second; ++yy)
                    for (long xx = cols.first; xx < cols.second; ++xx) sum += src[(yy * sw + xx) * 3 + k];
                out[(size_t(y) * dw + x) * 4 + k] = sum / float((rows.second - rows.first) * (cols.second - cols.first));
            }
            out[(size_t(y) * dw + x) * 4 + 3] = 1.0f;
        }
    }
    return out;
}

// A longest side above 3000 is scaled to 3000, and the other side is scaled by the same factor and
// truncated: 3001 x 2 gives 1, not 2. Photos that already fit keep scale 1.
TEST(DisplaySize, LongestSideAtMost3000) {
    struct Case {
        int w, h, dw, dh;
        float scale;
    } cases[] = {
        {4000, 3000, 3000, 2250, 0.75f}, {3000, 3000, 3000, 3000, 1.0f}, {6001, 1, 3000, 1, 3000.0f / 6001.0f},
        {1, 6001, 1, 3000, 3000.0f / 6001.0f}, {200, 100, 200, 100, 1.0f}, {3001, 2, 3000, 1, 3000.0f / 3001.0f},
    };
    for (const Case& c : cases) {
        const DisplaySize d = ComputeDisplaySize(c.w, c.h);
        EXPECT_EQ(d.width, c.dw) << c.w << "x" << c.h;
        EXPECT_EQ(d.height, c.dh) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(d.scale, c.scale) << c.w << "x" << c.h;
    }
}

// When reducing, cells must be contiguous and non-empty and must end at N. 5 → 5 and 7 → 1 cover
// the same-size and single-cell edges.
TEST(BoxRule, CellsTileTheAxisWhenReducing) {
    const std::pair<long, long> axes[] = {{4000, 3000}, {6001, 3000}, {11, 3}, {5, 5}, {300, 256}, {7, 1}};
    for (auto [N, n] : axes) {
        long next = 0;
        for (long i = 0; i < n; ++i) {
            const BoxSpan cell = BoxCell(N, n, i);
            EXPECT_EQ(cell.begin, next) << N << "->" << n << " cell " << i;
            EXPECT_GT(cell.end, cell.begin) << N << "->" << n << " cell " << i;
            next = cell.end;
        }
        EXPECT_EQ(next, N) << N << "->" << n;
    }
}

// When enlarging, every cell is one pixel, begins never move back, and each cell must equal
// referenceCell. 1 → 256 puts every cell on pixel 0.
TEST(BoxRule, EnlargingGivesEveryCellOnePixelInsideTheAxis) {
    const std::pair<long, long> axes[] = {{100, 256}, {1, 256}, {255, 256}, {2, 3}};
    for (auto [N, n] : axes) {
        long previous = 0;
        for (long i = 0; i < n; ++i) {
            const BoxSpan cell = BoxCell(N, n, i);
            EXPECT_GE(cell.begin, previous);
            EXPECT_EQ(cell.end, cell.begin + 1) << N << "->" << n << " cell " << i;
            EXPECT_LT(cell.begin, N);
            auto ref = referenceCell(N, n, i);
            EXPECT_EQ(cell.begin, ref.first);
            EXPECT_EQ(cell.end, ref.second);
            previous = cell.begin;
        }
        EXPECT_EQ(BoxCell(N, n, n - 1).begin, N - 1) << "the last pixel is reached";
    }
}

TEST(DisplayReduction, MatchesTheReferenceAverages) {
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{37, 23, 10, 7}, {300, 7, 41, 1}, {9, 9, 1, 1}, {50, 3, 50, 1}};
    for (const Case& c : cases) {
        // The test owns both buffers and frees them with delete[] at the end of each case.
        float* pixels = makeTestPhoto(c.sw, c.sh);
        image_template<float> source{c.sw, c.sh, 3, pixels};
        image_template<float> display{0, 0, 0, nullptr};
        ASSERT_TRUE(display.allocate(c.dw, c.dh, 4));
        // Three-channel source into a four-channel display of the preset size.
        ResizeImageForDisplay34(source, display);
        const std::vector<float> expected = referenceReduce(pixels, c.sw, c.sh, c.dw, c.dh);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(display.data[i], expected[i], 1e-5f) << c.sw << "x" << c.sh << " sample " << i;
        delete[] display.data;
        delete[] pixels;
    }
}

// The 1 x 1 display takes all three rows. Each channel of (0, 0, 0), (0.3, 0.6, 0.9) and (0.6,
// 0.3, 0) averages to 0.3.
TEST(DisplayReduction, OnePixelHighDisplayAveragesTheWholeColumn) {
    float pixels[] = {0, 0, 0, 0.3f, 0.6f, 0.9f, 0.6f, 0.3f, 0.0f};  // 1 x 3
    image_template<float> source{1, 3, 3, pixels};
    float out[4] = {};
    image_template<float> display{1, 1, 4, out};
    ResizeImageForDisplay34(source, display);
    EXPECT_NEAR(out[0], 0.3f, 1e-6f);
    EXPECT_NEAR(out[1], 0.3f, 1e-6f);
    EXPECT_NEAR(out[2], 0.3f, 1e-6f);
    EXPECT_EQ(out[3], 1.0f);
}

TEST(DisplayReduction, SameSizeCopiesWithAlphaOne) {
    // -0.2 and 1.3 must come through unchanged, so at equal sizes the values are copied without
    // clamping.
    float pixels[] = {0.1f, -0.2f, 1.3f, 0.4f, 0.5f, 0.6f};
    image_template<float> source{2, 1, 3, pixels};
    float out[8] = {};
    image_template<float> display{2, 1, 4, out};
    ResizeImageForDisplay34(source, display);
    const float expected[] = {0.1f, -0.2f, 1.3f, 1, 0.4f, 0.5f, 0.6f, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]);
}

}  // namespace
