// The filter run on the start selector, driven through the stand-in host's
// procedures with a scripted editing run: the order of the calls into the
// run, the outcome table, progress and abort, the bound values and the
// failures before the run gets the image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "QuorvaneEntry.h"
#include "filter_run.h"
#include "host_session.h"
#include "icc_fixtures.h"
#include "scripted_run.h"
#include "temp_home.h"

namespace {

// The effect passed to the entry: it reads the source channels and the selection (null without
// document info) and hands them to UpdateLayers with the scripted run's factory.
void scriptedEffect(Globals* g, bool showDialog) {
    ReadChannelDesc* sources = SourceChannels(g);
    ReadChannelDesc* selection = g->documentInfo ? g->documentInfo->selection : nullptr;
    UpdateLayers(g, sources, selection, showDialog, MakeScriptedRun);
}

// The host session calls this the way it would call a plug-in entry, with the scripted effect
// plugged in.
void scriptedEntry(int16 selector, void* block, intptr_t* data, int16* result) {
    RunPluginEntry(selector, block, data, result, scriptedEffect);
}

const int16 kParameters = filterSelectorParameters, kPrepare = filterSelectorPrepare, kStart = filterSelectorStart,
            kFinish = filterSelectorFinish;

// Each test works on an 8x6 8-bit RGB document with a fixed pattern; before keeps a copy for
// comparing after the run.
class FilterRunTest : public ::testing::Test {
protected:
    // Tests that loop over cases call SetUp() again and reset slots, so that each case starts from
    // the same document and globals.
    void SetUp() override {
        // Message boxes only echo to standard output here.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        gScript = RunScript{};
        gLog = RunLog{};
        gFactoryThrows = false;
        doc = host::makeDocument(8, 6, 8, host::ColorMode::RGB);
        for (size_t c = 0; c < 3; ++c)
            for (int32 y = 0; y < doc.height; ++y)
                for (int32 x = 0; x < doc.width; ++x)
                    doc.set(doc.composite[c], x, y, std::fmod(0.1 + 0.3 * c + 0.07 * x + 0.13 * y, 1.0));
        before = doc;
    }

    // Calls the selectors in one session; returns the start's result (or the
    // first non-zero one before it).
    int16 invoke(std::vector<int16> selectors, host::SessionOptions options = {},
                 const std::vector<host::DescriptorItem>* play = nullptr, int32 playInfo = plugInDialogDontDisplay) {
        // The session is kept in the fixture, so tests can read its progress, abort and descriptor
        // records after invoke returns.
        session = std::make_unique<host::HostSession>(doc, slots, options);
        if (play) session->setPlayDescriptor(*play, playInfo);
        int16 startResult = 0;
        // A failing selector before the start ends the session early; the start's result is kept
        // while the later selectors still run, so the finish follows even a failed start.
        for (int16 s : selectors) {
            const int16 r = session->call(scriptedEntry, s);
            if (s == kStart) startResult = r;
            else if (r != 0) return r;
        }
        // The check for host buffers left undisposed runs only when every selector was called.
        EXPECT_EQ(host::liveBufferCount(), 0u) << "host buffers left undisposed";
        return startResult;
    }
    int16 runWithoutDialog() { return invoke({kPrepare, kStart, kFinish}); }
    // The parameters selector is what brings in the editor, so only this variant logs Show.
    int16 runWithDialog() { return invoke({kParameters, kPrepare, kStart, kFinish}); }

    bool inverted(int32 x, int32 y, size_t c) const {
        // The tolerance is just over one 8-bit step, so rounding either way passes; for a before
        // value of 0.1, anything within about 0.004 of 0.9 counts.
        return std::abs(doc.get(doc.composite[c], x, y) - (1.0 - before.get(before.composite[c], x, y))) <= 1.01 / 255;
    }
    bool unchanged() const {
        // The comparison is byte-exact, unlike inverted.
        for (size_t c = 0; c < 3; ++c)
            if (doc.composite[c].bytes != before.composite[c].bytes) return false;
        return true;
    }
    bool allInverted() const {
        for (size_t c = 0; c < 3; ++c)
            for (int32 y = 0; y < doc.height; ++y)
                for (int32 x = 0; x < doc.width; ++x)
                    if (!inverted(x, y, c)) return false;
        return true;
    }

    TempHome home;
    host::Document doc, before;
    host::PluginSlots slots;
    std::unique_ptr<host::HostSession> session;
};

using Calls = std::vector<std::string>;

TEST_F(FilterRunTest, WithoutTheEditorTheRunIsDrivenInOrderAndTheResultWritten) {
    EXPECT_EQ(runWithoutDialog(), 0);
    // Without the parameters selector, no Show is logged, and the run is deleted at the end of the
    // start.
    EXPECT_EQ(gLog.calls, (Calls{"InitTessaron", "LoadModelSystem", "LoadModel", "LoadTexture", "GetOutputImage",
                                 "deleted"}));
    EXPECT_TRUE(allInverted());
    // The run got the layer as RGB floats, 8-bit samples divided by 255.
    ASSERT_EQ(gLog.textureWidth, 8);
    ASSERT_EQ(gLog.textureHeight, 6);
    for (int32 y = 0; y < 6; ++y)
        for (int32 x = 0; x < 8; ++x)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_FLOAT_EQ(gLog.texture[(y * 8 + x) * 3 + c],
                                before.composite[c].bytes[y * 8 + x] / 255.0f);
    // The document has no layer mask, so the run is told there is none.
    EXPECT_TRUE(gLog.noLayerMaskFlag);
}

TEST_F(FilterRunTest, WithTheEditorShowComesBeforeTheOutput) {
    EXPECT_EQ(runWithDialog(), 0);
    // With the editor, Show comes after the image is loaded and before the output is asked for.
    EXPECT_EQ(gLog.calls, (Calls{"InitTessaron", "LoadModelSystem", "LoadModel", "LoadTexture", "Show",
                                 "GetOutputImage", "deleted"}));
    EXPECT_TRUE(allInverted());
}

// One row of the outcome table: whether the editor runs, the state the scripted Show leaves, what
// the output step gives and the state it leaves, and the expected start result, write-back and
// output request.
struct Outcome {
    const char* name;
    bool dialog;
    int showState;
    bool produced;
    bool giveOutput;
    int stateAfterOutput;
    int16 result;
    bool written;
    bool outputAsked;
};

TEST_F(FilterRunTest, OutcomeOfTheRunDecidesResultAndWriteBack) {
    // Only "applied", in the editor or during the output, writes the result. Closing and
    // cancelling give userCanceledErr, reloading gives 0 without a write, and everything else
    // gives filterRunFailed. In the editor cases, only "applied" asks for the output.
    const Outcome cases[] = {
        {"applied in the editor", true, kRunApplied, true, true, -1, 0, true, true},
        {"closed in the editor", true, kRunClosed, true, true, -1, userCanceledErr, false, false},
        {"cancelled while busy", true, kRunCancelledWhileBusy, true, true, -1, userCanceledErr, false, false},
        {"failed in the editor", true, kRunFailed, true, true, -1, filterRunFailed, false, false},
        {"apply requested while a pass ran", true, kRunApplyRequested, true, true, -1, filterRunFailed, false, false},
        {"window left open", true, kRunOpen, true, true, -1, filterRunFailed, false, false},
        {"output failed", false, 0, false, true, -1, filterRunFailed, false, true},
        {"no output", false, 0, true, false, -1, filterRunFailed, false, true},
        {"cancelled during the output", false, 0, true, true, kRunCancelledWhileBusy, userCanceledErr, false, true},
        {"failed during the output", false, 0, true, true, kRunFailed, filterRunFailed, false, true},
        {"reloading during the output", false, 0, true, true, kRunReloading, 0, false, true},
        {"applied during the output", false, 0, true, true, kRunApplied, 0, true, true},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        slots = {};
        gScript.showState = c.showState;
        gScript.produced = c.produced;
        gScript.giveOutput = c.giveOutput;
        gScript.stateAfterOutput = c.stateAfterOutput;
        EXPECT_EQ(c.dialog ? runWithDialog() : runWithoutDialog(), c.result);
        // A case that writes must invert every sample; any other must leave the bytes exactly as
        // they were.
        EXPECT_EQ(c.written ? allInverted() : unchanged(), true);
        EXPECT_EQ(gLog.called("GetOutputImage"), c.outputAsked);
        EXPECT_EQ(gLog.calls.back(), "deleted");
        // The host's progress ends at 100 exactly once, whatever happened.
        ASSERT_FALSE(session->progressCalls.empty());
        EXPECT_EQ(session->progressCalls.back(), (std::pair<int32, int32>{100, 100}));
        int hundreds = 0;
        for (auto& p : session->progressCalls) hundreds += p.first == 100 && p.second == 100;
        // When the output is asked for, the pass's own 100 comes before the final one, so there
        // are two.
        EXPECT_EQ(hundreds, c.outputAsked ? 2 : 1);  // the pass reports its own 100 too
    }
}

TEST_F(FilterRunTest, ProgressFollowsThePassBetweenZeroAndHundred) {
    gScript.progressSteps = 4;
    EXPECT_EQ(runWithoutDialog(), 0);
    // With 4 steps the host sees 0 twice, then 25, 50, 75 and the pass's 100, then the final 100.
    const std::vector<std::pair<int32, int32>> want = {{0, 100},  {0, 100},  {25, 100}, {50, 100},
                                                       {75, 100}, {100, 100}, {100, 100}};
    EXPECT_EQ(session->progressCalls, want);
}

TEST_F(FilterRunTest, HostAbortCancelsThePassAndNothingIsWritten) {
    host::SessionOptions options;
    // The host reports an abort on its third query, so the pass stops after three steps and
    // nothing is written.
    options.abortAt = 3;
    session = nullptr;
    EXPECT_EQ(invoke({kPrepare, kStart}, options), userCanceledErr);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(session->abortCalls, 3);
    // Progress 0, the three steps the pass made, then 100.
    EXPECT_EQ(session->progressCalls.size(), 5u);
    EXPECT_EQ(gLog.calls.back(), "deleted");
}

// A failed model system ends the call before LoadModel and before any pixels are read or any
// progress is shown.
TEST_F(FilterRunTest, FailedModelSystemEndsTheCallBeforeThePixelsAreRead) {
    gScript.loadModelSystem = false;
    EXPECT_EQ(runWithoutDialog(), filterRunFailed);
    EXPECT_EQ(gLog.calls, (Calls{"InitTessaron", "LoadModelSystem", "deleted"}));
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(session->progressCalls.empty());
}

// A failed model load is not an error of the call: the run still goes on to the output.
TEST_F(FilterRunTest, AFailedModelLoadStillRunsAsTheEditorShowsItsErrors) {
    gScript.loadModel = false;
    EXPECT_EQ(runWithoutDialog(), 0);
    EXPECT_TRUE(gLog.called("GetOutputImage"));
}

TEST_F(FilterRunTest, GlobalsAreBoundAndTheEditorsChangesAreKept) {
    // The played descriptor sets three items and is shown with the dialog, so Show runs without
    // the parameters selector.
    const std::vector<host::DescriptorItem> play = {host::integerItem(hostFourCC("IsHB"), 2),
                                                    host::booleanItem(hostFourCC("IsMB"), true),
                                                    host::floatItem(hostFourCC("SenF"), 50.0)};
    gScript.editorStrength = 0.3f;
    EXPECT_EQ(invoke({kPrepare, kStart, kFinish}, {}, &play, plugInDialogDisplay), 0);
    EXPECT_TRUE(gLog.called("Show"));
    EXPECT_FLOAT_EQ(gLog.alpha, 0.3f);
    EXPECT_EQ(gLog.resolution, 2);
    EXPECT_TRUE(gLog.mask);
    EXPECT_FLOAT_EQ(gLog.secondAlpha, 0.0f);
    // What the editor left is what the invocation records.
    bool found = false;
    for (const host::DescriptorItem& item : session->currentDescriptor())
        if (item.key == hostFourCC("SenF")) {
            found = true;
            // The editor's strength of 0.3 is recorded as 30 under the same key, within a float's
            // error.
            EXPECT_NEAR(item.number, 30.0, 1e-4);
        }
    EXPECT_TRUE(found);
}

TEST_F(FilterRunTest, TheDocumentProfileReachesTheRunWithTheEditor) {
    const std::vector<unsigned char> srgb = srgbProfileBytes();
    ASSERT_FALSE(srgb.empty());
    doc.iccProfile.assign(srgb.begin(), srgb.end());
    const size_t size = srgb.size();

    EXPECT_EQ(runWithDialog(), 0);
    // The document's profile has reached the run, at its full size, by the time Show is called.
    EXPECT_EQ(gLog.iccSizeAtShow, size);
}

TEST_F(FilterRunTest, MaskRequiredPrefersTheLayerMaskAndAsksForOneWhenMissing) {
    // With a required mask and an output alpha of 0, where the alpha lands shows which channel the
    // run wrote to.
    gScript.maskRequired = true;
    gScript.outputAlpha = 0.0f;
    host::addTransparency(doc, 1.0);
    const std::vector<host::DescriptorItem> play = {host::booleanItem(hostFourCC("IsMB"), true)};

    // No layer mask: the run is told, the toast asks for one, and the alpha
    // goes into the transparency.
    EXPECT_EQ(invoke({kPrepare, kStart}, {}, &play), 0);
    ASSERT_EQ(gLog.toasts.size(), 1u);
    EXPECT_EQ(gLog.toasts[0], "Please create a layer mask before applying the plugin!");
    EXPECT_TRUE(gLog.noLayerMaskFlag);
    // Without a layer mask, the alpha goes into the transparency, so the full transparency drops
    // to 0.
    EXPECT_EQ(doc.get(doc.transparency, 3, 3), 0.0);

    // With a layer mask the alpha goes there and the transparency stays.
    SetUp();
    slots = {};
    gScript.maskRequired = true;
    gScript.outputAlpha = 0.0f;
    host::addTransparency(doc, 1.0);
    host::addLayerMask(doc, 1.0);
    EXPECT_EQ(invoke({kPrepare, kStart}, {}, &play), 0);
    EXPECT_TRUE(gLog.toasts.empty());
    EXPECT_FALSE(gLog.noLayerMaskFlag);
    EXPECT_EQ(doc.get(doc.layerMask, 3, 3), 0.0);
    EXPECT_EQ(doc.get(doc.transparency, 3, 3), 1.0);
}

// A gray document has one channel: it fails with that count in the message, the run never gets the
// image, and the run is still deleted.
TEST_F(FilterRunTest, GrayDocumentIsRefusedWithTheChannelCount) {
    doc = host::makeDocument(8, 6, 8, host::ColorMode::Gray);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runWithoutDialog(), filterRunFailed);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Not enough channels, please use RGB image: 1"), std::string::npos) << out;
    EXPECT_FALSE(gLog.called("LoadTexture"));
    EXPECT_EQ(gLog.calls.back(), "deleted");
}

TEST_F(FilterRunTest, UnsupportedModeAndAFailedRunCreationEndWithMinusOne) {
    doc = host::makeDocument(8, 6, 8, host::ColorMode::CMYK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runWithoutDialog(), errAdvanceOrException);
    // Both an unsupported mode and a throwing factory end with errAdvanceOrException, and the mode
    // case shows no message.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no message box
    EXPECT_EQ(gLog.calls.back(), "deleted");

    SetUp();
    slots = {};
    gFactoryThrows = true;
    EXPECT_EQ(runWithoutDialog(), errAdvanceOrException);
    gFactoryThrows = false;
}

TEST_F(FilterRunTest, ClassicExchangeRunsTheSameWay) {
    host::SessionOptions options;
    options.classic = true;
    // The classic exchange, with 8 bytes of row padding, must still invert every sample.
    options.classicRowPadding = 8;
    EXPECT_EQ(invoke({kPrepare, kStart, kFinish}, options), 0);
    EXPECT_TRUE(allInverted());
}

TEST_F(FilterRunTest, ASelectionLimitsTheImageAndTheWriteBack) {
    // The selection starts at (2, 1) and is 4 wide and 3 high, so the run gets a 4x3 image.
    ASSERT_TRUE(host::addRectSelection(doc, 2, 1, 4, 3));
    EXPECT_EQ(runWithoutDialog(), 0);
    EXPECT_EQ(gLog.textureWidth, 4);
    EXPECT_EQ(gLog.textureHeight, 3);
    for (int32 y = 0; y < doc.height; ++y)
        for (int32 x = 0; x < doc.width; ++x) {
            // Inside the selection the samples are inverted; outside they stay byte-exact.
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
            for (size_t c = 0; c < 3; ++c)
                if (inside) ASSERT_TRUE(inverted(x, y, c)) << x << "," << y;
                else ASSERT_EQ(doc.composite[c].bytes[y * 8 + x], before.composite[c].bytes[y * 8 + x]);
        }
}

}  // namespace
