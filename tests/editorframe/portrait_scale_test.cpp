// The portrait-scale buttons: a click reloads the pass, the "scaleFactor"
// setting, the digit keys that choose the model revision, and the icon of
// the automatic button.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frame_options.h"
#include "settings_keys.h"
#include "toasts.h"
#include "utils_registry_mac.h"

namespace {

using namespace std::chrono_literals;

// Ready on the editor screen with the first pass done.
struct Ready {
    // The network run count is recorded after the first pass, so passRanAgain can later tell
    // whether any further pass ran.
    Ready() {
        editor.finishPass();
        editor.frame();
        runsAfterFirstPass = editor.network().runs.load();
    }
    // A click on the portrait button of scale 0..3.
    void clickScale(int scale) {
        // Scale 0 is the " Auto " text button. Scales 1 to 3 are the image buttons carrying
        // faceIcons[scale - 1], and each must be drawn exactly once.
        if (scale == 0) {
            editor.click(" Auto ");
            return;
        }
        const std::vector<RecordedControl> buttons =
            editor.ui().controls().imageButtons(editor.run().faceIcons[scale - 1]);
        ASSERT_EQ(buttons.size(), 1u) << "scale " << scale;
        editor.clickAt(buttons[0].centre());
    }
    // Any started pass is finished first, so the run counter is final before it is compared.
    bool passRanAgain() {
        editor.finishPass();
        return editor.network().runs.load() > runsAfterFirstPass;
    }
    const std::string& domain() { return editor.run().settingsDomain; }

    EditorSession editor{laidOut()};
    int runsAfterFirstPass = 0;
};

std::vector<std::string> toastTexts() {
    std::vector<std::string> texts;
    // Each toast's content is copied into a std::string, so the texts can be compared as a whole
    // vector.
    for (const ImGuiToast& toast : ImGui::notifications) texts.push_back(toast.content);
    return texts;
}

// Hovering each portrait-scale button shows its tooltip.
TEST(PortraitScale, EveryButtonHasItsTooltip) {
    Ready r;
    const char* const tooltips[] = {"Automatic human scale detection", "Close-up portrait", "Half-length portrait",
                                    "Full-length portrait"};
    // Each button is hovered in turn, and one frame is drawn so its tooltip appears before it is
    // checked.
    for (int scale = 0; scale <= 3; ++scale) {
        const ControlRecord& drawn = r.editor.ui().controls();
        const RecordedControl* hovered = nullptr;
        std::vector<RecordedControl> buttons;
        if (scale == 0) {
            hovered = drawn.find(" Auto ");
        } else {
            buttons = drawn.imageButtons(r.editor.run().faceIcons[scale - 1]);
            ASSERT_EQ(buttons.size(), 1u) << "scale " << scale;
            hovered = &buttons[0];
        }
        ASSERT_NE(hovered, nullptr) << "scale " << scale;
        r.editor.ui().moveMouse(hovered->centre());
        r.editor.frame();
        EXPECT_EQ(r.editor.ui().tooltipTexts(), std::vector<std::string>{tooltips[scale]}) << "scale " << scale;
    }
}

class PortraitClick : public ::testing::TestWithParam<int> {};

TEST_P(PortraitClick, SetsTheScaleAndRunsAFreshPass) {
    const int scale = GetParam();
    Ready r;
    // The starting resolution is always different from the scale clicked: 1 when scale 2 is
    // clicked, otherwise 2. This makes every click a real change.
    r.editor.resolution = scale == 2 ? 1 : 2;
    r.editor.frame();
    r.clickScale(scale);
    EXPECT_EQ(r.editor.resolution, scale);
    EXPECT_TRUE(r.passRanAgain());
    EXPECT_TRUE(r.editor.run().netResultValid);
    EXPECT_TRUE(toastTexts().empty()) << "no digit held, no model switch";
}

// The parameter becomes the case name, Scale0 to Scale3.
INSTANTIATE_TEST_SUITE_P(Editor, PortraitClick, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return "Scale" + std::to_string(info.param); });

// Before network 0 is loaded the marker differs from the revision; with them
// equal a click that keeps the downscale factor keeps the network result.
TEST(PortraitScale, ClickKeepingFactorAndRevisionKeepsTheResult) {
    Ready r;
    // Setting the marker to 1 makes it equal to the revision, so a click on the scale already
    // chosen changes nothing and runs no pass.
    r.editor.run().reloadMarker = 1;
    r.editor.frame();
    r.clickScale(r.editor.resolution);
    EXPECT_FALSE(r.passRanAgain());
    EXPECT_TRUE(r.editor.run().netResultValid);
}

struct ScaleFactorCase {
    const char* name;
    const char* stored;
    float used;
};
void PrintTo(const ScaleFactorCase& c, std::ostream* os) { *os << c.name; }

class ScaleFactorSetting : public ::testing::TestWithParam<ScaleFactorCase> {};

// The stored text is read on the next frame. Numbers are held within 5 to 400, so "3" gives 5 and
// "1000" gives 400. Text that is not a number gives 100. A pass runs again only when the value
// used differs from 100.
TEST_P(ScaleFactorSetting, IsKeptWithinFiveToFourHundredAndAChangeRunsAPass) {
    const ScaleFactorCase& c = GetParam();
    Ready r;
    setToReg(r.domain(), settings::kScaleFactor, c.stored);
    r.editor.frame();
    EXPECT_FLOAT_EQ(r.editor.run().scaleFactor, c.used);
    EXPECT_EQ(r.passRanAgain(), c.used != 100.0f) << "the setting is read in every frame";
    r.editor.frame();
    r.editor.finishPass();
    EXPECT_EQ(r.editor.network().runs.load() > r.runsAfterFirstPass, c.used != 100.0f);
}

const ScaleFactorCase kScaleFactorCases[] = {
    {"Three", "3", 5.0f},     {"Five", "5", 5.0f},       {"Six", "6", 6.0f},         {"Hundred", "100", 100.0f},
    {"Top", "400", 400.0f},   {"AboveTop", "1000", 400.0f}, {"NotANumber", "abc", 100.0f},
};

INSTANTIATE_TEST_SUITE_P(Editor, ScaleFactorSetting, ::testing::ValuesIn(kScaleFactorCases), CaseName());

struct RevisionCase {
    const char* name;
    std::vector<int> digitsHeld;
    int revision;
    bool switched;
};
void PrintTo(const RevisionCase& c, std::ostream* os) { *os << c.name; }

class ModelRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(ModelRevision, HighestDigitHeldWhileClickingWins) {
    const RevisionCase& c = GetParam();
    Ready r;
    // The stored revision starts at 1, so holding only digit 1 changes nothing. The highest digit
    // held during the click wins and is written back to the settings: 0 to 4 gives 4.
    setToReg(r.domain(), settings::kModelRevision, "1");
    for (int digit : c.digitsHeld) r.editor.ui().keyDown(DigitKey(digit));
    r.clickScale(2);
    for (int digit : c.digitsHeld) r.editor.ui().keyUp(DigitKey(digit));
    EXPECT_EQ(r.editor.resolution, 2);
    EXPECT_EQ(r.editor.run().modelRevision, c.revision);
    EXPECT_EQ(getFromReg(r.domain(), settings::kModelRevision, ""), std::to_string(c.revision));
    // A changed revision gives one toast with an empty title and a 10000 ms dismiss time. An
    // unchanged one gives no toast.
    if (c.switched) {
        ASSERT_EQ(ImGui::notifications.size(), 1u);
        EXPECT_STREQ(ImGui::notifications[0].content, ("Switch model to " + std::to_string(c.revision)).c_str());
        EXPECT_STREQ(ImGui::notifications[0].title, "");
        EXPECT_EQ(ImGui::notifications[0].dismissTime, 10000);
    } else {
        EXPECT_TRUE(ImGui::notifications.empty());
    }
}

const RevisionCase kRevisionCases[] = {
    {"Two", {2}, 2, true},
    {"OneAndThreeChooseThree", {1, 3}, 3, true},
    {"AllOfThemChooseFour", {0, 1, 2, 3, 4}, 4, true},
    {"SameDigitSwitchesNothing", {1}, 1, false},
    {"NoDigit", {}, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Editor, ModelRevision, ::testing::ValuesIn(kRevisionCases), CaseName());

struct AutoIconCase {
    const char* name;
    float faceSize;
    // Per the table, 0.3 maps to index 0; 0.25 down to 0.14 map to 1; 0.1 and 0.001 map to 2.
    // Values of 0.0005, 0 and -1 map to noFaceIcon.
    int icon;  // index into faceIcons, -1 for noFaceIcon
};
void PrintTo(const AutoIconCase& c, std::ostream* os) { *os << c.name; }

class AutoIcon : public ::testing::TestWithParam<AutoIconCase> {};

// The automatic button shows the icon of the estimated scale; every icon is
// also drawn by its own button, so the chosen one is drawn twice.
TEST_P(AutoIcon, FollowsTheFaceSizeEstimate) {
    const AutoIconCase& c = GetParam();
    Ready r;
    r.editor.run().faceSize = c.faceSize;
    r.editor.frame();
    PhotoEngine& run = r.editor.run();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.editor.ui().drawCommandsWithTexture(run.faceIcons[i]), i == c.icon ? 2 : 1) << i;
    EXPECT_EQ(r.editor.ui().drawCommandsWithTexture(run.noFaceIcon), c.icon == -1 ? 1 : 0);
}

const AutoIconCase kAutoIconCases[] = {
    {"CloseUp", 0.3f, 0},       {"QuarterIsHalfLength", 0.25f, 1}, {"HalfLength", 0.2f, 1},
    // 0.14 in single precision lies above 0.14 in double precision.
    {"SinglePrecisionPoint14", 0.14f, 1}, {"FullLength", 0.1f, 2}, {"SinglePrecisionPoint001", 0.001f, 2},
    {"TooSmall", 0.0005f, -1}, {"Zero", 0.0f, -1}, {"NoEstimate", -1.0f, -1},
};

INSTANTIATE_TEST_SUITE_P(Editor, AutoIcon, ::testing::ValuesIn(kAutoIconCases), CaseName());

// A portrait button in the progress popup stops the running pass and starts
// a new one with the new scale.
TEST(PortraitScale, ClickInTheProgressPopupReloadsThePass) {
    EditorSession::Options options = laidOut();
    // The preview is not started, so the only pass is the one held at the gate. Three frames then
    // open the progress popup.
    options.startPreview = false;
    EditorSession session(options);
    NetworkGate gate;
    startHeldPass(session, gate);
    for (int i = 0; i < 3; ++i) session.frame();
    ASSERT_TRUE(session.ui().popupOpen("###progress"));

    const RecordedControl* inPopup = nullptr;
    // The faceIcons[2] button is the scale 3 button. Of its copies, only the one whose window id
    // contains "###progress" is clicked.
    std::vector<RecordedControl> buttons = session.ui().controls().imageButtons(session.run().faceIcons[2]);
    for (const RecordedControl& button : buttons)
        if (button.window.find("###progress") != std::string::npos) inPopup = &button;
    ASSERT_NE(inPopup, nullptr);
    // The gate is opened from another thread after 50 ms, while clickAt is under way, so the held
    // network call can leave the gate.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
    EXPECT_TRUE(session.clickAt(inPopup->centre()));
    opener.join();
    // The click sets scale 3 and leaves the run open, not applied. The fresh pass then ends with a
    // valid result.
    EXPECT_EQ(session.resolution, 3);
    EXPECT_EQ(session.run().runState.load(), kRunOpen);
    session.finishPass();
    EXPECT_TRUE(session.run().netResultValid);
    EXPECT_FALSE(session.run().pendingError.IsPending()) << "the stopped pass reports nothing";
}

}  // namespace
