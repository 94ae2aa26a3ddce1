// A Pellaro pass that fails while the host runs the filter without its
// window: the message shown in the editor window's stead carries the
// engine's own reason, once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "QuorvaneEntry.h"
#include "fake_network.h"
#include "filter_run.h"
#include "host_document.h"
#include "host_session.h"
#include "photo_creator.h"
#include "settings_home.h"

namespace {

const char* const kEngineReason = "clEnqueueNDRangeKernel failed: CL_OUT_OF_RESOURCES";

// Pellaro over a fake engine whose network gives nothing and says why.
class FailingPellaro : public PhotoCreator {
public:
    FailingPellaro() : PhotoCreator(false) {}
    void InitTessaron(ModelSystem) override {
        FakeFacade main = makeFakeFacade(0, [](const float*, float*) {});
        main.network->engineText = kEngineReason;
        nets = {main.facade, makeFaceSizeFacade(0.3f).facade};
    }
    bool LoadModelSystem(ModelSystem) override { return true; }
    bool LoadModel(ModelSystem, bool) override { return true; }
};

PhotoEngine* makeFailingPellaro() { return new FailingPellaro; }

void failingEffect(Globals* g, bool showDialog) {
    ReadChannelDesc* sources = SourceChannels(g);
    ReadChannelDesc* selection = g->documentInfo ? g->documentInfo->selection : nullptr;
    UpdateLayers(g, sources, selection, showDialog, makeFailingPellaro);
}

void failingEntry(int16 selector, void* block, intptr_t* data, int16* result) {
    RunPluginEntry(selector, block, data, result, failingEffect);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(PellaroFilterRun, AFailedPassWithoutTheWindowGivesTheEngineReasonOnce) {
    SettingsHome settings;
    // Message boxes only echo to standard output here.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    host::Document doc = host::makeDocument(16, 12, 8, host::ColorMode::RGB);
    const host::Document before = doc;
    host::PluginSlots slots;
    host::HostSession session(doc, slots);

    testing::internal::CaptureStdout();
    EXPECT_EQ(session.call(failingEntry, filterSelectorPrepare), 0);
    const int16 started = session.call(failingEntry, filterSelectorStart);
    const std::string shown = testing::internal::GetCapturedStdout();

    EXPECT_EQ(started, filterRunFailed);
    EXPECT_EQ(occurrences(shown, kEngineReason), 1u) << shown;
    EXPECT_NE(shown.find("Failed to process image"), std::string::npos) << shown;
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(doc.composite[c].bytes, before.composite[c].bytes) << "nothing written";
}

}  // namespace
