/*
 * Runs one network on OpenCL devices through the NNInference object it holds. The constructor
 * opens a device, and initModel parses the caller's bytes, which are kept by pointer. The three
 * float runs pass a Prediction function to runWithFallOver. On any failure, runWithFallOver closes
 * the device, opens the next index of the rated list, parses the kept bytes again there and
 * retries. deviceIndex, loaded and the inference object are shared by every method, and
 * getErrorText gathers what the failures reported.
 */
#include "ModelLogicOpenCL.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "NNImage.h"
#include "engine_log.h"
#include "settings_keys.h"
#include "utils_registry_mac.h"

namespace {

// Fits single-image prediction to the Prediction signature; here inputs is the image pointer
// itself.
float* predictOne(NNInference& inference, const void* inputs, unsigned int width, unsigned int height,
                  unsigned int channels) {
    return inference.predict(static_cast<const float*>(inputs), static_cast<int>(width), static_cast<int>(height),
                             static_cast<int>(channels), false);
}

// Carries both images through the single const void* of Prediction; runModel2Inputs keeps it on
// its stack for the whole fall-over loop.
struct TwoInputs {
    const float* first;
    const float* second;
};

float* predictTwo(NNInference& inference, const void* inputs, unsigned int width, unsigned int height,
                  unsigned int channels) {
    const TwoInputs* images = static_cast<const TwoInputs*>(inputs);
    return inference.predict2Inputs(images->first, images->second, static_cast<int>(width), static_cast<int>(height),
                                    static_cast<int>(channels), false);
}

// For example, 0.5 with factor 1 scales to 127.5, which rounds to 128; 2.0 gives 510 and clamps to
// 255. NaN fails the first comparison and gives 0.
unsigned char toByte(float value, float factor) {
    const float scaled = value * factor * 255.0f;
    if (!(scaled > 0.0f)) return 0;  // also NaN
    if (scaled >= 255.0f) return 255;
    return static_cast<unsigned char>(std::lround(scaled));
}

}  // namespace

ModelLogicOpenCL::ModelLogicOpenCL() = default;

ModelLogicOpenCL::ModelLogicOpenCL(int index, std::string modelName)
    : ModelLogic(index, modelName), deviceIndex(index), name(std::move(modelName)) {
    errorCallback = &collectErrorMessage;
    // Logging is on only when the setting reads exactly "1".
    const bool logging = getFromReg(settings::kEngineSection, settings::kLogging, "0") == "1";
    const int platformSkip = getFromRegInt(settings::kEngineSection, settings::kOpenCLPlatformSkip, 0);
    // A failure leaves the inference object closed; the first run falls over from here.
    int position = deviceIndex;
    // Passes a copy because initializeOrFirst may rewrite it. With index 5 and two usable devices
    // it opens device 0, and deviceIndex becomes 0.
    inference.initializeOrFirst(position, logging, name, platformSkip);
    deviceIndex = position;
}

ModelLogicOpenCL::~ModelLogicOpenCL() { inference.freeOpenCL(); }

void ModelLogicOpenCL::markLoaded() {
    loaded = true;
    // Layer failure reports then start with their line feed instead of a library name.
    inference.model.libraryName.clear();
}

// Only the pointer is kept. A failed parse leaves loaded as it was.
bool ModelLogicOpenCL::initModel(const char* data, unsigned int size, std::string, std::string) {
    modelData = data;
    modelSize = size;
    const bool parsed = inference.loadModelFromMemory(modelData, modelSize);
    if (parsed) markLoaded();
    return parsed;
}

// Reads the same modelData and modelSize that the last initModel stored.
bool ModelLogicOpenCL::initModelNextDevice() {
    engineLog(" initModelNextDevice " + std::to_string(deviceIndex));
    const bool parsed = inference.loadModelFromMemory(modelData, modelSize);
    if (parsed) markLoaded();
    return parsed;
}

// Does nothing before a successful parse.
void ModelLogicOpenCL::deallocate() {
    if (!loaded) return;
    engineLog(" ModelLogicOpenCL deallocating");
    inference.model.unload();
    inference.model.sizesCalculated = false;
    engineLog(" ModelLogicOpenCL Model Unloaded");
}

// 0 when the network has no layers.
int ModelLogicOpenCL::lastLayerChannels() const {
    return inference.model.layers.empty() ? 0 : inference.model.layers.back()->outputChannels;
}

// Null outChannels is pointed at a local, so the writes below need no checks. The loop ends on a
// non-null result, when switching is off, or when no device is left. For example, with three
// devices and a start at 1, failures try 2, then 3; 3 is out of range, so deviceIndex becomes -1
// and the result is null.
const float* ModelLogicOpenCL::runWithFallOver(unsigned int width, unsigned int height, unsigned int channels,
                                               int* outChannels, Prediction predict, const void* inputs) {
    int ignoredChannels = 0;
    if (!outChannels) outChannels = &ignoredChannels;
    *outChannels = 0;
    std::string seenDevice;
    for (;;) {
        if (inference.initialized) {
            // Sets the error prefix only when the open device differs from the last one seen in
            // this call.
            if (inference.deviceDescription != seenDevice) {
                engine_texts::setErrorPrefix(name + " " + inference.deviceDescription);
                seenDevice = inference.deviceDescription;
            }
            if (inference.allocate(static_cast<int>(width), static_cast<int>(height), static_cast<int>(channels))) {
                *outChannels = lastLayerChannels();
                const float* result = predict(inference, inputs, width, height, channels);
                engineLog(std::string(" inference predict returned ") + (result ? "1" : "0"));
                if (result) return result;
            }
        }

        // Whatever failed, this device is done with: close it and move on.
        deallocate();
        // Also unloads the model and clears sizesCalculated, so the next device starts from a
        // fresh parse.
        inference.freeOpenCL();
        if (!switchingAllowed) {
            engineLog(" ModelLogicOpenCL RunModel failed because switching disabled");
            return nullptr;
        }
        engineLog(" ModelLogicOpenCL RunModel Switching to next device");
        ++deviceIndex;
        // deviceDescription still names the failed device here, because the next device is not
        // open yet.
        engine_texts::appendErrorLog("\n" + inference.deviceDescription + " - Failed.\n");
        // The device switch reads the facade's section, not the one the constructor read.
        const int platformSkip = getFromRegInt(settings::kFacadeSection, settings::kOpenCLPlatformSkip, 0);
        // Uses initialize and not initializeOrFirst, so an index past the end fails and does not
        // wrap to device 0. The wrap would loop forever.
        if (!inference.initialize(deviceIndex, inference.logging, inference.name, platformSkip)) {
            deviceIndex = -1;
            return nullptr;
        }
        engine_texts::appendErrorLog("Switched to : ");
        initModelNextDevice();  // a failed reload fails the next attempt, which moves on
        // Clears the prefix that openDevice just set. Because seenDevice matches, the next pass
        // does not set it again.
        if (inference.deviceDescription == seenDevice) engine_texts::setErrorPrefix(std::string());
        engineLog(" Going to try again");
    }
}

const float* ModelLogicOpenCL::runModel(const float* image, unsigned int width, unsigned int height,
                                        unsigned int channels, int* outChannels) {
    engineLog(" ModelLogicOpenCL RunModel " + std::to_string(width));
    return runWithFallOver(width, height, channels, outChannels, predictOne, image);
}

const float* ModelLogicOpenCL::runModel2Inputs(const float* image1, const float* image2, unsigned int width,
                                               unsigned int height, unsigned int channels, int* outChannels) {
    engineLog(" ModelLogicOpenCL RunModel2Inputs " + std::to_string(width));
    const TwoInputs images{image1, image2};
    return runWithFallOver(width, height, channels, outChannels, predictTwo, &images);
}

// Goes through the same fall-over as runModel. ready turns true only with a non-null result.
const float* ModelLogicOpenCL::runModelAsync(const float* image, unsigned int width, unsigned int height,
                                             unsigned int channels, int* outChannels, bool& ready) {
    ready = false;
    engineLog(" ModelLogicOpenCL RunModel " + std::to_string(width));
    const float* result = runWithFallOver(width, height, channels, outChannels, predictOne, image);
    if (!result) return nullptr;
    // The read-back is blocking, so the pending result is complete and handed out at once.
    asyncPending = true;
    asyncPending = false;
    ready = true;
    return result;
}

// For a 4x2 image whose last layer has 3 channels, count is 24. A negative channel count gives 0
// bytes.
unsigned char* ModelLogicOpenCL::runModel(const float* image, unsigned int width, unsigned int height,
                                          unsigned int channels, int* outChannels, bool /*flag*/, float factor) {
    int ignoredChannels = 0;
    if (!outChannels) outChannels = &ignoredChannels;
    inference.allocate(static_cast<int>(width), static_cast<int>(height), 3);
    *outChannels = lastLayerChannels();
    const size_t count = static_cast<size_t>(width) * height * static_cast<size_t>(std::max(*outChannels, 0));
    // Zero-filled, so a run without a usable result still hands back defined bytes, with
    // *outChannels at 0. The caller frees any non-null return.
    unsigned char* bytes = new (std::nothrow) unsigned char[count]();
    if (!bytes) {
        *outChannels = 0;
        return nullptr;
    }
    const float* result = inference.predict(image, static_cast<int>(width), static_cast<int>(height),
                                            static_cast<int>(channels), false);
    // Null only here and on a failed allocation; the buffer is freed first.
    if (!loaded) {
        delete[] bytes;
        return nullptr;
    }
    // Only a result of exactly the requested size is converted: after a refused
    // sizing the network may still hold images of an earlier size.
    const NNImage* last = inference.model.images.empty() ? nullptr : inference.model.images.back();
    if (!result || !last || last->elementCount() != count) {
        *outChannels = 0;
        return bytes;
    }
    for (size_t i = 0; i < count; ++i) bytes[i] = toByte(result[i], factor);
    return bytes;
}

std::string ModelLogicOpenCL::getNNEngineInformation(const char* /*domain*/, int* deviceCount) {
    return inference.getNNEngineInformation(deviceCount);
}

// Order: the collected texts, then the inference error message on its own line, then the error log
// after a line feed. Only the inference message is cleared here.
std::string ModelLogicOpenCL::getErrorText() {
    std::string collected;
    std::string errorLog;
    engine_texts::drain(collected, errorLog);
    std::string text = std::move(collected);
    if (!inference.errorMessage.empty()) {
        if (!text.empty()) text += "\n";
        text += inference.errorMessage;
    }
    if (!errorLog.empty()) text += "\n" + errorLog;
    inference.errorMessage.clear();
    return text;
}

bool ModelLogicOpenCL::isLoaded() { return loaded; }

// 0 while no layers are counted, for example after unload.
int ModelLogicOpenCL::getModelTimestamp() { return inference.model.layerCount != 0 ? inference.model.timestamp : 0; }

// The first layer's output channels stand for the input channel count; 3 is used when there are no
// layers or the value is below 1.
int ModelLogicOpenCL::getInputChannelCount() {
    const NNModel& model = inference.model;
    if (model.layerCount == 0 || model.layers.empty()) return 3;
    return model.layers[0]->outputChannels < 1 ? 3 : model.layers[0]->outputChannels;
}

// 0 while sizes are not calculated; deallocate and freeOpenCL both clear that flag.
uint64_t ModelLogicOpenCL::getModelRAM() {
    return inference.model.sizesCalculated ? inference.model.getImagesMemorySize() : 0;
}

// Only flags are cleared; buffers and host copies stay.
void ModelLogicOpenCL::invalidateCache() {
    for (NNLayer* layer : inference.model.layers) layer->valid = false;
}

// outputs holds image indices. The unsigned cast makes a negative index fail the range check, and
// the layer index is checked against images as well.
bool ModelLogicOpenCL::getModelOutput(image_template<float>& image, int index) {
    NNModel& model = inference.model;
    const unsigned position = static_cast<unsigned>(index);
    NNImage* output = nullptr;
    if (position < model.outputs.size()) {
        const int32_t layer = model.outputs[position];
        if (layer >= 0 && static_cast<size_t>(layer) < model.images.size()) output = model.images[layer];
    }
    if (!output) {
        image = image_template<float>{0, 0, 0, nullptr};
        return false;
    }
    // Refreshes the host copy only when a queue and buffer exist. Otherwise the view shows what
    // the last read-back left.
    if (inference.queue && output->buffer) output->readFromGPU(inference.queue, nullptr);  // result not needed
    image.width = output->width;
    image.height = output->height;
    image.numChannels = output->channels;
    image.data = output->hostData.empty() ? nullptr : output->hostData.data();
    return image.data != nullptr;
}

// False until sizes are calculated, because the images may still hold an earlier run's size.
bool ModelLogicOpenCL::getResultSize(int& width, int& height) {
    const NNModel& model = inference.model;
    if (model.images.empty() || !model.sizesCalculated) return false;
    width = model.images.back()->width;
    height = model.images.back()->height;
    return true;
}

// The constructor opens the device at deviceIndex, or the first one when the list is shorter. A
// failure there shows up in the error texts.
std::unique_ptr<ModelLogic> createModelLogicOpenCL(int deviceIndex, const std::string& modelName) {
    return std::make_unique<ModelLogicOpenCL>(deviceIndex, modelName);
}
