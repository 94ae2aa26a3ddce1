// Loading a network file into an NNModel, and releasing it again.
#include "NNModel.h"

#include <cassert>
#include <memory>
#include <mutex>

#include "engine_log.h"
#include "stream_reader.h"

int32_t modelFileVersion = 0;

namespace {

// The layer reader learns the file version from modelFileVersion; loads
// run one at a time so each reads its own file's version.
std::mutex& loadLock() {
    static std::mutex lock;
    return lock;
}

bool fail(NNModel& model, const std::string& message) {
    model.unload();
    NNreportError("Fatal NN error: " + message);
    return false;
}

}  // namespace

NNModel::~NNModel() {
    unload();
    assert(allocatedImages == 0 && "an image outlived its model");
}

void NNModel::freeImages() {
    for (NNImage* image : images) delete image;
    images.clear();
}

void NNModel::unload() {
    for (NNLayer* layer : layers) delete layer;
    layers.clear();
    freeImages();
    layerCount = 0;
    outputs.clear();
    if (program) {
        oclCheckError(clReleaseProgram(program), "Failed to release the network program");
        program = nullptr;
    }
}

bool NNModel::loadModelFromStream(cl_context context, cl_device_id device, std::istream& stream) {
    if (!context || !device) return false;
    std::lock_guard<std::mutex> guard(loadLock());
    unload();  // a network is never loaded on top of another

    StreamReader in(stream);
    timestamp = 0;
    int32_t first = 0;
    if (!in.tryI32(first)) return fail(*this, "Model has 0 size");

    modelFileVersion = 0;
    int32_t count = first;
    if (first == fourcc("NNin")) {
        int32_t version = 0;
        bool complete = in.tryI32(version);
        modelFileVersion = version;
        if (complete && version < 3) {
            timestamp = 19000;
        } else if (complete) {
            complete = in.tryI32(timestamp);
            int32_t reserved = 0;
            for (int i = 0; i < 4 && complete; ++i) complete = in.tryI32(reserved);
        }
        if (!complete || !in.tryI32(count)) return fail(*this, "Model truncated");
    }
    layerCount = count;
    if (layerCount < 1) return fail(*this, "No layers in model");

    if (modelFileVersion >= 5) {
        int32_t outputCount = 0;
        if (!in.tryI32(outputCount)) return fail(*this, "Model truncated");
        try {
            if (outputCount > 0) outputs = in.ints(static_cast<uint64_t>(outputCount));
        } catch (const std::exception&) {
            return fail(*this, "Model truncated");
        }
        int32_t marker = 0;
        if (!in.tryI32(marker) || marker != fourcc("LAYS")) return fail(*this, "File corrupt");
        // Every output must name a layer of this file.
        for (int32_t o : outputs)
            if (o < 0 || o >= layerCount) return fail(*this, "File corrupt");
    }

    for (int32_t i = 0; i < layerCount; ++i) {
        if (in.atEnd()) return fail(*this, "Model truncated");
        try {
            // The list grows geometrically; the layer is freed if appending throws.
            std::unique_ptr<NNLayer> layer(
                new NNLayer(stream, "kernel" + std::to_string(i), context, device, KD_PIXELS));
            layers.push_back(layer.get());
            layer.release();
        } catch (...) {
            return fail(*this, "load layer exception:" + std::to_string(i));
        }
        for (int32_t input : layers.back()->inputs) {
            if (input != -1 && (input < 0 || input >= i))
                return fail(*this, "load layer error, model corrupt:" + std::to_string(i));
        }
    }
    return true;
}
