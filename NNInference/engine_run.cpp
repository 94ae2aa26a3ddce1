// The three steps the engine object drives on the open device: parse a
// network held in memory, size and build it for an image size, run it.
#include <exception>
#include <string>

#include "NNImage.h"
#include "NNInference.h"
#include "engine_log.h"
#include "memory_stream.h"

namespace {

void report(const std::string& message) {
    if (ErrorReporter reporter = errorCallback.load()) reporter(message);
}

}  // namespace

int NNInference::expectedInputChannels() const {
    if (model.layers.empty() || model.layers[0]->outputChannels < 1) return 3;
    return model.layers[0]->outputChannels;
}

bool NNInference::loadModelFromMemory(const void* data, size_t size) {
    if (!data || !context) return false;
    MemoryInputStream stream(static_cast<const char*>(data), size);
    if (logging) model.logFileName = kEngineLogName;
    const bool loaded = model.loadModelFromStream(context, device, stream);
    logLine("loadModel: " + std::to_string(loaded ? 1 : 0) + "  ModelSize:" + std::to_string(size));
    return loaded;
}

bool NNInference::allocate(int width, int height, int channels) {
    if (!context || !initialized) return false;
    if (model.sizesCalculated && model.sizedWidth == width && model.sizedHeight == height) return true;
    if (channels != expectedInputChannels()) {
        report("NNInference error in allocate: input channels mismatch");
        return false;
    }
    const bool sized = model.calculateImageSizes(context, device, width, height, channels);
    if (!sized) {
        report(engine_texts::errorLog());
        engine_texts::setErrorLog(std::string());
    }
    for (NNLayer* layer : model.layers) layer->valid = false;
    return sized;
}

// The part both predictions share once their inputs are checked: the pass,
// the read-back of the last layer and the log. The single-input road tells
// the caller of a failed pass or read-back; the two-input road only logs it.
template <typename Pass>
float* NNInference::runAndReadBack(Pass pass, bool reportFailures) {
    try {
        float* result = nullptr;
        if (pass() && !model.images.empty()) {
            logLine("Going to read from gpu");
            NNImage& last = *model.images.back();
            if (last.readFromGPU(queue, nullptr))
                result = last.hostData.data();
            else if (reportFailures)
                report("Failed to read resulting image from GPU: " + engine_texts::errorLog());
        } else {
            const std::string errors = engine_texts::errorLog();
            logLine("Processing failed:" + errors);
            if (reportFailures) report("Processing failed: " + errors);
        }
        logLine("predict finished: " + std::to_string(result ? 1 : 0));
        return result;
    } catch (...) {
        logLine("predict exception");
        report("OpenCL Predict Exception!");
        return nullptr;
    }
}

bool NNInference::readyToPredict(int channels) {
    if (channels != expectedInputChannels()) {
        report("NNInference predict error - input channel count mismatch");
        return false;
    }
    if (!model.sizesCalculated) {
        report("predict before calculateImagesSizes");
        return false;
    }
    return true;
}

float* NNInference::predict(const float* image, int /*width*/, int /*height*/, int channels, bool debug) {
    if (!device || !image || !queue || !readyToPredict(channels)) return nullptr;
    return runAndReadBack(
        [&] {
            setArgumentsToModel();
            return model.processImage(queue, image, debug);
        },
        true);
}

float* NNInference::predict2Inputs(const float* image1, const float* image2, int /*width*/, int /*height*/,
                                   int channels, bool debug) {
    if (!device || !queue || !image1 || !image2 || !readyToPredict(channels)) return nullptr;
    // The layer-argument overrides are not applied on this road.
    return runAndReadBack([&] { return model.process2Inputs(queue, image1, image2, debug); }, false);
}
