// The message box: echo on standard output, the dialog's style and buttons,
// and the mapping of its answer to a selection.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boxer.h"
#include "env_override.h"
#include "fake_zenity.h"
#include "scratch_dir.h"

namespace {

using boxer::Buttons;
using boxer::Selection;
using boxer::Style;

// Matches whole arguments only, so looking for "--question" does not match "--question=x".
bool contains(const std::vector<std::string>& args, const std::string& arg) {
    for (const std::string& a : args)
        if (a == arg) return true;
    return false;
}

// singleButtonDialog is the dialog mode expected with OK alone. With YesNo the mode is always
// --question, and the style shows only through the icon.
struct StyleCase {
    int style;
    const char* singleButtonDialog;
    const char* icon;
};

// Styles 1 and 3 both give a warning and 2 gives an error. Every other value tried, including 7
// and -1, falls back to info.
TEST(MessageBoxDialog, StyleChoosesTheAlertKind) {
    const StyleCase cases[] = {
        {0, "--info", "--icon-name=dialog-information"},  {1, "--warning", "--icon-name=dialog-warning"},
        {2, "--error", "--icon-name=dialog-error"},       {3, "--warning", "--icon-name=dialog-warning"},
        {7, "--info", "--icon-name=dialog-information"},  {-1, "--info", "--icon-name=dialog-information"},
    };
    for (const StyleCase& c : cases) {
        const auto one = boxer::detail::describe("m", "t", Style(c.style), Buttons::OK);
        EXPECT_TRUE(contains(one.arguments, c.singleButtonDialog)) << "style " << c.style;
        const auto two = boxer::detail::describe("m", "t", Style(c.style), Buttons::YesNo);
        EXPECT_TRUE(contains(two.arguments, "--question")) << "style " << c.style;
        EXPECT_TRUE(contains(two.arguments, c.icon)) << "style " << c.style;
    }
}

struct ButtonCase {
    int buttons;
    const char* firstLabel;
    const char* secondLabel;  // null: one button
    Selection onFirst;
    Selection onSecond;       // answer for exit status 1
};

// Button values 0 to 3 give OK, OK/Cancel, Yes/No and Quit, and only the two-button sets use
// --question. The unknown values 9 and -4 still show an OK label but answer None for any status.
// Any exit status other than 0 or 1 answers None.
TEST(MessageBoxDialog, ButtonSetsAndTheirAnswers) {
    const ButtonCase cases[] = {
        {0, "OK", nullptr, Selection::OK, Selection::None},
        {1, "OK", "Cancel", Selection::OK, Selection::Cancel},
        {2, "Yes", "No", Selection::Yes, Selection::No},
        {3, "Quit", nullptr, Selection::Quit, Selection::None},
        {9, "OK", nullptr, Selection::None, Selection::None},
        {-4, "OK", nullptr, Selection::None, Selection::None},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE("buttons " + std::to_string(c.buttons));
        const auto dialog = boxer::detail::describe("m", "t", Style::Info, Buttons(c.buttons));
        EXPECT_EQ(dialog.arguments.front(), "zenity");
        EXPECT_TRUE(contains(dialog.arguments, std::string("--ok-label=") + c.firstLabel));
        EXPECT_EQ(contains(dialog.arguments, "--question"), c.secondLabel != nullptr);
        if (c.secondLabel) {
            EXPECT_TRUE(contains(dialog.arguments, std::string("--cancel-label=") + c.secondLabel));
        }
        EXPECT_EQ(boxer::detail::answer(dialog, 0), c.onFirst);
        EXPECT_EQ(boxer::detail::answer(dialog, 1), c.onSecond);
        for (int other : {-1, 5, 255}) EXPECT_EQ(boxer::detail::answer(dialog, other), Selection::None);
    }
}

// The message and title each travel as one prefixed argument, even when they look like options or
// hold shell characters. --no-markup keeps tags literal, and null texts give empty values.
TEST(MessageBoxDialog, TextsAreSingleArgumentsWithoutMarkup) {
    const auto dialog = boxer::detail::describe("--version; rm -rf <b>x</b>", "--help", Style::Error, Buttons::OK);
    EXPECT_TRUE(contains(dialog.arguments, "--no-markup"));
    EXPECT_TRUE(contains(dialog.arguments, "--text=--version; rm -rf <b>x</b>"));
    EXPECT_TRUE(contains(dialog.arguments, "--title=--help"));
    const auto empty = boxer::detail::describe(nullptr, nullptr, Style::Info, Buttons::OK);
    EXPECT_TRUE(contains(empty.arguments, "--text="));
    EXPECT_TRUE(contains(empty.arguments, "--title="));
}

// An unset DISPLAY with an empty WAYLAND_DISPLAY counts as no display. show then only prints the
// message verbatim, with percent signs not read as a format, plus a newline, and answers None.
TEST(MessageBox, WithoutDisplayOnlyEchoes) {
    EnvOverride display("DISPLAY", nullptr);
    EnvOverride wayland("WAYLAND_DISPLAY", "");
    EXPECT_FALSE(boxer::detail::displayPresent());
    testing::internal::CaptureStdout();
    const Selection answer = boxer::show("Error: 100% %s %n done", "Pellaro Error", Style::Error, Buttons::OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: 100% %s %n done\n");
    EXPECT_EQ(answer, Selection::None);
}

// A stand-in dialog program on PATH records its arguments and answers with a
// chosen exit status.
class MessageBoxWithDisplay : public ::testing::Test {
protected:
    // Declared before zenity, so the scratch directory is constructed first and destroyed last.
    ScratchDir dir;
    FakeZenity zenity{dir};
};

// The captured output puts the message before the fake's line, which shows the echo comes first.
// Exit statuses 0, 1 and 5 map to Yes, No and None. The pwned file never appearing shows the
// quotes, command substitution and backticks reached the dialog without a shell running them.
TEST_F(MessageBoxWithDisplay, EchoesFirstThenShowsTheDialogAndMapsItsAnswer) {
    const std::string message = "It's \"quoted\"; $(touch " + dir.file("pwned") + ") `x` 50%d";
    struct Answer {
        int exitStatus;
        Selection expected;
    };
    for (const Answer& a : {Answer{0, Selection::Yes}, Answer{1, Selection::No}, Answer{5, Selection::None}}) {
        zenity.answer("dialog-shown\n", a.exitStatus);
        testing::internal::CaptureStdout();
        const Selection answer = boxer::show(message.c_str(), "Title", Style::Warning, Buttons::YesNo);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message + "\ndialog-shown\n");
        EXPECT_EQ(answer, a.expected) << "exit " << a.exitStatus;
    }
    const std::vector<std::string> args = zenity.recordedArgs();
    EXPECT_TRUE(contains(args, "--text=" + message));
    EXPECT_TRUE(contains(args, "--title=Title"));
    EXPECT_TRUE(contains(args, "--no-markup"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

// With PATH pointing at a directory that does not exist, the dialog program cannot start. The
// message is still echoed, and the answer is None.
TEST_F(MessageBoxWithDisplay, MissingDialogProgramAnswersNone) {
    EnvOverride noPath("PATH", dir.file("nowhere").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(boxer::show("m", "t", Style::Info, Buttons::OK), Selection::None);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "m\n");
}

}  // namespace
