// The bottom row of the editor screen: the zoom buttons and the label that
// reads the wanted zoom while the image view eases toward it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_options.h"

namespace {

struct ZoomLabelCase {
    const char* name;
    float startTarget;
    const char* button;  // clicked `clicks` times, then one more frame is drawn
    int clicks;
    const char* label;
    bool easing;  // the shown zoom is still on its way to the target
};
void PrintTo(const ZoomLabelCase& c, std::ostream* os) { *os << c.name; }

class ZoomLabel : public ::testing::TestWithParam<ZoomLabelCase> {};

TEST_P(ZoomLabel, ReadsTheWantedZoomInPercent) {
    const ZoomLabelCase& c = GetParam();
    EditorSession editor;  // with the real image view, which eases the zoom
    editor.finishPass();
    editor.run().zoom = c.startTarget;
    editor.run().zoomTarget = c.startTarget;
    editor.frame();
    for (int i = 0; i < c.clicks; ++i) editor.click(c.button);
    editor.ui().moveMouse(ImVec2(-1000.0f, -1000.0f));
    editor.frame();

    const ControlRecord& drawn = editor.ui().controls();
    const std::vector<RecordedText> labels = drawn.texts(c.label);
    ASSERT_EQ(labels.size(), 1u) << c.label;
    EXPECT_EQ(labels[0].window, "##");
    const RecordedControl* minus = drawn.find("  -  ");
    const RecordedControl* plus = drawn.find("  +  ");
    ASSERT_NE(minus, nullptr);
    ASSERT_NE(plus, nullptr);
    EXPECT_GT(labels[0].position.x, minus->rect.Max.x) << "between the two buttons";
    EXPECT_LT(labels[0].position.x, plus->rect.Min.x) << "between the two buttons";
    EXPECT_EQ(editor.run().zoom != editor.run().zoomTarget, c.easing);
}

const ZoomLabelCase kZoomLabelCases[] = {
    {"AtTheStart", 1.0f, "  +  ", 0, "100%", false},
    {"PlusShowsTheTargetWhileTheZoomEases", 1.0f, "  +  ", 1, "150%", true},
    {"MinusAtOneIsBroughtBackToOne", 1.0f, "  -  ", 1, "100%", false},
    {"PlusTwiceFromTwoAndAHalfEndsAtThree", 2.5f, "  +  ", 2, "300%", true},
};

INSTANTIATE_TEST_SUITE_P(Editor, ZoomLabel, ::testing::ValuesIn(kZoomLabelCases), CaseName());

}  // namespace
