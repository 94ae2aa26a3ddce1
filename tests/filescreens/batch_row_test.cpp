// The batch row (strength slider, portrait scale, "  Add Images  ",
// " Clear List ") and the file-mode buttons of the editor screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_screen_session.h"

namespace {

using BatchRow = FileScreenTest;

// A one-entry batch with no picture open shows the slider and the Add Images and Clear List
// buttons on one row, 337 above the bottom edge.
TEST_F(BatchRow, WithoutAnImageItHoldsTheSliderAndSitsAboveTheStrip) {
    listOf({ImVec2(60, 45)});
    editor.frame();
    const RecordedControl* slider = drawn().find("##alpha");
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->rect.Min.y, H() - 337);
    EXPECT_FLOAT_EQ(slider->rect.GetWidth(), 325);
    EXPECT_NE(drawn().find(" Auto "), nullptr) << "portrait scale";
    const RecordedControl* add = drawn().find("  Add Images  ");
    const RecordedControl* clear = drawn().find(" Clear List ");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(clear, nullptr);
    // Add Images starts 240 from the right edge, and Clear List lies wholly to its right on the
    // same row.
    EXPECT_FLOAT_EQ(add->rect.Min.x, W() - 240);
    EXPECT_FLOAT_EQ(add->rect.Min.y, slider->rect.Min.y);
    EXPECT_FLOAT_EQ(clear->rect.Min.y, slider->rect.Min.y);
    EXPECT_GT(clear->rect.Min.x, add->rect.Max.x);
}

// With no batch loaded, none of the row's controls is drawn and there is no strip.
TEST_F(BatchRow, NoRowWithoutABatch) {
    editor.frame();
    EXPECT_EQ(drawn().find("  Add Images  "), nullptr);
    EXPECT_EQ(drawn().find("##alpha"), nullptr);
    EXPECT_EQ(strip(), nullptr);
}

TEST_F(BatchRow, ItsSliderSetsTheBoundStrength) {
    listOf({ImVec2(60, 45)});
    editor.frame();
    const RecordedControl* slider = drawn().find("##alpha");
    ASSERT_NE(slider, nullptr);
    // A click one pixel inside the slider's left end sets the bound strength to 0, and one inside
    // its right end sets it to 1.
    editor.clickAt(ImVec2(slider->rect.Min.x + 1, slider->centre().y));
    EXPECT_FLOAT_EQ(editor.strength, 0.0f);
    editor.clickAt(ImVec2(slider->rect.Max.x - 1, slider->centre().y));
    EXPECT_FLOAT_EQ(editor.strength, 1.0f);
}

// With an image, the row's buttons join the editor screen's bottom row.
struct BottomRowCase {
    // name labels the instance through PrintTo, so a failure report shows "BatchReady" and not a
    // byte dump.
    const char* name;
    // 0 means no batch and no list is made. The cases use 2 for a ready batch and 4 for a paused
    // one.
    int32_t batchState;
    std::vector<std::pair<const char*, float>> buttons;  // label, x from the right edge
    float zoomShift;  // "  -  " moves left by this
};
void PrintTo(const BottomRowCase& c, std::ostream* os) { *os << c.name; }

class EditorBottomRow : public BatchRow, public ::testing::WithParamInterface<BottomRowCase> {};

TEST_P(EditorBottomRow, FileModeButtonsInPlace) {
    const BottomRowCase& c = GetParam();
    // Any non-zero state loads a one-entry list in that state before the picture is opened.
    if (c.batchState != 0) listOf({ImVec2(60, 45)}, {}, c.batchState);
    openPicture();
    const RecordedControl* cancel = drawn().find(" Cancel ");
    ASSERT_NE(cancel, nullptr);
    for (const auto& [label, fromRight] : c.buttons) {
        const RecordedControl* button = drawn().find(label);
        ASSERT_NE(button, nullptr) << label;
        EXPECT_FLOAT_EQ(button->rect.Min.x, W() - fromRight) << label;
        EXPECT_FLOAT_EQ(button->rect.Min.y, cancel->rect.Min.y) << label;
    }
    const RecordedControl* zoomOut = drawn().find("  -  ");
    ASSERT_NE(zoomOut, nullptr);
    // The zoom-out button moves left by the case's shift: for BatchReady it starts at W()/2 - 45 -
    // 180.
    EXPECT_FLOAT_EQ(zoomOut->rect.Min.x, W() / 2 - 45 - c.zoomShift);
    EXPECT_EQ(drawn().find(" Apply "), nullptr) << "file mode saves instead";
    // Only one "##alpha" slider is drawn, so the batch row's slider does not appear a second time
    // in the editor.
    EXPECT_EQ(drawn().findAll("##alpha").size(), 1u) << "only the header's slider";
    const bool batch = c.batchState != 0;
    EXPECT_EQ(drawn().find(" Save ") != nullptr, !batch);
    EXPECT_EQ(drawn().find(" Clear List ") != nullptr, batch);
}

// Without a batch, " Not happy? " ends 256 from the right edge, left of Save at W() - 241.
const float kNotHappyShift = 256;

const BottomRowCase kBottomRowCases[] = {
    {"NoBatch", 0, {{" Save ", 241}, {" Save As ", 175}}, 0},
    {"BatchReady", 2, {{"  Add Images  ", 490}, {" Start Processing ", 243}}, 180},
    {"BatchPaused", 4, {{"  Add Images  ", 490}, {" Resume Batching ", 255}}, 180},
};

INSTANTIATE_TEST_SUITE_P(FileMode, EditorBottomRow, ::testing::ValuesIn(kBottomRowCases), CaseName());

TEST_F(BatchRow, NotHappyStandsLeftOfSave) {
    openPicture();
    const RecordedControl* notHappy = drawn().find(" Not happy? ");
    ASSERT_NE(notHappy, nullptr);
    EXPECT_FLOAT_EQ(notHappy->rect.Min.x, W() - ImGui::CalcTextSize(" Not happy? ").x - kNotHappyShift);
    editor.click(" Not happy? ");
    editor.frame();
    EXPECT_TRUE(ui().popupOpen("Not happy?"));
}

TEST_F(BatchRow, ClearListEndsTheBatch) {
    listOf({ImVec2(60, 45), ImVec2(60, 45)});
    editor.frame();
    // The click's printed output is captured and thrown away, keeping it out of the test log.
    testing::internal::CaptureStdout();
    editor.click(" Clear List ");
    testing::internal::GetCapturedStdout();
    editor.frame();
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(run().batchState, 0);
    EXPECT_EQ(strip(), nullptr);
    EXPECT_EQ(drawn().find(" Clear List "), nullptr);
    const RecordedControl* select = drawn().find("  Select Image  ");
    ASSERT_NE(select, nullptr);
    // With the list cleared, the 135-wide Select Image button is centred, for example at 432.5
    // when W() is 1000.
    EXPECT_FLOAT_EQ(select->rect.Min.x, (W() - 135) / 2);
}

TEST_F(BatchRow, AddImagesJoinsEvenOnePictureToTheList) {
    const std::string a = picture("a.png");
    const std::string b = picture("b.png");
    // Loading two paths makes a batch list rather than opening one picture in the editor.
    run().LoadMainImage({b, a});
    ASSERT_TRUE(loaderEnded());
    const std::string c = picture("c.png");
    // The next file dialog answers with c's path and exit status 0, so Add Images receives that
    // single file.
    zenity.answer(c + "\n", 0);
    editor.frame();
    editor.click("  Add Images  ");
    ASSERT_TRUE(loaderEnded());
    const std::vector<BatchImage> listed = entries();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].path, c);
    EXPECT_NE(listed[2].texture, nullptr);
    // The added picture joins the list with a thumbnail texture and is not loaded as the main
    // image.
    EXPECT_EQ(run().imageHandler.mainImage.data, nullptr) << "not opened in the editor";
}

}  // namespace
