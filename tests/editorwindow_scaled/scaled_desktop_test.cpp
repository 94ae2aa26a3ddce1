// The editor window on a desktop scaled to 2 (Xft.dpi 192), where the view's
// points stay screen pixels under X11: the brush circle keeps the size the
// image view asks for.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>

#include "cursors.h"
#include "editor_session.h"
#include "fake_product.h"
#include "image_view.h"
#include "modal_session.h"
#include "settings_home.h"
#include "window_controller.h"
#include "x_session.h"

namespace {

const char kTitle[] = "^Marolventa Testprodukt v";

// The desktop's resources, as xrdb would load them, before GLFW first
// connects: GLFW takes its content scale from Xft.dpi.
class ScaledXDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        const XvfbServer& server = XvfbServer::Shared();
        ASSERT_FALSE(server.display().empty()) << server.error();
        ASSERT_TRUE(SetDesktopResources(server.display(), "Xft.dpi:\t192\n"));
        setenv("DISPLAY", server.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
};
::testing::Environment* const xDisplay = ::testing::AddGlobalTestEnvironment(new ScaledXDisplay);

const std::string& display() { return XvfbServer::Shared().display(); }

TEST(ScaledDesktop, BrushCircleKeepsTheImageViewsSize) {
    SettingsHome settings;
    FakeProduct run;
    run.installNetworks(4, invertWithMask);
    ASSERT_TRUE(run.LoadTexture(makeTestPhoto(320, 240), 320, 240, 3));
    // Only the test's cursor requests reach the window.
    struct QuietImageView {
        QuietImageView() { SetImageViewCursorSink([](int, float) {}); }
        ~QuietImageView() { SetImageViewCursorSink(nullptr); }
    } quiet;
    FrameHook frames;
    float contentScale = 0.0f;
    ShownCursor circle;
    RunEditor(run, kTitle, [&](unsigned long window) {
        Xdotool(display(), {"mousemove", "--sync", "--window", std::to_string(window), "300", "300"});
        frames.onMainThread([] {});
        frames.onMainThread([&] {
            float y = 0.0f;
            glfwGetWindowContentScale(app::MainWindow()->window(), &contentScale, &y);
        });
        frames.onMainThread([] { SetCursorMac(5, 20.0f); });
        EXPECT_TRUE(CurrentCursor(display(), circle));
        run.runState = kRunClosed;
    });
    ASSERT_FLOAT_EQ(contentScale, 2.0f) << "the desktop is scaled";
    EXPECT_EQ(circle.width, 23);
    EXPECT_EQ(circle.height, 23);
    EXPECT_EQ(circle.hotX, 10);
    EXPECT_EQ(circle.hotY, 13);
}

}  // namespace
