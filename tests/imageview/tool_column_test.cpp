// The tool column: its buttons and what each shows, the tools by click and
// by held key, fill, clear and invert of the mask, and the brush size.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "view_session.h"

namespace {

std::vector<uint8_t> randomMask(ViewSession& s) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(size_t(s.maskSize()));
    for (uint8_t& b : bytes) b = uint8_t(random());
    std::copy(bytes.begin(), bytes.end(), s.mask());
    return bytes;
}

bool maskIs(ViewSession& s, uint8_t value) {
    return std::all_of(s.mask(), s.mask() + s.maskSize(), [value](uint8_t v) { return v == value; });
}

const RecordedControl* button(ViewSession& s, void* icon) {
    static RecordedControl found;
    const std::vector<RecordedControl> buttons = s.ui().controls().imageButtons(icon);
    if (buttons.size() != 1) return nullptr;
    found = buttons[0];
    return &found;
}

// Vertices of the last frame in this colour inside rect.
int verticesInColour(const ImRect& rect, const ImVec4& colour) {
    const ImU32 packed = ImGui::ColorConvertFloat4ToU32(colour);
    int count = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer)
            if (vertex.col == packed && rect.Contains(vertex.pos)) ++count;
    return count;
}

struct ColumnCase {
    const char* name;
    bool hideTools;
    int batchState;
    bool showMaskTools;
    int tool;
    bool pan, maskTools, slider;
};

void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class ToolColumn : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ToolColumn, ShowsTheButtonsItsStateAllows) {
    const ColumnCase& c = GetParam();
    ViewSession s;
    s.run().hideTools = c.hideTools;
    s.run().batchState = c.batchState;
    s.run().showMaskTools = c.showMaskTools;
    s.run().tool = c.tool;
    s.ui().frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(200.0f, 400.0f));
        ImGui::Begin("column");
        s.run().ToolsButtons();
        ImGui::End();
    });
    const ControlRecord& controls = s.ui().controls();
    EXPECT_EQ(controls.imageButtons(s.run().zoomIcon).size(), c.pan ? 1u : 0u);
    for (void* icon : {s.run().brushIcon, s.run().eraserIcon, s.run().swapIcon})
        EXPECT_EQ(controls.imageButtons(icon).size(), c.maskTools ? 1u : 0u);
    EXPECT_EQ(controls.find("##BrushSize") != nullptr, c.slider);
}

const ColumnCase kColumnCases[] = {
    {"PanToolAllButtonsNoSlider", false, 0, true, 0, true, true, false},
    {"BrushShowsTheSlider", false, 0, true, 1, true, true, true},
    {"EraserShowsTheSlider", false, 0, true, 2, true, true, true},
    {"HiddenTools", true, 0, true, 1, false, false, false},
    {"BatchShowsOnlyPan", false, 3, true, 1, true, false, false},
    {"NoMaskToolsShowsOnlyPan", false, 0, false, 1, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Editor, ToolColumn, ::testing::ValuesIn(kColumnCases), CaseName());

TEST(ToolColumn, AClickSelectsTheToolHighlightsItAndReblends) {
    ViewSession s;
    const ImVec4 active(1.0f, 1.0f, 1.0f, 0.3f);
    void* icons[] = {s.run().zoomIcon, s.run().brushIcon, s.run().eraserIcon};
    for (int tool : {1, 2, 0}) {
        s.product().reblends = 0;
        s.editor.clickAt(button(s, icons[tool])->centre());
        EXPECT_EQ(s.run().tool, tool);
        EXPECT_EQ(s.product().reblends, 1);
        s.frame();  // the click counts when the button is drawn; the next frame shows it
        for (int other = 0; other < 3; ++other)
            EXPECT_EQ(verticesInColour(button(s, icons[other])->rect, active) > 0, other == tool)
                << "tool " << tool << ", button " << other;
        EXPECT_EQ(verticesInColour(button(s, s.run().swapIcon)->rect, active), 0);
    }
}

TEST(ToolColumn, EveryButtonHasATooltip) {
    ViewSession s;
    s.run().tool = 1;
    s.frame();
    const struct {
        void* icon;
        const char* tooltip;
    } buttons[] = {
        {s.run().zoomIcon, "Pan & Zoom"},
        {s.run().brushIcon, "Brush (Ctrl + click to fill mask)"},
        {s.run().eraserIcon, "Eraser (Ctrl + click to erase mask)"},
        {s.run().swapIcon, "Invert mask"},
    };
    for (const auto& b : buttons) {
        s.ui().moveMouse(button(s, b.icon)->centre());
        s.frame();
        EXPECT_TRUE(s.ui().tooltipShown());
        EXPECT_EQ(s.ui().tooltipTexts(), std::vector<std::string>{b.tooltip});
    }
}

struct KeyCase {
    const char* name;
    EditorKey key;
    int tool;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ToolKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ToolKey, HeldSelectsTheToolAndReblendsEveryFrameAlsoUnderAPopup) {
    const KeyCase& c = GetParam();
    ViewSession s;
    s.run().tool = c.tool == 0 ? 1 : 0;
    const std::vector<uint8_t> before = randomMask(s);
    s.product().reblends = 0;
    s.ui().keyDown(c.key);
    for (int i = 0; i < 3; ++i) s.frame();
    s.ui().keyUp(c.key);
    EXPECT_EQ(s.run().tool, c.tool);
    EXPECT_EQ(s.product().reblends, 3);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), s.mask())) << "without Ctrl the mask stays";

    s.editor.click(" Not happy? ");
    ASSERT_TRUE(s.ui().popupOpen("Not happy?"));
    s.run().tool = c.tool == 0 ? 1 : 0;
    s.ui().keyDown(c.key);
    s.frame();
    s.ui().keyUp(c.key);
    EXPECT_EQ(s.run().tool, c.tool);
}

const KeyCase kKeyCases[] = {
    {"ZPans", EditorKey::Z, 0},
    {"BBrushes", EditorKey::B, 1},
    {"EErases", EditorKey::E, 2},
};

INSTANTIATE_TEST_SUITE_P(Editor, ToolKey, ::testing::ValuesIn(kKeyCases), CaseName());

TEST(MaskFill, CtrlWithBFillsAndWithEClearsTheWholeMask) {
    ViewSession s;
    randomMask(s);
    s.ui().setCtrl(true);
    s.ui().keyDown(EditorKey::B);
    s.frame();
    s.ui().keyUp(EditorKey::B);
    EXPECT_TRUE(maskIs(s, 255));
    EXPECT_EQ(s.run().tool, 1);
    s.ui().keyDown(EditorKey::E);
    s.frame();
    s.ui().keyUp(EditorKey::E);
    s.ui().setCtrl(false);
    EXPECT_TRUE(maskIs(s, 0));
    EXPECT_EQ(s.run().tool, 2);
}

TEST(MaskFill, CtrlClickOnTheBrushFillsAndOnTheEraserClears) {
    ViewSession s;
    randomMask(s);
    s.ui().setCtrl(true);
    s.editor.clickAt(button(s, s.run().eraserIcon)->centre());
    EXPECT_TRUE(maskIs(s, 0));
    s.editor.clickAt(button(s, s.run().brushIcon)->centre());
    EXPECT_TRUE(maskIs(s, 255));
    s.ui().setCtrl(false);
}

TEST(MaskFill, InvertTwiceRestoresTheMask) {
    ViewSession s;
    const std::vector<uint8_t> original = randomMask(s);
    s.product().reblends = 0;
    s.editor.clickAt(button(s, s.run().swapIcon)->centre());
    for (int64_t i = 0; i < s.maskSize(); ++i) ASSERT_EQ(s.mask()[i], 255 - original[size_t(i)]) << i;
    s.editor.clickAt(button(s, s.run().swapIcon)->centre());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), s.mask()));
    EXPECT_EQ(s.product().reblends, 2);
}

struct SizeCase {
    const char* name;
    int tool;
    int start;
    EditorKey key;
    int frames;
    int expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class BrushSizeKeys : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BrushSizeKeys, StepOnePerFrameWithinOneToHundred) {
    const SizeCase& c = GetParam();
    ViewSession s;
    s.run().tool = c.tool;
    s.run().brushSize = c.start;
    s.ui().keyDown(c.key);
    for (int i = 0; i < c.frames; ++i) s.frame();
    s.ui().keyUp(c.key);
    EXPECT_EQ(s.run().brushSize, c.expected);
}

const SizeCase kSizeCases[] = {
    {"UpFromTen", 1, 10, EditorKey::RightBracket, 5, 15},
    {"DownFromTen", 2, 10, EditorKey::LeftBracket, 4, 6},
    {"UpAt99EndsAt100", 1, 99, EditorKey::RightBracket, 3, 100},
    {"DownAt2EndsAt1", 1, 2, EditorKey::LeftBracket, 3, 1},
    {"UpFromNegative", 1, -5, EditorKey::RightBracket, 1, 1},
    {"DownFromAbove100", 1, 150, EditorKey::LeftBracket, 1, 100},
    // One frame at each edge: a step never crosses 1 or 100, nor jumps.
    {"DownAt1StaysAt1", 1, 1, EditorKey::LeftBracket, 1, 1},
    {"DownFromZero", 1, 0, EditorKey::LeftBracket, 1, 1},
    {"DownFromNegative", 1, -5, EditorKey::LeftBracket, 1, 1},
    {"DownAt100Gives99", 1, 100, EditorKey::LeftBracket, 1, 99},
    {"UpAt100StaysAt100", 1, 100, EditorKey::RightBracket, 1, 100},
    {"UpAt98Gives99", 1, 98, EditorKey::RightBracket, 1, 99},
    {"PanToolKeepsTheSize", 0, 10, EditorKey::RightBracket, 3, 10},
};

INSTANTIATE_TEST_SUITE_P(Editor, BrushSizeKeys, ::testing::ValuesIn(kSizeCases), CaseName());

TEST(BrushSizeSlider, DraggedToItsTopGives100AndToItsBottom1) {
    ViewSession s;
    s.run().tool = 1;
    s.frame();
    const RecordedControl* slider = s.ui().controls().find("##BrushSize");
    ASSERT_NE(slider, nullptr);
    const ImRect rect = slider->rect;
    s.editor.press("##BrushSize");
    s.frame();
    s.ui().moveMouse(ImVec2(rect.GetCenter().x, rect.Min.y - 50.0f));
    s.frame();
    EXPECT_EQ(s.run().brushSize, 100);
    s.ui().moveMouse(ImVec2(rect.GetCenter().x, rect.Max.y + 50.0f));
    s.frame();
    EXPECT_EQ(s.run().brushSize, 1);
    s.editor.releaseMouse();
}

}  // namespace
