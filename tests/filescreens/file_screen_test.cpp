// The file screen, drawn while no image is loaded: "  Select Image  " and
// its dialog, or the batch's start and resume buttons.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_dialogs.h"
#include "file_screen_session.h"

namespace {

const std::string kSep(1, platform::dialog_detail::kSeparator);

// One row per batch state: whether "  Select Image  " shows, and which batch button, if any, the
// file screen should draw.
struct ScreenCase {
    const char* name;
    int32_t batchState;
    bool selectButton;
    const char* batchButton;  // null: no start or resume button
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class FileScreenByState : public FileScreenTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(FileScreenByState, ShowsItsButtonsInPlace) {
    const ScreenCase& c = GetParam();
    // State 0 keeps the list empty; any other row gets one 60x45 entry whose own state is 0, under
    // the row's batch state.
    if (c.batchState != 0) listOf({ImVec2(60, 45)}, {}, c.batchState);
    editor.frame();
    EXPECT_EQ(run().batchState, c.batchState);

    const RecordedControl* select = drawn().find("  Select Image  ");
    ASSERT_EQ(select != nullptr, c.selectButton);
    if (select) {
        // The button's left edge is where a 135-point-wide button sits centred on the screen, and
        // its top is the screen's middle.
        EXPECT_FLOAT_EQ(select->rect.Min.x, (W() - 135) / 2);
        EXPECT_FLOAT_EQ(select->rect.Min.y, H() / 2);
    }

    const std::vector<RecordedText> invitation = drawn().texts("Choose a photo to adjust the settings or ");
    for (const char* label : {" Start Processing ", " Resume Batching "}) {
        const RecordedControl* button = drawn().find(label);
        // Only the row's own label is expected: with state 2, " Start Processing " must show and "
        // Resume Batching " must not.
        const bool expected = c.batchButton && std::string(label) == c.batchButton;
        EXPECT_EQ(button != nullptr, expected) << label;
        if (!button || !expected) {
            continue;
        }
        ASSERT_EQ(invitation.size(), 1u);
        EXPECT_FLOAT_EQ(invitation[0].position.x, W() / 2 - 260);
        EXPECT_FLOAT_EQ(button->rect.Min.y, H() / 2 - 150);
        // The button stands on the invitation's line, 150 above the middle, and starts past the
        // text, which begins 260 left of centre.
        EXPECT_GT(button->rect.Min.x, invitation[0].position.x + 200) << "on the text's line, after it";
    }
    if (!c.batchButton) {
        EXPECT_TRUE(invitation.empty());
    }
    // No editor controls without an image.
    EXPECT_EQ(drawn().find(" Cancel "), nullptr);
    EXPECT_EQ(drawn().find(" Save "), nullptr);
}

const ScreenCase kScreenCases[] = {
    {"NoBatch", 0, true, nullptr},
    {"BatchReady", 2, false, " Start Processing "},
    {"BatchPaused", 4, false, " Resume Batching "},
    {"BatchRestarting", 6, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(FileScreen, FileScreenByState, ::testing::ValuesIn(kScreenCases), CaseName());

// What "  Select Image  " does with the dialog's answer.
struct DialogCase {
    const char* name;
    std::vector<const char*> chosen;  // pictures answered by the dialog
    int exitStatus;
    size_t listed;      // entries of the batch list afterwards
    bool imageLoaded;
    const char* toast;  // the toast shown, or null; "%s" stands for the first path
    const char* toastTitle;
};
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class SelectImage : public FileScreenTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(SelectImage, OpensOneListsSeveralAndReportsFailures) {
    const DialogCase& c = GetParam();
    std::vector<std::string> paths;
    std::string answer;
    for (const char* name : c.chosen) {
        // "notes.png" gets two bytes that are no picture, so opening it must fail; any other name
        // gets a real 40x30 PNG.
        paths.push_back(std::string(name) == "notes.png" ? dir.write(name, {'n', 'o'}) : picture(name));
        // Paths are joined with no leading separator: a and b give "<dir>/a.png", kSep,
        // "<dir>/b.png".
        answer += (answer.empty() ? "" : kSep) + paths.back();
    }
    zenity.answer(answer + "\n", c.exitStatus);

    editor.click("  Select Image  ");
    // Several pictures are listed by a loader thread; waiting for it to end or be gone keeps the
    // list checks from racing it.
    ASSERT_TRUE(loaderEnded());
    editor.frame();

    const std::vector<std::string> args = zenity.recordedArgs();
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[0], "--file-selection");
    EXPECT_EQ(args[1], "--multiple");
    EXPECT_EQ(entries().size(), c.listed);
    // A single picture opens in the editor without a list, so batchState 2 goes only with a
    // non-empty list.
    EXPECT_EQ(run().batchState, c.listed ? 2 : 0);
    EXPECT_EQ(run().imageHandler.mainImage.data != nullptr, c.imageLoaded);
    if (c.imageLoaded) {
        EXPECT_EQ(run().currentFile, paths[0]);
        EXPECT_NE(drawn().find(" Save "), nullptr) << "the editor screen shows";
    }
    if (!c.toast) {
        EXPECT_TRUE(ImGui::notifications.empty());
        return;
    }
    ASSERT_EQ(ImGui::notifications.size(), 1u);
    std::string text = c.toast;
    const size_t at = text.find("%s");
    // For the NotAPicture row this gives "Failed to load image <dir>/notes.png".
    if (at != std::string::npos) text.replace(at, 2, paths[0]);
    EXPECT_STREQ(ImGui::notifications[0].content, text.c_str());
    EXPECT_STREQ(ImGui::notifications[0].title, c.toastTitle);
}

const DialogCase kDialogCases[] = {
    {"OnePicture", {"a.png"}, 0, 0, true, nullptr, ""},
    {"TwoPictures", {"a.png", "b.png"}, 0, 2, false, nullptr, ""},
    {"Cancelled", {}, 1, 0, false, nullptr, ""},
    {"DialogFails", {}, 5, 0, false, "Exception in OpenDialog", ""},
    {"NotAPicture", {"notes.png"}, 0, 0, false, "Failed to load image %s", "Marolventa Testprodukt Error"},
};

INSTANTIATE_TEST_SUITE_P(FileScreen, SelectImage, ::testing::ValuesIn(kDialogCases), CaseName());

TEST_F(FileScreenTest, CancelOnTheEditorScreenReturnsToTheFileScreen) {
    openPicture();
    ASSERT_NE(drawn().find(" Save "), nullptr);
    editor.click(" Cancel ");
    editor.frame();
    EXPECT_EQ(run().imageHandler.mainImage.data, nullptr);
    EXPECT_EQ(run().runState, kRunOpen) << "the window stays open";
    EXPECT_NE(drawn().find("  Select Image  "), nullptr);
}

TEST_F(FileScreenTest, CancelOfASaveWritesNothingAndReturnsToTheFileScreen) {
    openPicture("a.png");
    editor.click(" Save ");
    ASSERT_TRUE(run().saving);
    ASSERT_TRUE(framesUntilShown(" Cancel ", "###progress"));
    // The cancel prints the save's progress lines; capturing stdout around the click keeps them
    // off the test's output.
    testing::internal::CaptureStdout();
    editor.click(" Cancel ", "###progress");
    testing::internal::GetCapturedStdout();
    editor.frame();
    editor.frame();
    EXPECT_FALSE(run().saving);
    EXPECT_FALSE(run().processing);
    EXPECT_FALSE(ui().popupOpen("###progress"));
    // A cancelled save leaves no "-retouched" file beside a.png.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a-retouched.png")));
    EXPECT_EQ(run().imageHandler.mainImage.data, nullptr);
    EXPECT_NE(drawn().find("  Select Image  "), nullptr);
}

}  // namespace
