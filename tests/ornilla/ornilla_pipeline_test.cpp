// Product Ornilla's pipeline with a fake network: tiles, clamping, strength
// blend, mask view while the slider is held, and the mask of changed pixels.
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

// Out of range on both ends, so the clamp shows.
void ornillaFake(const float* in, float* out) {
    // Maps 0..1 onto -1..2, so inputs below one third fall under 0 and inputs above two thirds
    // rise over 1.
    for (int k = 0; k < 3; ++k) out[k] = in[k] * 3.0f - 1.0f;
}

class OrnillaPipeline : public ::testing::Test {
protected:
    // The main fake gives 3 channels and the face-size facade 0.3. They go into nets in the same
    // order as modelNames, main network first.
    void load(PhotoCreator& run, int width, int height, FakeNetwork::PixelFunction function = ornillaFake) {
        FakeFacade main = makeFakeFacade(3, std::move(function));
        FakeFacade face = makeFaceSizeFacade(0.3f);
        run.nets = {main.facade, face.facade};
        network = main.network;
        photo = makeTestPhoto(width, height, 3);
        // size_t before multiplying, so large photos cannot overflow int. The copy is kept because
        // the pipeline is compared against the source after it has run.
        original.assign(photo, photo + size_t(width) * height * 3);
        ASSERT_TRUE(run.LoadTexture(photo, width, height, 3));
    }
    // Lives as long as each test, so the settings a run reads and writes stay under it.
    SettingsHome settings;
    FakeNetwork* network = nullptr;
    float* photo = nullptr;
    std::vector<float> original;
};

TEST_F(OrnillaPipeline, ProductSettings) {
    PhotoCreator run(false);
    EXPECT_EQ(run.modelNames, (std::vector<std::string>{"segmentationOrnilla", "regression_facesize"}));
    EXPECT_EQ(run.productTitle, "Marolventa Ornilla");
    EXPECT_EQ(run.settingsDomain, "Marolventa Ornilla");
    EXPECT_EQ(run.sliderMax, 100.0f);
    EXPECT_EQ(run.netBaseSize, 200);
    EXPECT_EQ(run.maskCheckboxLabel, "Make Mask");
    EXPECT_EQ(run.sliderLabel, "Blend");
}

TEST_F(OrnillaPipeline, TilesOf480WithStep384) {
    PhotoCreator run(false);
    load(run, 1100, 800);
    run.UpdateImage(true, nullptr, false);
    ASSERT_TRUE(run.netResultValid);
    // Cores of 384: 1100 needs 3 (1152) and 800 needs 3 (1152), so 9 runs. Each tile adds a (480 -
    // 384) / 2 = 48 margin.
    EXPECT_EQ(network->runs, 9);  // 3 x 3 cores of 384
    // Edge tiles are run at the full 480 x 480 as well.
    for (auto size : network->runSizes) EXPECT_EQ(size, std::make_pair(480u, 480u));
}

TEST_F(OrnillaPipeline, NetworkPassRunsAtMinusTheDownscaleFactor) {
    PhotoCreator run(false);
    int portraitScale = 0;
    expectPassAtMinusTwo(run, portraitScale, 3, 480, 384);
}

TEST_F(OrnillaPipeline, OutputIsClampedAndBlendedByStrengthAndBrush) {
    for (float strength : {0.0f, 0.4f, 1.0f}) {
        PhotoCreator run(false);
        load(run, 70, 50);
        run.SetAlpha(strength);
        // p * 37 wraps to a spread of brush values; for example, p = 7 gives 259, stored as 3.
        for (int64_t p = 0; p < 70 * 50; ++p) run.brushMask[p] = static_cast<uint8_t>(p * 37);
        run.UpdateImage(false, nullptr, false);
        ASSERT_TRUE(run.netResultValid);
        std::vector<float> clamped(size_t(70) * 50 * 3);
        for (size_t i = 0; i < clamped.size(); ++i) {
            float raw;
            // i - i % 3 is the first sample of pixel i / 3. The fake runs on the whole pixel and
            // channel i % 3 is taken; for example, i = 5 reads samples 3..5 and takes channel 2.
            float in[3] = {original[i - i % 3], original[i - i % 3 + 1], original[i - i % 3 + 2]};
            float out[3];
            ornillaFake(in, out);
            raw = out[i % 3];
            clamped[i] = std::min(1.0f, std::max(0.0f, raw));
            // Exact equality: the stored network output must already be clamped to 0..1.
            ASSERT_EQ(run.networkOutput[i], clamped[i]) << i;
        }
        const std::vector<float> expected =
            reference::blend(original.data(), clamped.data(), 3, run.brushMask, strength, 70 * 50);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(run.workImage.data[i], expected[i], 1e-6f) << "strength " << strength << " sample " << i;
        // At strength 0 the work image must be the source bit for bit, not merely close to it.
        if (strength == 0.0f) {
            for (size_t i = 0; i < original.size(); ++i) ASSERT_EQ(run.workImage.data[i], original[i]);
        }
    }
}

TEST_F(OrnillaPipeline, MaskViewWhileTheSliderIsHeld) {
    float strength = 0.6f;
    PhotoCreator run(false);
    load(run, 50, 31);
    run.SetAlpha(strength);
    // A brush value of 40 on every fifth pixel and 255 elsewhere, so the mask view shows two
    // levels.
    for (int64_t p = 0; p < 50 * 31; ++p) run.brushMask[p] = p % 5 ? 255 : 40;
    run.UpdateImage(true, nullptr, false);
    run.previewMaskHeld = true;  // Pellaro's control means nothing here
    run.UpdateImage(true, nullptr, false);
    // The display holds 4 samples per pixel. It is recorded before dragging so the mask view can
    // be shown to differ from it.
    std::vector<float> blendedDisplay(run.displayImage.data, run.displayImage.data + 50 * 31 * 4);
    // Holding the slider is what switches Ornilla's display to the mask view.
    run.sliderDragging = true;
    run.UpdateImage(true, nullptr, false);
    const std::vector<float> expected = reference::maskView(original.data(), run.networkOutput, 3, run.brushMask,
                                                            strength, 50, 31, 50, 31);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(run.displayImage.data[i], expected[i], 1e-5f) << i;
    EXPECT_NE(std::vector<float>(run.displayImage.data, run.displayImage.data + 50 * 31 * 4), blendedDisplay);
}

TEST_F(OrnillaPipeline, MaskedAlphaMarksPixelsChangedByMoreThanOneHundredth) {
    // Changes of 0.004 per channel (0.012 in all) in columns 2 and 5, 0.003
    // (0.009) in column 7, none elsewhere.
    auto shift = [](const float* in, float* out) {
        // The network returns its input unchanged; the differences come only from writing into the
        // work image below.
        for (int k = 0; k < 3; ++k) out[k] = in[k];
    };
    PhotoCreator run(false);
    load(run, 10, 5, shift);
    for (int64_t p = 0; p < 50; ++p)
        for (int k = 0; k < 3; ++k) original[p * 3 + k] = run.imageHandler.mainImage.data[p * 3 + k] = 0.5f;
    run.UpdateImage(false, nullptr, false);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) {
            const float delta = (x == 2 || x == 5) ? 0.004f : (x == 7 ? 0.003f : 0.0f);
            for (int k = 0; k < 3; ++k) run.workImage.data[(y * 10 + x) * 3 + k] = 0.5f + delta;
        }
    std::vector<float> out(50 * 4);
    ASSERT_TRUE(run.GetOutputImageMasked(out.data(), false));
    std::vector<float> alpha(50);
    // Columns 2 and 5 exceed the 0.01 total; column 7's 0.009 does not. reference::edgeRing then
    // adds the ring values.
    for (int p = 0; p < 50; ++p) alpha[p] = (p % 10 == 2 || p % 10 == 5) ? 1.0f : 0.0f;
    reference::edgeRing(alpha, 10, 5);
    for (int p = 0; p < 50; ++p) EXPECT_EQ(out[p * 4 + 3], alpha[p]) << p;
    // Columns 3 and 4 lie between two masked columns; column 7 stays out.
    EXPECT_EQ(out[(2 * 10 + 3) * 4 + 3], 0.99f);
    EXPECT_EQ(out[(2 * 10 + 7) * 4 + 3], 0.0f);
    EXPECT_EQ(out[(2 * 10 + 6) * 4 + 3], 0.99f);
}

TEST_F(OrnillaPipeline, FailureTextCarriesTheFacadeText) {
    PhotoCreator run(false);
    load(run, 30, 30);
    // No output channels makes the pass fail, and the engine text is what should reach the
    // message.
    network->outChannels = 0;
    network->engineText = "kernel failed";
    run.UpdateImage(true, nullptr, false);
    EXPECT_FALSE(run.netResultValid);
    const std::string text = run.pendingError.Text();
    // rfind from position 0 checks that the message starts with this prefix; more text may follow.
    EXPECT_EQ(text.rfind("Failed to process image: kernel failed", 0), 0u) << text;
}

TEST_F(OrnillaPipeline, TinyPhotoStillGoesThroughTheNetwork) {
    PhotoCreator run(false);
    load(run, 2, 2);
    run.UpdateImage(true, nullptr, false);
    // Ornilla runs the network once even for a 2 x 2 photo, unlike Pellaro below, which skips
    // photos 4 pixels or smaller on a side.
    EXPECT_EQ(network->runs, 1);
    EXPECT_TRUE(run.netResultValid);
    float* out = nullptr;
    // GetOutputImage allocates the buffer and the caller frees it with delete[].
    ASSERT_TRUE(run.GetOutputImage(out, nullptr, false));
    ASSERT_NE(out, nullptr);
    delete[] out;
}

}  // namespace

namespace {

TEST(OrnillaRealEngine, SyntheticPortraitThroughTheStandInNetwork) {
    SettingsHome settings;
    checkRunThroughRealEngine<PhotoCreator>();
}

}  // namespace
