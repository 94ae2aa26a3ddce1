// Processing a batch through the screens: " Start Processing " and its
// folder dialog, the progress popup and its Cancel (a pause), " Resume
// Batching ", and the "Resolution Was Changed" question. Built with
// -DMAROLVENTA_TSAN=ON this is also the race check of the question against
// the thumbnail loader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_screen_session.h"

namespace {

using namespace std::chrono_literals;

class BatchScreen : public FileScreenTest {
protected:
    // A held pass goes on, also when a test stops half-way.
    ~BatchScreen() override {
        gate.open();
        editor.finishPass();
    }
    void SetUp() override {
        std::filesystem::create_directories(dir.file("out"));
        for (const char* name : {"a.png", "b.png", "c.png"}) paths.push_back(picture(name));
        run().LoadMainImage(paths);
        ASSERT_TRUE(loaderEnded());
        ASSERT_EQ(run().batchState, 2);
        zenity.answer(dir.file("out") + "\n", 0);
        editor.frame();
    }
    bool progressShown() { return ui().popupOpen("###progress"); }
    bool questionShown() { return ui().popupOpen("Resolution Was Changed"); }
    // Frames until the progress popup's own Cancel can be clicked.
    bool progressCancelVisible() { return framesUntilShown(" Cancel ", "###progress"); }
    // The running batch's first pass is held in the network.
    void holdPasses() {
        editor.network().gate = &gate;
        gate.close();
    }
    void releasePasses() { gate.open(); }
    bool written(const std::string& name) { return std::filesystem::exists(dir.file("out/" + name)); }
    void markCompleted(size_t index) {
        std::lock_guard<std::mutex> guard(run().batchLock);
        run().batchList[index].state = 3;
    }

    std::vector<std::string> paths;
    NetworkGate gate;
};

TEST_F(BatchScreen, StartProcessingSavesEveryEntryIntoTheChosenFolder) {
    editor.click(" Start Processing ");
    const std::vector<std::string> args = zenity.recordedArgs();
    EXPECT_EQ(args, (std::vector<std::string>{"--file-selection", "--directory", "--filename=" + dir.path() + "/",
                                              "--separator=" + std::string(1, '\x1f')}));
    EXPECT_EQ(run().batchState, 3);
    bool progressSeen = false;
    ASSERT_TRUE(framesUntil([&] {
        progressSeen = progressSeen || progressShown();
        return run().batchState != 3;
    }));
    EXPECT_TRUE(progressSeen);
    EXPECT_EQ(run().batchState, 2);
    EXPECT_EQ(entryStates(), (std::vector<int>{3, 3, 3}));
    for (const char* name : {"a-retouched.png", "b-retouched.png", "c-retouched.png"}) EXPECT_TRUE(written(name)) << name;
    EXPECT_TRUE(ImGui::notifications.empty());
    editor.frame();
    EXPECT_EQ(run().imageHandler.mainImage.data, nullptr) << "back on the file screen";
    EXPECT_EQ(stripTexts("Completed").size(), 3u);
    EXPECT_FALSE(progressShown());
}

TEST_F(BatchScreen, NoFolderNoBatch) {
    zenity.answer("", 1);
    editor.click(" Start Processing ");
    editor.frame();
    EXPECT_EQ(run().batchState, 2);
    EXPECT_EQ(entryStates(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(run().imageHandler.mainImage.data, nullptr);
}

TEST_F(BatchScreen, ProgressCancelPausesAndResumeBatchingFinishes) {
    holdPasses();
    editor.click(" Start Processing ");
    ASSERT_TRUE(progressCancelVisible());
    testing::internal::CaptureStdout();
    editor.click(" Cancel ", "###progress");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Cancel\n"), std::string::npos);
    EXPECT_EQ(run().batchState, 4);
    EXPECT_EQ(run().runState, kRunOpen) << "the window stays open";

    releasePasses();
    ASSERT_TRUE(framesUntil([&] { return !run().processing && !progressShown(); }));
    for (int frame = 0; frame < 5; ++frame) editor.frame();
    EXPECT_EQ(entryStates(), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(written("a-retouched.png"));
    EXPECT_EQ(run().batchState, 4);

    // The paused entry shows in the editor, with the resume button.
    ASSERT_NE(run().imageHandler.mainImage.data, nullptr);
    const RecordedControl* resume = drawn().find(" Resume Batching ");
    ASSERT_NE(resume, nullptr);
    EXPECT_FLOAT_EQ(resume->rect.Min.x, W() - 255);
    editor.click(" Resume Batching ");
    ASSERT_TRUE(framesUntil([&] { return run().batchState != 3; }));
    EXPECT_EQ(run().batchState, 2);
    EXPECT_EQ(entryStates(), (std::vector<int>{3, 3, 3}));
    EXPECT_TRUE(written("a-retouched.png"));
    EXPECT_FALSE(written("a-retouched-2.png"));
}

TEST_F(BatchScreen, CancelDuringASaveEndsTheSaveAndPauses) {
    editor.click(" Start Processing ");
    ASSERT_TRUE(framesUntil([&] { return run().saving; }));
    // The first save step waits for the frame counter's next multiple of 60:
    // 59 frames from here, time enough for the popup and the click.
    run().saveFrameCounter = 1;
    ASSERT_TRUE(progressCancelVisible());
    ASSERT_TRUE(run().saving) << "the save takes longer than a click";
    testing::internal::CaptureStdout();
    editor.click(" Cancel ", "###progress");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(run().batchState, 4);
    EXPECT_FALSE(run().saving);
    EXPECT_FALSE(run().processing);
    EXPECT_EQ(run().saveStep, -1);
    EXPECT_TRUE(run().progressText.empty());
    editor.frame();
    editor.frame();
    EXPECT_FALSE(progressShown()) << "the progress popup does not stay up";
    EXPECT_FALSE(written("a-retouched.png"));

    editor.click(" Resume Batching ");
    ASSERT_TRUE(framesUntil([&] { return run().batchState != 3; }));
    EXPECT_EQ(entryStates(), (std::vector<int>{3, 3, 3}));
    EXPECT_FALSE(written("a-retouched-2.png"));
}

// A portrait-scale change in the progress popup during the batch pauses it
// and asks what to do with the entries done so far.
struct QuestionCase {
    const char* name;
    const char* button;
    std::vector<int> states;
    int resolution;
};
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

class ResolutionQuestion : public BatchScreen, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(ResolutionQuestion, EachAnswerClosesTheQuestion) {
    const QuestionCase& c = GetParam();
    markCompleted(0);
    holdPasses();
    editor.click(" Start Processing ");
    // The popup's half-length button.
    const auto halfLength = [&] {
        for (const RecordedControl& control : drawn().imageButtons(run().faceIcons[1]))
            if (control.visible && control.window.find("###progress") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(framesUntil(halfLength));
    editor.frame();
    for (const RecordedControl& control : drawn().imageButtons(run().faceIcons[1]))
        if (control.window.find("###progress") != std::string::npos) editor.clickAt(control.centre());
    EXPECT_EQ(editor.resolution, 2);
    EXPECT_EQ(run().batchState, 4);
    ASSERT_TRUE(framesUntilShown(c.button));
    EXPECT_TRUE(questionShown());
    EXPECT_FALSE(progressShown()) << "the question stays on top while the pass runs";
    EXPECT_NE(drawn().find(" Start over again "), nullptr);
    EXPECT_NE(drawn().find(" Resume "), nullptr);
    EXPECT_NE(drawn().find(" Cancel the change "), nullptr);

    editor.click(c.button);
    editor.frame();
    EXPECT_FALSE(questionShown());
    EXPECT_EQ(entryStates(), c.states);
    EXPECT_EQ(editor.resolution, c.resolution);
    EXPECT_EQ(run().batchState, 4) << "paused until resumed";
    releasePasses();
    ASSERT_TRUE(framesUntil([&] { return !run().processing; }));
}

const QuestionCase kQuestionCases[] = {
    {"StartOverAgain", " Start over again ", {0, 0, 0}, 2},
    {"Resume", " Resume ", {3, 0, 0}, 2},
    {"CancelTheChange", " Cancel the change ", {3, 0, 0}, 0},
};

INSTANTIATE_TEST_SUITE_P(BatchScreen, ResolutionQuestion, ::testing::ValuesIn(kQuestionCases), CaseName());

class BatchQuestionRace : public FileScreenTest {
protected:
    ~BatchQuestionRace() override {
        thumbnails.open();
        run().StopBatchLoader();
    }
    NetworkGate thumbnails;
};

TEST_F(BatchQuestionRace, StartOverAgainResetsTheEntriesUnderTheListLock) {
    // The loader holds at its first file, which will leave the list.
    FileModeRun& gated = static_cast<FileModeRun&>(run());
    gated.thumbnailGate = &thumbnails;
    thumbnails.close();
    const std::string bad = dir.write("notes.png", {'n', 'o'});
    const std::string good = picture("a.png");
    run().LoadMainImage({bad, good});
    thumbnails.waitForArrivals(1);
    run().batchState = 4;
    run().resolutionChangedInBatch = true;
    ASSERT_TRUE(framesUntilShown(" Start over again "));
    editor.press(" Start over again ");
    editor.frame();
    // While the button is held the loader drops the bad entry and starts on
    // the next; the click then writes the entries with no frame between.
    // The loader is watched without a lock, so only the list's own lock can
    // order the two.
    thumbnails.open();
    while (gated.thumbnailsStarted.load(std::memory_order_relaxed) < 2) std::this_thread::sleep_for(1ms);
    editor.releaseMouse();
    editor.frame();
    ASSERT_TRUE(loaderEnded());
    EXPECT_FALSE(ui().popupOpen("Resolution Was Changed"));
    const std::vector<BatchImage> listed = entries();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, good);
    EXPECT_EQ(listed[0].state, 0);
}

}  // namespace
