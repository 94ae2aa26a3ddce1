// The mask brush in the real window: a drag made on the X server paints the
// effect mask along its path, and the right button erases it again.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brush.h"
#include "editor_session.h"
#include "fake_product.h"
#include "settings_home.h"
#include "x_session.h"

namespace {

const char kTitle[] = "^Marolventa Testprodukt v";
constexpr int kWidth = 160;
constexpr int kHeight = 120;

const std::string& display() { return XvfbServer::Shared().display(); }

class BrushWindow : public ::testing::Test {
protected:
    std::unique_ptr<FakeProduct> makeRun() {
        auto run = std::make_unique<FakeProduct>();
        run->installNetworks(4, invertWithMask);
        EXPECT_TRUE(run->LoadTexture(makeTestPhoto(kWidth, kHeight), kWidth, kHeight, 3));
        run->tool = kBrushTool;
        run->brushSize = 3;
        return run;
    }

    // Window position (points) of the centre of source pixel (x, y) as the
    // view draws it now. Main thread only.
    static std::pair<int, int> windowPointOf(PhotoEngine& run, int x, int y) {
        const float m = run.displayScale * run.fitScale * run.zoom * run.zoom;
        return {int(run.imageOriginX + (float(x) + 0.5f) * m), int(run.imageOriginY + (float(y) + 0.5f) * m)};
    }

    // A drag along row y from column x0 to x1 with the given button, one
    // frame at each of its steps.
    void drag(FrameHook& frames, PhotoEngine& run, unsigned long window, const char* button, int x0, int x1, int y) {
        const std::string id = std::to_string(window);
        const auto moveTo = [&](int x) {
            std::pair<int, int> at;
            frames.onMainThread([&] { at = windowPointOf(run, x, y); });
            Xdotool(display(), {"mousemove", "--window", id, std::to_string(at.first), std::to_string(at.second)});
            frames.onMainThread([] {});
            frames.onMainThread([] {});
        };
        moveTo(x0);
        Xdotool(display(), {"mousedown", button});
        frames.onMainThread([] {});
        for (int step = 1; step <= 8; ++step) moveTo(x0 + (x1 - x0) * step / 8);
        Xdotool(display(), {"mouseup", button});
        frames.onMainThread([] {});
        frames.onMainThread([] {});
    }

    SettingsHome settings;
};

TEST_F(BrushWindow, ADragPaintsTheMaskAlongItsPathAndTheRightButtonErasesIt) {
    auto run = makeRun();
    FrameHook frames;
    std::vector<uint8_t> painted, erased;
    RunEditor(*run, kTitle, [&](unsigned long window) {
        Xdotool(display(), {"windowfocus", "--sync", std::to_string(window)});
        EXPECT_TRUE(WaitForPassEnd(*run));
        // The progress popup closes in the frames after the pass.
        frames.onMainThread([] {});
        frames.onMainThread([&] { FillBrushMask(*run, 0); });
        const size_t bytes = size_t(kWidth) * kHeight;

        drag(frames, *run, window, "1", 20, 140, 40);
        frames.onMainThread([&] { painted.assign(run->brushMask, run->brushMask + bytes); });
        drag(frames, *run, window, "3", 60, 100, 40);
        frames.onMainThread([&] { erased.assign(run->brushMask, run->brushMask + bytes); });
        run->runState = kRunClosed;
    });
    ASSERT_EQ(painted.size(), size_t(kWidth) * kHeight);
    const auto at = [](const std::vector<uint8_t>& mask, int x, int y) { return mask[size_t(y) * kWidth + x]; };
    for (int x = 20; x <= 140; ++x) EXPECT_EQ(at(painted, x, 40), 255) << "painted, column " << x;
    EXPECT_EQ(at(painted, 80, 60), 0) << "away from the path";
    EXPECT_EQ(at(painted, 10, 40), 0) << "before the drag's start";
    for (int x = 60; x <= 100; ++x) EXPECT_EQ(at(erased, x, 40), 0) << "erased, column " << x;
    EXPECT_EQ(at(erased, 30, 40), 255) << "outside the erasing drag";
    EXPECT_TRUE(run->brushDirty);
}

}  // namespace
