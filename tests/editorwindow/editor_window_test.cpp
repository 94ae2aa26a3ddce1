// The editor window in a real X server: it opens with its title, draws its
// frames on the window's OpenGL context, ends with the run state the editor
// or the close button leaves, answers its menu and shows the cursors the
// image view asks for.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <lodepng.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cursors.h"
#include "editor_menu_probe.h"
#include "editor_session.h"
#include "fake_product.h"
#include "glfw_backend.h"
#include "image_view.h"
#include "mac_utils.h"
#include "metal_textures.h"
#include "settings_home.h"
#include "utils_registry_mac.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;

// A title pattern anchored at the start of the window name, so any text after it still matches.
const char kTitle[] = "^Marolventa Testprodukt v";

// Points every X and GL client in the process at the shared Xvfb server before any test runs.
// WAYLAND_DISPLAY is removed so only the X display is offered. It fails with the server's own
// error text when no display was started.
class XDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        const XvfbServer& server = XvfbServer::Shared();
        ASSERT_FALSE(server.display().empty()) << server.error();
        setenv("DISPLAY", server.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
};
::testing::Environment* const xDisplay = ::testing::AddGlobalTestEnvironment(new XDisplay);

const std::string& display() { return XvfbServer::Shared().display(); }

class EditorWindow : public ::testing::Test {
protected:
    // A 320 x 240 photo; the preview pass held at the gate when asked.
    std::unique_ptr<FakeProduct> makeRun(bool holdPass = false) {
        auto run = std::make_unique<FakeProduct>();
        // installNetworks returns the fake network, kept here so a held pass can attach the gate
        // to it.
        network = run->installNetworks(4, invertWithMask);
        // The gate is closed before the photo is loaded, so the first pass that reaches it blocks
        // until the test opens it.
        if (holdPass) {
            network->gate = &gate;
            gate.close();
        }
        EXPECT_TRUE(run->LoadTexture(makeTestPhoto(320, 240), 320, 240, 3));
        return run;
    }
    // Window geometry: its position on the screen.
    static void windowPosition(unsigned long window, int& x, int& y) {
        // With --shell, xdotool prints one NAME=value line per field, for example "X=10" and
        // "Y=20", which gives x = 10 and y = 20.
        const CommandResult r = Xdotool(display(), {"getwindowgeometry", "--shell", std::to_string(window)});
        x = y = 0;
        for (size_t at = 0; at < r.output.size();) {
            const size_t end = r.output.find('\n', at);
            const std::string line = r.output.substr(at, end - at);
            // rfind from position 0 is a prefix test. A field that never appears leaves its
            // coordinate at 0.
            if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
            // The last line may have no newline; find then returns npos and the loop stops after
            // parsing that line.
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    // --sync makes xdotool wait until the window actually has the focus, so keys sent next reach
    // it.
    static void focus(unsigned long window) { Xdotool(display(), {"windowfocus", "--sync", std::to_string(window)}); }

    SettingsHome settings;
    NetworkGate gate;
    FakeNetwork* network = nullptr;
};

TEST_F(EditorWindow, OpensWithItsTitleClearsToDarkGreyAndFreesEverythingWhenDone) {
    auto run = makeRun();
    FrameHook frames;
    std::string name;
    Picture frame;
    const int state = RunEditor(*run, kTitle, [&](unsigned long window) {
        // getwindowname output ends with a newline, which is why the title is compared with "\n"
        // appended.
        name = Xdotool(display(), {"getwindowname", std::to_string(window)}).output;
        // Once the pass has ended its progress popup (which dims the window)
        // closes in the next frame.
        EXPECT_TRUE(WaitForPassEnd(*run));
        frames.onMainThread([] {});
        frames.onMainThread([] {});
        EXPECT_TRUE(frames.nextFrame(frame));
        // Taken while the session is live, to contrast with the checks after RunEditor returns,
        // where every texture, the device and the ImGui context must be gone.
        EXPECT_TRUE(textures::Running());
        EXPECT_NE(run->metalDevice, nullptr);
        // Setting the run state from the driver thread is what ends the modal session, with this
        // state as Show's answer.
        run->runState = kRunApplied;
    });
    EXPECT_EQ(state, kRunApplied);
    EXPECT_EQ(name, run->GetTitle() + "\n");
    ASSERT_GT(frame.width, 100);
    // Nothing of the editor reaches the bottom left corner: the clear colour
    // (0.1 of 255) shows.
    const uint8_t* corner = frame.at(2, frame.height - 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(corner[k], 26, 1) << k;

    EXPECT_FALSE(textures::Running());
    EXPECT_EQ(textures::LiveCount(), 0u);
    EXPECT_EQ(run->metalDevice, nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    // xdotool search prints nothing when no visible window matches the pattern.
    EXPECT_EQ(Xdotool(display(), {"search", "--onlyvisible", "--name", kTitle}).output, "") << "the window is gone";
}

TEST_F(EditorWindow, TheRunStateThatEndsTheEditorIsWhatShowReturns) {
    // Each ending gets a fresh run and session, and the texture count is checked after every one,
    // so each session frees its own textures.
    for (int32_t ending : {kRunFailed, kRunClosed, kRunCancelledWhileBusy, kRunApplied}) {
        auto run = makeRun();
        // The script ends the session at once, without waiting for any frame or pass.
        const int state = RunEditor(*run, kTitle, [&](unsigned long) { run->runState = ending; });
        EXPECT_EQ(state, ending);
        EXPECT_EQ(textures::LiveCount(), 0u);
    }
}

TEST_F(EditorWindow, CloseButtonEndsWithClosedAndShutsTheUiDown) {
    auto run = makeRun();
    const int state = RunEditor(*run, kTitle, [&](unsigned long window) { PressCloseButton(display(), window); });
    EXPECT_EQ(state, kRunClosed);
    EXPECT_FALSE(textures::Running());
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST_F(EditorWindow, CloseButtonDuringASlowPassEndsAfterThePass) {
    auto run = makeRun(true);
    std::atomic<bool> closing{false};
    int32_t stateWhileWaiting = -1;
    const auto started = std::chrono::steady_clock::now();
    const int state = RunEditor(*run, kTitle, [&](unsigned long window) {
        // Blocks until the pass thread has arrived at the closed gate, so the close button is
        // pressed while the pass is really stuck.
        gate.waitForArrivals(1);
        PressCloseButton(display(), window);
        closing = true;
        // After 300 ms with the pass still held, the run state is sampled to show the close has
        // not yet taken effect.
        std::this_thread::sleep_for(300ms);
        stateWhileWaiting = run->runState;
        // Opening the gate lets the pass finish, and only then can the close end the session. Show
        // therefore returns no sooner than 300 ms after the start.
        gate.open();
    });
    EXPECT_EQ(state, kRunClosed);
    EXPECT_EQ(stateWhileWaiting, kRunOpen) << "the run state stays open while Close waits for the pass";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_TRUE(run->netResultValid) << "the pass ran to its end";
    EXPECT_EQ(run->runningPreviewThreads, 0);
}

TEST_F(EditorWindow, F10MenuSwitchesTheDeviceAndTheGpu) {
    auto run = makeRun();
    FrameHook frames;
    // The registry section the product's settings are stored under, read back after each menu
    // choice.
    const std::string section = run->settingsDomain;
    std::vector<std::string> flags;
    std::string gpu;
    RunEditor(*run, kTitle, [&](unsigned long window) {
        focus(window);
        // The menu does not open over the progress popup of the pass.
        EXPECT_TRUE(WaitForPassEnd(*run));
        frames.onMainThread([] {});
        frames.onMainThread([] {});
        const std::string id = std::to_string(window);
        // As a user does it: the menu is open and drawn, the pointer rests on
        // the entry (a frame has seen it there over the menu), then the click.
        // A click sent together with the move can reach the menu in a frame
        // where it is not drawn yet or not yet hovered, and is lost.
        const auto choose = [&](int entry) {
            Xdotool(display(), {"key", "F10"});
            // A negative x marks "no entry found yet"; up to 50 frames are tried for the menu to
            // be open, active and not hidden.
            ImVec2 at(-1.0f, -1.0f);
            for (int tries = 0; tries < 50 && at.x < 0.0f; ++tries)
                frames.onMainThread([&] {
                    const ImGuiWindow* menu = OpenEditorMenu();
                    if (menu && menu->Active && !menu->Hidden) at = EditorMenuEntry(entry);
                });
            // A failed ASSERT here only leaves the lambda; the script goes on with the next
            // choice.
            ASSERT_GE(at.x, 0.0f) << "the menu did not open";
            // With --window, the coordinates are relative to the window, in the window points
            // ImGui reports, truncated to whole pixels.
            Xdotool(display(), {"mousemove", "--window", id, std::to_string(int(at.x)), std::to_string(int(at.y))});
            bool resting = false;
            for (int tries = 0; tries < 50 && !resting; ++tries)
                frames.onMainThread([&] {
                    const ImGuiContext& g = *ImGui::GetCurrentContext();
                    // The pointer counts as resting once ImGui reports the menu as the hovered
                    // window and its mouse y lies within one point of the entry's y.
                    resting = OpenEditorMenu() && g.HoveredWindow == OpenEditorMenu() &&
                              std::abs(g.IO.MousePos.y - int(at.y)) < 1.0f;
                });
            ASSERT_TRUE(resting) << "the pointer did not reach the entry";
            Xdotool(display(), {"click", "1"});
            // Reuses at.x as a flag (0 while the menu is still open, −1 once it has closed), so
            // the next F10 does not arrive while this menu is closing.
            for (int tries = 0; tries < 50 && at.x >= 0.0f; ++tries)
                frames.onMainThread([&] { at.x = OpenEditorMenu() ? 0.0f : -1.0f; });
        };
        // Entry 3 is expected to store tessaronFlags "2", entry 2 "1", and entry 4 DISABLE_GPU
        // "1"; each value is read right after its click.
        choose(3);
        flags.push_back(getFromReg(section, "tessaronFlags", "unset"));
        choose(2);
        flags.push_back(getFromReg(section, "tessaronFlags", "unset"));
        choose(4);
        gpu = getFromReg(section, "DISABLE_GPU", "unset");
        run->runState = kRunClosed;
    });
    EXPECT_EQ(flags, (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(gpu, "1");
}

TEST_F(EditorWindow, CursorsFollowTheImageViewWhileThePointerIsInside) {
    auto run = makeRun();
    // The image view asks for its own cursor in every frame; here only the
    // test's requests reach the window, so none is replaced before it is read.
    struct QuietImageView {
        // Replaces the image view's cursor sink with one that does nothing, so its per-frame
        // requests cannot overwrite the cursor a test request set.
        QuietImageView() { SetImageViewCursorSink([](int, float) {}); }
        ~QuietImageView() { SetImageViewCursorSink(nullptr); }
    } quiet;
    FrameHook frames;
    ShownCursor circle, bigger, hand, afterOutside;
    RunEditor(*run, kTitle, [&](unsigned long window) {
        const std::string id = std::to_string(window);
        int x = 0, y = 0;
        // The window's screen position is needed because mousemove without --window takes screen
        // coordinates.
        windowPosition(window, x, y);
        const auto pointTo = [&](int px, int py) {
            Xdotool(display(), {"mousemove", "--sync", std::to_string(px), std::to_string(py)});
            // A frame and an event pass, so the window has seen the pointer.
            frames.onMainThread([] {});
            frames.onMainThread([] {});
        };
        pointTo(x + 300, y + 300);
        // Each request runs on the main thread inside a frame, and the X cursor is read only after
        // that frame has finished.
        frames.onMainThread([] { SetCursorMac(5, 20.0f); });
        EXPECT_TRUE(CurrentCursor(display(), circle));
        frames.onMainThread([] { SetCursorMac(5, 40.0f); });
        EXPECT_TRUE(CurrentCursor(display(), bigger));
        frames.onMainThread([] { SetCursorMac(3, 0.0f); });
        EXPECT_TRUE(CurrentCursor(display(), hand));

        // Outside the window a request changes nothing: back inside, the
        // open hand is still the window's cursor.
        pointTo(2, 2);
        // This request is made while the pointer is outside the window and must not become the
        // window's cursor.
        frames.onMainThread([] { SetCursorMac(6, 20.0f); });
        pointTo(x + 300, y + 300);
        EXPECT_TRUE(CurrentCursor(display(), afterOutside));
        run->runState = kRunClosed;
    });
    // Size 20 gives a 23 × 23 cursor and size 40 a 41-wide one. The hand is 32 wide with its hot
    // spot at the centre, 16 of 32.
    EXPECT_EQ(circle.width, 23);
    EXPECT_EQ(circle.height, 23);
    EXPECT_EQ(circle.hotX, 10);
    EXPECT_EQ(circle.hotY, 13);
    EXPECT_EQ(bigger.width, 41);  // d = 36
    EXPECT_EQ(bigger.hotX, 19);
    EXPECT_EQ(bigger.hotY, 22);
    EXPECT_EQ(hand.width, 32);
    EXPECT_EQ(hand.hotX, 16);
    EXPECT_EQ(hand.hotY, 16);
    EXPECT_EQ(afterOutside.width, 32);
    EXPECT_EQ(afterOutside.hotX, 16);
}

// Every picture of the bundle becomes a texture on the window's context, in
// its field, with the picture's size and pixels.
TEST_F(EditorWindow, TheBundlesPicturesBecomeTexturesOfTheirPixels) {
    auto run = makeRun();
    const struct {
        const char* picture;
        // Points at the run's handle member, so the handle is read inside the session while the
        // textures are still alive.
        void* const* field;
    } pictures[] = {
        {"header", &run->headerIcon},     {"swap", &run->swapIcon},
        {"zoom", &run->zoomIcon},         {"brush", &run->brushIcon},
        {"eraser", &run->eraserIcon},     {"delete", &run->deleteIcon},
        {"HandOpen", &run->handOpenIcon}, {"HandClosed", &run->handClosedIcon},
        {"preset", &run->presetIcon},     {"face1", &run->faceIcons[0]},
        {"face2", &run->faceIcons[1]},    {"face3", &run->faceIcons[2]},
        {"noface", &run->noFaceIcon},
    };
    struct Seen {
        void* handle = nullptr;
        bool live = false;
        int width = 0, height = 0;
        std::vector<uint8_t> pixels;
    };
    std::vector<Seen> seen(std::size(pictures));
    FrameHook frames;
    RunEditor(*run, kTitle, [&](unsigned long) {
        frames.onMainThread([&] {
            for (size_t i = 0; i < std::size(pictures); ++i) {
                Seen& s = seen[i];
                s.handle = *pictures[i].field;
                // A null or dead handle skips the GL reads, and the ASSERT after the session
                // reports it by name.
                s.live = s.handle && textures::IsLive(s.handle);
                if (!s.live) continue;
                // The GL texture behind the handle, as drawing finds it.
                ImDrawList list(nullptr);
                ImDrawCmd command;
                command.TextureId = s.handle;
                list.CmdBuffer.push_back(command);
                ImDrawList* lists[] = {&list};
                ImDrawData data;
                data.CmdLists = lists;
                data.CmdListsCount = 1;
                textures::ResolveTextureIds(&data, nullptr);
                const GLuint name = GLuint(reinterpret_cast<intptr_t>(list.CmdBuffer[0].TextureId));
                list.CmdBuffer.clear();
                glBindTexture(GL_TEXTURE_2D, name);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &s.width);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &s.height);
                // The pixels are read only for a non-empty texture; otherwise they stay empty and
                // the size check later fails.
                if (s.width > 0 && s.height > 0) {
                    s.pixels.assign(size_t(s.width) * size_t(s.height) * 4, 0);
                    glPixelStorei(GL_PACK_ALIGNMENT, 1);
                    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, s.pixels.data());
                }
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        });
        run->runState = kRunClosed;
    });

    for (size_t i = 0; i < std::size(pictures); ++i) {
        const char* name = pictures[i].picture;
        const Seen& s = seen[i];
        ASSERT_TRUE(s.live) << name << ": no live texture";
        // Each handle is compared with every earlier one, so no two pictures share a texture.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(s.handle, seen[j].handle) << name << " and " << pictures[j].picture;
        // The resource PNG is decoded with lodepng into 8-bit RGBA, the same layout glGetTexImage
        // was asked for.
        const std::vector<unsigned char> png = loadResource(name, "png");
        unsigned char* decoded = nullptr;
        unsigned width = 0, height = 0;
        ASSERT_EQ(lodepng_decode32(&decoded, &width, &height, png.data(), png.size()), 0u) << name;
        const std::vector<uint8_t> expected(decoded, decoded + size_t(width) * height * 4);
        std::free(decoded);
        EXPECT_EQ(s.width, int(width)) << name;
        EXPECT_EQ(s.height, int(height)) << name;
        ASSERT_EQ(s.pixels.size(), expected.size()) << name;
        // Bytes go through floats b / 255 and back, truncated: b or one less.
        size_t off = 0;
        for (size_t k = 0; k < expected.size(); ++k)
            if (s.pixels[k] > expected[k] || expected[k] - s.pixels[k] > 1) ++off;
        EXPECT_EQ(off, 0u) << name;
    }
    // Every entry of liveIcons must be null, since this product has no live icon set.
    for (void* live : run->liveIcons) EXPECT_EQ(live, nullptr) << "no live icon set in this product";
}

TEST_F(EditorWindow, TexturesUploadOnTheWindowsContext) {
    auto run = makeRun();
    FrameHook frames;
    std::vector<uint8_t> read;
    bool goneAfterDestroy = false;
    RunEditor(*run, kTitle, [&](unsigned long) {
        frames.onMainThread([&] {
            // 24 bytes make a 3 × 2 RGBA texture, six texels.
            const std::vector<uint8_t> bytes = {0, 127, 255, 255, 10, 20, 30, 40, 1, 2, 3, 4,
                                                200, 100, 50, 25, 9, 8, 7, 6, 255, 0, 0, 255};
            GlTextureUploader uploader;
            // Uploaded inside a frame so the upload lands on the window's current GL context, the
            // one the read-back uses.
            const unsigned name = uploader.Upload(bytes.data(), 3, 2);
            read.assign(bytes.size(), 0);
            glBindTexture(GL_TEXTURE_2D, name);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            // The read-back must match byte for byte, so the upload neither converts nor pads the
            // texels.
            EXPECT_EQ(read, bytes);
            uploader.Destroy(name);
            // glIsTexture returning false after Destroy shows the GL name was deleted, not just
            // forgotten.
            goneAfterDestroy = glIsTexture(name) == GL_FALSE;
        });
        run->runState = kRunClosed;
    });
    // A read of 24 bytes proves the main-thread work actually ran before the session ended.
    EXPECT_EQ(read.size(), 24u);
    EXPECT_TRUE(goneAfterDestroy);
}

}  // namespace
