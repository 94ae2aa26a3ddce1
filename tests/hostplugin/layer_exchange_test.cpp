// The layer exchange end to end: the inverting test plug-in, loaded from its
// bundle, over documents of the stand-in host on the channel-ports and the
// classic paths. Expected pixels are worked out here from the source planes.
#include <gtest/gtest.h>

#include <cmath>

#include "host_session.h"
#include "plugin_loader.h"

namespace {

using host::ColorMode;
using host::Document;

// A document whose planes are distinct ramps, so swapped or shifted planes show.
Document rampDocument(int32 w, int32 h, int32 depth, ColorMode mode = ColorMode::RGB) {
    Document doc = host::makeDocument(w, h, depth, mode);
    for (size_t c = 0; c < doc.composite.size(); ++c)
        for (int32 y = 0; y < h; ++y)
            for (int32 x = 0; x < w; ++x)
                doc.set(doc.composite[c], x, y, std::fmod(0.1 + 0.37 * c + 0.05 * x + 0.11 * y, 1.0));
    return doc;
}

// One sample step of the depth, the tolerance of a float round trip.
double step(const Document& doc) { return doc.depth == 8 ? 1 / 255.0 : doc.depth == 16 ? 1 / 32768.0 : 1e-6; }

class LayerExchangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        plugin = new host::LoadedPlugin;
        ASSERT_TRUE(plugin->load(INVERT_BUNDLE)) << plugin->error();
    }
    static void TearDownTestSuite() {
        delete plugin;
        plugin = nullptr;
    }
    // prepare, start, finish; the start result.
    int16 run(Document& doc, host::SessionOptions options = {}, host::HostSession** keep = nullptr) {
        slots = {};
        session = std::make_unique<host::HostSession>(doc, slots, options);
        if (keep) *keep = session.get();
        if (int16 r = session->call(plugin->entry(), filterSelectorPrepare)) return r;
        int16 r = session->call(plugin->entry(), filterSelectorStart);
        session->call(plugin->entry(), filterSelectorFinish);
        EXPECT_EQ(host::liveBufferCount(), 0u) << "buffers left undisposed";
        return r;
    }
    // Plays strength and mask as a recorded descriptor before the run.
    int16 runWith(Document& doc, double percent, bool mask, host::SessionOptions options = {}) {
        slots = {};
        session = std::make_unique<host::HostSession>(doc, slots, options);
        session->setPlayDescriptor({host::booleanItem(hostFourCC("IsMB"), mask),
                                    host::floatItem(hostFourCC("SenF"), percent)},
                                   plugInDialogDontDisplay);
        session->call(plugin->entry(), filterSelectorPrepare);
        return session->call(plugin->entry(), filterSelectorStart);
    }

    static host::LoadedPlugin* plugin;
    host::PluginSlots slots;
    std::unique_ptr<host::HostSession> session;
};
host::LoadedPlugin* LayerExchangeTest::plugin = nullptr;

void expectInverted(const Document& before, const Document& after, VRect area = {0, 0, 1 << 30, 1 << 30}) {
    for (size_t c = 0; c < 3; ++c)
        for (int32 y = 0; y < after.height; ++y)
            for (int32 x = 0; x < after.width; ++x) {
                const bool inside = y >= area.top && y < area.bottom && x >= area.left && x < area.right;
                const double src = before.get(before.composite[c], x, y);
                const double want = inside ? 1.0 - src : src;
                ASSERT_NEAR(after.get(after.composite[c], x, y), want, step(after) * 1.01)
                    << "plane " << c << " at " << x << "," << y << " depth " << after.depth;
            }
}

TEST_F(LayerExchangeTest, InvertsEveryDepthOnBothPaths) {
    for (int32 depth : {8, 16, 32})
        for (bool classic : {false, true}) {
            Document doc = rampDocument(7, 5, depth);
            const Document before = doc;
            host::SessionOptions options;
            options.classic = classic;
            options.classicRowPadding = classic ? 7 : 0;  // padded rows must be honoured
            EXPECT_EQ(run(doc, options), 0) << depth << (classic ? " classic" : " ports");
            expectInverted(before, doc);
            if (classic) {
                EXPECT_GE(session->advanceStateCalls, 6);
            }
        }
}

TEST_F(LayerExchangeTest, SelectionLimitsTheWriteBack) {
    for (bool classic : {false, true}) {
        Document doc = rampDocument(8, 6, 8);
        ASSERT_TRUE(host::addRectSelection(doc, 2, 1, 4, 3));
        const Document before = doc;
        host::SessionOptions options;
        options.classic = classic;
        EXPECT_EQ(run(doc, options), 0);
        expectInverted(before, doc, VRect{1, 2, 4, 6});
    }
}

TEST_F(LayerExchangeTest, SoftSelectionWritesFromHalfSelected) {
    Document doc = rampDocument(4, 1, 8);
    ASSERT_TRUE(host::addRectSelection(doc, 0, 0, 4, 1));
    const uint8_t selection[4] = {0, 127, 128, 255};
    for (int i = 0; i < 4; ++i) doc.selection.bytes[i] = selection[i];
    const Document before = doc;
    EXPECT_EQ(run(doc), 0);
    for (int32 x = 0; x < 4; ++x) {
        const double src = before.get(before.composite[0], x, 0);
        EXPECT_NEAR(doc.get(doc.composite[0], x, 0), x >= 2 ? 1.0 - src : src, 1.01 / 255) << x;
    }
}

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
                EXPECT_NEAR(doc.get(doc.transparency, x, y), 0.5, 1e-9);
                const double inv = 1.0 - before.get(before.composite[1], x, y);
                EXPECT_NEAR(doc.get(doc.composite[1], x, y), 1.0 - (1.0 - inv) * 0.5, 1.01 / 32768);
            }
    }
    // A layer with only a layer mask (and a product that does not require it):
    // no alpha target, so neither the mask nor the colours change.
    Document masked = rampDocument(5, 4, 8);
    host::addLayerMask(masked, 1.0);
    const Document before = masked;
    EXPECT_EQ(runWith(masked, 50.0, true), 0);
    expectInverted(before, masked);
    EXPECT_EQ(masked.layerMask.bytes, before.layerMask.bytes);
    // The mask option off leaves the transparency alone and the colours unmatted.
    Document plain = rampDocument(5, 4, 8);
    host::addTransparency(plain, 1.0);
    const Document plainBefore = plain;
    EXPECT_EQ(runWith(plain, 50.0, false), 0);
    expectInverted(plainBefore, plain);
    EXPECT_EQ(plain.transparency.bytes, plainBefore.transparency.bytes);
}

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
    for (ReadChannelDesc* ch = s.documentDesc().targetCompositeChannels; ch != nullptr; ch = ch->next) ch->depth = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.call(plugin->entry(), filterSelectorStart), errAdvanceOrException);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("message"), std::string::npos) << out;
}

TEST_F(LayerExchangeTest, ReadFailuresWriteNothing) {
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
        EXPECT_EQ(s.call(plugin->entry(), filterSelectorStart), filterRunFailed) << f.name;
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(doc.composite[c].bytes, before.composite[c].bytes) << f.name;
        EXPECT_EQ(host::liveBufferCount(), 0u);
    }
}

TEST_F(LayerExchangeTest, WriteFailureReportsButWritesTheOtherPlanes) {
    Document doc = rampDocument(4, 4, 8);
    const Document before = doc;
    slots = {};
    host::HostSession s(doc, slots);
    s.channel("Green")->writeError = -1;
    s.call(plugin->entry(), filterSelectorPrepare);
    EXPECT_EQ(s.call(plugin->entry(), filterSelectorStart), errPlugInHostInsufficient);
    EXPECT_EQ(doc.composite[1].bytes, before.composite[1].bytes);
    EXPECT_NE(doc.composite[0].bytes, before.composite[0].bytes);
    EXPECT_NE(doc.composite[2].bytes, before.composite[2].bytes);
}

TEST_F(LayerExchangeTest, AbortCancelsAndProgressIsReported) {
    Document doc = rampDocument(6, 6, 8);
    const Document before = doc;
    host::SessionOptions options;
    options.abortAt = 3;
    host::HostSession* s = nullptr;
    EXPECT_EQ(run(doc, options, &s), userCanceledErr);
    EXPECT_EQ(doc.composite[0].bytes, before.composite[0].bytes);
    EXPECT_EQ(s->abortCalls, 3);
    ASSERT_EQ(s->progressCalls.size(), 3u);
    EXPECT_EQ(s->progressCalls[2], (std::pair<int32, int32>(20, 100)));
}

TEST_F(LayerExchangeTest, NoBufferIsAMemoryFailure) {
    Document doc = rampDocument(6, 6, 8);
    host::SessionOptions options;
    options.bufferLimit = 8;
    EXPECT_EQ(run(doc, options), filterRunFailed);
}

TEST_F(LayerExchangeTest, ClassicPathRefusesSidesBeyondSixteenBits) {
    Document wide = rampDocument(40000, 1, 8);
    host::SessionOptions classic;
    classic.classic = true;
    EXPECT_EQ(run(wide, classic), errPlugInHostInsufficient);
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
    affinity.hostSig = hostFourCC("AffP");
    host::HostSession* s = nullptr;
    EXPECT_EQ(run(doc, affinity, &s), 0);
    EXPECT_GT(s->advanceStateCalls, 0);
    expectInverted(before, doc);
}

}  // namespace
