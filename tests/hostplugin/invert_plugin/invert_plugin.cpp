// A small filter for testing the host and the plug-in core: it inverts the
// target layer's colours through the shared entry and layer exchange, gives
// the result an alpha equal to the strength, reports progress in ten steps
// and stops when the host asks to abort.
#include <cstdio>
#include <memory>
#include <new>

#include "QuorvaneEntry.h"
#include "layer_exchange.h"

namespace {

void InvertEffect(Globals* g, bool showDialog) {
    std::printf("effect dialog=%d\n", showDialog ? 1 : 0);
    ReadImageDocumentDesc* doc = g->documentInfo;
    LayerExchange exchange(g, SourceChannels(g), doc ? doc->selection : nullptr);
    auto report = [&] {
        if (!exchange.message().empty()) std::printf("message: %s\n", exchange.message().c_str());
    };
    if (!exchange.begin()) return report();
    const size_t count = exchange.pixelCount();
    std::unique_ptr<float[]> rgb(new (std::nothrow) float[count * 3 + 3]);
    std::unique_ptr<float[]> out(new (std::nothrow) float[count * 4]);
    if (!rgb || !out) {
        *g->result = filterRunFailed;
        return;
    }
    if (!exchange.readPlanes(rgb.get())) return report();
    FilterRecord* fr = g->filterRecord;
    for (int step = 0; step < 10; ++step) {
        if (fr->progressProc) fr->progressProc(step * 10, 100);
        if (fr->abortProc && fr->abortProc()) {
            *g->result = userCanceledErr;
            return;
        }
        for (size_t i = count * step / 10; i < count * (step + 1) / 10; ++i) {
            for (int c = 0; c < 3; ++c) out[i * 4 + c] = 1.0f - rgb[i * 3 + c];
            out[i * 4 + 3] = g->alpha;
        }
    }
    if (fr->progressProc) fr->progressProc(100, 100);
    exchange.writeBack(out.get(), false);
    report();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(int16 selector, void* block, intptr_t* data,
                                                                 int16* result) {
    RunPluginEntry(selector, block, data, result, InvertEffect);
}
