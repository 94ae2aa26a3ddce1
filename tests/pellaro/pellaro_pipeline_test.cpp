// Product Pellaro's pipeline with a fake network: tiles, mask threshold,
// strength blend up to 2.0, mask view, masked result and its edge ring.
#include <gtest/gtest.h>

#include <cstring>

#include "downscale_pass.h"
#include "fake_network.h"
#include "photo_creator.h"
#include "product_reference.h"
#include "real_engine_run.h"
#include "settings_home.h"
#include "test_photos.h"

namespace {

// The fake network: the inverted photo, and a raw mask from the red channel
// that crosses 0.5 inside the photo.
void pellaroFake(const float* in, float* out) {
    // Channels 0 to 2 are the image; channel 3 is the raw mask, equal to the red input, which the
    // pipeline thresholds at 0.5.
    out[0] = 1.0f - in[0];
    out[1] = 0.9f * in[1] + 0.3f;
    out[2] = in[2] * in[2];
    out[3] = in[0];
}

class PellaroPipeline : public ::testing::Test {
protected:
    void load(PhotoCreator& run, int width, int height) {
        // Four output channels: three of image and one of mask.
        FakeFacade main = makeFakeFacade(4, pellaroFake);
        FakeFacade face = makeFaceSizeFacade(0.3f);
        run.nets = {main.facade, face.facade};
        network = main.network;
        photo = makeTestPhoto(width, height);
        original.assign(photo, photo + size_t(width) * height * 3);
        ASSERT_TRUE(run.LoadTexture(photo, width, height, 3));
    }
    // A brush mask with stripes of 0, 128 and 255.
    static void paintStripes(PhotoCreator& run) {
        const int64_t pixels = int64_t(run.workImage.width) * run.workImage.height;
        // For example, p = 21 gives 0 (a multiple of 7 is tested first), p = 3 gives 128 and p = 1
        // gives 255.
        for (int64_t p = 0; p < pixels; ++p) run.brushMask[p] = p % 7 == 0 ? 0 : (p % 3 == 0 ? 128 : 255);
    }
    SettingsHome settings;
    FakeNetwork* network = nullptr;
    float* photo = nullptr;
    std::vector<float> original;
};

TEST_F(PellaroPipeline, ProductSettings) {
    PhotoCreator run(false);
    EXPECT_EQ(run.modelNames, (std::vector<std::string>{"Pellaro", "regression_facesize"}));
    EXPECT_EQ(run.productTitle, "Marolventa Pellaro");
    EXPECT_EQ(run.displayName, "Marolventa Pellaro");
    EXPECT_EQ(run.settingsDomain, "Marolventa Pellaro");
    // A slider maximum of 200 lets the strength reach 2.0.
    EXPECT_EQ(run.sliderMax, 200.0f);
    EXPECT_EQ(run.netBaseSize, 200);
    EXPECT_EQ(run.maskCheckboxLabel, "Make Mask");
    EXPECT_EQ(run.sliderLabel, "Blend");
    EXPECT_FALSE(run.standalone);
}

TEST_F(PellaroPipeline, TilesOf640WithStep512) {
    PhotoCreator run(false);
    load(run, 1100, 800);
    run.UpdateImage(true, nullptr, false);
    ASSERT_TRUE(run.netResultValid);
    // Cores of 512: 1100 needs 3 (1536) and 800 needs 2 (1024), so 6 runs of 640 with a 64 margin.
    EXPECT_EQ(network->runs, 6);  // 3 x 2 cores of 512
    for (auto size : network->runSizes) EXPECT_EQ(size, std::make_pair(640u, 640u));
}

TEST_F(PellaroPipeline, NetworkPassRunsAtMinusTheDownscaleFactor) {
    PhotoCreator run(false);
    int portraitScale = 0;
    expectPassAtMinusTwo(run, portraitScale, 4, 640, 512);
}

TEST_F(PellaroPipeline, MaskChannelIsThresholdedAtOneHalf) {
    PhotoCreator run(false);
    load(run, 90, 60);
    run.UpdateImage(true, nullptr, false);
    ASSERT_NE(run.networkOutput, nullptr);
    int on = 0, off = 0;
    for (int64_t p = 0; p < 90 * 60; ++p) {
        // The fake's mask is the source red, so a red value above 0.5 must come out as exactly 1
        // and anything else as 0.
        const float expected = original[p * 3] > 0.5f ? 1.0f : 0.0f;
        ASSERT_EQ(run.networkOutput[p * 4 + 3], expected) << p;
        (expected == 1.0f ? on : off)++;
    }
    // The photo must fall on both sides of the threshold, or the check proves nothing.
    EXPECT_GT(on, 0);
    EXPECT_GT(off, 0);
}

TEST_F(PellaroPipeline, BlendMatchesTheReferenceAtEveryStrength) {
    // Strengths above 1 cover the extrapolating half of the slider.
    for (float strength : {0.0f, 0.35f, 1.0f, 1.6f, 2.0f}) {
        PhotoCreator run(false);
        load(run, 70, 50);
        run.SetAlpha(strength);
        paintStripes(run);
        run.UpdateImage(false, nullptr, false);
        ASSERT_TRUE(run.netResultValid);
        // The reference reads the unclamped 4-channel network output, mask channel included, with
        // its own stride.
        const std::vector<float> expected =
            reference::blend(original.data(), run.networkOutput, 4, run.brushMask, strength, 70 * 50);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(run.workImage.data[i], expected[i], 1e-6f) << "strength " << strength << " sample " << i;
    }
}

TEST_F(PellaroPipeline, StrengthTwoExtrapolatesAndOutsideTheMaskKeepsTheSource) {
    float strength = 2.0f;
    PhotoCreator run(false);
    load(run, 40, 40);
    run.SetAlpha(strength);
    run.UpdateImage(false, nullptr, false);
    for (int64_t p = 0; p < 40 * 40; ++p) {
        const float* n = run.networkOutput + p * 4;
        for (int k = 0; k < 3; ++k) {
            const float s = original[p * 3 + k];
            // Inside the mask the result is clamp(2n - s); for example, s = 0.3 and n = 0.7 give
            // 1.1, clamped to 1.0. Outside the mask the source is kept, with the brush mask as
            // load left it.
            const float expected = n[3] == 1.0f ? std::min(1.0f, std::max(0.0f, 2 * n[k] - s)) : s;
            ASSERT_NEAR(run.workImage.data[p * 3 + k], expected, 1e-6f) << p;
        }
    }
    // A brush mask of 0 gives the source.
    std::memset(run.brushMask, 0, 40 * 40);
    // Rerun after clearing the brush; exact equality with the source is required.
    run.UpdateImage(false, nullptr, false);
    for (size_t i = 0; i < original.size(); ++i) ASSERT_EQ(run.workImage.data[i], original[i]);
}

TEST_F(PellaroPipeline, PreviewShowsTheMaskViewAndKeepsTheWorkImage) {
    float strength = 0.8f;
    PhotoCreator run(false);
    load(run, 97, 61);
    run.SetAlpha(strength);
    paintStripes(run);
    run.UpdateImage(true, nullptr, false);
    // Kept so the preview can be shown to leave the work image untouched.
    const std::vector<float> blended(run.workImage.data, run.workImage.data + 97 * 61 * 3);
    run.previewMaskHeld = true;
    run.UpdateImage(true, nullptr, false);
    const std::vector<float> expected = reference::maskView(original.data(), run.networkOutput, 4, run.brushMask,
                                                            strength, 97, 61, 97, 61);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(run.displayImage.data[i], expected[i], 1e-5f) << i;
    // The mask view goes only to the display; the work image keeps the blended values.
    for (size_t i = 0; i < blended.size(); ++i) ASSERT_EQ(run.workImage.data[i], blended[i]);

    // The full-size result never comes from the mask view.
    float* out = nullptr;
    ASSERT_TRUE(run.GetOutputImage(out, nullptr, false));
    ASSERT_NE(out, nullptr);
    // The output has 4 samples per pixel; its green must equal the blended work image, not the
    // mask view.
    for (int64_t p = 0; p < 97 * 61; ++p) ASSERT_EQ(out[p * 4 + 1], blended[p * 3 + 1]);
    delete[] out;
}

TEST_F(PellaroPipeline, MaskViewAtAReducedDisplaySize) {
    PhotoCreator run(false);
    load(run, 3100, 40);
    // A 3100-wide photo is shown at 3000, so the mask view is compared at the reduced display
    // size.
    ASSERT_EQ(run.displayWidth, 3000);
    paintStripes(run);
    run.tool = 1;  // brush
    run.UpdateImage(true, nullptr, false);
    // SetAlpha is not called here, so the reference is given a strength of 1.0.
    const std::vector<float> expected = reference::maskView(original.data(), run.networkOutput, 4, run.brushMask, 1.0f,
                                                            3100, 40, run.displayWidth, run.displayHeight);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(run.displayImage.data[i], expected[i], 1e-5f) << i;
}

TEST_F(PellaroPipeline, MaskedResultCarriesTheNetworkMaskWithItsEdgeRing) {
    PhotoCreator run(false);
    load(run, 64, 48);
    bool mask = true;
    run.SetMask(mask);
    float* out = nullptr;
    // No UpdateImage is called first; the output call must produce the network result itself,
    // which is then read from networkOutput.
    ASSERT_TRUE(run.GetOutputImage(out, nullptr, false));
    ASSERT_NE(out, nullptr);
    std::vector<float> alpha(64 * 48);
    // The alpha starts from the thresholded mask channel before the ring is added.
    for (size_t p = 0; p < alpha.size(); ++p) alpha[p] = run.networkOutput[p * 4 + 3];
    reference::edgeRing(alpha, 64, 48);
    int ring = 0;
    for (size_t p = 0; p < alpha.size(); ++p) {
        ASSERT_EQ(out[p * 4 + 3], alpha[p]) << p;
        ASSERT_EQ(out[p * 4 + 0], run.workImage.data[p * 3 + 0]);
        // Counts the ring values so the test fails if no edge ring appears.
        ring += alpha[p] == 0.99f;
    }
    EXPECT_GT(ring, 0);
    delete[] out;

    std::vector<float> red(64 * 48 * 4);
    // With true, every pixel's first channel must be 1.
    ASSERT_TRUE(run.GetOutputImageMasked(red.data(), true));
    for (int64_t p = 0; p < 64 * 48; ++p) ASSERT_EQ(red[p * 4], 1.0f) << "firstChannelOne";
}

TEST_F(PellaroPipeline, MaskedResultIsRefusedWithoutANetworkResult) {
    PhotoCreator run(false);
    load(run, 20, 20);
    std::vector<float> out(20 * 20 * 4);
    // Only load has run, so there is no network result and the masked output is refused.
    EXPECT_FALSE(run.GetOutputImageMasked(out.data(), false));
}

TEST_F(PellaroPipeline, PhotoOfFourPixelsOrLessSkipsTheNetwork) {
    // A side of 4 or fewer skips the network with only the generic message; 5 x 5 below is run.
    for (auto [w, h] : {std::pair{4, 100}, std::pair{100, 4}, std::pair{1, 1}}) {
        PhotoCreator run(false);
        load(run, w, h);
        run.UpdateImage(true, nullptr, false);
        EXPECT_EQ(network->runs, 0);
        EXPECT_FALSE(run.netResultValid);
        EXPECT_EQ(run.pendingError.Text(), "Failed to process image");
    }
    PhotoCreator run(false);
    load(run, 5, 5);
    run.UpdateImage(true, nullptr, false);
    EXPECT_TRUE(run.netResultValid);
}

}  // namespace

namespace {

TEST(PellaroRealEngine, SyntheticPortraitThroughTheStandInNetwork) {
    SettingsHome settings;
    checkRunThroughRealEngine<PhotoCreator>();
}

}  // namespace
