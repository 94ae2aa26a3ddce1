// The renderer's frame with a recording backend: the order of a frame, the
// time step, the scale and drawable size, a skipped frame, the hand-over
// releases at frame start and the stop sequence when the editor is done.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "icc_fixtures.h"
#include "metal_textures.h"
#include "photo_engine.h"
#include "renderer.h"

namespace {

using Calls = std::vector<std::string>;

// A run whose full-window frame only records the size it was given.
class RecordingRun : public PhotoEngine {
public:
    // Records the size instead of drawing the editor.
    void LoadMainWindow(int width, int height) override { sizes.emplace_back(width, height); }
    std::vector<std::pair<int, int>> sizes;
};

class Frame : public ::testing::Test {
protected:
    // The fixture's view, run and slot must outlive the returned renderer. Giving the run the
    // renderer's device makes texture() use the same live-texture list. Clearing the calls after
    // start() leaves only the calls of the frames that follow.
    std::unique_ptr<Renderer> makeRenderer() {
        auto renderer = std::make_unique<Renderer>(std::make_unique<FakeBackend>(view), nullptr);
        // The renderer reads the run through slot, which holds a pointer to run; slot is declared
        // after run so its initialiser sees it.
        renderer->engine = reinterpret_cast<void**>(&slot);
        run.metalDevice = renderer->device();
        renderer->start();
        view.calls.clear();
        return renderer;
    }
    // A 2×2 float RGBA picture is 16 values; the result is null when creation fails, as after a
    // stop.
    void* texture() {
        std::vector<float> rgba(16, 0.5f);
        void* made = nullptr;
        Metal_CreateTextureFromBytes(run.metalDevice, &made, rgba.data(), 2, 2);
        return made;
    }

    FakeView view;
    RecordingRun run;
    PhotoEngine* slot = &run;
};

TEST(FrameValues, TimeStepFollowsThePreferredRate) {
    // Zero and negative rates fall back to 60 frames per second.
    EXPECT_FLOAT_EQ(FrameDeltaTime(0), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(FrameDeltaTime(30), 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(FrameDeltaTime(120), 1.0f / 120.0f);
    EXPECT_FLOAT_EQ(FrameDeltaTime(-5), 1.0f / 60.0f);
}

TEST(FrameValues, LoadWindowGetsTheBoundsTruncated) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        ViewBounds bounds;
        int width, height;
    } cases[] = {{{800.7, 600.2}, 800, 600}, {{1.0, 0.99}, 1, 0}, {{-3.0, nan}, 0, 0}, {{1e12, 5.0}, INT32_MAX, 5}};
    for (const auto& c : cases) {
        int width = -1, height = -1;
        WindowSizeInPoints(c.bounds, width, height);
        EXPECT_EQ(width, c.width) << c.bounds.width;
        EXPECT_EQ(height, c.height) << c.bounds.height;
    }
}

TEST_F(Frame, StartsTheUiThenRunsEachFrameInOrder) {
    auto renderer = makeRenderer();
    ASSERT_TRUE(renderer->usable());
    // Starting turns off ImGui's ini file and turns on keyboard navigation.
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
    const int framesBefore = ImGui::GetFrameCount();

    renderer->drawInMTKView();
    // This is a normal frame, and ImGui's frame count rises by exactly one.
    EXPECT_EQ(view.calls, (Calls{"SetDrawableSize", "BeginPass", "NewFrame", "RenderDrawData", "Present"}));
    EXPECT_EQ(ImGui::GetFrameCount(), framesBefore + 1);
    EXPECT_FALSE(renderer->stopped());
}

TEST_F(Frame, LoadWindowGetsTheViewSizeInWholePoints) {
    view.bounds = {800.7, 600.2};
    view.windowScale = 2.0;
    auto renderer = makeRenderer();
    renderer->drawInMTKView();
    // The editor gets points, not pixels: 800 × 600 even at window scale 2.
    EXPECT_EQ(run.sizes, (std::vector<std::pair<int, int>>{{800, 600}}));
    view.drawable = false;
    renderer->drawInMTKView();
    EXPECT_EQ(run.sizes.size(), 1u) << "a skipped frame does not draw the editor";
}

TEST_F(Frame, TheDocumentsProfileReachesTheDrawingLayerOnceAChange) {
    auto renderer = makeRenderer();
    renderer->drawInMTKView();
    EXPECT_TRUE(view.profiles.empty()) << "no profile kept: the layer keeps the platform's default";

    std::vector<unsigned char> icc = srgbProfileBytes();
    bool error = false;
    std::string text;
    run.imageHandler.LoadICCProfile(icc.data(), static_cast<uint32_t>(icc.size()), error, text);
    renderer->drawInMTKView();
    renderer->drawInMTKView();
    // Two frames after one load give only one profile, because it is passed on change only.
    ASSERT_EQ(view.profiles.size(), 1u);
    EXPECT_EQ(view.profiles[0], icc);

    run.imageHandler.SaveICC(nullptr, 0);  // the profile is dropped: sRGB
    renderer->drawInMTKView();
    ASSERT_EQ(view.profiles.size(), 2u);
    EXPECT_EQ(view.profiles[1], std::nullopt);
}

TEST_F(Frame, ClearColourIsOneTenthGrey) {
    auto backend = std::make_unique<FakeBackend>(view);
    FakeBackend* fake = backend.get();
    Renderer renderer(std::move(backend), nullptr);
    renderer.engine = reinterpret_cast<void**>(&slot);
    renderer.start();
    renderer.drawInMTKView();
    EXPECT_EQ(fake->clear_, (std::vector<float>{0.1f, 0.1f, 0.1f, 1.0f}));
}

TEST_F(Frame, TimeStepIsOneOverThePreferredRate) {
    auto renderer = makeRenderer();
    for (int fps : {0, 30, 60}) {
        view.framesPerSecond = fps;
        renderer->drawInMTKView();
        // Rates 0 and 60 both give 1/60 and 30 gives 1/30; frameTime() reports the step ImGui saw.
        EXPECT_FLOAT_EQ(view.deltaTimeAtRender, fps == 30 ? 1.0f / 30.0f : 1.0f / 60.0f) << fps;
        // The session's loop paces the frames by it.
        EXPECT_EQ(renderer->frameTime(), view.deltaTimeAtRender) << fps;
    }
}

TEST_F(Frame, DrawableIsTheBoundsTimesTheWindowsScale) {
    view.bounds = {800.7, 600.2};
    view.windowScale = 2.0;
    auto renderer = makeRenderer();
    renderer->drawInMTKView();
    // 800.7 × 2 = 1601.4 and 600.2 × 2 = 1200.4, and ImGui's framebuffer scale is also 2.
    EXPECT_DOUBLE_EQ(view.drawableSize[0], 1601.4);
    EXPECT_DOUBLE_EQ(view.drawableSize[1], 1200.4);
    EXPECT_EQ(view.scaleAtRender.x, 2.0f);

    // A window scale of 0 falls back to the main screen's scale, 3, for both the drawable and
    // ImGui.
    view.windowScale = 0.0;  // no window or screen: the main screen's
    view.screenScale = 3.0;
    renderer->drawInMTKView();
    EXPECT_EQ(view.scaleAtRender.y, 3.0f);
    EXPECT_DOUBLE_EQ(view.drawableSize[0], 800.7 * 3.0);
}

TEST_F(Frame, WithoutADrawableTheFrameIsSkippedAndTheNextOneRuns) {
    auto renderer = makeRenderer();
    view.drawable = false;
    const int frames = ImGui::GetFrameCount();
    renderer->drawInMTKView();
    // Without a drawable the frame stops after BeginPass: no ImGui frame starts, so the count
    // stays the same.
    EXPECT_EQ(view.calls, (Calls{"SetDrawableSize", "BeginPass"}));
    EXPECT_EQ(ImGui::GetFrameCount(), frames);
    view.drawable = true;
    view.calls.clear();
    renderer->drawInMTKView();
    EXPECT_EQ(view.calls.back(), "Present");
}

TEST_F(Frame, HandedOverTexturesAreReleasedAtTheStartOfTheNextFrame) {
    auto renderer = makeRenderer();
    void* replacedImage = texture();
    void* replacedOriginal = texture();
    void* kept = texture();
    // Textures put in the run's release fields are freed at the next frame's start and the fields
    // are nulled; other textures stay live.
    run.imageTextureToRelease = replacedImage;
    run.originalTextureToRelease = replacedOriginal;
    renderer->drawInMTKView();
    EXPECT_EQ(run.imageTextureToRelease, nullptr);
    EXPECT_EQ(run.originalTextureToRelease, nullptr);
    EXPECT_FALSE(textures::IsLive(replacedImage));
    EXPECT_FALSE(textures::IsLive(replacedOriginal));
    EXPECT_TRUE(textures::IsLive(kept));
}

TEST_F(Frame, OverlayIsDrawnInFramesThatKeepTheWindow) {
    auto renderer = makeRenderer();
    int overlays = 0;
    renderer->overlay = [&] { ++overlays; };
    renderer->drawInMTKView();
    EXPECT_EQ(overlays, 1);
    // Once the run is closed, the overlay is no longer drawn.
    run.runState = kRunClosed;
    renderer->drawInMTKView();
    EXPECT_EQ(overlays, 1);
}

TEST_F(Frame, WhenTheEditorIsDoneTheFrameStopsTheSessionAndShutsDown) {
    auto renderer = makeRenderer();
    texture();
    texture();
    renderer->drawInMTKView();
    EXPECT_EQ(textures::LiveCount(), 2u);

    // An applied run finishes the frame, then removes the view, stops the modal session and shuts
    // down. This destroys the ImGui context and frees every live texture.
    run.runState = kRunApplied;
    view.calls.clear();
    renderer->drawInMTKView();
    EXPECT_EQ(view.calls, (Calls{"SetDrawableSize", "BeginPass", "NewFrame", "RenderDrawData", "Present", "RemoveView",
                                 "StopModal", "ShutdownRenderer", "ShutdownPlatform"}));
    EXPECT_EQ(view.stopCode, -1001);
    EXPECT_TRUE(renderer->stopped());
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(textures::LiveCount(), 0u);
    EXPECT_TRUE(view.uploader.alive.empty());

    // After the stop, frames and shutdown do nothing and no texture can be made.
    view.calls.clear();
    renderer->drawInMTKView();
    renderer->shutdown();
    EXPECT_TRUE(view.calls.empty()) << "no frame and no second shutdown after the stop";
    EXPECT_EQ(texture(), nullptr) << "no texture after the stop";
}

TEST_F(Frame, AWindowClosedWithoutALastFrameShutsDownTheSameWay) {
    auto renderer = makeRenderer();
    texture();
    // Shutting down without a stop frame skips RemoveView and StopModal but frees everything the
    // same way.
    renderer->shutdown();
    EXPECT_EQ(view.calls, (Calls{"ShutdownRenderer", "ShutdownPlatform"}));
    EXPECT_EQ(textures::LiveCount(), 0u);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST_F(Frame, ARendererThatCannotStartIsNotUsable) {
    view.rendererStarts = false;
    // start() is never called here: usable() and device() already reflect the InitRenderer that
    // returned null.
    Renderer renderer(std::make_unique<FakeBackend>(view), nullptr);
    EXPECT_FALSE(renderer.usable());
    EXPECT_EQ(renderer.device(), nullptr);
}

}  // namespace
