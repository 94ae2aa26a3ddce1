// The shared entry dispatch and the scripting parameters, driven through the
// stand-in host's procedures with an effect that only records what it saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

#include "QuorvaneEntry.h"
#include "QuorvaneScripting.h"
#include "host_session.h"

namespace {

// Everything recordingEffect saw on its most recent run, plus a count of runs, so a test can check
// what reached the effect after the session is gone.
struct EffectLog {
    int runs = 0;
    bool showDialog = false;
    float alpha = 0;
    int32 resolution = 0;
    bool mask = false;
    std::function<void(Globals*)> change;  // what the "editor" does to the values
};
// Shared by the free function recordingEffect and the tests, so SetUp resets it before each test.
EffectLog gLog;

// Copies the values the entry handed over before it applies change, so the log holds the values as
// they were before any edit.
void recordingEffect(Globals* g, bool showDialog) {
    ++gLog.runs;
    gLog.showDialog = showDialog;
    gLog.alpha = g->alpha;
    gLog.resolution = g->resolution;
    gLog.mask = g->mask;
    if (gLog.change) gLog.change(g);
}

// Gives RunPluginEntry the recording effect and fits the shape that session.call drives with each
// selector.
void testEntry(int16 selector, void* block, intptr_t* data, int16* result) {
    RunPluginEntry(selector, block, data, result, recordingEffect);
}

// Every test gets a 4 x 3, 8-bit RGB document; the slots start empty and live as long as the
// fixture.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLog = EffectLog{};
        doc = host::makeDocument(4, 3, 8, host::ColorMode::RGB);
    }
    // One invocation of the plug-in with its own session over the same slots.
    std::vector<int16> invoke(std::vector<int16> selectors, host::SessionOptions options = {},
                              const std::vector<host::DescriptorItem>* play = nullptr, int32 playInfo = 0,
                              std::vector<host::DescriptorItem>* recorded = nullptr) {
        host::HostSession session(doc, slots, options);
        if (play) session.setPlayDescriptor(*play, playInfo);
        std::vector<int16> results;
        for (int16 s : selectors) results.push_back(session.call(testEntry, s));
        // The descriptor and the reader counts are copied here because the session is destroyed on
        // return.
        if (recorded) *recorded = session.currentDescriptor();
        opened = session.readersOpened;
        closed = session.readersClosed;
        return results;
    }
    // The data slot holds the globals pointer as an integer; the parameters slot is a handle,
    // dereferenced once to reach its bytes.
    Globals* globals() { return reinterpret_cast<Globals*>(slots.data); }
    Parameters* parameters() { return reinterpret_cast<Parameters*>(*slots.parameters); }

    host::Document doc;
    host::PluginSlots slots;
    int opened = 0, closed = 0;
};

using R = std::vector<int16>;
// Short names for the selectors; the 42 used below is none of them.
const int16 kParameters = filterSelectorParameters, kPrepare = filterSelectorPrepare, kStart = filterSelectorStart,
            kContinue = filterSelectorContinue, kFinish = filterSelectorFinish;

// The result starts at 1234 so the test can show that the about selector leaves it and the data
// untouched and only stores the basic suite in sSPBasic.
TEST_F(EntryTest, AboutStoresTheBasicSuiteAndLeavesTheResult) {
    AboutRecord about{host::basicSuite()};
    int16 result = 1234;
    intptr_t data = 0;
    testEntry(filterSelectorAbout, &about, &data, &result);
    EXPECT_EQ(result, 1234);
    EXPECT_EQ(data, 0);
    EXPECT_EQ(sSPBasic, host::basicSuite());
}

TEST_F(EntryTest, DefaultsAndDispatch) {
    // The unknown selector 42 still returns 0, and the effect runs only once, on start.
    EXPECT_EQ(invoke({kPrepare, kStart, kContinue, 42, kFinish}), (R{0, 0, 0, 0, 0}));
    EXPECT_EQ(gLog.runs, 1);
    EXPECT_FALSE(gLog.showDialog);  // no parameters selector: no editor
    ASSERT_NE(globals(), nullptr);
    EXPECT_FLOAT_EQ(globals()->alpha, 1.0f);
    EXPECT_EQ(globals()->skinType, 2);
    EXPECT_EQ(globals()->resolution, 0);
    ASSERT_NE(slots.parameters, nullptr);
    // The parameters handle is exactly the size of Parameters.
    EXPECT_EQ(host::handleProcs()->getSizeProc(slots.parameters), static_cast<int32>(sizeof(Parameters)));
}

// Without channel ports the entry refuses prepare and start, except on hosts signed 'AffP' or
// 'PffA'; there it runs, and the channel ports suite stays null.
TEST_F(EntryTest, HostWithoutChannelPortsIsRefusedUnlessAffP) {
    host::SessionOptions refuse;
    refuse.offerChannelPorts = false;
    EXPECT_EQ(invoke({kPrepare, kStart}, refuse), (R{errPlugInHostInsufficient, errPlugInHostInsufficient}));
    EXPECT_EQ(gLog.runs, 0);
    EXPECT_NE(slots.data, 0);  // the record stays for later calls

    for (const char* sig : {"AffP", "PffA"}) {
        // Clearing the slots makes each signature start from new globals rather than the record
        // the refused run left behind.
        slots = {};
        // The cast presents the loop's pointer as the five-character array that a literal such as
        // "AffP" is, the form hostFourCC is given elsewhere in this file.
        refuse.hostSig = hostFourCC(*reinterpret_cast<const char(*)[5]>(sig));
        EXPECT_EQ(invoke({kPrepare, kStart}, refuse), (R{0, 0})) << sig;
        EXPECT_EQ(globals()->channelPortsSuite, nullptr);
    }
    EXPECT_EQ(gLog.runs, 2);

    // A suite missing on an 'AffP' host shows in the first call's result,
    // and that call is served even when it is the start.
    slots = {};
    host::SessionOptions noBuffers;
    noBuffers.offerBufferSuite = false;
    noBuffers.hostSig = hostFourCC("AffP");
    EXPECT_EQ(invoke({kStart, kStart}, noBuffers), (R{errPlugInHostInsufficient, 0}));
    // The count goes from 2 to 4, so both starts ran the effect, including the first, which
    // reported the missing suite.
    EXPECT_EQ(gLog.runs, 4);
}

TEST_F(EntryTest, ParametersOpensTheEditorOnceAndStartKeepsTheEditedValues) {
    gLog.change = [](Globals* g) {
        g->alpha = 0.3f;
        g->resolution = 3;
        g->mask = true;
    };
    EXPECT_EQ(invoke({kParameters, kPrepare, kStart, kFinish}), (R{0, 0, 0, 0}));
    EXPECT_TRUE(gLog.showDialog);
    EXPECT_EQ(parameters()->showDialog, 0);
    EXPECT_FLOAT_EQ(parameters()->alpha, 0.3f);
    EXPECT_EQ(parameters()->resolution, 3);
    EXPECT_EQ(parameters()->mask, 1);
    gLog.change = nullptr;
    invoke({kPrepare, kStart});
    EXPECT_FALSE(gLog.showDialog);
    EXPECT_FLOAT_EQ(gLog.alpha, 0.3f);  // values persist between invocations
}

HandleProcs failingHandles() {
    HandleProcs procs = *host::handleProcs();
    procs.newProc = [](int32) -> Handle { return nullptr; };
    return procs;
}

TEST_F(EntryTest, FailedParameterHandleStopsWithOutOfMemory) {
    // Static because the filter record keeps only a pointer to it, and that pointer must stay
    // valid through the calls below.
    static HandleProcs failing = failingHandles();
    host::HostSession session(doc, slots);
    session.filterRecord().handleProcs = &failing;
    EXPECT_EQ(session.call(testEntry, kPrepare), memFullErr);
    EXPECT_EQ(session.call(testEntry, kParameters), memFullErr);
    EXPECT_EQ(session.call(testEntry, kStart), memFullErr);
    EXPECT_EQ(gLog.runs, 0);
}

TEST_F(EntryTest, ExceptionBecomesMinusOne) {
    gLog.change = [](Globals*) { throw std::runtime_error("Unsupported image mode."); };
    // Prepare still succeeds; the exception thrown inside the effect at start comes back as
    // errAdvanceOrException.
    EXPECT_EQ(invoke({kPrepare, kStart}), (R{0, errAdvanceOrException}));
}

// ---- Scripting ----

std::vector<host::DescriptorItem> recorded(bool mask, int32 scale, double percent) {
    return {host::booleanItem(keyMaskOutput, mask), host::integerItem(keyPortraitScale, scale),
            host::floatItem(keyStrength, percent)};
}

TEST_F(EntryTest, ReplayAppliesValuesAndPlayInfoDecidesTheDialog) {
    const auto items = recorded(true, 2, 50.0);
    for (int32 playInfo : {plugInDialogDontDisplay, plugInDialogDisplay, plugInDialogSilent}) {
        // SetUp is called by hand and the slots are cleared, so each play info starts with no
        // stored values and a new log.
        SetUp();
        slots = {};
        // A parameters call before start must not win over the play info.
        EXPECT_EQ(invoke({kParameters, kPrepare, kStart}, {}, &items, playInfo), (R{0, 0, 0}));
        EXPECT_EQ(gLog.showDialog, playInfo == plugInDialogDisplay) << playInfo;
        EXPECT_FLOAT_EQ(gLog.alpha, 0.5f);
        EXPECT_EQ(gLog.resolution, 2);
        EXPECT_TRUE(gLog.mask);
        // Playing a descriptor opens a reader once and closes it once per invocation.
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(closed, 1);
    }
}

TEST_F(EntryTest, RecordThenPlayRoundTrips) {
    gLog.change = [](Globals* g) {
        g->alpha = 0.75f;
        g->resolution = 1;
        g->mask = true;
    };
    std::vector<host::DescriptorItem> made;
    EXPECT_EQ(invoke({kParameters, kPrepare, kStart, kFinish}, {}, nullptr, 0, &made), (R{0, 0, 0, 0}));
    // The recording holds mask, scale and strength in that order, with the alpha of 0.75 written
    // as 75.0 percent.
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].key, keyMaskOutput);
    EXPECT_TRUE(made[0].boolean);
    EXPECT_EQ(made[1].key, keyPortraitScale);
    EXPECT_EQ(made[1].integer, 1);
    EXPECT_EQ(made[2].key, keyStrength);
    EXPECT_DOUBLE_EQ(made[2].number, 75.0);

    for (int32 playInfo : {plugInDialogDontDisplay, plugInDialogDisplay, plugInDialogSilent}) {
        gLog = EffectLog{};
        host::PluginSlots fresh;
        // Swapping in empty slots drops the stored globals, so the replayed descriptor, not
        // persisted values, must supply 0.75, 1 and true.
        std::swap(slots, fresh);
        invoke({kPrepare, kStart}, {}, &made, playInfo);
        EXPECT_FLOAT_EQ(gLog.alpha, 0.75f);
        EXPECT_EQ(gLog.resolution, 1);
        EXPECT_TRUE(gLog.mask);
        EXPECT_EQ(gLog.showDialog, playInfo == plugInDialogDisplay);
    }
}

TEST_F(EntryTest, StrengthQuirks) {
    // A recorded 0 % replays as 1 %.
    const auto zero = recorded(false, 0, 0.0);
    invoke({kPrepare, kStart}, {}, &zero, 0);
    // Zero percent would give an alpha of 0; the replay yields 0.01 instead.
    EXPECT_FLOAT_EQ(gLog.alpha, 0.01f);
    // A strength of exactly 0 is recorded as 100 %.
    gLog.change = [](Globals* g) { g->alpha = 0.0f; };
    std::vector<host::DescriptorItem> made;
    invoke({kPrepare, kStart, kFinish}, {}, nullptr, 0, &made);
    ASSERT_EQ(made.size(), 3u);
    // The edited alpha of exactly 0 is written as 100.0 rather than 0.
    EXPECT_DOUBLE_EQ(made[2].number, 100.0);
}

TEST_F(EntryTest, AStrengthThatIsNoFiniteNumberIsPassedOver) {
    const double inf = std::numeric_limits<double>::infinity();
    // 1e300 is a finite double but too large for a float; it is passed over like NaN and the
    // infinities.
    for (double percent : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300}) {
        SCOPED_TRACE(percent);
        SetUp();
        slots = {};
        // The first invocation stores an alpha of 0.4 from 40.0 percent in the same slots; the
        // second must leave it there.
        const auto earlier = recorded(false, 0, 40.0);
        invoke({kPrepare, kStart}, {}, &earlier, 0);
        // The strength keeps its value; the keys after it are still read.
        const std::vector<host::DescriptorItem> items = {host::floatItem(keyStrength, percent),
                                                         host::integerItem(keyPortraitScale, 2)};
        EXPECT_EQ(invoke({kPrepare, kStart}, {}, &items, 0), (R{0, 0}));
        EXPECT_FLOAT_EQ(gLog.alpha, 0.4f);
        EXPECT_EQ(gLog.resolution, 2);
        EXPECT_EQ(closed, 1);
    }
}

TEST_F(EntryTest, UnknownKeyStopsReadingAndClosesOnce) {
    const std::vector<host::DescriptorItem> items = {host::integerItem(keyPortraitScale, 3),
                                                     host::integerItem(hostFourCC("Zzzz"), 1),
                                                     host::floatItem(keyStrength, 20.0)};
    EXPECT_EQ(invoke({kPrepare, kStart}, {}, &items, 0), (R{0, 0}));
    EXPECT_EQ(gLog.resolution, 3);
    // The strength comes after the unknown key and is never read, so the alpha keeps its default
    // of 1.0.
    EXPECT_FLOAT_EQ(gLog.alpha, 1.0f);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(closed, 1);
}

// The slots are kept across the cases, so a value read in one case carries into the next: the mask
// set true in the first stays on in the later two, where it is never read.
TEST_F(EntryTest, FailingGetKeepsEarlierValues) {
    // Each key once stored with the wrong type: the reading stops there, what came before stays
    // (the mask is on unless a later item is read).
    const struct {
        const char* name;
        std::vector<host::DescriptorItem> items;
        bool mask;
        int32 resolution;
    } cases[] = {
        {"scale as a float",
         {host::booleanItem(keyMaskOutput, true), host::floatItem(keyPortraitScale, 2.0), host::floatItem(keyStrength, 20.0)},
         true, 0},
        {"mask as an integer",
         {host::integerItem(keyPortraitScale, 3), host::integerItem(keyMaskOutput, 0), host::floatItem(keyStrength, 20.0)},
         true, 3},
        {"strength as an integer",
         {host::integerItem(keyPortraitScale, 3), host::integerItem(keyStrength, 20), host::booleanItem(keyMaskOutput, false)},
         true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gLog = EffectLog{};
        opened = closed = 0;
        EXPECT_EQ(invoke({kPrepare, kStart}, {}, &c.items, 0), (R{0, 0}));
        EXPECT_EQ(gLog.mask, c.mask);
        EXPECT_EQ(gLog.resolution, c.resolution);
        // No case reads its strength successfully, so the alpha stays 1.0 throughout, and the
        // reader is closed once even though reading stopped early.
        EXPECT_FLOAT_EQ(gLog.alpha, 1.0f);
        EXPECT_EQ(closed, 1);
    }
}

TEST_F(EntryTest, ReaderCloseErrors) {
    const auto items = recorded(false, 1, 40.0);
    host::SessionOptions missing;
    missing.readerCloseError = errMissingParameter;
    // A close that reports errMissingParameter is accepted: start returns 0 and the effect runs.
    EXPECT_EQ(invoke({kPrepare, kStart}, missing, &items, 0), (R{0, 0}));
    EXPECT_EQ(gLog.runs, 1);

    host::SessionOptions broken;
    broken.readerCloseError = -1708;
    // Any other close error becomes start's result, and the effect is not run, so the run count
    // stays at 1.
    EXPECT_EQ(invoke({kPrepare, kStart}, broken, &items, 0), (R{0, -1708}));
    EXPECT_EQ(gLog.runs, 1);  // the filter did not run
}

TEST_F(EntryTest, InteractiveStartWithoutDescriptorKeepsTheDialogRequest) {
    EXPECT_EQ(invoke({kParameters, kStart}), (R{0, 0}));
    EXPECT_TRUE(gLog.showDialog);
    // With no descriptor to play, no reader is opened, and the dialog request from the parameters
    // call stands.
    EXPECT_EQ(opened, 0);
}

// The handle procedures as a plug-in uses them: a handle of no bytes is a
// handle (to be grown later), a handle grows and shrinks keeping its bytes,
// down to none; a negative size is refused and changes nothing.
struct HandleCase {
    const char* name;
    int32 size, resize;
    bool made;
    OSErr resized;
    int32 sizeAfter;
};
// Each row gives the size made, the size asked for, whether a handle came back, the resize's
// result and the size then reported.
const HandleCase kHandleCases[] = {
    {"empty, then grown", 0, 6, true, noErr, 6},
    {"grown", 3, 6, true, noErr, 6},
    {"shrunk", 6, 3, true, noErr, 3},
    {"shrunk to nothing", 6, 0, true, noErr, 0},
    {"resized to a negative size", 6, -1, true, paramErr, 6},
    {"made with a negative size", -1, 0, false, noErr, 0},
};

TEST(HandleProcs, SizesFromNothingUpAndBackKeepTheBytes) {
    HandleProcs* procs = host::handleProcs();
    // The count of live handles is taken first, so the check at the end shows that every handle
    // made was disposed of.
    const size_t live = host::liveHandleCount();
    for (const HandleCase& c : kHandleCases) {
        SCOPED_TRACE(c.name);
        Handle h = procs->newProc(c.size);
        ASSERT_EQ(h != nullptr, c.made);
        if (h == nullptr) continue;
        EXPECT_EQ(procs->getSizeProc(h), c.size);
        // Bytes 'a', 'b', 'c' and so on mark the original contents, so the kept prefix can be
        // checked after the resize.
        for (int32 i = 0; i < c.size; ++i) (*h)[i] = static_cast<char>('a' + i);
        EXPECT_EQ(procs->setSizeProc(h, c.resize), c.resized);
        EXPECT_EQ(procs->getSizeProc(h), c.sizeAfter);
        // Only the first min(size, sizeAfter) bytes are compared: shrinking 6 to 3 checks 'a' to
        // 'c', and the refused negative resize checks all six.
        for (int32 i = 0; i < std::min(c.size, c.sizeAfter); ++i) EXPECT_EQ((*h)[i], 'a' + i) << i;
        procs->disposeProc(h);
    }
    EXPECT_EQ(host::liveHandleCount(), live);
}

// The record's image mode names the document's colours and depth.
TEST(HostSession, ImageModeNamesTheColoursAndTheDepth) {
    // The planes counted with the mode: the colours, and the transparency only where there is one;
    // the document's profile offered where it has one.
    const struct {
        host::ColorMode mode;
        int32 depth;
        int16 imageMode;
        bool transparent;
        int16 planes;
        // The default of 0 lets the first eight cases leave the profile out.
        size_t profileBytes = 0;
    } cases[] = {
        {host::ColorMode::RGB, 8, plugInModeRGBColor, false, 3},   {host::ColorMode::RGB, 16, plugInModeRGB48, false, 3},
        {host::ColorMode::Gray, 8, plugInModeGrayScale, false, 1}, {host::ColorMode::Gray, 16, plugInModeGray16, false, 1},
        {host::ColorMode::CMYK, 8, plugInModeCMYKColor, false, 4}, {host::ColorMode::CMYK, 16, plugInModeCMYK64, false, 4},
        {host::ColorMode::RGB, 8, plugInModeRGBColor, true, 4},    {host::ColorMode::Gray, 16, plugInModeGray16, true, 2},
        {host::ColorMode::RGB, 16, plugInModeRGB48, false, 3, 5},
    };
    // The planes are the colour planes plus one only when there is transparency: 8-bit RGB with
    // transparency gives 4, and 16-bit grey with transparency gives 2.
    for (const auto& c : cases) {
        host::Document doc = host::makeDocument(2, 2, c.depth, c.mode);
        if (c.transparent) host::addTransparency(doc, 1.0);
        // Most cases assign zero bytes and so have no profile; the last one has five bytes of
        // value 7.
        doc.iccProfile.assign(c.profileBytes, 7);
        host::PluginSlots slots;
        host::HostSession session(doc, slots);
        EXPECT_EQ(session.filterRecord().imageMode, c.imageMode) << static_cast<int>(c.mode) << " at " << c.depth;
        EXPECT_EQ(session.filterRecord().planes, c.planes) << static_cast<int>(c.mode) << " at " << c.depth;
        const ReadImageDocumentDesc* info = session.filterRecord().documentInfo;
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->iCCprofileSize, c.profileBytes);
        // Comparing pointers shows that the record points into the document's own profile bytes,
        // and that it is null when there is none.
        EXPECT_EQ(info->iCCprofileData, c.profileBytes ? doc.iccProfile.data() : nullptr);
    }
}

}  // namespace
