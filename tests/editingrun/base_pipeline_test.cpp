// The editing run's own pipeline (blemish healing) with a product that keeps
// it and a fake one-channel response network: detection, the detection view,
// healing with the brush, and the pass's failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_product.h"
#include "pixel_jobs.h"
#include "settings_home.h"
#include "settings_keys.h"
#include "utils_registry_mac.h"

namespace {

// ---- detection and the detection view, as jobs ----

TEST(BlemishJobs, MarksResponsesAboveTheThreshold) {
    // Each case gives a strength, the responses, the marks expected (255 above the threshold, 0
    // otherwise) and the largest response among the marked pixels.
    const struct {
        const char* name;
        float strength;
        std::vector<float> response;
        std::vector<uint32_t> marks;
        float largest;
    } cases[] = {
        // 1 - 1.05 + 0.05 = 0: every positive response.
        {"Strength105", 1.05f, {-1.0f, 0.0f, 1e-6f, 0.5f, -1e-6f, 2.0f}, {0, 0, 255, 255, 0, 255}, 2.0f},
        // threshold 0.05.
        {"StrengthOne", 1.0f, {0.04f, 0.0499f, 0.0501f, 0.9f, 0.3f}, {0, 0, 255, 255, 255}, 0.9f},
        {"NothingFound", 0.5f, {0.1f, 0.5f, 0.54f, -3.0f}, {0, 0, 0, 0}, 0.0f},
    };
    // Strength 1.05 gives a threshold of exactly zero, so only responses strictly above zero are
    // marked.
    EXPECT_EQ(BlemishThreshold(1.05f), 0.0f);
    for (const auto& c : cases) {
        // The map starts at 77 so a pixel the run skips would show up as neither 0 nor 255.
        std::vector<uint32_t> map(c.response.size(), 77);
        // The returned value is the largest marked response; in NothingFound the threshold is
        // 0.55, nothing is marked and it returns 0, not 0.54.
        const float largest = ElementThreadBlemishRun(c.response.data(), map.data(), int64_t(c.response.size()),
                                                      BlemishThreshold(c.strength));
        EXPECT_EQ(map, c.marks) << c.name;
        EXPECT_FLOAT_EQ(largest, c.largest) << c.name;
    }
}

// The run must cover all eleven pixels, whatever the number of jobs, and write nothing past them.
TEST(BlemishJobs, ElevenPixelsSplitOverTheJobsLikeEveryPixelJob) {
    std::vector<float> response(11);
    for (int i = 0; i < 11; ++i) response[i] = float(i) / 10.0f;
    std::vector<uint32_t> map(12, 9);  // one guard value past the end
    // With a threshold of 0.45, 0.4 stays unmarked and 0.5 to 1.0 (indices 5 to 10) are marked;
    // the largest is 1.0.
    EXPECT_FLOAT_EQ(ElementThreadBlemishRun(response.data(), map.data(), 11, 0.45f), 1.0f);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(map[i], i >= 5 ? 255u : 0u) << i;
    EXPECT_EQ(map[11], 9u);
}

// A 7 x 5 source whose green at (x, y) is (x + 10 y) / 100, shown on 3 x 2.
// Rows: source height 5, display height 2: row 0 covers rows [1, 4) (from 1,
// end 4 x 1 / 1 = 4), row 1 starts at 4 and ends at min(8, 4) = 4, an empty box
// that takes row 4. Columns: 7 over 3: [0, 3), [3, 6), then [6, 6) -> column
// 6. The marks are read at (row end, column end): rows 4, columns 3, 6, 6.
TEST(MaskView, TinyDisplayPixelsFollowTheBoxRuleAndTheirFormula) {
    const int sw = 7, sh = 5;
    std::vector<float> rgb(sw * sh * 3, 0.0f);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            rgb[(y * sw + x) * 3 + 0] = 0.9f;
            rgb[(y * sw + x) * 3 + 1] = (x + 10.0f * y) / 100.0f;
        }
    std::vector<uint8_t> brush(sw * sh, 0);
    std::vector<uint32_t> marks(sw * sh, 0);
    // (3, 4) is the end of display pixel (0, 1)'s box, where a full brush gives m = 1.
    brush[4 * sw + 3] = 255, marks[4 * sw + 3] = 255;  // m = 1
    brush[4 * sw + 6] = 128, marks[4 * sw + 6] = 255;  // m = 128 / 255
    brush[1 * sw + 1] = 255, marks[1 * sw + 1] = 255;  // inside a box, not at its end: no effect
    // Every display value starts at -1, so any pixel left unwritten would fail.
    std::vector<float> shown(3 * 2 * 4, -1.0f);
    image_template<float> source{sw, sh, 3, rgb.data()}, display{3, 2, 4, shown.data()};
    // The display pixel takes the source's mean green over its box, whatever the source's red of
    // 0.9.
    ASSERT_TRUE(ElementThreadBrushRun(source, brush.data(), marks.data(), display));

    // Mean of the green formula over rows [r0, r1) and columns [c0, c1).
    auto meanGreen = [&](int r0, int r1, int c0, int c1) {
        float sum = 0.0f;
        for (int y = r0; y < r1; ++y)
            for (int x = c0; x < c1; ++x) sum += (x + 10.0f * y) / 100.0f;
        return sum / float((r1 - r0) * (c1 - c0));
    };
    // Both display rows read their marks at row 4, so the m values below apply to both rows.
    const float green[2][3] = {{meanGreen(1, 4, 0, 3), meanGreen(1, 4, 3, 6), meanGreen(1, 4, 6, 7)},
                               {meanGreen(4, 5, 0, 3), meanGreen(4, 5, 3, 6), meanGreen(4, 5, 6, 7)}};
    // Over columns 0 to 2 the mean x is 1 and over rows 1 to 3 the mean y is 2, giving (1 + 20) /
    // 100 = 0.21.
    EXPECT_NEAR(green[0][0], 0.21f, 1e-6);  // hand check: rows 1..3, columns 0..2
    const float m[3] = {1.0f, 128.0f / 255.0f, 128.0f / 255.0f};  // at columns 3, 6, 6
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < 3; ++i) {
            const float* px = &shown[(d * 3 + i) * 4];
            const float g = green[d][i];
            // Red carries the mean green unchanged; green and blue are scaled by m, so m = 1 is
            // grey and a smaller m tints toward red.
            EXPECT_NEAR(px[0], g, 1e-6) << d << "," << i;
            EXPECT_NEAR(px[1], m[i] * g, 1e-6) << d << "," << i;
            EXPECT_NEAR(px[2], m[i] * g, 1e-6) << d << "," << i;
            EXPECT_EQ(px[3], 1.0f);
        }
}

// A 1 x 1 display makes one box over all 4 x 3 source pixels.
TEST(MaskView, OnePixelDisplayAveragesTheWholeSource) {
    const int sw = 4, sh = 3;
    std::vector<float> rgb(sw * sh * 3);
    for (int i = 0; i < sw * sh; ++i) rgb[i * 3 + 1] = float(i);
    std::vector<uint8_t> brush(sw * sh, 255);
    std::vector<uint32_t> marks(sw * sh, 0);
    marks[sw * sh - 1] = 255;  // the last pixel is the box's end
    float shown[4];
    image_template<float> source{sw, sh, 3, rgb.data()}, display{1, 1, 4, shown};
    ASSERT_TRUE(ElementThreadBrushRun(source, brush.data(), marks.data(), display));
    // Greens 0 to 11 average to 5.5; with a full brush and a mark at the box's end m is 1, so all
    // three channels show 5.5.
    EXPECT_FLOAT_EQ(shown[0], 5.5f);
    EXPECT_FLOAT_EQ(shown[1], 5.5f);
    EXPECT_FLOAT_EQ(shown[2], 5.5f);
}

// ---- the whole pass ----

// A photo on a smooth ramp with blemishes: bright pixels whose blue is 0.95.
constexpr float kBlemishBlue = 0.95f;

// Blue peaks below 0.7 even at the far corner of a 120 x 90 photo (0.3 + 0.238 + 0.089 + 0.06 =
// 0.687), so only blemishes pass the 0.9 test in respondToBlemishes.
float ramp(int x, int y, int c) { return 0.3f + 0.002f * x + 0.001f * y + 0.03f * c; }

// A test photo whose blemish pixels are known, so the output can be checked pixel by pixel.
struct BlemishPhoto {
    int width, height;
    std::vector<bool> spot;
    std::vector<float> rgb;

    // Each pair in spots3x3 is the top-left corner of a 3 x 3 blemish; each pair in singles is one
    // blemish pixel.
    BlemishPhoto(int w, int h, std::vector<std::pair<int, int>> spots3x3, std::vector<std::pair<int, int>> singles)
        : width(w), height(h), spot(size_t(w) * h, false), rgb(size_t(w) * h * 3) {
        for (auto [x0, y0] : spots3x3)
            for (int y = y0; y < y0 + 3; ++y)
                for (int x = x0; x < x0 + 3; ++x) spot[size_t(y) * w + x] = true;
        for (auto [x, y] : singles) spot[size_t(y) * w + x] = true;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * w + x) * 3 + c] = spot[size_t(y) * w + x] ? (c == 2 ? kBlemishBlue : 0.9f)
                                                                             : ramp(x, y, c);
    }
    // The pipeline gets a separate buffer, so rgb stays the untouched original for comparisons.
    float* copy() const { return copyPhoto(rgb.data(), width, height); }
    // The pixels the heal labels: those beside a blemish in their row.
    bool labelled(int x, int y) const {
        return (x > 0 && spot[size_t(y) * width + x - 1]) || (x + 1 < width && spot[size_t(y) * width + x + 1]);
    }
};

// The fake network's one output channel is 1 on blemish pixels and 0 elsewhere.
void respondToBlemishes(const float* in, float* out) { out[0] = in[2] > 0.9f ? 1.0f : 0.0f; }

class BasePipeline : public ::testing::Test {
protected:
    // The network is installed before the texture is loaded, and the fake is kept so tests can
    // count its runs.
    void load(BaseProduct& run, const BlemishPhoto& photo, FakeNetwork::PixelFunction response = respondToBlemishes) {
        network = run.installNetworks(std::move(response));
        ASSERT_TRUE(run.LoadTexture(photo.copy(), photo.width, photo.height, 3));
    }
    // The full-size result with the mask written to alpha, in texture mode 0.
    std::unique_ptr<float[]> maskedOutput(BaseProduct& run, const BlemishPhoto& photo,
                                          FakeNetwork::PixelFunction response = respondToBlemishes) {
        // Texture mode 0 is stored in the settings before the photo is loaded.
        setToReg(BaseProduct::kName, settings::kTextureMode, "0");
        load(run, photo, std::move(response));
        bool mask = true;
        run.SetMask(mask);
        float* out = nullptr;
        // The test takes ownership of the returned buffer; four channels per pixel, with the mask
        // in alpha.
        EXPECT_TRUE(run.GetOutputImage(out, nullptr, false));
        EXPECT_FALSE(run.pendingError.IsPending()) << run.pendingError.Text();
        return std::unique_ptr<float[]>(out);
    }
    SettingsHome settings;
    FakeNetwork* network = nullptr;
};

TEST_F(BasePipeline, HealsTheBlemishesAndMasksExactlyTheLabelledPixels) {
    // Three 3 x 3 blemishes and one single at (80, 70) on a 120 x 90 photo.
    const BlemishPhoto photo(120, 90, {{20, 30}, {60, 50}, {100, 10}}, {{80, 70}});
    BaseProduct run;
    const std::unique_ptr<float[]> owner = maskedOutput(run, photo);
    const float* out = owner.get();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(network->runs, 1);
    // The whole 120 x 90 photo fits in one network run of 768 x 768.
    EXPECT_EQ(network->runSizes.at(0), std::make_pair(768u, 768u)) << "one tile of 768";
    EXPECT_TRUE(run.netResultValid);

    int labelled = 0;
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            const size_t p = size_t(y) * photo.width + x;
            const bool inRegion = photo.labelled(x, y);
            labelled += inRegion;
            // Alpha is exactly 1 on labelled pixels and exactly 0 on all others.
            ASSERT_EQ(out[p * 4 + 3], inRegion ? 1.0f : 0.0f) << x << "," << y;
            for (int c = 0; c < 3; ++c) {
                if (!inRegion) {
                    // Outside the labelled pixels the output equals the input exactly.
                    ASSERT_EQ(out[p * 4 + c], photo.rgb[p * 3 + c]) << x << "," << y;
                } else if (y != 70) {  // the 3 x 3 blemishes refill to the ramp
                    ASSERT_NEAR(out[p * 4 + c], ramp(x, y, c), 1e-3) << x << "," << y << "," << c;
                }
            }
        }
    // Each 3 x 3 blemish labels five pixels in each of its three rows, 15 in all; the single
    // labels its two neighbours: 3 x 15 + 2 = 47.
    EXPECT_EQ(labelled, 3 * 15 + 2);
}

TEST_F(BasePipeline, OnlyWhatStandsOutOfTheResponseIsMarked) {
    // A response of 0.5 everywhere, 1.5 on the blemish: above the threshold
    // of 0.05 everywhere, but its high-pass stands out only on the blemish.
    const BlemishPhoto photo(120, 90, {{60, 40}}, {});
    BaseProduct run;
    const std::unique_ptr<float[]> owner = maskedOutput(
        run, photo, [](const float* in, float* out) { out[0] = 0.5f + (in[2] > 0.9f ? 1.0f : 0.0f); });
    const float* out = owner.get();
    ASSERT_NE(out, nullptr);
    int labelled = 0;
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            const size_t p = size_t(y) * photo.width + x;
            labelled += photo.labelled(x, y);
            ASSERT_EQ(out[p * 4 + 3], photo.labelled(x, y) ? 1.0f : 0.0f) << x << "," << y;
        }
    // The one blemish gives its fifteen labelled pixels and nothing more.
    EXPECT_EQ(labelled, 15);
}

TEST_F(BasePipeline, DisplayPassShowsTheHealedPhoto) {
    const BlemishPhoto photo(60, 40, {{20, 20}}, {});
    BaseProduct run;
    load(run, photo);
    // A display pass: the heal runs and the display image is filled.
    run.UpdateImage(true, nullptr, false);
    ASSERT_TRUE(run.netResultValid);
    for (int i = 0; i < 60 * 40; ++i) {
        // The display image is the work image's three channels with alpha set to 1.
        for (int c = 0; c < 3; ++c) ASSERT_EQ(run.displayImage.data[i * 4 + c], run.workImage.data[i * 3 + c]) << i;
        ASSERT_EQ(run.displayImage.data[i * 4 + 3], 1.0f);
    }
    // At (21, 21) the ramp's blue is 0.423 against the blemish's 0.95, so under 0.7 means the spot
    // was refilled.
    const size_t centre = (21 * 60 + 21) * 3 + 2;
    EXPECT_LT(run.workImage.data[centre], 0.7f) << "the blemish is gone";
}

TEST_F(BasePipeline, BrushBlendsHealedAndUnprocessedPixels) {
    const BlemishPhoto photo(60, 40, {{20, 20}}, {});
    BaseProduct run;
    load(run, photo);
    // A full-size pass first, keeping the heal made with the default brush.
    run.UpdateImage(false, nullptr, false);
    const std::vector<float> healed(run.workImage.data, run.workImage.data + 60 * 40 * 3);
    for (const int brush : {0, 128, 255}) {
        // The brush is set to one value everywhere before each re-blend.
        std::fill(run.brushMask, run.brushMask + 60 * 40, uint8_t(brush));
        run.UpdateImage(false, nullptr, false);
        const float b = brush / 255.0f;
        for (size_t i = 0; i < healed.size(); ++i)
            ASSERT_NEAR(run.workImage.data[i], healed[i] * b + photo.rgb[i] * (1.0f - b), 1e-6) << brush << " " << i;
    }
    // Re-blending with a new brush does not run the network again.
    EXPECT_EQ(network->runs, 1);
}

TEST_F(BasePipeline, DetectionViewOnlyForDisplayPasses) {
    const BlemishPhoto photo(30, 20, {{10, 8}}, {});
    BaseProduct run;
    load(run, photo);
    run.UpdateImage(false, nullptr, false);
    ASSERT_TRUE(run.netResultValid);
    // The detection view appears only on display passes while a slider is held or tool 1 or 2 is
    // active.
    const struct {
        const char* name;
        bool sliderDragging;
        int tool;
        bool forDisplay;
        bool view;
    } cases[] = {{"SliderHeld", true, 0, true, true},    {"Brush", false, 1, true, true},
                 {"Eraser", false, 2, true, true},       {"Pan", false, 0, true, false},
                 {"SliderHeldFullSize", true, 0, false, false}, {"BrushFullSize", false, 1, false, false}};
    for (const auto& c : cases) {
        run.sliderDragging = c.sliderDragging;
        run.tool = c.tool;
        // Both images are filled with -5 so the test can see which one each pass writes.
        std::fill(run.workImage.data, run.workImage.data + 30 * 20 * 3, -5.0f);
        std::fill(run.displayImage.data, run.displayImage.data + 30 * 20 * 4, -5.0f);
        run.UpdateImage(c.forDisplay, nullptr, false);
        // When the view is shown, the work image keeps its -5.
        EXPECT_EQ(run.workImage.data[0] == -5.0f, c.view) << c.name << ": the view leaves the work image alone";
        // The display image is written on display passes and left alone on full-size ones.
        EXPECT_EQ(run.displayImage.data[0] == -5.0f, !c.forDisplay) << c.name;
        if (c.view) {
            // Row 9, column 11 is a blemish under the full brush: grey;
            // column 2 of row 2 is not: red.
            const float* blemish = run.displayImage.data + (9 * 30 + 11) * 4;
            EXPECT_FLOAT_EQ(blemish[1], blemish[0]) << c.name;
            const float* clean = run.displayImage.data + (2 * 30 + 2) * 4;
            EXPECT_EQ(clean[1], 0.0f) << c.name;
            EXPECT_GT(clean[0], 0.0f) << c.name;
        }
    }
    // None of the six passes runs the network again.
    EXPECT_EQ(network->runs, 1);
}

TEST_F(BasePipeline, NoBlemishesLeavesThePhotoAndSaysSo) {
    const BlemishPhoto photo(40, 30, {}, {});
    BaseProduct run;
    load(run, photo);
    // With nothing over the threshold the pass still completes.
    run.UpdateImage(true, nullptr, false);
    EXPECT_TRUE(run.netResultValid);
    ASSERT_TRUE(run.pendingError.IsPending());
    // The message is raised as a pending error even though the result is valid.
    EXPECT_EQ(run.pendingError.Text(), "Retouching error: No blemishes found. 0.000000");
    // The work image equals the input exactly.
    for (size_t i = 0; i < photo.rgb.size(); ++i) ASSERT_EQ(run.workImage.data[i], photo.rgb[i]) << i;
}

TEST_F(BasePipeline, NetworkRunsFromFiveByFivePixels) {
    // A 4 x 4 photo is refused before the network runs; 5 x 5 runs it once.
    for (const int side : {4, 5}) {
        const BlemishPhoto photo(side, side, {}, {});
        BaseProduct run;
        load(run, photo);
        run.UpdateImage(true, nullptr, false);
        EXPECT_EQ(network->runs, side == 5 ? 1 : 0) << side;
        EXPECT_EQ(run.netResultValid, side == 5) << side;
        if (side == 4) {
            ASSERT_TRUE(run.pendingError.IsPending());
            EXPECT_EQ(run.pendingError.Text().rfind("Failed to process image: ", 0), 0u) << run.pendingError.Text();
            // A non-null starting value shows that GetOutputImage sets out to null itself.
            float* out = reinterpret_cast<float*>(1);
            // The call still returns true when there is no result to hand over.
            EXPECT_TRUE(run.GetOutputImage(out, nullptr, false));
            EXPECT_EQ(out, nullptr) << "no result, no buffer";
        }
    }
}

TEST_F(BasePipeline, ResponseMustBeOneChannelAtThePhotosSize) {
    const BlemishPhoto photo(30, 20, {{10, 8}}, {});
    BaseProduct run;
    // The second argument gives the fake three output channels, which the pass must refuse.
    network = run.installNetworks([](const float* in, float* out) { out[0] = out[1] = out[2] = in[0]; }, 3);
    ASSERT_TRUE(run.LoadTexture(photo.copy(), 30, 20, 3));
    run.UpdateImage(true, nullptr, false);
    EXPECT_FALSE(run.netResultValid);
    // The refused output is dropped, not kept.
    EXPECT_EQ(run.networkOutput, nullptr);
    ASSERT_TRUE(run.pendingError.IsPending());
    EXPECT_EQ(run.pendingError.Text().rfind("Failed to process image: The network returned 3 channels", 0), 0u)
        << run.pendingError.Text();
}

TEST_F(BasePipeline, ResultIsRefusedOutsideRunStatesZeroAndSix) {
    const BlemishPhoto photo(30, 20, {{10, 8}}, {});
    const struct {
        int32_t state;
        bool toast;
    } cases[] = {{kRunFailed, true}, {kRunClosed, true}, {kRunCancelledWhileBusy, false}, {kRunApplied, true},
                 {kRunReloading, false}};
    for (const auto& c : cases) {
        BaseProduct run;
        load(run, photo);
        // The state is set before the pass starts, so the heal never begins.
        run.runState = c.state;
        run.UpdateImage(true, nullptr, false);
        EXPECT_FALSE(run.netResultValid) << c.state;
        EXPECT_EQ(run.networkOutput, nullptr) << c.state;
        EXPECT_FALSE(run.processing) << c.state;
        EXPECT_EQ(run.pendingError.IsPending(), c.toast) << c.state;
    }
}

TEST_F(BasePipeline, ClosingRunStopsTheHealAndDropsItsHalfResult) {
    const BlemishPhoto photo(60, 40, {{20, 20}}, {});
    // A display pass succeeds first, then each state is set before a full-size pass.
    for (const int32_t state : {kRunFailed, kRunClosed, kRunCancelledWhileBusy, kRunReloading}) {
        BaseProduct run;
        load(run, photo);
        run.UpdateImage(true, nullptr, false);
        ASSERT_TRUE(run.netResultValid);
        run.runState = state;
        run.UpdateImage(false, nullptr, false);
        EXPECT_FALSE(run.netResultValid) << state << ": a half-healed work image is no result";
        EXPECT_FALSE(run.pendingError.IsPending()) << state;
        // The full-size pass stops before its first region, so the work image still equals the
        // input.
        for (size_t i = 0; i < photo.rgb.size(); ++i)
            ASSERT_EQ(run.workImage.data[i], photo.rgb[i]) << "stopped before the first region";
    }
    // Applying goes on healing at full size.
    BaseProduct run;
    load(run, photo);
    run.UpdateImage(true, nullptr, false);
    run.runState = kRunApplied;
    run.UpdateImage(false, nullptr, false);
    EXPECT_TRUE(run.netResultValid);
    EXPECT_LT(run.workImage.data[(21 * 60 + 21) * 3 + 2], 0.7f);
}

TEST_F(BasePipeline, PreviewPassWhileTheMainThreadPaintsAndPolls) {
    const BlemishPhoto photo(200, 150, {{20, 30}, {60, 50}, {150, 100}}, {{80, 70}});
    BaseProduct run;
    // The gate holds the fake network inside its run until opened, so the main thread acts while
    // the pass is busy.
    NetworkGate gate;
    float strength = 1.0f;
    run.SetAlpha(strength);
    load(run, photo);
    network->gate = &gate;
    gate.close();
    // PrepareImage starts the pass, which blocks in the network at the closed gate.
    run.PrepareImage();
    // Waits until the pass has reached the network before painting.
    gate.waitForArrivals(1);
    for (int i = 0; i < 5; ++i) {
        {
            // The brush is changed under the exclusive lock, as a painting thread would.
            std::unique_lock<std::shared_mutex> painting(run.brushMaskLock);
            run.brushMask[i * 200 + 10] = 0;
        }
        strength = 0.9f;
        run.UpdateImage(true, nullptr, false);  // returns at once while the pass runs
        (void)run.pendingError.IsPending();
        (void)run.progress.load();
    }
    gate.open();
    // Once the gate is open the pass finishes; after this call the result is valid and processing
    // is false.
    run.StopNetProcessing();
    EXPECT_TRUE(run.netResultValid);
    EXPECT_FALSE(run.processing);
    // A re-blend on the main thread after the pass, with the detection view.
    run.sliderDragging = true;
    run.UpdateImage(true, nullptr, false);
    run.sliderDragging = false;
    run.UpdateImage(true, nullptr, false);
    // Neither re-blend reruns the network; the one run is the pass's own.
    EXPECT_EQ(network->runs, 1);
}

}  // namespace
