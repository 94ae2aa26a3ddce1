// How an editor window ends: Apply by button or Return, Cancel on the editor
// screen and in the progress popup, a failing pass, and an Apply made while
// the preview pass still runs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "frame_options.h"
#include "toasts.h"

namespace {

using namespace std::chrono_literals;

EditorSession::Options heldPreview() {
    EditorSession::Options options = laidOut();
    options.startPreview = false;
    return options;
}

// A product whose pass fails as an exception in the network does.
class FailingProduct : public ImageViewStandIn<FakeProduct> {
public:
    void UpdateImage(bool, ProcessingCallback, bool) override {
        runState = kRunFailed;
        processing = false;
    }
};

std::thread openLater(NetworkGate& gate) {
    return std::thread([&gate] {
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
}

void addToasts(PhotoEngine& run, int count) {
    for (int i = 0; i < count; ++i) run.SetToast(kErrorToastMs, "toast", "");
}

struct EndCase {
    const char* name;
    bool passHeld;  // the preview pass is still inside the network
    std::function<bool(EditorSession&)> act;  // answers the last LoadWindow answer
    int32_t state;
    const char* stdoutHas;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class WindowEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(WindowEnd, EndsInTheFrameOfTheActionWithItsRunState) {
    const EndCase& c = GetParam();
    EditorSession session(heldPreview());
    NetworkGate gate;
    std::thread opener;
    if (c.passHeld) {
        startHeldPass(session, gate);
    } else {
        session.run().Prepare();
        session.finishPass();
    }
    // Opened, first drawn (sizing itself), then shown where it stays.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(session.frame());
    addToasts(session.run(), 3);
    if (c.passHeld) opener = openLater(gate);

    testing::internal::CaptureStdout();
    const bool open = c.act(session);
    const std::string out = testing::internal::GetCapturedStdout();
    if (opener.joinable()) opener.join();

    EXPECT_FALSE(open) << "the window ends in the frame of the action";
    EXPECT_EQ(session.run().runState.load(), c.state);
    EXPECT_FALSE(session.run().processing);
    EXPECT_EQ(session.run().runningPreviewThreads.load(), 0);
    if (c.stdoutHas) {
        EXPECT_NE(out.find(c.stdoutHas), std::string::npos) << out;
        EXPECT_TRUE(ImGui::notifications.empty()) << "Cancel removes every toast";
    }
}

bool pressEnter(EditorSession& session) {
    session.ui().keyDown(EditorKey::Enter);
    const bool open = session.frame();
    session.ui().keyUp(EditorKey::Enter);
    return open;
}

const EndCase kEndCases[] = {
    {"ReturnWhileIdleApplies", false, pressEnter, kRunApplied, nullptr},
    {"ApplyButtonWhileIdleApplies", false, [](EditorSession& s) { return s.click(" Apply "); }, kRunApplied,
     nullptr},
    {"CancelCloses", false, [](EditorSession& s) { return s.click(" Cancel ", "##"); }, kRunClosed, ""},
    {"ProgressCancelCloses", true, [](EditorSession& s) { return s.click(" Cancel ", "###progress"); }, kRunClosed,
     "Cancel\n"},
};

INSTANTIATE_TEST_SUITE_P(Editor, WindowEnd, ::testing::ValuesIn(kEndCases), CaseName());

// A pass that fails once it is let through the gate, as a pass whose network
// throws: on its own thread it sets run state 1 at once, and its processing
// ends later (here: once the frame entry has seen the failure and ends it).
class FailingLaterProduct : public ImageViewStandIn<FakeProduct> {
public:
    void UpdateImage(bool forDisplay, ProcessingCallback progress, bool force) override {
        if (!force) {  // a re-blend asked for by the frame
            ImageViewStandIn<FakeProduct>::UpdateImage(forDisplay, progress, force);
            return;
        }
        if (gate) gate->pass();
        runState = kRunFailed;
        // Bounded, so a test that stopped early still sees the pass end.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (processing.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    }
    NetworkGate* gate = nullptr;
};

struct FailureCase {
    const char* name;
    bool passShown;  // act while the progress popup is up
    // Presses (mouse or key), lets the failure in through fail(), releases;
    // answers the last LoadWindow answer.
    std::function<bool(EditorSession&, const std::function<void()>& fail)> act;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

bool clickWithFailureBetween(EditorSession& s, const std::string& label, const std::string& window,
                             const std::function<void()>& fail) {
    s.press(label, window);
    if (!s.frame()) return false;
    fail();
    s.releaseMouse();
    return s.frame();
}

class FailureMeanwhile : public ::testing::TestWithParam<FailureCase> {};

// The preview pass fails between the press and the frame that acts on it:
// the run ends with the failure, never with what the control would set.
TEST_P(FailureMeanwhile, StaysTheRunsResult) {
    const FailureCase& c = GetParam();
    NetworkGate gate;  // outlives the run
    auto product = std::make_unique<FailingLaterProduct>();
    FailingLaterProduct* run = product.get();
    EditorSession session(heldPreview(), std::move(product));
    // Opened again before the session goes, also when the test stops early.
    struct OpenAtEnd {
        NetworkGate& gate;
        ~OpenAtEnd() { gate.open(); }
    } openAtEnd{gate};
    run->gate = &gate;
    gate.close();
    run->Prepare();
    gate.waitForArrivals(1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(session.frame());
    ASSERT_TRUE(session.ui().popupOpen("###progress"));
    if (!c.passShown) {
        // The progress popup is gone once processing has ended; the pass
        // thread itself still waits at the gate.
        run->processing = false;
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(session.frame());
        ASSERT_FALSE(session.ui().popupOpen("###progress"));
    }

    // With the progress popup up the pass is still processing; otherwise it
    // has ended with the failure.
    const auto fail = [&] {
        gate.open();
        ASSERT_TRUE(session.framesUntil(
            [&] {
                return run->runState.load() == kRunFailed &&
                       (c.passShown ? run->processing.load() : run->runningPreviewThreads.load() == 0);
            },
            std::chrono::seconds(20), [] {}))
            << "the pass never failed";
    };
    testing::internal::CaptureStdout();
    const bool open = c.act(session, fail);
    testing::internal::GetCapturedStdout();
    gate.open();

    EXPECT_FALSE(open) << "the failure ends the window";
    EXPECT_EQ(run->runState.load(), kRunFailed);
}

const FailureCase kFailureCases[] = {
    {"Return", false,
     [](EditorSession& s, const std::function<void()>& fail) {
         fail();
         s.ui().keyDown(EditorKey::Enter);
         const bool open = s.frame();
         s.ui().keyUp(EditorKey::Enter);
         return open;
     }},
    {"ApplyButton", false,
     [](EditorSession& s, const std::function<void()>& fail) {
         return clickWithFailureBetween(s, " Apply ", "##", fail);
     }},
    {"CancelOnTheEditorScreen", false,
     [](EditorSession& s, const std::function<void()>& fail) {
         return clickWithFailureBetween(s, " Cancel ", "##", fail);
     }},
    {"CancelInTheProgressPopup", true,
     [](EditorSession& s, const std::function<void()>& fail) {
         return clickWithFailureBetween(s, " Cancel ", "###progress", fail);
     }},
};

INSTANTIATE_TEST_SUITE_P(Editor, FailureMeanwhile, ::testing::ValuesIn(kFailureCases), CaseName());

TEST(ApplyChain, AppliedRunHandsOutTheFullSizeResult) {
    EditorSession session(laidOut());
    session.finishPass();
    session.frame();
    ASSERT_FALSE(pressEnter(session));
    ASSERT_EQ(session.run().runState.load(), kRunApplied);
    float* out = nullptr;
    ASSERT_TRUE(session.run().GetOutputImage(out, nullptr, false));
    ASSERT_NE(out, nullptr);
    delete[] out;
}

// Return during a pass: the window stays with the apply wait up, over the
// progress popup, until the pass ends; then the run is applied.
TEST(ApplyChain, ReturnDuringAPassWaitsForItThenApplies) {
    EditorSession session(heldPreview());
    NetworkGate gate;
    startHeldPass(session, gate);
    ASSERT_TRUE(session.frame());
    ASSERT_TRUE(session.frame());
    ASSERT_TRUE(session.ui().popupOpen("###progress"));

    ASSERT_TRUE(pressEnter(session));
    EXPECT_EQ(session.run().runState.load(), kRunApplyRequested);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(session.frame()) << "the window stays while the pass runs";
        EXPECT_TRUE(session.ui().popupOpen("###progress")) << "frame " << i;
        EXPECT_TRUE(session.ui().popupOpen("ProgressApply", "Progress###progress")) << "frame " << i;
    }

    gate.open();
    bool closed = false;
    session.framesUntil([&] { return closed; }, std::chrono::seconds(20), [&] {
        closed = !session.frame();
        if (!closed && session.run().processing) {
            EXPECT_TRUE(session.ui().popupOpen("###progress"));
        }
    });
    ASSERT_TRUE(closed) << "the window never ended";
    EXPECT_EQ(session.run().runState.load(), kRunApplied);
    EXPECT_TRUE(session.run().netResultValid) << "the pass keeps its result for the Apply";
    EXPECT_FALSE(session.run().pendingError.IsPending()) << session.run().pendingError.Text();
    const int runs = session.network().runs.load();
    float* out = nullptr;
    ASSERT_TRUE(session.run().GetOutputImage(out, nullptr, false));
    EXPECT_NE(out, nullptr) << "an Apply never ends without a result";
    delete[] out;
    EXPECT_EQ(session.network().runs.load(), runs) << "the result came from the preview pass";
}

// The apply wait drawn on its own (the progress popup already closed while
// the pass thread finishes) is not replaced by a progress popup.
TEST(ApplyChain, ApplyWaitOnTheEditorScreenWhenNoProgressPopupIsUp) {
    EditorSession session(heldPreview());
    NetworkGate gate;
    startHeldPass(session, gate);
    session.run().processing = false;  // the pass has its result and is finishing
    ASSERT_TRUE(pressEnter(session));
    ASSERT_TRUE(session.frame());
    EXPECT_TRUE(session.ui().popupOpen("ProgressApply"));
    EXPECT_FALSE(session.ui().popupOpen("###progress"));
    session.run().processing = true;
    ASSERT_TRUE(session.frame());
    EXPECT_TRUE(session.ui().popupOpen("ProgressApply")) << "the progress popup does not replace the apply wait";
    gate.open();
    EXPECT_TRUE(session.framesUntilClosed());
    EXPECT_EQ(session.run().runState.load(), kRunApplied);
}

TEST(ApplyChain, FailingPassEndsTheWindowWithRunStateOne) {
    EditorSession session(heldPreview(), std::make_unique<FailingProduct>());
    session.run().Prepare();
    session.finishPass();
    EXPECT_FALSE(session.frame());
    EXPECT_EQ(session.run().runState.load(), kRunFailed);
}

TEST(ApplyChain, ProgressPopupIsOpenExactlyWhileProcessing) {
    EditorSession session(heldPreview());
    NetworkGate gate;
    startHeldPass(session, gate);
    for (int i = 0; i < 3; ++i) session.frame();
    EXPECT_TRUE(session.ui().popupOpen("###progress"));
    EXPECT_NE(session.ui().controls().find(" Cancel ", "###progress"), nullptr);
    gate.open();
    session.finishPass();
    session.frame();
    session.frame();
    EXPECT_FALSE(session.ui().popupOpen("###progress"));
    EXPECT_TRUE(session.frame()) << "the end of a pass does not end the window";
}

}  // namespace
