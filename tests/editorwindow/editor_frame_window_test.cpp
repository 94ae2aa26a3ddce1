// The editor frame in the real window: keys typed on the X server reach the
// frame (Space shows the original while held, Return applies once the pass
// is done), and the applied run hands out the result a run without the
// window gives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "editor_session.h"
#include "fake_product.h"
#include "settings_home.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;

const char kTitle[] = "^Marolventa Testprodukt v";

const std::string& display() { return XvfbServer::Shared().display(); }

class EditorFrameWindow : public ::testing::Test {
protected:
    std::unique_ptr<FakeProduct> makeRun() {
        auto run = std::make_unique<FakeProduct>();
        run->installNetworks(4, invertWithMask);
        run->SetAlpha(strength);
        EXPECT_TRUE(run->LoadTexture(makeTestPhoto(160, 120), 160, 120, 3));
        return run;
    }
    SettingsHome settings;
    float strength = 0.8f;
};

TEST_F(EditorFrameWindow, SpaceShowsTheOriginalWhileHeld) {
    auto run = makeRun();
    FrameHook frames;
    bool whileHeld = false, afterRelease = true;
    RunEditor(*run, kTitle, [&](unsigned long window) {
        Xdotool(display(), {"windowfocus", "--sync", std::to_string(window)});
        EXPECT_TRUE(WaitForPassEnd(*run));
        Xdotool(display(), {"keydown", "space"});
        frames.onMainThread([] {});
        frames.onMainThread([&] { whileHeld = run->showOriginal; });
        Xdotool(display(), {"keyup", "space"});
        frames.onMainThread([] {});
        frames.onMainThread([&] { afterRelease = run->showOriginal; });
        run->runState = kRunClosed;
    });
    EXPECT_TRUE(whileHeld);
    EXPECT_FALSE(afterRelease);
}

TEST_F(EditorFrameWindow, ReturnAfterThePassAppliesAndTheResultIsTheDirectRunsResult) {
    auto run = makeRun();
    const int state = RunEditor(*run, kTitle, [&](unsigned long window) {
        Xdotool(display(), {"windowfocus", "--sync", std::to_string(window)});
        EXPECT_TRUE(WaitForPassEnd(*run));
        // A tap: pressed and released between two frames.
        Xdotool(display(), {"key", "Return"});
    });
    ASSERT_EQ(state, kRunApplied);
    float* shown = nullptr;
    ASSERT_TRUE(run->GetOutputImage(shown, nullptr, true));
    std::unique_ptr<float[]> result(shown);

    auto direct = makeRun();
    float* computed = nullptr;
    ASSERT_TRUE(direct->GetOutputImage(computed, nullptr, true));
    std::unique_ptr<float[]> expected(computed);
    ASSERT_TRUE(result && expected);
    for (size_t i = 0; i < size_t(160) * 120 * 4; ++i) ASSERT_EQ(result[i], expected[i]) << i;
}

}  // namespace
