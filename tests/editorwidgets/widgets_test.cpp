// The editor's small widgets, its theme, its key adapter and the opener.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "editor_keys.h"
#include "headless_editor.h"
#include "scratch_dir.h"
#include "test_watchdog.h"
#include "theme.h"
#include "widgets.h"

namespace {

// A window of a fixed size, so nothing of a first frame is clipped.
void beginTestWindow() {
    // Callers must pair this with ImGui::End inside the same frame.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("w");
}

// ---- image button with text ----

struct ButtonCase {
    const char* name;
    // A zero component is derived from the other one, or from the line height if both are zero.
    ImVec2 imageSize;
    // A negative value means the style's FramePadding and ItemInnerSpacing are used.
    int framePadding;
    const char* label;
};
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class ImageButtonGeometry : public ::testing::TestWithParam<ButtonCase> {};

// The item is image + gap + label wide and as high as the taller of the two,
// plus the padding on each side.
TEST_P(ImageButtonGeometry, ItemIsImageGapAndLabelInsideThePadding) {
    const ButtonCase& c = GetParam();
    HeadlessImGui ui;
    ImVec2 origin, textSize;
    ui.frame([&] {
        beginTestWindow();
        origin = ImGui::GetCursorScreenPos();
        // Passing true hides text after ##, so "##only" measures zero width, as the widget does.
        textSize = ImGui::CalcTextSize(c.label, nullptr, true);
        ImGui::ImageButtonWithText(reinterpret_cast<ImTextureID>(intptr_t(7)), c.label, c.imageSize, ImVec2(0, 0),
                                   ImVec2(0, 0), ImVec2(1, 1), c.framePadding, ImVec4(0, 0, 0, 0),
                                   ImVec4(1, 1, 1, 1));
        ImGui::End();
    });
    const ImGuiStyle& style = ImGui::GetStyle();
    ImVec2 image = c.imageSize;
    // These rules mirror the widget's own sizing. (0,0) becomes a square of the line height with
    // spacing, (32,0) becomes 32 × 32, and (0,20) becomes 20 × 20.
    if (image.x <= 0 && image.y <= 0) image.x = image.y = ImGui::GetTextLineHeightWithSpacing();
    else if (image.x <= 0) image.x = image.y;
    else if (image.y <= 0) image.y = image.x;
    const ImVec2 padding = c.framePadding >= 0 ? ImVec2(float(c.framePadding), float(c.framePadding))
                                               : style.FramePadding;
    float gap = 0.0f;
    // The gap exists only when some text shows. It equals the padding when that is given, so
    // FlushWithoutGap has none, and it comes from ItemInnerSpacing.x when the padding is -1.
    if (textSize.x > 0) gap = c.framePadding >= 0 ? float(c.framePadding) : style.ItemInnerSpacing.x;

    // Looks the button up by its label within window "w".
    const RecordedControl* button = ui.controls().find(c.label, "w");
    ASSERT_NE(button, nullptr);
    EXPECT_FLOAT_EQ(button->rect.Min.x, origin.x);
    EXPECT_FLOAT_EQ(button->rect.Min.y, origin.y);
    // For example, WidthGivesTheHeight expects 32 + 2 + the width of " Auto " + 4.
    EXPECT_FLOAT_EQ(button->rect.GetWidth(), image.x + gap + textSize.x + 2 * padding.x);
    // The height uses the taller of the image and the text, so a 20-point image next to taller
    // text takes the text height.
    EXPECT_FLOAT_EQ(button->rect.GetHeight(), std::max(image.y, textSize.y) + 2 * padding.y);
}

const ButtonCase kButtonCases[] = {
    {"SquareOfTheLineHeight", ImVec2(0, 0), 2, " Auto "},
    {"WidthGivesTheHeight", ImVec2(32, 0), 2, " Auto "},
    {"HeightGivesTheWidth", ImVec2(0, 20), 2, " Auto "},
    {"StylePaddingAndSpacing", ImVec2(24, 24), -1, " Auto "},
    {"FlushWithoutGap", ImVec2(24, 24), 0, " Auto "},
    {"HiddenLabelHasNoGap", ImVec2(24, 24), 3, "##only"},
};

INSTANTIATE_TEST_SUITE_P(Widgets, ImageButtonGeometry, ::testing::ValuesIn(kButtonCases), CaseName());

// The two labels show the same "Scale" but hash to different IDs.
TEST(ImageButtonWithText, EqualVisibleTextStaysApartAndOnlyTheClickedOneAnswers) {
    HeadlessImGui ui;
    bool first = false, second = false;
    auto draw = [&] {
        beginTestWindow();
        first = ImGui::ImageButtonWithText(nullptr, "Scale##1", ImVec2(24, 24), ImVec2(0, 0), ImVec2(0, 0),
                                           ImVec2(1, 1), 2, ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
        second = ImGui::ImageButtonWithText(nullptr, "Scale##2", ImVec2(24, 24), ImVec2(0, 0), ImVec2(0, 0),
                                            ImVec2(1, 1), 2, ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
        ImGui::End();
    };
    ui.frame(draw);
    const RecordedControl* b1 = ui.controls().find("Scale##1");
    const RecordedControl* b2 = ui.controls().find("Scale##2");
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b2, nullptr);
    EXPECT_NE(b1->id, b2->id);
    EXPECT_FLOAT_EQ(b1->rect.GetWidth(), b2->rect.GetWidth()) << "only the text before ## shows";
    // The press comes in one frame and the release in the next, because an ImGui button reports
    // its click on release.
    ui.moveMouse(b2->centre());
    ui.setMouseButton(0, true);
    ui.frame(draw);
    ui.setMouseButton(0, false);
    ui.frame(draw);
    // draw overwrites both flags every frame, so these are the results of the release frame.
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
}

// A label area wider than the text widens the button; a narrower one does not.
TEST(ImageButtonWithText, LabelSizeWidensTheButtonOnlyBeyondTheText) {
    // Padding 0 also makes the gap 0, so the width is the image plus the larger of the label area
    // and the text.
    HeadlessImGui ui;
    float textWidth = 0;
    ui.frame([&] {
        beginTestWindow();
        textWidth = ImGui::CalcTextSize("Text").x;
        ImGui::ImageButtonWithText(nullptr, "Text##wide", ImVec2(10, 10), ImVec2(textWidth + 50, 0), ImVec2(0, 0),
                                   ImVec2(1, 1), 0, ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
        ImGui::ImageButtonWithText(nullptr, "Text##narrow", ImVec2(10, 10), ImVec2(2, 0), ImVec2(0, 0),
                                   ImVec2(1, 1), 0, ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1));
        ImGui::End();
    });
    // The wide case gives 10 + (textWidth + 50).
    EXPECT_FLOAT_EQ(ui.controls().find("Text##wide")->rect.GetWidth(), 10 + textWidth + 50);
    // The narrow area of 2 is below the text width, so the text width wins.
    EXPECT_FLOAT_EQ(ui.controls().find("Text##narrow")->rect.GetWidth(), 10 + textWidth);
}

// The portrait buttons show one icon each; with equal or missing icons they
// must still be three buttons.
TEST(ImageButtons, PushedIdsKeepButtonsWithTheSameTextureApart) {
    // The three buttons share a null texture and differ only by the ID pushed around each one.
    HeadlessImGui ui;
    int clicked = 0;
    auto draw = [&] {
        beginTestWindow();
        for (int k = 1; k <= 3; ++k) {
            // Without PushID, the buttons would share an ID and the click checks below could not
            // tell them apart.
            ImGui::PushID(k);
            if (ImGui::ImageButton(nullptr, ImVec2(24, 24))) clicked = k;
            ImGui::PopID();
            ImGui::SameLine();
        }
        ImGui::End();
    };
    ui.frame(draw);
    // Collects the recorded image buttons drawn with a null texture, in drawing order.
    const std::vector<RecordedControl> buttons = ui.controls().imageButtons(nullptr);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_NE(buttons[0].id, buttons[1].id);
    EXPECT_NE(buttons[1].id, buttons[2].id);
    // The middle button is clicked, so clicked must be 2 and not the last one drawn.
    ui.moveMouse(buttons[1].centre());
    ui.setMouseButton(0, true);
    ui.frame(draw);
    ui.setMouseButton(0, false);
    ui.frame(draw);
    EXPECT_EQ(clicked, 2);
}

// ---- spinner and separator ----

// Draws one widget in the test window: the cursor before and after it and
// the vertices it added.
struct Drawn {
    ImVec2 before, after;
    // The number of vertices added to the window draw list by the widget alone.
    int vertices = 0;
};

Drawn drawOne(HeadlessImGui& ui, const std::function<void()>& widget) {
    Drawn drawn;
    ui.frame([&] {
        beginTestWindow();
        drawn.before = ImGui::GetCursorScreenPos();
        // The buffer size is taken before the widget, so the difference counts only the widget's
        // geometry.
        const int start = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        widget();
        drawn.vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size - start;
        drawn.after = ImGui::GetCursorScreenPos();
        ImGui::End();
    });
    return drawn;
}

// Radius 10 gives a 20 × 20 item. Eight dots that each take more than three vertices give more
// than 24 vertices.
TEST(Spinner, TakesASquareOfTwiceTheRadiusAndDrawsItsDots) {
    HeadlessImGui ui;
    const Drawn drawn = drawOne(ui, [] {
        ImGui::Spinner("##spin", 10.0f, ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 1), 8, 2.0f);
    });
    const RecordedControl* spinner = ui.controls().find("##spin");
    ASSERT_NE(spinner, nullptr);
    EXPECT_FLOAT_EQ(spinner->rect.GetWidth(), 20.0f);
    EXPECT_FLOAT_EQ(spinner->rect.GetHeight(), 20.0f);
    EXPECT_GT(drawn.vertices, 8 * 3) << "eight filled dots";
    EXPECT_GT(drawn.after.y, drawn.before.y);
}

TEST(CenteredSeparator, DrawsALineWithoutMovingTheCursor) {
    HeadlessImGui ui;
    // A width of 100 draws a line but adds no item, so the cursor stays where it was.
    const Drawn drawn = drawOne(ui, [] { ImGui::CenteredSeparator(100.0f); });
    EXPECT_EQ(drawn.after.x, drawn.before.x);
    EXPECT_EQ(drawn.after.y, drawn.before.y);
    EXPECT_GT(drawn.vertices, 0);
}

// ---- theme ----

struct ThemeCase {
    ImGuiCol colour;
    ImVec4 value;
};

// Every style colour the theme sets, with its value written out: RGB from the
// text (0.9), head (0.25), area (0.2) or body (0.1) grey, then alpha.
const ThemeCase kThemeColours[] = {
    {ImGuiCol_Text, ImVec4(0.9f, 0.9f, 0.9f, 1.0f)},
    {ImGuiCol_TextDisabled, ImVec4(0.9f, 0.9f, 0.9f, 0.5f)},
    {ImGuiCol_WindowBg, ImVec4(0.1f, 0.1f, 0.1f, 1.0f)},
    {ImGuiCol_PopupBg, ImVec4(0.1f, 0.1f, 0.1f, 0.95f)},
    {ImGuiCol_Border, ImVec4(0.1f, 0.1f, 0.1f, 1.0f)},
    {ImGuiCol_BorderShadow, ImVec4(0.1f, 0.1f, 0.1f, 1.0f)},
    {ImGuiCol_FrameBg, ImVec4(0.2f, 0.2f, 0.2f, 0.7f)},
    {ImGuiCol_FrameBgHovered, ImVec4(0.25f, 0.25f, 0.25f, 0.5f)},
    {ImGuiCol_FrameBgActive, ImVec4(0.25f, 0.25f, 0.25f, 0.5f)},
    {ImGuiCol_TitleBg, ImVec4(0.1f, 0.1f, 0.1f, 1.0f)},
    {ImGuiCol_TitleBgActive, ImVec4(0.1f, 0.1f, 0.1f, 1.0f)},
    {ImGuiCol_TitleBgCollapsed, ImVec4(0.2f, 0.2f, 0.2f, 0.1f)},
    {ImGuiCol_MenuBarBg, ImVec4(0.2f, 0.2f, 0.2f, 0.1f)},
    {ImGuiCol_ScrollbarBg, ImVec4(0.2f, 0.2f, 0.2f, 0.1f)},
    {ImGuiCol_ScrollbarGrab, ImVec4(0.25f, 0.25f, 0.25f, 0.9f)},
    {ImGuiCol_ScrollbarGrabHovered, ImVec4(0.25f, 0.25f, 0.25f, 0.95f)},
    {ImGuiCol_ScrollbarGrabActive, ImVec4(0.25f, 0.25f, 0.25f, 1.0f)},
    {ImGuiCol_CheckMark, ImVec4(0.9f, 0.9f, 0.9f, 1.0f)},
    {ImGuiCol_SliderGrab, ImVec4(0.9f, 0.9f, 0.9f, 0.7f)},
    {ImGuiCol_SliderGrabActive, ImVec4(0.9f, 0.9f, 0.9f, 0.8f)},
    {ImGuiCol_Button, ImVec4(0.25f, 0.25f, 0.25f, 0.8f)},
    {ImGuiCol_ButtonHovered, ImVec4(0.25f, 0.25f, 0.25f, 0.9f)},
    {ImGuiCol_ButtonActive, ImVec4(0.25f, 0.25f, 0.25f, 0.1f)},
    {ImGuiCol_Header, ImVec4(0.25f, 0.25f, 0.25f, 1.0f)},
    {ImGuiCol_HeaderHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f)},
    {ImGuiCol_HeaderActive, ImVec4(0.25f, 0.25f, 0.25f, 1.0f)},
    {ImGuiCol_ResizeGrip, ImVec4(0.25f, 0.25f, 0.25f, 1.0f)},
    {ImGuiCol_ResizeGripHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f)},
    {ImGuiCol_ResizeGripActive, ImVec4(0.25f, 0.25f, 0.25f, 1.0f)},
    {ImGuiCol_PlotLines, ImVec4(0.9f, 0.9f, 0.9f, 1.0f)},
    {ImGuiCol_PlotLinesHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f)},
    {ImGuiCol_PlotHistogram, ImVec4(0.9f, 0.9f, 0.9f, 1.0f)},
    {ImGuiCol_PlotHistogramHovered, ImVec4(0.25f, 0.25f, 0.25f, 1.0f)},
    {ImGuiCol_TextSelectedBg, ImVec4(0.9f, 0.9f, 0.9f, 0.3f)},
};

TEST(Theme, SetsTheTablesColoursAndRoundingsAndKeepsTheRest) {
    HeadlessImGui ui;
    ImGuiStyle dark;
    // A fresh dark style is the reference for every colour the theme leaves alone.
    ImGui::StyleColorsDark(&dark);
    SetupThemes();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Marks the themed indices so the second loop skips them.
    bool themed[ImGuiCol_COUNT] = {};
    for (const ThemeCase& c : kThemeColours) {
        themed[c.colour] = true;
        const ImVec4& v = style.Colors[c.colour];
        EXPECT_FLOAT_EQ(v.x, c.value.x) << ImGui::GetStyleColorName(c.colour);
        EXPECT_FLOAT_EQ(v.y, c.value.y) << ImGui::GetStyleColorName(c.colour);
        EXPECT_FLOAT_EQ(v.z, c.value.z) << ImGui::GetStyleColorName(c.colour);
        EXPECT_FLOAT_EQ(v.w, c.value.w) << ImGui::GetStyleColorName(c.colour);
    }
    // Every other colour keeps the dark style's value.
    for (ImGuiCol kept = 0; kept < ImGuiCol_COUNT; ++kept) {
        if (themed[kept]) continue;
        // Exact equality, because kept colours are copied, not computed.
        EXPECT_EQ(style.Colors[kept].x, dark.Colors[kept].x) << ImGui::GetStyleColorName(kept);
        EXPECT_EQ(style.Colors[kept].y, dark.Colors[kept].y) << ImGui::GetStyleColorName(kept);
        EXPECT_EQ(style.Colors[kept].z, dark.Colors[kept].z) << ImGui::GetStyleColorName(kept);
        EXPECT_EQ(style.Colors[kept].w, dark.Colors[kept].w) << ImGui::GetStyleColorName(kept);
    }
    // All six roundings must be exactly 4.
    for (float rounding : {style.WindowRounding, style.ChildRounding, style.PopupRounding, style.FrameRounding,
                           style.ScrollbarRounding, style.GrabRounding})
        EXPECT_EQ(rounding, 4.0f);
}

// The accent colours of the main action buttons (" Apply ", " Send photo ",
// the batch start).
TEST(Theme, AccentColoursOfTheActionButtons) {
    const struct {
        const char* name;
        // A reference, so the test reads the global constants themselves.
        const ImVec4& colour;
        ImVec4 value;
    } accents[] = {
        {"text", kAccentText, ImVec4(0.9f, 0.9f, 0.9f, 0.97f)},
        {"button", kAccentButton, ImVec4(0.023f, 0.388f, 0.858f, 0.97f)},
        {"hovered", kAccentHovered, ImVec4(0.023f, 0.388f, 0.858f, 0.65f)},
    };
    for (const auto& a : accents) {
        EXPECT_FLOAT_EQ(a.colour.x, a.value.x) << a.name;
        EXPECT_FLOAT_EQ(a.colour.y, a.value.y) << a.name;
        EXPECT_FLOAT_EQ(a.colour.z, a.value.z) << a.name;
        EXPECT_FLOAT_EQ(a.colour.w, a.value.w) << a.name;
    }
}

// ---- keys ----

struct KeyCase {
    EditorKey key;
    int glfwCode;
    const char* name;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// GLFW key codes: printable keys use their ASCII value (Space 32, '0' 48, 'B' 66); the others use
// GLFW's own numbers.
const KeyCase kKeys[] = {
    {EditorKey::Space, 32, "Space"},           {EditorKey::Enter, 257, "Enter"},
    {EditorKey::Digit0, 48, "Digit0"},         {EditorKey::Digit4, 52, "Digit4"},
    {EditorKey::B, 66, "B"},                   {EditorKey::C, 67, "C"},
    {EditorKey::E, 69, "E"},                   {EditorKey::P, 80, "P"},
    {EditorKey::Z, 90, "Z"},                   {EditorKey::LeftBracket, 91, "LeftBracket"},
    {EditorKey::RightBracket, 93, "RightBracket"}, {EditorKey::KeypadMultiply, 332, "KeypadMultiply"},
    {EditorKey::KeypadSubtract, 333, "KeypadSubtract"}, {EditorKey::Menu, 299, "Menu"},
};

class EditorKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EditorKeys, ReadTheirGlfwCodeInKeysDown) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(GlfwKeyCode(c.key), c.glfwCode);
    HeadlessImGui ui;
    bool down = false, pressed = false;
    // Writes straight into KeysDown at the GLFW code, which shows that the adapter indexes the
    // array by that code.
    ui.io().KeysDown[c.glfwCode] = true;
    ui.frame([&] {
        down = IsEditorKeyDown(c.key);
        pressed = IsEditorKeyPressed(c.key);
    });
    EXPECT_TRUE(down);
    EXPECT_TRUE(pressed);
    // With repeat off, a key held since the last frame is not a new press.
    ui.frame([&] { pressed = IsEditorKeyPressed(c.key, false); });
    EXPECT_FALSE(pressed) << "held is no new press";
}

INSTANTIATE_TEST_SUITE_P(Editor, EditorKeys, ::testing::ValuesIn(kKeys), CaseName());

TEST(EditorKeyAdapter, ReturnRepeatsWhileHeldAndCtrlIsTheModifier) {
    HeadlessImGui ui;
    ui.keyDown(EditorKey::Enter);
    int presses = 0;
    // The key is held for sixty frames. More than one press proves that repeat is on by default.
    for (int i = 0; i < 60; ++i) ui.frame([&] { presses += IsEditorKeyPressed(EditorKey::Enter) ? 1 : 0; });
    EXPECT_GT(presses, 1) << "key repeat counts";
    EXPECT_EQ(DigitKey(3), EditorKey::Digit3);
    bool ctrl = true;
    // Ctrl reads as up until setCtrl turns it on.
    ui.frame([&] { ctrl = IsCtrlDown(); });
    EXPECT_FALSE(ctrl);
    ui.setCtrl(true);
    ui.frame([&] { ctrl = IsCtrlDown(); });
    EXPECT_TRUE(ctrl);
}

// ---- opener ----

std::string readFile(const std::string& path) {
    // A missing file gives an empty string, which the poll below takes as "not written yet".
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A stand-in xdg-open on PATH records its arguments, one per line.
TEST(OsOpenInShell, HandsThePathOverAsOneArgumentWithoutAShell) {
    ScratchDir dir;
    const std::string log = dir.path() + "/args";
    const std::string opener = dir.path() + "/xdg-open";
    {
        std::ofstream script(opener);
        // The script appends each argument it gets to the log on its own line.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log << "'; done\n";
    }
    // The script must be executable to be found and run through PATH.
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    // PATH holds only the scratch directory, so the script is the only xdg-open that can be found.
    setenv("PATH", dir.path().c_str(), 1);
    // The target holds a ';' command and a $(…) substitution. Only a shell would run them.
    const std::string target = "/tmp/a file; touch " + dir.path() + "/pwned $(id)";
    const bool started = OsOpenInShell(target.c_str());
    // PATH is restored before any assertion, so a failure here cannot leave it changed for later
    // tests.
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(started);
    // OsOpenInShell does not wait for the opener; its record comes once it has run.
    const auto deadline = test_support::waitDeadline();
    // Polls every 10 ms until the log has content or the deadline passes.
    while (readFile(log).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A single line equal to the whole target shows it arrived as one unsplit argument.
    EXPECT_EQ(readFile(log), target + "\n");
    // No pwned file means the touch in the target never ran.
    EXPECT_NE(access((dir.path() + "/pwned").c_str(), F_OK), 0);
}

TEST(OsOpenInShell, RefusesNoPathAndAMissingOpener) {
    // Both a null path and an empty path are refused.
    EXPECT_FALSE(OsOpenInShell(nullptr));
    EXPECT_FALSE(OsOpenInShell(""));
    ScratchDir dir;
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    // With only an empty scratch directory on PATH, no opener can be found.
    setenv("PATH", dir.path().c_str(), 1);
    const bool started = OsOpenInShell("https://example.invalid/");
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_FALSE(started);
}

}  // namespace
