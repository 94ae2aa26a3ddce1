// A host's life with a plug-in: it loads the bundle once, runs the filter
// several times over the same slots (a fresh filter record for each run, as a
// host makes one per invocation), then drops the slots and unloads the
// plug-in. The parameter handle stays between the runs and goes with the
// slots; the plug-in's globals go when it is unloaded, which the sanitizer
// build's leak check at exit sees.
#include <gtest/gtest.h>

#include "host_document.h"
#include "host_session.h"
#include "plugin_loader.h"

namespace {

const int16 kParameters = filterSelectorParameters, kPrepare = filterSelectorPrepare, kStart = filterSelectorStart,
            kFinish = filterSelectorFinish;

TEST(HostLifetime, RepeatedRunsKeepTheParametersUntilTheSlotsEnd) {
    const size_t handlesBefore = host::liveHandleCount();
    host::Document doc = host::makeDocument(6, 4, 8, host::ColorMode::RGB);
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < doc.composite[c].bytes.size(); ++i)
            doc.composite[c].bytes[i] = static_cast<uint8_t>(i * 9 + c * 70);
    const host::Document original = doc;
    {
        host::LoadedPlugin plugin;
        ASSERT_TRUE(plugin.load(INVERT_BUNDLE)) << plugin.error();
        host::PluginSlots slots;
        Handle parameters = nullptr;
        intptr_t globals = 0;
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            host::HostSession session(doc, slots);
            // The first run opens the dialog, as a host's first invocation does.
            if (run == 0) {
                EXPECT_EQ(session.call(plugin.entry(), kParameters), 0);
            }
            for (int16 s : {kPrepare, kStart, kFinish}) EXPECT_EQ(session.call(plugin.entry(), s), 0) << s;
            if (run == 0) {
                parameters = slots.parameters;
                globals = slots.data;
            }
            EXPECT_EQ(slots.parameters, parameters);
            EXPECT_EQ(slots.data, globals);
        }
        ASSERT_NE(parameters, nullptr);
        ASSERT_NE(globals, 0);
        EXPECT_EQ(host::liveHandleCount(), handlesBefore + 1) << "only the parameter handle is kept between runs";
        // Three runs inverted the layer three times.
        for (size_t c = 0; c < 3; ++c)
            for (size_t i = 0; i < doc.composite[c].bytes.size(); ++i)
                ASSERT_EQ(doc.composite[c].bytes[i], 255 - original.composite[c].bytes[i]) << c << "," << i;

        // A host that starts over with the plug-in drops what it kept.
        slots = {};
        EXPECT_EQ(host::liveHandleCount(), handlesBefore);
        host::HostSession session(doc, slots);
        EXPECT_EQ(session.call(plugin.entry(), kPrepare), 0);
        EXPECT_EQ(host::liveHandleCount(), handlesBefore + 1);
    }
    EXPECT_EQ(host::liveHandleCount(), handlesBefore);
    EXPECT_EQ(host::liveBufferCount(), 0u);
}

}  // namespace
