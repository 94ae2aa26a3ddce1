// The layer exchange end to end: the inverting test plug-in, loaded from its
// bundle, over documents of the stand-in host on the channel-ports and the
// classic paths. Expected pixels are worked out here from the source planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host_session.h"
#include "plugin_loader.h"

namespace {

using host::ColorMode;
using host::Document;

// A document whose planes are distinct ramps, so swapped or shifted planes show.
Document rampDocument(int32 w, int32 h, int32 depth, ColorMode mode = ColorMode::RGB) {
    Document doc = host::makeDocument(w, h, depth, mode);
    // Each plane gets fmod(0.1 + 0.37·c + 0.05·x + 0.11·y, 1.0), so values stay in [0, 1) and
    // planes differ by a fixed offset. For example, plane 1 at x 2, y 1 is 0.1 + 0.37 + 0.1 + 0.11
    // = 0.68, and plane 2 at the origin is 0.84.
    for (size_t c = 0; c < doc.composite.size(); ++c)
        for (int32 y = 0; y < h; ++y)
            for (int32 x = 0; x < w; ++x)
                doc.set(doc.composite[c], x, y, std::fmod(0.1 + 0.37 * c + 0.05 * x + 0.11 * y, 1.0));
    return doc;
}

// One sample step of the depth, the tolerance of a float round trip.
double step(const Document& doc) { return doc.depth == 8 ? 1 / 255.0 : doc.depth == 16 ? 1 / 32768.0 : 1e-6; }

// The fixture loads the inverting bundle once for the whole suite. Each run then builds a fresh
// session over cleared slots, so no test sees parameters or globals left by another.
class LayerExchangeTest : public ::testing::Test {
protected:
    // The loaded plug-in is shared through the static pointer; run and runWith take its entry for
    // every call.
    static void SetUpTestSuite() {
        plugin = new host::LoadedPlugin;
        ASSERT_TRUE(plugin->load(INVERT_BUNDLE)) << plugin->error();
    }
    // The pointer is reset after deletion so nothing can reach the unloaded entry.
    static void TearDownTestSuite() {
        delete plugin;
        plugin = nullptr;
    }
    // prepare, start, finish; the start result.
    int16 run(Document& doc, host::SessionOptions options = {}, host::HostSession** keep = nullptr) {
        // Clearing the slots releases any parameter handle kept from an earlier run, as the
        // lifetime test shows with its handle count.
        slots = {};
        // The session stays a member after run returns, so tests can read its counters
        // (advanceStateCalls, abortCalls, progressCalls). The pointer handed out through keep
        // stays valid until the next run or the end of the test.
        session = std::make_unique<host::HostSession>(doc, slots, options);
        if (keep) *keep = session.get();
        // A failing prepare returns its code at once. Start and finish are skipped, and so is the
        // buffer check below.
        if (int16 r = session->call(plugin->entry(), filterSelectorPrepare)) return r;
        int16 r = session->call(plugin->entry(), filterSelectorStart);
        // Finish runs whatever start returned, and its own result is ignored. The buffer count is
        // checked only after it.
        session->call(plugin->entry(), filterSelectorFinish);
        EXPECT_EQ(host::liveBufferCount(), 0u) << "buffers left undisposed";
        return r;
    }
    // Plays strength and mask as a recorded descriptor before the run.
    int16 runWith(Document& doc, double percent, bool mask, host::SessionOptions options = {}) {
        // Unlike run, this path ignores the prepare result, never calls finish and does not check
        // buffers. Only the start result reaches the test.
        slots = {};
        session = std::make_unique<host::HostSession>(doc, slots, options);
        session->setPlayDescriptor({host::booleanItem(hostFourCC("IsMB"), mask),
                                    host::floatItem(hostFourCC("SenF"), percent)},
                                   plugInDialogDontDisplay);
        session->call(plugin->entry(), filterSelectorPrepare);
        return session->call(plugin->entry(), filterSelectorStart);
    }

    // Static so that SetUpTestSuite and TearDownTestSuite, which have no instance, can own the
    // single loaded plug-in.
    static host::LoadedPlugin* plugin;
    host::PluginSlots slots;
    std::unique_ptr<host::HostSession> session;
};
// The suite's plug-in is null until SetUpTestSuite loads it.
host::LoadedPlugin* LayerExchangeTest::plugin = nullptr;

// Compares the first three planes only. Pixels inside the half-open area must be 1 − source; those
// outside must keep the source value. The default area is large enough to cover any document here,
// so the whole layer is expected inverted.
void expectInverted(const Document& before, const Document& after, VRect area = {0, 0, 1 << 30, 1 << 30}) {
    for (size_t c = 0; c < 3; ++c)
        for (int32 y = 0; y < after.height; ++y)
            for (int32 x = 0; x < after.width; ++x) {
                const bool inside = y >= area.top && y < area.bottom && x >= area.left && x < area.right;
                const double src = before.get(before.composite[c], x, y);
                const double want = inside ? 1.0 - src : src;
                // The tolerance is one sample step plus one percent for rounding. At 8 bits that
                // is about 0.00396; at 16 bits about 0.0000308.
                ASSERT_NEAR(after.get(after.composite[c], x, y), want, step(after) * 1.01)
                    << "plane " << c << " at " << x << "," << y << " depth " << after.depth;
            }
}

// Six runs in all: depths 8, 16 and 32, each through channel ports and through the classic
// exchange.
TEST_F(LayerExchangeTest, InvertsEveryDepthOnBothPaths) {
    for (int32 depth : {8, 16, 32})
        for (bool classic : {false, true}) {
            // Each combination gets a fresh ramp, so one run's inversion never feeds the next.
            Document doc = rampDocument(7, 5, depth);
            const Document before = doc;
            host::SessionOptions options;
            options.classic = classic;
            // Only the classic host pads its rows, here by 7 bytes, so the plug-in must step by
            // the host's row bytes rather than width times planes.
            options.classicRowPadding = classic ? 7 : 0;  // padded rows must be honoured
            EXPECT_EQ(run(doc, options), 0) << depth << (classic ? " classic" : " ports");
            expectInverted(before, doc);
            if (classic) {
                // At least six advanceState calls show the classic path really carried the data.
                EXPECT_GE(session->advanceStateCalls, 6);
            }
        }
}

TEST_F(LayerExchangeTest, SelectionLimitsTheWriteBack) {
    for (bool classic : {false, true}) {
        Document doc = rampDocument(8, 6, 8);
        // The expected area below reads these arguments as left 2, top 1, four wide and three
        // high, giving top 1, left 2, bottom 4 and right 6.
        ASSERT_TRUE(host::addRectSelection(doc, 2, 1, 4, 3));
        const Document before = doc;
        host::SessionOptions options;
        options.classic = classic;
        EXPECT_EQ(run(doc, options), 0);
        // The check runs over the whole document, so pixels outside the selection must come back
        // untouched on both paths.
        expectInverted(before, doc, VRect{1, 2, 4, 6});
    }
}

TEST_F(LayerExchangeTest, SoftSelectionWritesFromHalfSelected) {
    Document doc = rampDocument(4, 1, 8);
    // The whole row is selected first, then its selection bytes are overwritten with graded
    // values.
    ASSERT_TRUE(host::addRectSelection(doc, 0, 0, 4, 1));
    // These bytes straddle the half point: 0 and 127 must leave the pixel as it was, while 128 and
    // 255 must invert it.
    const uint8_t selection[4] = {0, 127, 128, 255};
    for (int i = 0; i < 4; ++i) doc.selection.bytes[i] = selection[i];
    const Document before = doc;
    EXPECT_EQ(run(doc), 0);
    for (int32 x = 0; x < 4; ++x) {
        const double src = before.get(before.composite[0], x, 0);
        EXPECT_NEAR(doc.get(doc.composite[0], x, 0), x >= 2 ? 1.0 - src : src, 1.01 / 255) << x;
    }
}

// Run on both paths with a fully opaque 16-bit layer, strength 50 and the mask option on.
TEST_F(LayerExchangeTest, MaskWritesAlphaAndMattesOnlyWhenThereIsAnAlphaTarget) {
    for (bool classic : {false, true}) {
        Document doc = rampDocument(5, 4, 16);
        host::addTransparency(doc, 1.0);
        const Document before = doc;
        host::SessionOptions options;
        options.classic = classic;
        EXPECT_EQ(runWith(doc, 50.0, true, options), 0);
        for (int32 y = 0; y < 4; ++y)
            for (int32 x = 0; x < 5; ++x) {
                // The new alpha equals the strength, 50 percent giving 0.5 everywhere.
                EXPECT_NEAR(doc.get(doc.transparency, x, y), 0.5, 1e-9);
                const double inv = 1.0 - before.get(before.composite[1], x, y);
                // The inverted colour is pulled toward 1.0 by the alpha. For a source of 0.2, the
                // inverted 0.8 becomes 1 − 0.2·0.5 = 0.9.
                EXPECT_NEAR(doc.get(doc.composite[1], x, y), 1.0 - (1.0 - inv) * 0.5, 1.01 / 32768);
            }
    }
    // A layer with only a layer mask (and a product that does not require it):
    // no alpha target, so neither the mask nor the colours change.
    Document masked = rampDocument(5, 4, 8);
    host::addLayerMask(masked, 1.0);
    const Document before = masked;
    // With the mask option on but no alpha target, the colours are plainly inverted with no
    // matting.
    EXPECT_EQ(runWith(masked, 50.0, true), 0);
    expectInverted(before, masked);
    EXPECT_EQ(masked.layerMask.bytes, before.layerMask.bytes);
    // The mask option off leaves the transparency alone and the colours unmatted.
    Document plain = rampDocument(5, 4, 8);
    host::addTransparency(plain, 1.0);
    const Document plainBefore = plain;
    // The mask option off with a transparency target: plain inversion and the transparency bytes
    // unchanged.
    EXPECT_EQ(runWith(plain, 50.0, false), 0);
    expectInverted(plainBefore, plain);
    EXPECT_EQ(plain.transparency.bytes, plainBefore.transparency.bytes);
}

// A gray document fails with filterRunFailed and keeps its pixels. CMYK is refused with
// errAdvanceOrException.
TEST_F(LayerExchangeTest, GrayAndCMYKAreRefused) {
    Document gray = rampDocument(3, 3, 8, ColorMode::Gray);
    const Document grayBefore = gray;
    EXPECT_EQ(run(gray), filterRunFailed);
    EXPECT_EQ(gray.composite[0].bytes, grayBefore.composite[0].bytes);
    Document cmyk = rampDocument(3, 3, 8, ColorMode::CMYK);
    EXPECT_EQ(run(cmyk), errAdvanceOrException);

    // A bitmap document, one bit per sample: refused for its mode, without a message.
    Document bitmap = host::makeDocument(3, 3, 8, ColorMode::Gray);
    slots = {};
    host::HostSession s(bitmap, slots);
    s.filterRecord().imageMode = plugInModeBitmap;
    s.documentDesc().depth = 1;
    // Walks the linked list of target composite channels so that none still claims 8 bits.
    for (ReadChannelDesc* ch = s.documentDesc().targetCompositeChannels; ch != nullptr; ch = ch->next) ch->depth = 1;
    // The plug-in reports through printf lines beginning "message:", so capturing stdout shows
    // whether a message was printed.
    testing::internal::CaptureStdout();
    // Start is called without prepare here; the refusal must come from the mode alone.
    EXPECT_EQ(s.call(plugin->entry(), filterSelectorStart), errAdvanceOrException);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("message"), std::string::npos) << out;
}

TEST_F(LayerExchangeTest, ReadFailuresWriteNothing) {
    // Each fault breaks one aspect of the Green read port. The lambdas capture nothing, so they
    // convert to the plain function pointer.
    struct Fault {
        const char* name;
        void (*apply)(ChannelReadPortRecord*);
    };
    const Fault faults[] = {
        {"unreadable", [](ChannelReadPortRecord* c) { c->readable = false; }},
        {"read error", [](ChannelReadPortRecord* c) { c->readError = -1; }},
        {"can-read error", [](ChannelReadPortRecord* c) { c->canReadError = -1; }},
    };
    for (const Fault& f : faults) {
        Document doc = rampDocument(4, 4, 8);
        const Document before = doc;
        slots = {};
        host::HostSession s(doc, slots);
        f.apply(s.channel("Green"));
        s.call(plugin->entry(), filterSelectorPrepare);
        // Every fault must fail the run with filterRunFailed, even though only one of three
        // channels is affected.
        EXPECT_EQ(s.call(plugin->entry(), filterSelectorStart), filterRunFailed) << f.name;
        // All three planes must be unchanged, so nothing is written back, Red and Blue included.
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(doc.composite[c].bytes, before.composite[c].bytes) << f.name;
        // Finish is never called here, so start itself must have freed every buffer before
        // returning.
        EXPECT_EQ(host::liveBufferCount(), 0u);
    }
}

TEST_F(LayerExchangeTest, WriteFailureReportsButWritesTheOtherPlanes) {
    Document doc = rampDocument(4, 4, 8);
    const Document before = doc;
    slots = {};
    host::HostSession s(doc, slots);
    // Only Green's write fails; reading still works.
    s.channel("Green")->writeError = -1;
    s.call(plugin->entry(), filterSelectorPrepare);
    // The failed write surfaces as errPlugInHostInsufficient.
    EXPECT_EQ(s.call(plugin->entry(), filterSelectorStart), errPlugInHostInsufficient);
    // Green stays as it was, while Red and Blue changed: the write-back carries on past a failed
    // plane.
    EXPECT_EQ(doc.composite[1].bytes, before.composite[1].bytes);
    EXPECT_NE(doc.composite[0].bytes, before.composite[0].bytes);
    EXPECT_NE(doc.composite[2].bytes, before.composite[2].bytes);
}

TEST_F(LayerExchangeTest, AbortCancelsAndProgressIsReported) {
    Document doc = rampDocument(6, 6, 8);
    const Document before = doc;
    host::SessionOptions options;
    // Traced through the effect loop: step 0 reports 0 and makes the first abort call, step 1
    // reports 10 and the second, and step 2 reports 20 and the third, which cancels.
    options.abortAt = 3;
    host::HostSession* s = nullptr;
    EXPECT_EQ(run(doc, options, &s), userCanceledErr);
    // Cancelling returns before the write-back, so the plane keeps its source bytes.
    EXPECT_EQ(doc.composite[0].bytes, before.composite[0].bytes);
    EXPECT_EQ(s->abortCalls, 3);
    ASSERT_EQ(s->progressCalls.size(), 3u);
    EXPECT_EQ(s->progressCalls[2], (std::pair<int32, int32>(20, 100)));
}

TEST_F(LayerExchangeTest, NoBufferIsAMemoryFailure) {
    Document doc = rampDocument(6, 6, 8);
    host::SessionOptions options;
    // A limit of 8 leaves the 6×6 document without the buffer it needs, and the run must fail
    // rather than write anything.
    options.bufferLimit = 8;
    EXPECT_EQ(run(doc, options), filterRunFailed);
}

TEST_F(LayerExchangeTest, ClassicPathRefusesSidesBeyondSixteenBits) {
    // The width 40000 exceeds what a 16-bit classic Rect can hold, since its sides stop at 32767.
    Document wide = rampDocument(40000, 1, 8);
    host::SessionOptions classic;
    classic.classic = true;
    EXPECT_EQ(run(wide, classic), errPlugInHostInsufficient);
    // The copy is taken after the refused classic run, so the port run is compared against
    // whatever that attempt left.
    const Document before = wide;
    EXPECT_EQ(run(wide), 0);  // channel ports have 32-bit rectangles
    EXPECT_NEAR(wide.get(wide.composite[0], 39999, 0), 1.0 - before.get(before.composite[0], 39999, 0), 1.01 / 255);
}

TEST_F(LayerExchangeTest, MissingChannelPortsFallBackToClassic) {
    // An 'AffP' host never hands out the channel-ports suite; its channel
    // lists are then left alone and the classic exchange serves.
    Document doc = rampDocument(5, 3, 8);
    const Document before = doc;
    host::SessionOptions affinity;
    // Only the host signature changes; the test then proves the fallback by the advanceState count
    // and the inverted result.
    affinity.hostSig = hostFourCC("AffP");
    host::HostSession* s = nullptr;
    EXPECT_EQ(run(doc, affinity, &s), 0);
    EXPECT_GT(s->advanceStateCalls, 0);
    expectInverted(before, doc);
}

// The channel-ports procedures called as a plug-in calls them, one rectangle
// at a time: only the asked rectangle of the plane and only its bytes of the
// caller's rows move; an empty rectangle, one outside the document or rows too
// short for it are refused and move nothing.
struct PortCall {
    const char* name;
    // Values are top, left, bottom, right.
    VRect rect;      // top, left, bottom, right
    // Bytes per row of the caller's memory; the plane is 8-bit, one byte per pixel.
    int64 rowBytes;  // of the caller's memory
    SPErr want;
};
// A 5×3 plane. For example, {1, 2, 3, 4} moves two rows of two pixels, stored 2 or 5 bytes apart.
// The last row asks three pixels into 2-byte rows and must be refused.
const PortCall kPortCalls[] = {
    {"the whole plane", {0, 0, 3, 5}, 5, 0},
    {"inside, away from the left edge", {1, 2, 3, 4}, 2, 0},
    {"inside, padded rows", {1, 2, 3, 4}, 5, 0},
    {"one pixel at the far corner", {2, 4, 3, 5}, 1, 0},
    {"empty width", {1, 2, 3, 2}, 1, paramErr},
    {"empty height", {1, 1, 1, 3}, 2, paramErr},
    {"right and left crossed", {0, 3, 1, 2}, 1, paramErr},
    {"past the right edge", {0, 1, 1, 6}, 5, paramErr},
    {"past the bottom", {2, 0, 4, 1}, 1, paramErr},
    {"left of the plane", {0, -1, 1, 1}, 2, paramErr},
    {"above the plane", {-1, 0, 1, 1}, 1, paramErr},
    {"rows shorter than the rectangle", {0, 1, 1, 4}, 2, paramErr},
};

// The entry's signature is fixed, so the case and the results travel through these globals.
const PortCall* gPortCall = nullptr;
SPErr gReadResult = 0, gWriteResult = 0;
std::vector<uint8_t> gRead, gWritten;  // the caller's memory after each call

// A plug-in entry that makes the current row's calls on the Red channel.
void portCallingEntry(int16, void*, intptr_t*, int16* result) {
    const void* found = nullptr;
    ASSERT_EQ(host::basicSuite()->AcquireSuite(kChannelPortsSuiteName, kChannelPortsSuiteVersion3, &found), 0);
    const auto* ports = static_cast<const ChannelPortsSuite3*>(found);
    ChannelReadPortRecord* red = host::HostSession::current()->channel("Red");
    const PortCall& c = *gPortCall;
    // At least one row, so refused empty-height cases still get memory to check.
    const size_t rows = static_cast<size_t>(std::max(c.rect.bottom - c.rect.top, 1));
    // The 0xEE fill plus 8 spare bytes show any byte written outside the rectangle or past the
    // last row.
    gRead.assign(rows * static_cast<size_t>(c.rowBytes) + 8, 0xEE);
    // Strides are given in bits: rowBytes·8 per row and 8 per column, with no offset, at 8-bit
    // depth.
    PixelMemoryDesc into{gRead.data(), c.rowBytes * 8, 8, 0, 8};
    gReadResult = ports->ReadPixelsFromLevel(red->desc.port, 0, &c.rect, &into);
    gWritten.assign(gRead.size(), 0);
    // Values 200 to 249 cannot match the plane's bytes 1 to 15, so every written pixel shows.
    for (size_t i = 0; i < gWritten.size(); ++i) gWritten[i] = static_cast<uint8_t>(200 + i % 50);
    PixelMemoryDesc from{gWritten.data(), c.rowBytes * 8, 8, 0, 8};
    // The same rectangle is written to the base level through the separate write port.
    gWriteResult = ports->WritePixelsToBaseLevel(red->desc.writePort, &c.rect, &from);
    *result = 0;
}

// Calls a plug-in gets wrong: no port, no rectangle, no memory or no data
// behind it, a level the host does not keep. Each is refused.
std::vector<SPErr> gBadCallResults;
// Nine calls, each missing one thing a read or write needs: a port, level 0, a rectangle, a memory
// description or its data.
void badCallingEntry(int16, void*, intptr_t*, int16* result) {
    const void* found = nullptr;
    ASSERT_EQ(host::basicSuite()->AcquireSuite(kChannelPortsSuiteName, kChannelPortsSuiteVersion3, &found), 0);
    const auto* ports = static_cast<const ChannelPortsSuite3*>(found);
    ChannelReadPortRecord* red = host::HostSession::current()->channel("Red");
    uint8_t bytes[16] = {};
    const VRect rect{0, 0, 1, 1};
    // noData differs from memory only in its null data pointer.
    const PixelMemoryDesc memory{bytes, 16 * 8, 8, 0, 8}, noData{nullptr, 16 * 8, 8, 0, 8};
    gBadCallResults = {ports->ReadPixelsFromLevel(nullptr, 0, &rect, &memory),
                       ports->ReadPixelsFromLevel(red->desc.port, 1, &rect, &memory),
                       ports->ReadPixelsFromLevel(red->desc.port, 0, nullptr, &memory),
                       ports->ReadPixelsFromLevel(red->desc.port, 0, &rect, nullptr),
                       ports->ReadPixelsFromLevel(red->desc.port, 0, &rect, &noData),
                       ports->WritePixelsToBaseLevel(nullptr, &rect, &memory),
                       ports->WritePixelsToBaseLevel(red->desc.writePort, nullptr, &memory),
                       ports->WritePixelsToBaseLevel(red->desc.writePort, &rect, nullptr),
                       ports->WritePixelsToBaseLevel(red->desc.writePort, &rect, &noData)};
    *result = 0;
}

TEST(ChannelPorts, CallsWithoutWhatTheyNeedAreRefused) {
    Document doc = host::makeDocument(2, 2, 8, ColorMode::RGB);
    const Document before = doc;
    host::PluginSlots slots;
    host::HostSession session(doc, slots);
    session.call(badCallingEntry, filterSelectorStart);
    // All nine calls must return paramErr, and the plane must stay untouched.
    EXPECT_EQ(gBadCallResults, std::vector<SPErr>(9, paramErr));
    EXPECT_EQ(doc.composite[0].bytes, before.composite[0].bytes);
}

TEST(ChannelPorts, MoveOnlyTheAskedRectangle) {
    for (const PortCall& c : kPortCalls) {
        SCOPED_TRACE(c.name);
        Document doc = host::makeDocument(5, 3, 8, ColorMode::RGB);
        // Bytes 1 to 15 make every pixel distinct and nonzero.
        for (size_t i = 0; i < doc.composite[0].bytes.size(); ++i)
            doc.composite[0].bytes[i] = static_cast<uint8_t>(i + 1);
        const Document before = doc;
        host::PluginSlots slots;
        host::HostSession session(doc, slots);
        gPortCall = &c;
        session.call(portCallingEntry, filterSelectorStart);
        EXPECT_EQ(gReadResult, c.want);
        EXPECT_EQ(gWriteResult, c.want);
        const VRect& r = c.rect;
        for (int32 y = 0; y < doc.height; ++y)
            for (int32 x = 0; x < doc.width; ++x) {
                // A pixel counts as inside only when the call succeeded; refused calls must change
                // nothing.
                const bool inside = c.want == 0 && y >= r.top && y < r.bottom && x >= r.left && x < r.right;
                const size_t at = static_cast<size_t>(y) * 5 + static_cast<size_t>(x);
                // Index into the caller's rows. For {1, 2, 3, 4} with 5-byte rows, the pixel at x
                // 3, y 2 is (2−1)·5 + (3−2) = 6.
                const size_t mine = inside ? static_cast<size_t>((y - r.top) * c.rowBytes + (x - r.left)) : 0;
                EXPECT_EQ(doc.composite[0].bytes[at], inside ? gWritten[mine] : before.composite[0].bytes[at])
                    << "plane at " << x << "," << y;
            }
        // The caller's memory holds the rectangle's pixels and nothing else changed.
        for (size_t i = 0; i < gRead.size(); ++i) {
            // Maps each caller byte back to a row and a column. Columns past the rectangle's
            // width, padding and the 8 spare bytes must still hold 0xEE. In that same case, byte 6
            // maps to the plane index (1+1)·5 + 2 + 1 = 13.
            const int64 y = static_cast<int64>(i) / c.rowBytes, x = static_cast<int64>(i) % c.rowBytes;
            const bool inside = c.want == 0 && y < r.bottom - r.top && x < r.right - r.left;
            const size_t at = static_cast<size_t>((r.top + y) * 5 + r.left + x);
            EXPECT_EQ(gRead[i], inside ? before.composite[0].bytes[at] : 0xEE) << "read memory at " << i;
        }
        // Only Red is addressed; Green and Blue must stay as they were.
        for (size_t c2 = 1; c2 < 3; ++c2) EXPECT_EQ(doc.composite[c2].bytes, before.composite[c2].bytes);
    }
}

// The classic exchange driven as a plug-in drives it: rectangles and planes
// set on the record, then advanceState. The in buffer holds the rectangle's
// pixels with the planes asked side by side, the mask buffer the selection's;
// each row is padded as the host pads it. A rectangle outside the document,
// crossed planes or a plane the document lacks are refused; an empty
// rectangle gives no buffer.
struct ClassicCall {
    const char* name;
    // Values are top, left, bottom, right.
    Rect in;  // top, left, bottom, right
    // An inclusive range of planes: 0 to 2 are the colours and 3 is the transparency.
    int16 inLo, inHi;
    Rect mask;
    OSErr want;
};
// A 5×3 document padded by kClassicPadding. An empty in rectangle is not an error; it simply gets
// no buffer.
const ClassicCall kClassicCalls[] = {
    {"every plane of the whole document", {0, 0, 3, 5}, 0, 3, {0, 0, 0, 0}, noErr},
    {"two planes, away from the left edge", {1, 2, 3, 4}, 1, 2, {0, 0, 0, 0}, noErr},
    {"the transparency alone at the far corner", {2, 4, 3, 5}, 3, 3, {0, 0, 0, 0}, noErr},
    {"the mask, away from the left edge", {0, 0, 0, 0}, 0, 0, {1, 1, 3, 4}, noErr},
    {"an empty in rectangle", {1, 1, 1, 3}, 0, 2, {0, 0, 0, 0}, noErr},
    {"in past the right edge", {0, 0, 1, 6}, 0, 0, {0, 0, 0, 0}, paramErr},
    {"in past the bottom", {2, 0, 4, 1}, 0, 0, {0, 0, 0, 0}, paramErr},
    {"in left of the document", {0, -1, 1, 1}, 0, 0, {0, 0, 0, 0}, paramErr},
    {"in above the document", {-1, 0, 1, 1}, 0, 0, {0, 0, 0, 0}, paramErr},
    {"planes crossed", {0, 0, 1, 1}, 2, 1, {0, 0, 0, 0}, paramErr},
    {"a plane past the transparency", {0, 0, 1, 1}, 0, 4, {0, 0, 0, 0}, paramErr},
    {"a plane before the first", {0, 0, 1, 1}, -1, 0, {0, 0, 0, 0}, paramErr},
    {"mask past the right edge", {0, 0, 0, 0}, 0, 0, {0, 0, 1, 6}, paramErr},
    {"mask past the bottom", {0, 0, 0, 0}, 0, 0, {2, 0, 4, 1}, paramErr},
};
constexpr int32 kClassicPadding = 3;

const ClassicCall* gClassicCall = nullptr;
struct ClassicSeen {
    // Starts at 1 so a case whose call never ran cannot pass as noErr.
    OSErr result = 1;
    bool inData = false, maskData = false;
    int32 inRowBytes = -1, maskRowBytes = -1;
    std::vector<uint8_t> in, mask;  // the buffers, row after row
} gClassicSeen;

// Empty or crossed rectangles count as zero rows.
int32 rows(const Rect& r) { return r.bottom > r.top ? r.bottom - r.top : 0; }

void classicCallingEntry(int16, void* block, intptr_t*, int16* result) {
    auto* fr = static_cast<FilterRecord*>(block);
    const ClassicCall& c = *gClassicCall;
    fr->inRect = c.in, fr->inLoPlane = c.inLo, fr->inHiPlane = c.inHi;
    // The out rectangle is left empty so only the in and mask buffers are asked for.
    fr->outRect = Rect{0, 0, 0, 0};
    fr->maskRect = c.mask;
    ClassicSeen& seen = gClassicSeen;
    // Reset for each call so one case's buffers cannot carry into the next.
    seen = ClassicSeen{};
    seen.result = fr->advanceState();
    seen.inData = fr->inData != nullptr, seen.maskData = fr->maskData != nullptr;
    seen.inRowBytes = fr->inRowBytes, seen.maskRowBytes = fr->maskRowBytes;
    if (fr->inData) {
        const auto* p = static_cast<const uint8_t*>(fr->inData);
        // Copies whole rows including the host's padding, rows × inRowBytes bytes.
        seen.in.assign(p, p + static_cast<size_t>(rows(c.in) * fr->inRowBytes));
    }
    if (fr->maskData) {
        const auto* p = static_cast<const uint8_t*>(fr->maskData);
        seen.mask.assign(p, p + static_cast<size_t>(rows(c.mask) * fr->maskRowBytes));
    }
    *result = 0;
}

TEST(ClassicExchange, BuffersHoldTheAskedRectangleAndNothingOutsideIsServed) {
    Document doc = rampDocument(5, 3, 8);
    host::addTransparency(doc, 0.5);
    ASSERT_TRUE(host::addRectSelection(doc, 0, 0, 5, 3));
    for (size_t i = 0; i < doc.selection.bytes.size(); ++i) {
        // Distinct bytes per pixel, 50 to 64 for transparency and 100 to 114 for the selection, so
        // a shifted buffer shows.
        doc.transparency.bytes[i] = static_cast<uint8_t>(50 + i);
        doc.selection.bytes[i] = static_cast<uint8_t>(100 + i);
    }
    host::SessionOptions options;
    options.classic = true;
    options.classicRowPadding = kClassicPadding;
    // Indexed by plane number, matching inLo and inHi.
    const std::vector<const host::Plane*> planes = {&doc.composite[0], &doc.composite[1], &doc.composite[2],
                                                    &doc.transparency};
    for (const ClassicCall& c : kClassicCalls) {
        SCOPED_TRACE(c.name);
        gClassicCall = &c;
        host::PluginSlots slots;
        host::HostSession session(doc, slots, options);
        session.call(classicCallingEntry, filterSelectorStart);
        const ClassicSeen& seen = gClassicSeen;
        EXPECT_EQ(seen.result, c.want);
        // Refused cases only need their result code.
        if (c.want != noErr) continue;
        // A buffer is expected only when the rectangle has both height and width.
        const bool inAsked = rows(c.in) > 0 && c.in.right > c.in.left;
        const bool maskAsked = rows(c.mask) > 0 && c.mask.right > c.mask.left;
        ASSERT_EQ(seen.inData, inAsked);
        ASSERT_EQ(seen.maskData, maskAsked);
        const int32 nplanes = c.inHi - c.inLo + 1, inWidth = c.in.right - c.in.left;
        // The planes sit side by side, and then the padding follows. For two planes two pixels
        // wide that is 2·2 + 3 = 7; for all four planes of the whole width it is 5·4 + 3 = 23.
        EXPECT_EQ(seen.inRowBytes, inAsked ? inWidth * nplanes + kClassicPadding : 0);
        for (int32 y = 0; inAsked && y < rows(c.in); ++y)
            for (int32 x = 0; x < inWidth; ++x)
                for (int32 p = 0; p < nplanes; ++p) {
                    const size_t at = static_cast<size_t>((c.in.top + y) * 5 + c.in.left + x);
                    // Sample p of pixel x in row y lies at y·inRowBytes + x·nplanes + p.
                    EXPECT_EQ(seen.in[static_cast<size_t>(y * seen.inRowBytes + x * nplanes + p)],
                              planes[static_cast<size_t>(c.inLo + p)]->bytes[at])
                        << "plane " << c.inLo + p << " at " << x << "," << y;
                }
        const int32 maskWidth = c.mask.right - c.mask.left;
        // The mask has one byte per pixel plus padding; for {1, 1, 3, 4} that is 3 + 3 = 6.
        EXPECT_EQ(seen.maskRowBytes, maskAsked ? maskWidth + kClassicPadding : 0);
        for (int32 y = 0; maskAsked && y < rows(c.mask); ++y)
            for (int32 x = 0; x < maskWidth; ++x)
                EXPECT_EQ(seen.mask[static_cast<size_t>(y * seen.maskRowBytes + x)],
                          doc.selection.bytes[static_cast<size_t>((c.mask.top + y) * 5 + c.mask.left + x)])
                    << "mask at " << x << "," << y;
    }
}

}  // namespace
