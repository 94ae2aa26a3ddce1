// The rest of the frame: pending errors handed to toasts, the zoom buttons,
// the "Not happy?" button, and the queries the window shell asks.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "frame_options.h"
#include "photo_creator.h"
#include "settings_keys.h"
#include "toasts.h"
#include "utils_registry_mac.h"

namespace {

struct Ready {
    Ready() {
        editor.finishPass();
        editor.frame();
        ImGui::notifications.clear();
    }
    EditorSession editor{laidOut()};
};

// The raise happens on another thread and is joined before any frame is drawn. Three frames are
// then drawn to show that the pending error yields one toast in total, not one toast per frame.
TEST(PendingError, RaisedOnAnotherThreadBecomesExactlyOneToast) {
    Ready r;
    std::thread worker([&] { r.editor.run().pendingError.Raise("Failed 100% of it", "Title"); });
    worker.join();
    for (int i = 0; i < 3; ++i) r.editor.frame();
    ASSERT_EQ(ImGui::notifications.size(), 1u);
    EXPECT_STREQ(ImGui::notifications[0].content, "Failed 100% of it") << "shown as plain text";
    EXPECT_STREQ(ImGui::notifications[0].title, "Title");
    EXPECT_EQ(ImGui::notifications[0].dismissTime, kErrorToastMs);
    EXPECT_EQ(r.editor.run().pendingError.Title(), "") << "the title is cleared, the text stays";
    EXPECT_EQ(r.editor.run().pendingError.Text(), "Failed 100% of it");
}

// Raises race with frames, so a frame may see several raises at once and show only the latest.
// That is why the count is bounded between 1 and kRaises rather than checked for an exact value.
TEST(PendingError, ManyRaisesWhileFramesRunNeverGiveMoreToastsThanRaises) {
    Ready r;
    constexpr int kRaises = 200;
    std::thread worker([&] {
        for (int i = 0; i < kRaises; ++i) r.editor.run().pendingError.Raise("error " + std::to_string(i));
    });
    for (int i = 0; i < 50; ++i) r.editor.frame();
    worker.join();
    // This frame runs after the join, so it is the one that must turn the last raise, "error 199",
    // into the final toast and leave nothing pending.
    r.editor.frame();
    EXPECT_GE(ImGui::notifications.size(), 1u);
    EXPECT_LE(ImGui::notifications.size(), size_t(kRaises));
    EXPECT_STREQ(ImGui::notifications.back().content, ("error " + std::to_string(kRaises - 1)).c_str());
    EXPECT_FALSE(r.editor.run().pendingError.IsPending());
}

// A batch being processed waits for its entry's pass, which is held here
// (the empty batch list ends the batch in the same frame).
TEST(PendingError, WaitsWhileABatchIsProcessed) {
    EditorSession::Options options = laidOut();
    options.startPreview = false;
    EditorSession session(options);
    NetworkGate gate;
    startHeldPass(session, gate);
    ImGui::notifications.clear();
    // Value 3 is the batch state the ShellQueries table calls running. While it holds, the frame
    // keeps the error pending; once it is back at 0, the next frame hands it over as one toast.
    session.run().batchState = 3;
    session.run().pendingError.Raise("later");
    session.frame();
    EXPECT_TRUE(ImGui::notifications.empty());
    session.run().batchState = 0;
    session.frame();
    EXPECT_EQ(ImGui::notifications.size(), 1u);
    // Opening the gate lets the network call held by startHeldPass go on.
    gate.open();
}

struct ZoomCase {
    const char* name;
    const char* button;
    float from;
    float to;
};
void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.name; }

class ZoomButtons : public ::testing::TestWithParam<ZoomCase> {};

// A frame is drawn after setting the target so the bottom row exists before the click. A click
// moves the target by exactly 0.5 either way, so 3.0 becomes 3.5 and 1.0 becomes 0.5. The
// bottom-row test shows that a later frame brings a minus at 1 back to 100%.
TEST_P(ZoomButtons, StepTheTargetByAHalfWithoutClamping) {
    const ZoomCase& c = GetParam();
    Ready r;
    r.editor.run().zoomTarget = c.from;
    r.editor.frame();
    r.editor.click(c.button);
    EXPECT_FLOAT_EQ(r.editor.run().zoomTarget, c.to);
}

const ZoomCase kZoomCases[] = {
    {"PlusFromOne", "  +  ", 1.0f, 1.5f},
    {"PlusFromThree", "  +  ", 3.0f, 3.5f},
    {"MinusFromOne", "  -  ", 1.0f, 0.5f},
};

INSTANTIATE_TEST_SUITE_P(Editor, ZoomButtons, ::testing::ValuesIn(kZoomCases), CaseName());

// While the popup is open, Return still applies: frame() returns false and runState reads
// kRunApplied.
TEST(EditorScreen, NotHappyOpensItsPopupAndReturnStillApplies) {
    Ready r;
    r.editor.click(" Not happy? ");
    EXPECT_TRUE(r.editor.ui().popupOpen("Not happy?"));
    r.editor.ui().keyDown(EditorKey::Enter);
    EXPECT_FALSE(r.editor.frame());
    EXPECT_EQ(r.editor.run().runState.load(), kRunApplied);
}

// Each flag removes its own control, and showResolutionSelector removes " Auto ". Apply is drawn
// regardless, which proves the frame itself still ran.
TEST(EditorScreen, HiddenButtonsAreNotDrawn) {
    Ready r;
    r.editor.run().showOriginalButton = false;
    r.editor.run().showNotHappyButton = false;
    r.editor.run().showResolutionSelector = false;
    r.editor.frame();
    for (const char* label : {"Original", " Not happy? ", " Auto "})
        EXPECT_EQ(r.editor.ui().controls().find(label), nullptr) << label;
    EXPECT_NE(r.editor.ui().controls().find(" Apply "), nullptr);
}

struct TitleCase {
    const char* name;
    const char* currentFile;
    const char* title;
};
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class WindowTitle : public ::testing::TestWithParam<TitleCase> {};

// PhotoCreator is built on its own, with no editor session. With an empty currentFile, the title
// keeps its trailing blank.
TEST_P(WindowTitle, IsNameVersionBlankAndFile) {
    const TitleCase& c = GetParam();
    PhotoCreator run(false);
    run.currentFile = c.currentFile;
    EXPECT_EQ(run.GetTitle(), c.title);
}

const TitleCase kTitleCases[] = {
    {"FilterRun", "", "Marolventa Pellaro v.1.019 "},
    {"WithAFile", "/photos/a.jpg", "Marolventa Pellaro v.1.019 /photos/a.jpg"},
};

INSTANTIATE_TEST_SUITE_P(Editor, WindowTitle, ::testing::ValuesIn(kTitleCases), CaseName());

// With no engines installed, the text reads "No data" and model memory is 0. The two stored
// settings are printed in angle brackets, so "2" written under kTessaronFlags appears on the GPU
// device index line.
TEST(AboutMessage, WithoutFacadesSaysNoData) {
    SettingsHome settings;
    PhotoCreator run(false);
    setToReg(run.settingsDomain, settings::kDisableGpu, "1");
    setToReg(run.settingsDomain, settings::kTessaronFlags, "2");
    EXPECT_EQ(run.GetAboutMessage(),
              "No data\n\nModel memory: <0> (No data)\nGUI GPU disable <1>\nGPU device index <2>\n");
}

// Four fake engines and one model of 1234 bytes are installed. rfind(..., 0) == 0 checks that the
// text starts with the device name and that memory size. Settings left unset print as empty
// brackets.
TEST(AboutMessage, NamesTheFirstEnginesDeviceAndModel) {
    SettingsHome settings;
    PhotoCreator run(false);
    installFakeNetworks(run, 4, invertWithMask);
    run.modelBytes = {std::vector<unsigned char>(1234, 0)};
    const std::string text = run.GetAboutMessage();
    EXPECT_EQ(text.rfind("Fake device\n\nModel memory: <1234> (Model version: ", 0), 0u) << text;
    EXPECT_NE(text.find(")\nGUI GPU disable <>\nGPU device index <>\n"), std::string::npos) << text;
}

struct ShellQueryCase {
    const char* name;
    bool imageLoaded;
    int batchState;
    bool iccChanged;
    bool dropAccepted;
    bool iccReported;
};
void PrintTo(const ShellQueryCase& c, std::ostream* os) { *os << c.name; }

class ShellQueries : public ::testing::TestWithParam<ShellQueryCase> {};

// The table shows drops are refused when an image is loaded and batchState is 0 or 3. The profile
// change is reported only when iccChanged is set and batchState is not 3.
TEST_P(ShellQueries, DropsAndProfileChanges) {
    const ShellQueryCase& c = GetParam();
    PhotoCreator run(false);
    float pixel[3] = {0.5f, 0.5f, 0.5f};
    if (c.imageLoaded) run.imageHandler.mainImage = image_template<float>{1, 1, 3, pixel};
    run.batchState = c.batchState;
    run.imageHandler.iccChanged = c.iccChanged;
    EXPECT_EQ(run.IsDragDropEnabled(), c.dropAccepted);
    EXPECT_EQ(run.IsICCChanged(), c.iccReported);
    // This resets the image so that it no longer refers to the local pixel array once that array
    // goes out of scope.
    run.imageHandler.mainImage = image_template<float>{0, 0, 0, nullptr};
}

const ShellQueryCase kShellQueryCases[] = {
    {"FilterRunRefusesDrops", true, 0, true, false, true},
    {"NoImageTakesDrops", false, 0, false, true, false},
    {"BatchReadyTakesDrops", true, 2, false, true, false},
    {"BatchPausedTakesDrops", true, 4, false, true, false},
    {"BatchRunningRefusesDropsAndHidesProfile", true, 3, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Editor, ShellQueries, ::testing::ValuesIn(kShellQueryCases), CaseName());

}  // namespace
