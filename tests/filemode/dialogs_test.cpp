// The native dialogs through a stand-in zenity first in PATH, which records
// its arguments and answers what the test chose.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "env_override.h"
#include "fake_zenity.h"
#include "file_dialogs.h"
#include "file_mode.h"
#include "file_mode_fixture.h"

namespace {

using Status = platform::DialogAnswer::Status;

// Answers from the dialog are split on this separator, which each dialog also passes to the dialog
// program as --separator.
const std::string kSep(1, platform::dialog_detail::kSeparator);

class Dialogs : public FileModeTest {
protected:
    void SetUp() override {
        FileModeTest::SetUp();
        std::filesystem::create_directories(dir.file("photos"));
    }
    void answer(const std::string& output, int exitStatus) { zenity.answer(output, exitStatus); }
    std::vector<std::string> recordedArgs() const { return zenity.recordedArgs(); }
    std::string photo(const std::string& name) { return writeText("photos/" + name, "x"); }

    FakeZenity zenity{dir};
    FileModeProduct run;
};

TEST_F(Dialogs, OpenOffersOneFilterAndManyFiles) {
    const std::string a = photo("a.jpg");
    const std::string b = photo("b b.png");
    answer(a + kSep + b + "\n", 0);
    // Each listed extension becomes two patterns, lower and upper case, so "jpg" yields "*.jpg
    // *.JPG".
    const std::vector<std::string> chosen = run.SelectImageFile("All images", "bmp,png,tif,jpg,jpeg,tiff");
    EXPECT_EQ(chosen, (std::vector<std::string>{a, b}));
    const std::vector<std::string> expectedArgs{
        "--file-selection", "--multiple",
        "--file-filter=All images | *.bmp *.BMP *.png *.PNG *.tif *.TIF *.jpg *.JPG *.jpeg *.JPEG *.tiff *.TIFF",
        "--separator=" + kSep};
    EXPECT_EQ(recordedArgs(), expectedArgs);
    EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(Dialogs, AnswersThatAreNotPlainExistingPathsAreRefused) {
    const std::string kept = photo("kept.jpg");
    const std::string withLineFeed = photo("line\nfeed.jpg");
    const std::string folder = dir.file("photos");
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> kept;
    };
    // Each answer puts one bad or empty entry before the good path, and only paths that are
    // existing plain files survive. In the last case, kept plus the padding plus the line feed add
    // up to exactly kMaxAnswerBytes, and the answer is still accepted.
    const Case cases[] = {
        {"a path holding a line feed", withLineFeed + kSep + kept + "\n", {kept}},
        {"a path that does not exist", dir.file("photos/gone.jpg") + kSep + kept + "\n", {kept}},
        {"a folder", folder + kSep + kept + "\n", {kept}},
        {"nothing", "\n", {}},
        // Empty entries pad the answer to exactly the most a dialog may print.
        {"an answer exactly at the size limit",
         kept + std::string(platform::dialog_detail::kMaxAnswerBytes - kept.size() - 1, kSep[0]) + "\n",
         {kept}},
    };
    for (const Case& c : cases) {
        answer(c.output, 0);
        EXPECT_EQ(run.SelectImageFile("All images", "jpg"), c.kept) << c.what;
    }
    EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(Dialogs, CancelGivesNoPathsAndNoMessage) {
    // Exit status 1 counts as cancelling: the printed path is ignored and no toast appears.
    answer(photo("a.jpg") + "\n", 1);
    EXPECT_TRUE(run.SelectImageFile("All images", "jpg").empty());
    EXPECT_TRUE(ImGui::notifications.empty());
}

TEST_F(Dialogs, FailuresToastExceptionInOpenDialog) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    // Holds one case's environment change; resetting it at the end of the loop restores the
    // variable before the next case.
    std::unique_ptr<EnvOverride> override;
    const Case cases[] = {
        {"no display", [&] { override = std::make_unique<EnvOverride>("DISPLAY", nullptr); }},
        {"no dialog program", [&] { override = std::make_unique<EnvOverride>("PATH", dir.file("nowhere").c_str()); }},
        {"the dialog fails", [&] { answer("", 5); }},
        {"an answer too long to be paths",
         [&] { answer(std::string(platform::dialog_detail::kMaxAnswerBytes + 1, 'a'), 0); }},
    };
    for (const Case& c : cases) {
        ImGui::notifications.clear();
        zenity.forgetRuns();
        // Every case starts from an empty successful answer with no Wayland display, so only
        // arrange decides the failure.
        answer("", 0);
        EnvOverride noWayland("WAYLAND_DISPLAY", nullptr);
        c.arrange();
        EXPECT_TRUE(run.SelectImageFile("All images", "jpg").empty()) << c.what;
        const std::vector<ToastRecord> toasts = toastRecords();
        ASSERT_EQ(toasts.size(), 1u) << c.what;
        // Every failure gives the same toast: this content, an empty title and a dismiss time of
        // 30000.
        EXPECT_EQ(toasts[0].content, "Exception in OpenDialog");
        EXPECT_EQ(toasts[0].title, "");
        EXPECT_EQ(toasts[0].dismissTime, 30000);
        override.reset();
    }
}

TEST_F(Dialogs, FolderDialogStartsInTheFilesFolder) {
    const std::string folder = dir.file("photos");
    const std::string chosen = dir.file("out");
    std::filesystem::create_directories(chosen);
    answer(chosen + "\n", 0);
    // The dialog starts in the folder holding the given file, passed as --filename with a trailing
    // slash.
    EXPECT_EQ(BrowseFolder(folder + "/a.jpg"), chosen);
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--file-selection", "--directory",
                                                         "--filename=" + folder + "/", "--separator=" + kSep}));
    // Without an existing folder the dialog starts where it likes.
    EXPECT_EQ(BrowseFolder(dir.file("missing/a.jpg")), chosen);
    // Without an existing folder, no --filename argument is passed at all.
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--file-selection", "--directory", "--separator=" + kSep}));
    // A file is no folder; cancelling chooses nothing.
    answer(photo("a.jpg") + "\n", 0);
    EXPECT_EQ(BrowseFolder(folder + "/a.jpg"), "");
    answer(folder + "\n", 1);
    EXPECT_EQ(BrowseFolder(folder + "/a.jpg"), "");
}

TEST_F(Dialogs, SaveDialogAsksBeforeReplacing) {
    const std::string suggested = dir.file("photos/a-retouched.jpg");
    answer(dir.file("photos/new name.png") + "\n", 0);
    // The save dialog asks the dialog program to confirm overwriting, and the suggested path
    // becomes --filename.
    platform::DialogAnswer chosen = platform::saveFileDialog(suggested);
    EXPECT_EQ(chosen.status, Status::Chosen);
    EXPECT_EQ(chosen.paths, (std::vector<std::string>{dir.file("photos/new name.png")}));
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                         "--filename=" + suggested, "--separator=" + kSep}));
    // Into a folder that does not exist, or onto a folder: refused.
    answer(dir.file("missing/x.png") + "\n", 0);
    // An answer whose parent folder is missing, or that names a folder, yields no paths.
    EXPECT_TRUE(platform::saveFileDialog(suggested).paths.empty());
    answer(dir.file("photos") + "\n", 0);
    EXPECT_TRUE(platform::saveFileDialog(suggested).paths.empty());
    answer("", 1);
    EXPECT_EQ(platform::saveFileDialog(suggested).status, Status::Cancelled);
}

TEST_F(Dialogs, PathsNeverPassThroughAShell) {
    // The name holds shell command substitution, quotes and a semicolon; it comes back unchanged,
    // and no "pwned" file appears, because no shell ever reads it.
    const std::string odd = photo("$(touch pwned) `x`; 'q'.jpg");
    answer(odd + "\n", 0);
    EXPECT_EQ(run.SelectImageFile("All | images", "jpg,;rm -rf,png"), (std::vector<std::string>{odd}));
    // The "|" in the label is removed, leaving two spaces, and the ";rm -rf" entry yields no
    // pattern, so only jpg and png appear.
    EXPECT_EQ(recordedArgs()[2], "--file-filter=All  images | *.jpg *.JPG *.png *.PNG");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("photos/pwned")));
}

}  // namespace
