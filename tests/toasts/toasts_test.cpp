// Toasts drawn headless: an ImGui context with a display size and a built
// font atlas, frames driven at times chosen by the test.
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "toasts.h"

namespace {

using Clock = ImGuiToast::Clock;
using std::chrono::milliseconds;

constexpr int kWidth = 1280;
constexpr int kHeight = 1000;  // tall enough for a 4095-byte toast
// The centre every toast is expected at: half the display width plus 20 px, which is 660 for 1280.
constexpr float kAnchorX = kWidth * 0.5f + 20.0f;
// The expected bottom of the lowest toast: 49 px above the display's bottom edge, which is 951 for
// a display 1000 high.
constexpr float kBottom = kHeight - 49.0f;

// Each test gets a fresh ImGui context and an emptied global notification list, so windows and
// toasts from one test never reach the next.
class Toasts : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no ini file, window positions are neither loaded from disk nor saved to it between
        // runs.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        // ImGui's NewFrame needs a positive frame step. The toasts' own times come from the time
        // point that frame() passes.
        io.DeltaTime = 1.0f / 60.0f;
        // No minimum window size, so the measured sizes are the content's.
        ImGui::GetStyle().WindowMinSize = ImVec2(1, 1);
        // The font atlas must be built before NewFrame. The pixel data itself is not used.
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // notifications lives outside the ImGui context, so it is emptied here and in TearDown.
        // Toasts left over would otherwise show up in the next test.
        ImGui::notifications.clear();
    }
    void TearDown() override {
        ImGui::notifications.clear();
        ImGui::DestroyContext();
    }

    // Queues a toast created createdAtMs after start, with dismissTime in milliseconds. Toasts are
    // pushed at the back, so list position 0 is the first one added.
    void add(int dismissTime, const char* content, const char* title = "", int type = 0, int createdAtMs = 0) {
        ImGuiToast toast;
        toast.type = type;
        toast.dismissTime = dismissTime;
        toast.creationTime = start + milliseconds(createdAtMs);
        toast.set_title(title);
        toast.set_content(content);
        ImGui::notifications.push_back(toast);
    }

    // One editor frame at the given time since start; optionally with the left
    // mouse button held at a point.
    void frame(int atMs, const ImVec2* mouse = nullptr) {
        ImGuiIO& io = ImGui::GetIO();
        // Without a click the mouse is set to ImGui's no-position value, so no toast is hovered.
        io.MousePos = mouse ? *mouse : ImVec2(-FLT_MAX, -FLT_MAX);
        io.MouseDown[0] = mouse != nullptr;
        ImGui::NewFrame();
        // Passing an explicit time lets the tests step the toasts' clock in exact milliseconds,
        // whatever the wall time.
        ImGui::RenderNotifications(kWidth, kHeight, start + milliseconds(atMs));
        ImGui::Render();
    }

    // The toast window at a list position, when it was drawn in the last frame.
    static ImGuiWindow* drawn(int position) {
        // Windows are named by list position, so after a removal the same name refers to the toast
        // that moved into that place.
        ImGuiWindow* w = ImGui::FindWindowByName(("##TOAST" + std::to_string(position)).c_str());
        // ImGui keeps a window findable after it stops being submitted. Active tells whether it
        // was drawn in the last frame.
        return w && w->Active ? w : nullptr;
    }
    static float bottomOf(ImGuiWindow* w) { return w->Pos.y + w->Size.y; }
    static float centreOf(ImGuiWindow* w) { return w->Pos.x + w->Size.x * 0.5f; }
    static int backgroundAlpha(ImGuiWindow* w) {
        // The first vertex is read as the window background, so opacity 0.4 is expected to give an
        // alpha of about 102.
        return static_cast<int>((w->DrawList->VtxBuffer[0].col >> IM_COL32_A_SHIFT) & 0xFF);
    }

    // A fixed origin rather than now(), so every run sees the same elapsed times.
    const Clock::time_point start = Clock::time_point(std::chrono::seconds(5000));
};

TEST(ToastText, CopiesPlainTextCutAt4095Bytes) {
    ImGuiToast toast;
    EXPECT_EQ(toast.title[0], '\0');
    EXPECT_EQ(toast.content[0], '\0');
    toast.set_content("100% %s %n done");
    EXPECT_STREQ(toast.content, "100% %s %n done");
    toast.set_content(nullptr);
    EXPECT_STREQ(toast.content, "100% %s %n done");
    const std::string longText(5000, 'x');
    toast.set_title(longText.c_str());
    EXPECT_EQ(std::strlen(toast.title), 4095u);
    toast.set_title("");
    EXPECT_STREQ(toast.title, "");
}

struct TimingCase {
    int dismissTime;
    int elapsed;
    bool expired;
    float opacity;
};

// The table traces one curve. Opacity climbs linearly to 0.8 over the first 150 ms (30 ms gives
// 0.8*30/150 = 0.16), holds, then falls over the last 150 ms of a life of dismissTime + 300 ms
// (1195 with dismiss 1000 gives 0.8*105/150 = 0.56). A toast is still alive at exactly that life
// and expires one millisecond later. The two large cases check the sums at the top of the int
// range.
TEST(ToastTiming, FadesInHoldsFadesOutAndExpires) {
    const TimingCase cases[] = {
        {0, 0, false, 0.0f},       {0, 75, false, 0.4f},       {0, 150, false, 0.8f},
        {0, 225, false, 0.4f},     {0, 300, false, 0.0f},      {0, 301, true, 0.0f},
        {1000, 30, false, 0.16f},  {1000, 151, false, 0.8f},   {1000, 1150, false, 0.8f},
        {1000, 1195, false, 0.56f}, {1000, 1300, false, 0.0f}, {1000, 1301, true, 0.0f},
        {36000000, 36000300, false, 0.0f}, {2147483647, 100000, false, 0.8f},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE("dismiss " + std::to_string(c.dismissTime) + " at " + std::to_string(c.elapsed));
        EXPECT_EQ(toast_timing::expired(c.elapsed, c.dismissTime), c.expired);
        if (!c.expired) {
            EXPECT_NEAR(toast_timing::opacity(c.elapsed, c.dismissTime), c.opacity, 1e-5);
        }
    }
}

TEST_F(Toasts, EmptyListDrawsNothing) {
    frame(0);
    EXPECT_EQ(ImGui::FindWindowByName("##TOAST0"), nullptr);
}

TEST_F(Toasts, OpacityReachesTheWindowBackground) {
    add(1000, "message");
    // An auto-sizing ImGui window needs its first frames to settle, so the toast is drawn twice
    // before anything is measured.
    frame(10);
    frame(20);
    const struct {
        int atMs;
        float opacity;
    } steps[] = {{75, 0.4f}, {600, 0.8f}, {1225, 0.4f}};
    for (const auto& s : steps) {
        frame(s.atMs);
        ImGuiWindow* w = drawn(0);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(backgroundAlpha(w), s.opacity * 255.0f, 1.5) << "at " << s.atMs;
    }
}

TEST_F(Toasts, ZeroDismissTimeLivesThreeHundredMilliseconds) {
    add(0, "brief");
    for (int t : {0, 100, 200, 300}) {
        frame(t);
        EXPECT_NE(drawn(0), nullptr) << "at " << t;
        ASSERT_EQ(ImGui::notifications.size(), 1u);
    }
    // 301 ms is past the 300 ms life, so the toast is both removed and not drawn in this same
    // frame.
    frame(301);
    EXPECT_TRUE(ImGui::notifications.empty());
    EXPECT_EQ(drawn(0), nullptr);
}

TEST_F(Toasts, ExpiredWhileNoFrameWasDrawnIsNeverShown) {
    add(1000, "stale");
    add(5000, "fresh");
    // The first frame already comes after the stale toast's 1300 ms life, so it is dropped before
    // it is ever drawn and the fresh toast takes position 0.
    frame(2000);
    ASSERT_EQ(ImGui::notifications.size(), 1u);
    EXPECT_STREQ(ImGui::notifications[0].content, "fresh");
    EXPECT_NE(drawn(0), nullptr);
    EXPECT_EQ(drawn(1), nullptr);
}

TEST_F(Toasts, StackOldestLowestAndCloseTheGapInTheSameFrame) {
    add(1000, "first: lowest");
    add(5000, "second");
    add(5000, "third: highest");
    // Three frames 10 ms apart let the windows reach their sizes before positions are checked.
    for (int t : {200, 210, 220}) frame(t);

    ImGuiWindow* w0 = drawn(0);
    ImGuiWindow* w1 = drawn(1);
    ImGuiWindow* w2 = drawn(2);
    ASSERT_TRUE(w0 && w1 && w2);
    // Toasts stack upward from kBottom, with a 10 px gap between one window's top and the next
    // one's bottom, and each is centred on kAnchorX.
    EXPECT_NEAR(bottomOf(w0), kBottom, 0.5f);
    EXPECT_NEAR(bottomOf(w1), w0->Pos.y - 10.0f, 0.5f);
    EXPECT_NEAR(bottomOf(w2), w1->Pos.y - 10.0f, 0.5f);
    for (ImGuiWindow* w : {w0, w1, w2}) EXPECT_NEAR(centreOf(w), kAnchorX, 1.0f);

    // The oldest expires: in that same frame the others move down into its place.
    frame(1301);
    ASSERT_EQ(ImGui::notifications.size(), 2u);
    EXPECT_STREQ(ImGui::notifications[0].content, "second");
    w0 = drawn(0);
    w1 = drawn(1);
    ASSERT_TRUE(w0 && w1);
    EXPECT_EQ(drawn(2), nullptr);
    EXPECT_NEAR(bottomOf(w0), kBottom, 0.5f);
    EXPECT_NEAR(bottomOf(w1), w0->Pos.y - 10.0f, 0.5f);
}

TEST_F(Toasts, EmptyToastStillTakesItsPlace) {
    // An empty text still yields a window with height, so the second toast must sit above it
    // rather than at the bottom.
    add(5000, "");
    add(5000, "above the empty one");
    for (int t : {200, 210}) frame(t);
    ImGuiWindow* empty = drawn(0);
    ImGuiWindow* above = drawn(1);
    ASSERT_TRUE(empty && above);
    EXPECT_GT(empty->Size.y, 0.0f);
    EXPECT_NEAR(bottomOf(above), empty->Pos.y - 10.0f, 0.5f);
}

TEST_F(Toasts, IconsOnlyForKnownTypes) {
    const int types[] = {0, 1, 2, 3, 4, 5, -1};
    // Types 1 to 4 should add an icon at least one font height tall. The values 0, 5 and -1 should
    // look like a toast with no icon.
    for (int type : types) add(5000, "", "", type);
    for (int t : {200, 210}) frame(t);
    // Position 0 has type 0, so its height is the baseline for a toast without an icon.
    const float emptyHeight = drawn(0)->Size.y;
    for (int i = 0; i < 7; ++i) {
        ImGuiWindow* w = drawn(i);
        ASSERT_NE(w, nullptr);
        const bool hasIcon = types[i] >= 1 && types[i] <= 4;
        if (hasIcon) {
            EXPECT_GE(w->Size.y, emptyHeight + ImGui::GetFontSize()) << "type " << types[i];
        } else {
            EXPECT_FLOAT_EQ(w->Size.y, emptyHeight) << "type " << types[i];
        }
    }
}

TEST_F(Toasts, SeparatorOnlyBetweenTitleLineAndContent) {
    add(5000, "", "title only");
    add(5000, "content only");
    add(5000, "content", "title");
    for (int t : {200, 210}) frame(t);
    const ImGuiStyle& style = ImGui::GetStyle();
    // One text line plus top and bottom padding: the height of a toast that has no separator.
    const float oneLine = ImGui::GetFontSize() + style.WindowPadding.y * 2;
    EXPECT_FLOAT_EQ(drawn(0)->Size.y, oneLine);
    EXPECT_FLOAT_EQ(drawn(1)->Size.y, oneLine);
    // Two lines, the 5 px gap, and the separator with its spacing.
    EXPECT_GE(drawn(2)->Size.y, oneLine + ImGui::GetFontSize() + 5.0f + style.ItemSpacing.y * 2);
}

TEST_F(Toasts, TextIsDrawnLiterallyAndWrapped) {
    const char* percent = "Failed: 100% %s%s%n%d";
    add(5000, percent);
    const std::string longText(5000, 'w');
    add(5000, longText.c_str());
    for (int t : {200, 210}) frame(t);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The width must equal the literal text's measured width plus padding, which would not hold if
    // the '%' sequences had been formatted.
    EXPECT_FLOAT_EQ(drawn(0)->Size.x, ImGui::CalcTextSize(percent).x + style.WindowPadding.x * 2);
    // 4095 characters wrapped at 600 px from the window's left edge.
    ImGuiWindow* wrapped = drawn(1);
    // Text wraps 600 px from the window's left edge, so the window is at most that plus the right
    // padding wide.
    EXPECT_LE(wrapped->Size.x, 600.0f + style.WindowPadding.x);
    const float lineWidth = 600.0f - style.WindowPadding.x;
    const float glyph = ImGui::CalcTextSize("w").x;
    // Lines are estimated as 4095 glyphs divided by whole glyphs per line, rounded up. The check
    // below allows two lines of slack for how ImGui breaks the text.
    const int lines = static_cast<int>(std::ceil(4095 / std::floor(lineWidth / glyph)));
    EXPECT_NEAR(wrapped->Size.y, lines * ImGui::GetFontSize() + style.WindowPadding.y * 2, ImGui::GetFontSize() * 2);
}

struct ClickCase {
    const char* title;
    bool clickTitleLine;  // else click the content
};

TEST_F(Toasts, ClickingATitleOrContentDismissesAtOnce) {
    const ClickCase cases[] = {{"title", true}, {"title", false}, {"", false}};
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(std::string("title '") + c.title + "', click " + (c.clickTitleLine ? "title" : "content"));
        ImGui::notifications.clear();
        add(5000, "clicked content", c.title);
        add(5000, "stays");
        frame(200);
        frame(210);
        ImGuiWindow* w = drawn(0);
        ASSERT_NE(w, nullptr);
        const ImGuiStyle& style = ImGui::GetStyle();
        // Without a title the content is the first line, so the click lands 3 px below the top
        // padding. Content under a title is clicked 3 px above the bottom padding.
        const float lineY = c.clickTitleLine || c.title[0] == '\0' ? w->Pos.y + style.WindowPadding.y + 3
                                                                    : w->Pos.y + w->Size.y - style.WindowPadding.y - 3;
        const ImVec2 point(w->Pos.x + style.WindowPadding.x + 3, lineY);
        frame(220);  // hover is known from the frame before the click
        // The button is held only in this frame.
        frame(230, &point);
        ASSERT_EQ(ImGui::notifications.size(), 1u);
        EXPECT_STREQ(ImGui::notifications[0].content, "stays");
        // Two frames after the click, the remaining toast is expected to have moved down to
        // kBottom.
        frame(240);
        frame(250);
        ASSERT_NE(drawn(0), nullptr);
        EXPECT_NEAR(bottomOf(drawn(0)), kBottom, 0.5f);
    }
}

TEST_F(Toasts, ClickOutsideKeepsEveryToast) {
    add(5000, "one");
    add(5000, "two");
    frame(200);
    frame(210);
    // (5, 5) is far from every toast, since toasts stack near the bottom of the display.
    const ImVec2 corner(5, 5);
    frame(220, &corner);
    EXPECT_EQ(ImGui::notifications.size(), 2u);
}

}  // namespace
