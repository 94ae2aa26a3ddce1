// The header row of the editor screen: "Original" and Space, the strength
// slider, the mask checkbox, and product Pellaro's "Preview" button.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame_options.h"
#include "photo_creator.h"

namespace {

// Counts the re-blends the frame asks for (the preview pass forces its own).
class CountingProduct : public ImageViewStandIn<FakeProduct> {
public:
    // Only calls with force false are counted. The forced update that the preview pass makes does
    // not count as a re-blend. The call is then passed on unchanged.
    void UpdateImage(bool forDisplay, ProcessingCallback progress, bool force) override {
        if (!force) ++reblends;
        ImageViewStandIn<FakeProduct>::UpdateImage(forDisplay, progress, force);
    }
    int reblends = 0;
};

struct Session {
    // A null product selects the default test product. The first pass is finished and one frame is
    // drawn, so every control is recorded before a test begins.
    explicit Session(std::unique_ptr<PhotoEngine> run = nullptr, EditorSession::Options options = laidOut())
        : editor(options, std::move(run)) {
        editor.finishPass();
        editor.frame();
    }
    // This looks in the record of the last drawn frame and returns null for a control that was not
    // drawn.
    const RecordedControl* control(const char* label) { return editor.ui().controls().find(label); }
    EditorSession editor;
};

// A sliderValue of 100 is strength 1.0 times 100, the same relation the re-blend test checks at
// its end. Exactly one image button carries faceIcons[1].
TEST(HeaderRow, AtTheStartEveryControlOfTheScreenIsThere) {
    Session s;
    for (const char* label : {"Original", "##alpha", "Make Mask", " Auto ", "  -  ", "  +  ", " Not happy? ",
                              " Apply ", " Cancel "})
        EXPECT_NE(s.control(label), nullptr) << label;
    EXPECT_FLOAT_EQ(s.editor.run().sliderValue, 100.0f);
    EXPECT_EQ(s.editor.ui().controls().imageButtons(s.editor.run().faceIcons[1]).size(), 1u);
}

struct OriginalCase {
    const char* name;
    bool spaceHeld;
    bool buttonHeld;
    bool shown;
};
void PrintTo(const OriginalCase& c, std::ostream* os) { *os << c.name; }

class OriginalPhoto : public ::testing::TestWithParam<OriginalCase> {};

// In every case the same release then ends the hold: mouse up, Space up, and the mouse moved
// off-window so that nothing is hovered. After that, one frame shows the result again.
TEST_P(OriginalPhoto, ShownWhileSpaceOrTheButtonIsHeld) {
    const OriginalCase& c = GetParam();
    Session s;
    if (c.buttonHeld) s.editor.press("Original");
    if (c.spaceHeld) s.editor.ui().keyDown(EditorKey::Space);
    s.editor.frame();
    s.editor.frame();
    EXPECT_EQ(s.editor.run().showOriginal, c.shown);
    s.editor.releaseMouse();
    s.editor.ui().keyUp(EditorKey::Space);
    s.editor.ui().moveMouse(ImVec2(-1000.0f, -1000.0f));
    s.editor.frame();
    EXPECT_FALSE(s.editor.run().showOriginal) << "released, the result shows again";
}

const OriginalCase kOriginalCases[] = {
    {"NothingHeld", false, false, false},
    {"SpaceHeld", true, false, true},
    {"ButtonHeld", false, true, true},
    {"Both", true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Editor, OriginalPhoto, ::testing::ValuesIn(kOriginalCases), CaseName());

// Hovering alone shows the one tooltip line. Pressing mouse button 0 over the button turns on
// showOriginal and hides the tooltip.
TEST(HeaderRow, OriginalTooltipShowsOnHoverButNotWhileHeld) {
    Session s;
    s.editor.ui().moveMouse(s.control("Original")->centre());
    s.editor.frame();
    EXPECT_TRUE(s.editor.ui().tooltipShown());
    EXPECT_EQ(s.editor.ui().tooltipTexts(), std::vector<std::string>{"Hold to view original photo"});
    s.editor.ui().setMouseButton(0, true);
    s.editor.frame();
    s.editor.frame();
    EXPECT_TRUE(s.editor.run().showOriginal);
    EXPECT_FALSE(s.editor.ui().tooltipShown());
}

struct SliderTextCase {
    const char* name;
    bool pellaro;
    float strength;
    const char* text;
};
void PrintTo(const SliderTextCase& c, std::ostream* os) { *os << c.name; }

class SliderText : public ::testing::TestWithParam<SliderTextCase> {};

// The slider reads its caption and the bound strength in whole percent.
TEST_P(SliderText, ReadsTheCaptionAndTheStrengthInPercent) {
    const SliderTextCase& c = GetParam();
    // A null pointer keeps the default test product. Otherwise the PhotoCreator product is used,
    // which allows strengths above 1.
    Session s(c.pellaro ? std::unique_ptr<PhotoEngine>(std::make_unique<ImageViewStandIn<PhotoCreator>>(false)) : nullptr);
    s.editor.strength = c.strength;
    s.editor.frame();
    const std::vector<RecordedText> drawn = s.editor.ui().controls().labels(c.text);
    ASSERT_EQ(drawn.size(), 1u) << c.text;
    const RecordedControl* slider = s.control("##alpha");
    ASSERT_NE(slider, nullptr);
    // Worked example: 0.376 times 100 is 37.6, which the caption rounds to 38 rather than cutting
    // down to 37.
    EXPECT_TRUE(slider->rect.Contains(drawn[0].position)) << "drawn inside the slider";
}

const SliderTextCase kSliderTextCases[] = {
    {"FullStrength", false, 1.0f, "Blend: 100"},
    {"Half", false, 0.5f, "Blend: 50"},
    {"RoundedToWholePercent", false, 0.376f, "Blend: 38"},
    {"PellaroAboveFull", true, 1.5f, "Blend: 150"},
};

INSTANTIATE_TEST_SUITE_P(Editor, SliderText, ::testing::ValuesIn(kSliderTextCases), CaseName());

struct SliderCase {
    const char* name;
    bool pellaro;
    float highestStrength;
};
void PrintTo(const SliderCase& c, std::ostream* os) { *os << c.name; }

class StrengthSlider : public ::testing::TestWithParam<SliderCase> {};

// Pressing starts the drag. Moving to x 5000 goes past the right end and gives the product's
// highest strength, and sliderMax is that strength times 100 (2.0 gives 200). Moving to x -5000
// gives 0.
TEST_P(StrengthSlider, DraggedToItsEndGivesTheProductsHighestStrength) {
    const SliderCase& c = GetParam();
    Session s(c.pellaro ? std::unique_ptr<PhotoEngine>(std::make_unique<ImageViewStandIn<PhotoCreator>>(false)) : nullptr);
    s.editor.press("##alpha");
    s.editor.frame();
    EXPECT_TRUE(s.editor.run().sliderDragging);
    s.editor.ui().moveMouse(ImVec2(5000.0f, s.control("##alpha")->centre().y));
    s.editor.frame();
    EXPECT_FLOAT_EQ(s.editor.strength, c.highestStrength);
    EXPECT_FLOAT_EQ(s.editor.run().sliderMax, c.highestStrength * 100.0f);
    s.editor.ui().moveMouse(ImVec2(-5000.0f, s.control("##alpha")->centre().y));
    s.editor.frame();
    EXPECT_FLOAT_EQ(s.editor.strength, 0.0f);
    s.editor.releaseMouse();
    s.editor.frame();
    EXPECT_FALSE(s.editor.run().sliderDragging);
}

const SliderCase kSliderCases[] = {
    {"TestProductTo100", false, 1.0f},
    {"PellaroTo200", true, 2.0f},
};

INSTANTIATE_TEST_SUITE_P(Editor, StrengthSlider, ::testing::ValuesIn(kSliderCases), CaseName());

// One re-blend is counted for each event: the grab counts one because the value jumps to the
// mouse, a move counts one, a frame held still counts none, and the release counts one more.
// Frames after that add nothing.
TEST(HeaderRow, GrabEveryChangeAndReleaseEachReblendOnce) {
    auto product = std::make_unique<CountingProduct>();
    CountingProduct* run = product.get();
    Session s(std::move(product));
    const ImVec2 centre = s.control("##alpha")->centre();
    s.editor.press("##alpha");
    s.editor.frame();  // grab (the value jumps to the mouse)
    EXPECT_EQ(run->reblends, 1);
    s.editor.ui().moveMouse(ImVec2(centre.x + 40.0f, centre.y));
    s.editor.frame();  // a change
    EXPECT_EQ(run->reblends, 2);
    s.editor.frame();  // held still
    EXPECT_EQ(run->reblends, 2);
    s.editor.releaseMouse();
    s.editor.frame();  // release
    EXPECT_EQ(run->reblends, 3);
    s.editor.frame();
    EXPECT_EQ(run->reblends, 3);
    // The bound strength and the slider's value stay in step: strength times 100 equals
    // sliderValue.
    EXPECT_FLOAT_EQ(s.editor.strength * 100.0f, s.editor.run().sliderValue);
}

struct TypedCase {
    const char* name;
    const char* typed;
    float strength;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedStrength : public ::testing::TestWithParam<TypedCase> {};

// Ctrl + click turns the slider into a text field; what is typed stays within
// the slider's range.
TEST_P(TypedStrength, StaysWithinTheSlidersRange) {
    // The text is taken as a percentage, so "37" gives 0.37. "500" is held to the top at 1.0, and
    // "-20" to 0. Two frames after typing let the field commit the value.
    const TypedCase& c = GetParam();
    Session s;
    s.editor.ui().setCtrl(true);
    s.editor.press("##alpha");
    s.editor.frame();
    s.editor.releaseMouse();
    s.editor.ui().setCtrl(false);
    s.editor.frame();
    s.editor.ui().typeText(c.typed);
    s.editor.frame();
    s.editor.frame();
    EXPECT_FLOAT_EQ(s.editor.strength, c.strength);
    EXPECT_LE(s.editor.run().sliderValue, s.editor.run().sliderMax);
}

const TypedCase kTypedCases[] = {
    {"InRange", "37", 0.37f},
    {"AboveTheTop", "500", 1.0f},
    {"BelowZero", "-20", 0.0f},
};

INSTANTIATE_TEST_SUITE_P(Editor, TypedStrength, ::testing::ValuesIn(kTypedCases), CaseName());

// The checkbox writes straight into the bound mask option and asks for no re-blend, so the count
// stays 0.
TEST(HeaderRow, MaskCheckboxEditsTheBoundOptionWithoutAReblend) {
    auto product = std::make_unique<CountingProduct>();
    CountingProduct* run = product.get();
    Session s(std::move(product));
    s.editor.click("Make Mask");
    EXPECT_TRUE(s.editor.mask);
    EXPECT_EQ(run->reblends, 0);
}

TEST(HeaderRow, EmptyLabelsHideTheirControls) {
    {
        Session s;
        s.editor.run().sliderLabel.clear();
        s.editor.frame();
        EXPECT_EQ(s.control("##alpha"), nullptr);
        EXPECT_NE(s.control("Make Mask"), nullptr);
    }
    {
        Session s;
        s.editor.run().maskCheckboxLabel.clear();
        s.editor.frame();
        EXPECT_EQ(s.control("Make Mask"), nullptr);
        const float width = HeadlessImGui::kDefaultWidth;
        ASSERT_NE(s.control("##alpha"), nullptr);
        // With the mask label empty, the checkbox width drops out of the formula that the
        // PhotoCreator header test uses. That leaves (W / 2 + 45) / 2.
        EXPECT_FLOAT_EQ(s.control("##alpha")->rect.Min.x, (width / 2.0f + 45.0f) / 2.0f);
    }
}

// Pellaro's "Preview" answers whether the row, right of it, is already past
// W / 4.5: then the slider follows it directly, else it starts at its place.
TEST(PellaroHeader, SliderFollowsPreviewOnlyWhenPreviewReachesPastAQuarter) {
    // nextX is the preview button's right edge plus the item spacing. The rule point is about
    // 284.4 for 1280 and about 115.6 for 520. The test requires exactly one of the two widths to
    // land on each side of it.
    int followed = 0;
    for (float width : {1280.0f, 520.0f}) {
        EditorSession::Options options = laidOut();
        options.displayWidth = width;
        Session s(std::make_unique<ImageViewStandIn<PhotoCreator>>(false), options);
        const RecordedControl* preview = s.control("Preview");
        const RecordedControl* slider = s.control("##alpha");
        ASSERT_NE(preview, nullptr);
        ASSERT_NE(slider, nullptr);
        const float nextX = preview->rect.Max.x + ImGui::GetStyle().ItemSpacing.x;
        if (nextX > width / 4.5f) {
            ++followed;
            EXPECT_FLOAT_EQ(slider->rect.Min.x, nextX) << width;
        } else {
            const float maskWidth = ImGui::CalcTextSize("Make Mask").x;
            EXPECT_FLOAT_EQ(slider->rect.Min.x, (width / 2.0f + maskWidth + 45.0f) / 2.0f) << width;
        }
    }
    EXPECT_EQ(followed, 1) << "one width on each side of the rule";
}

// Hovering shows "Hold to view mask". Holding P then sets previewMaskHeld and hides the tooltip.
TEST(PellaroHeader, PreviewTooltipShowsOnHoverButNotWhileHeld) {
    Session s(std::make_unique<ImageViewStandIn<PhotoCreator>>(false));
    s.editor.ui().moveMouse(s.control("Preview")->centre());
    s.editor.frame();
    EXPECT_EQ(s.editor.ui().tooltipTexts(), std::vector<std::string>{"Hold to view mask"});
    s.editor.ui().keyDown(EditorKey::P);
    s.editor.frame();
    EXPECT_TRUE(s.editor.run().previewMaskHeld);
    EXPECT_FALSE(s.editor.ui().tooltipShown());
}

// The mask view lasts only while P is down: key up clears it on the next frame.
TEST(PellaroHeader, KeyPHoldsTheMaskView) {
    Session s(std::make_unique<ImageViewStandIn<PhotoCreator>>(false));
    s.editor.ui().keyDown(EditorKey::P);
    s.editor.frame();
    EXPECT_TRUE(s.editor.run().previewMaskHeld);
    s.editor.ui().keyUp(EditorKey::P);
    s.editor.frame();
    EXPECT_FALSE(s.editor.run().previewMaskHeld);
}

}  // namespace
