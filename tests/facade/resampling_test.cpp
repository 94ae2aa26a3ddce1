// Reduction and bilinear enlargement used by the tiled prediction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image_resampling.h"
#include "owned_image.h"
#include "test_images.h"

namespace {

// Wraps the vector's storage without copying; the view stays valid only while the vector is
// neither resized nor destroyed.
image_template<float> view(std::vector<float>& data, int width, int height, int channels) {
    return image_template<float>{width, height, channels, data.data()};
}

// Bilinear with the quarter-pixel shift, in double: sample (i, j) of the
// destination sits at (i * sh / dh - 0.25, j * sw / dw - 0.25) of the source.
std::vector<double> bilinearReference(const std::vector<float>& source, int sw, int sh, int dw, int dh, int c) {
    std::vector<double> out(size_t(dw) * dh * c);
    for (int i = 0; i < dh; ++i)
        for (int j = 0; j < dw; ++j) {
            // Each axis is scaled in double, by the source size over the destination size.
            const double py = i * double(sh) / dh - 0.25, px = j * double(sw) / dw - 0.25;
            const double y0 = std::floor(py), x0 = std::floor(px), fy = py - y0, fx = px - x0;
            auto at = [&](double y, double x, int k) {
                // x and y are already whole numbers, from floor. Clamping repeats the first or
                // last row and column for taps that fall outside the source.
                const int yy = std::clamp(int(y), 0, sh - 1), xx = std::clamp(int(x), 0, sw - 1);
                return double(source[(size_t(yy) * sw + xx) * c + k]);
            };
            for (int k = 0; k < c; ++k)
                out[(size_t(i) * dw + j) * c + k] = at(y0, x0, k) * (1 - fy) * (1 - fx) + at(y0 + 1, x0, k) * fy * (1 - fx) +
                                                    at(y0, x0 + 1, k) * (1 - fy) * fx + at(y0 + 1, x0 + 1, k) * fy * fx;
        }
    return out;
}

TEST(Resampling, UpscaleTwoByTwoToFourByFour) {
    // Source rows: 1 2 / 3 4.
    std::vector<float> source = {1, 2, 3, 4};
    std::vector<float> destination(16, -1.0f);
    imageUpscaleBilinear(source.data(), destination.data(), 2, 2, 4, 4, 1);
    EXPECT_EQ(destination[0], 1.0f);  // both taps on row 0 and column 0
    // (1, 1): py = px = 0.25, so weights 0.5625, 0.1875, 0.1875, 0.0625 on 1, 3, 2, 4.
    EXPECT_EQ(destination[1 * 4 + 1], 1.75f);
    EXPECT_EQ(destination[3 * 4 + 3], 4.0f);  // the second taps clamp to the last row and column
    // The reference repeats the hand-traced samples for all sixteen positions.
    const auto expected = bilinearReference(source, 2, 2, 4, 4, 1);
    for (size_t i = 0; i < destination.size(); ++i) EXPECT_NEAR(destination[i], expected[i], 1e-6) << i;
}

TEST(Resampling, UpscaleMatchesReferenceAtUnevenRatios) {
    struct Case {
        int sw, sh, dw, dh, c;
    };
    // Ratios that are not whole (5 to 13, 3 to 7), and a 1x1 source, where all four taps clamp to
    // the one pixel.
    for (const Case& c : {Case{5, 3, 13, 7, 3}, Case{40, 40, 120, 120, 3}, Case{7, 9, 14, 18, 2}, Case{1, 1, 3, 5, 4}}) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        // A fixed seed gives the same source on every run.
        const auto source = randomImage(c.sw, c.sh, c.c, 1);
        std::vector<float> destination(size_t(c.dw) * c.dh * c.c);
        imageUpscaleBilinear(source.data(), destination.data(), c.sw, c.sh, c.dw, c.dh, c.c);
        const auto expected = bilinearReference(source, c.sw, c.sh, c.dw, c.dh, c.c);
        // The single-precision ratio (1/3 is not exact) shifts positions by up to ~1e-5 pixel.
        for (size_t i = 0; i < destination.size(); ++i) ASSERT_NEAR(destination[i], expected[i], 1e-5) << i;
    }
}

// A zero destination height, or a zero source width, writes nothing.
TEST(Resampling, UpscaleToNothingLeavesTheDestination) {
    std::vector<float> source = {1, 2, 3, 4};
    std::vector<float> destination(4, -1.0f);
    imageUpscaleBilinear(source.data(), destination.data(), 2, 2, 2, 0, 1);
    imageUpscaleBilinear(source.data(), destination.data(), 0, 2, 2, 2, 1);
    EXPECT_EQ(destination, std::vector<float>(4, -1.0f));
}

TEST(Resampling, DownscaleFiveByFiveByTwoIgnoresTheLastRowAndColumn) {
    std::vector<float> source(25);
    // The last row and column hold 1e6, so any use of them would show. 5 / 2 gives a 2x2 result,
    // and the first sample is (0 + 1 + 10 + 11) / 4 = 5.5.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) source[y * 5 + x] = (x == 4 || y == 4) ? 1e6f : float(10 * y + x);
    OwnedImage<float> small;
    imageDownscale(view(source, 5, 5, 1), 2, small.image);
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(small.image.width, 2);
    EXPECT_EQ(small.image.height, 2);
    EXPECT_EQ(small.image.numChannels, 1);
    const float expected[4] = {5.5f, 7.5f, 25.5f, 27.5f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(small.image.data[i], expected[i]) << i;
}

// ASSERT_EQ compares exactly, so both must match the function's: the sum order (block columns
// outer, rows inner) and the weight (1/f)/f rather than 1/(f*f).
TEST(Resampling, DownscaleSumsColumnsOuterRowsInner) {
    const int w = 31, h = 20, c = 3, f = 3;
    auto source = randomImage(w, h, c, 2);
    OwnedImage<float> small;
    imageDownscale(view(source, w, h, c), f, small.image);
    ASSERT_EQ(small.image.width, w / f);
    ASSERT_EQ(small.image.height, h / f);
    const float weight = (1.0f / f) / f;
    for (int y = 0; y < h / f; ++y)
        for (int x = 0; x < w / f; ++x)
            for (int k = 0; k < c; ++k) {
                float sum = 0.0f;
                for (int a = 0; a < f; ++a)
                    for (int b = 0; b < f; ++b) sum += source[((y * f + b) * w + x * f + a) * c + k];
                ASSERT_EQ(small.image.data[(y * (w / f) + x) * c + k], sum * weight);
            }
}

TEST(Resampling, NonDestructiveRoundTripRestoresTheSource) {
    const int w = 48, h = 36, c = 3, f = 3;
    // Samples in [1, 1.9): every difference is exact, so the round trip is too.
    auto source = randomImage(w, h, c, 3, 1.0f, 1.9f);
    OwnedImage<float> small, residue;
    // The residue is the bilinear enlargement of the reduced image minus the source, as the next
    // check traces. Subtracting it after enlarging gives the source back.
    imageNonDestructiveDownscale(view(source, w, h, c), f, small.image, residue.image);
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(residue.empty());
    EXPECT_EQ(residue.image.width, w);
    EXPECT_EQ(residue.image.height, h);

    std::vector<float> smallCopy(small.image.data, small.image.data + size_t(w / f) * (h / f) * c);
    const auto enlarged = bilinearReference(smallCopy, w / f, h / f, w, h, c);
    // The tolerance covers the float against double difference of the reference.
    for (size_t i = 0; i < source.size(); ++i) ASSERT_NEAR(residue.image.data[i], enlarged[i] - source[i], 2e-6);

    OwnedImage<float> restored;
    restored.adopt(imageArrNonDestructiveUpsample(small.image, residue.image, f));
    ASSERT_FALSE(restored.empty());
    ASSERT_EQ(restored.image.width, w);
    EXPECT_EQ(0, std::memcmp(restored.image.data, source.data(), source.size() * sizeof(float)));
}

// A one-channel residue of 0.5 is subtracted from channel 0 only. Channels 1 and 2 match the
// upsample done with an empty residue image.
TEST(Resampling, UpsampleSubtractsOnlyTheResiduesChannels) {
    const int w = 4, h = 3, f = 2;
    auto image = randomImage(w, h, 3, 4);
    std::vector<float> residue(size_t(w * f) * (h * f), 0.5f);
    OwnedImage<float> plain, withResidue;
    plain.adopt(imageArrNonDestructiveUpsample(view(image, w, h, 3), image_template<float>{0, 0, 0, nullptr}, f));
    withResidue.adopt(imageArrNonDestructiveUpsample(view(image, w, h, 3), view(residue, w * f, h * f, 1), f));
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(withResidue.empty());
    EXPECT_EQ(withResidue.image.numChannels, 3);
    for (int p = 0; p < w * f * h * f; ++p) {
        EXPECT_EQ(withResidue.image.data[p * 3], plain.image.data[p * 3] - 0.5f);
        EXPECT_EQ(withResidue.image.data[p * 3 + 1], plain.image.data[p * 3 + 1]);
        EXPECT_EQ(withResidue.image.data[p * 3 + 2], plain.image.data[p * 3 + 2]);
    }
}

}  // namespace
