// Feeds arbitrary bytes to the network file loader. Any crash, sanitizer
// report or broken invariant of an accepted network is a finding.
#include <cstdlib>
#include <sstream>
#include <string>

#include "NNModel.h"
#include "engine_log.h"
#include "fuzz_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDevice& cl = FuzzDevice::get();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    NNModel model;
    bool loaded = model.loadModelFromStream(cl.context, cl.device, in);
    if (loaded) {
        if (model.layerCount < 1 || model.layers.size() != static_cast<size_t>(model.layerCount)) std::abort();
        for (size_t i = 0; i < model.layers.size(); ++i)
            for (int32_t input : model.layers[i]->inputs)
                if (input != -1 && (input < 0 || static_cast<size_t>(input) >= i)) std::abort();
        for (int32_t o : model.outputs)
            if (o < 0 || o >= model.layerCount) std::abort();
    } else if (!model.layers.empty() || !model.outputs.empty() || model.layerCount != 0) {
        std::abort();
    }
    engine_texts::resetForTesting();  // keep the shared texts from growing
    return 0;
}
