// The CPU reference itself on the worked examples it must reproduce, so that
// a fault shared by a kernel and its reference cannot hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cpu_reference.h"
#include "tensor_compare.h"

using cpuref::Tensor;

TEST(CpuReference, BlurCoefficientFromStrength) {
    EXPECT_FLOAT_EQ(cpuref::iirCoefficient(5.0f), 0.41421357f);
    EXPECT_FLOAT_EQ(cpuref::iirCoefficient(10.0f), 0.21255656f);
    EXPECT_FLOAT_EQ(cpuref::iirCoefficient(2.0f), 1.0862896f);
    EXPECT_EQ(cpuref::iirCoefficient(1.0f), 1.2f);
    EXPECT_NEAR(cpuref::iirCoefficient(0.4f), -2.107f, 1e-3);
}

TEST(CpuReference, WorkedExamples) {
    const Tensor row(5, 1, 1, std::vector<float>{0, 0, 1, 0, 0});
    EXPECT_EQ(cpuref::iirBlurHorizontal(row, 0.5f, 10.0f).data,
              (std::vector<float>{0.0859375f, 0.171875f, 0.34375f, 0.1875f, 0.125f}));

    const Tensor centre(3, 3, 1, std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(cpuref::median(centre, 1.0f, 255.0f).data, std::vector<float>(9, 0.0f));
    EXPECT_FLOAT_EQ(cpuref::median(centre, 1.0f, 100.0f).at(1, 1, 0), 155.0f / 255.0f);

    const Tensor white(1, 1, 3, 1.0f);
    const Tensor yuv = cpuref::rgb2yuv(white);
    EXPECT_NEAR(yuv.data[0], 1.0f, 1e-6);
    EXPECT_NEAR(yuv.data[1], 0.499944f, 1e-6);
    EXPECT_NEAR(yuv.data[2], 0.499809f, 1e-6);

    EXPECT_FLOAT_EQ(cpuref::activate(fourcc("elu "), -1.0f), std::exp(-1.0f) - 1.0f);
    EXPECT_FLOAT_EQ(cpuref::activate(fourcc("lre3"), -2.0f), -0.6f);

    // Up-sampled pixel (1, 1) mixes its four nearest inputs 9:3:3:1.
    const Tensor small(2, 2, 1, std::vector<float>{1, 2, 3, 4});
    const Tensor up = cpuref::upsampleBilinear2(small);
    EXPECT_EQ(up.at(0, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(up.at(1, 1, 0), (9 * 1 + 3 * 3 + 3 * 2 + 4) / 16.0f);
}

TEST(CpuReference, GroupNormCentresAndScalesEachGroup) {
    // Constant groups normalise to beta.
    Tensor flat(3, 2, 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c) flat.at(x, y, c) = c < 2 ? 5.0f : -1.0f;
    const Tensor out = cpuref::groupNorm(flat, 2, {1, 2, 3, 4}, {0.5f, 0.25f, -1, 2});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_FLOAT_EQ(out.at(x, y, 0), 0.5f);
            EXPECT_FLOAT_EQ(out.at(x, y, 3), 2.0f);
        }
}

// The median kernel limits its radius to 8 (w + h)^2 + 2, where the window's
// counts are polynomials in the radius past all their sign changes: beyond it
// the result must not change. Checked here on the reference with exact counts,
// against a naive walk of every window position at a small radius.
TEST(CpuReference, MedianStopsChangingPastItsRadiusLimit) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const int w = 1 + seed % 5, h = 1 + (seed / 5) % 4;
        const Tensor in(w, h, 1, randomTensor(size_t(w) * h, seed, 0.0f, 1.0f));
        const float threshold = float(seed * 37 % 256);
        const float limit = 8.0f * float((w + h) * (w + h)) + 2.0f;
        EXPECT_EQ(cpuref::median(in, limit, threshold).data, cpuref::median(in, 1e9f, threshold).data) << seed;
        EXPECT_EQ(cpuref::median(in, limit + 1000.0f, threshold).data, cpuref::median(in, 1e9f, threshold).data)
            << seed;
    }
    // At a radius of 2 the counts equal those of walking every position.
    const Tensor in(4, 3, 1, randomTensor(12, 7, 0.0f, 1.0f));
    const Tensor out = cpuref::median(in, 2.0f, 255.0f);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            std::vector<float> window;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i)
                    window.push_back(in.at(std::clamp(x + i, 0, 3), std::clamp(y + j, 0, 2), 0));
            std::sort(window.begin(), window.end());
            // 25 samples, the 12th level counted up from the lowest.
            EXPECT_FLOAT_EQ(out.at(x, y, 0), std::trunc(window[11] * 255.0f) / 255.0f) << x << "," << y;
        }
    }
}
