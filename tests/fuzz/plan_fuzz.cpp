// Sizes and plans arbitrary networks for arbitrary input sizes: the bytes are
// six bytes of input shape and allocation limit, then a network file. The
// sizing, the buffer plan and its memory figure are pure functions; a crash,
// a sanitizer report or a plan that would let a layer read an image another
// layer has already overwritten is a finding.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "NNLayer.h"
#include "NNModel.h"
#include "buffer_plan.h"
#include "engine_log.h"
#include "fuzz_device.h"
#include "layer_description.h"
#include "layer_type_rules.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The layer whose image owns the buffer layer i's image lives in.
int32_t owner(const buffer_plan::BufferPlan& plan, int32_t i) {
    int steps = 0;
    while (!plan.layers[i].ownsBuffer) {
        const int32_t source = plan.layers[i].bufferSource;
        check(source >= 0 && source < i && ++steps <= static_cast<int>(plan.layers.size()));
        i = source;
    }
    return i;
}

// Runs the plan in layer order, tracking which image each buffer holds: every
// input must still be in its buffer when its reader runs, only a layer made
// to run in place may write the buffer it reads, and every output must still
// be in its buffer at the end.
void checkPlan(const std::vector<buffer_plan::LayerDescription>& layers, const buffer_plan::SizingResult& sizing,
               const std::vector<int32_t>& outputs, const buffer_plan::BufferPlan& plan) {
    const int32_t count = static_cast<int32_t>(layers.size());
    check(plan.layers.size() == layers.size());
    std::vector<int32_t> holds(layers.size(), -1);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t mine = owner(plan, i);
        check(plan.layers[mine].bufferFloats >= sizing.layers[i].image.floats());
        if (!readsNoInputs(layers[i].type)) {
            for (int k = 0; k < buffer_plan::kMaxInputs; ++k) {
                const int32_t input = layers[i].inputs[k];
                if (input < 0) continue;
                check(holds[owner(plan, input)] == input);
                const bool inPlace = k == 0 && layers[i].reuseInput;
                if (!inPlace) check(owner(plan, input) != mine);
            }
        }
        holds[mine] = i;
    }
    for (int32_t o : outputs) check(holds[owner(plan, o)] == o);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDevice& cl = FuzzDevice::get();
    if (size < 6) return 0;
    const int width = 1 + ((data[0] | (data[1] << 8)) % 4096);
    const int height = 1 + ((data[2] | (data[3] << 8)) % 4096);
    const int channels = 1 + data[4] % 8;
    const uint64_t maxAllocation = uint64_t(1) << (16 + data[5] % 24);

    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 6), size - 6));
    NNModel model;
    if (model.loadModelFromStream(cl.context, cl.device, in)) {
        std::vector<buffer_plan::LayerDescription> layers;
        for (const NNLayer* layer : model.layers) layers.push_back(describeLayer(*layer));
        const buffer_plan::SizingResult sizing =
            buffer_plan::sizeLayers(layers, model.outputs, width, height, channels, maxAllocation);
        if (sizing.ok) {
            check(sizing.layers.size() == layers.size());
            for (const buffer_plan::SizedLayer& s : sizing.layers) {
                check(s.image.floats() * sizeof(float) <= maxAllocation);
                check(s.groupSumsFloats * sizeof(float) <= maxAllocation);
            }
            const buffer_plan::BufferPlan plan = buffer_plan::planBuffers(layers, sizing.layers, model.outputs);
            checkPlan(layers, sizing, model.outputs, plan);
            uint64_t owned = 0;
            for (const buffer_plan::PlannedLayer& p : plan.layers) owned += p.ownsBuffer ? p.bufferFloats : 0;
            check(buffer_plan::deviceBytes(plan, sizing.layers) >= owned * sizeof(float));
        } else {
            check(!sizing.reports.empty());
        }
    }
    engine_texts::resetForTesting();  // keep the shared texts from growing
    return 0;
}
