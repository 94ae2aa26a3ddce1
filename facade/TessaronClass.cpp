/*
 * Implements the facade's untiled members. Each call forwards to the ModelLogic engine and, when
 * there is none, answers nullptr, false, empty text or a device count of 0 instead. Problems the
 * facade finds itself are appended to errorText, which getErrorText hands over together with the
 * engine's text and then empties. initializeTessaron reads the logging and tile-count settings and
 * stores the settings section passed on to the engine. The destructor frees the two tiled result
 * buffers.
 */
#include "TessaronClass.h"

#include <cstdio>

#include "engine_log.h"
#include "settings_keys.h"
#include "utils_registry_mac.h"
#include "strlcpy_local.h"

namespace {

const char* const tessaronBuild = "AI000Mac000000";
const char* const tessaronBuild2 = "AI000Mac000000";
const char* const tessaronBuildDate = "May 10 2023";

constexpr size_t kTextBufferSize = 1000;
const char* const kNoEngineText = "TessaronClass: modelLogic is null!";

// Null becomes an empty string, since building std::string from a null pointer is undefined.
std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

TessaronException::~TessaronException() = default;

const char* TessaronException::what() const noexcept { return "Tessaron exception: No multithreading allowed!!!"; }

// Only ModelSystemOpenCL creates an engine; any other system, or a creation that yields null,
// leaves modelLogic null and records the text for getErrorText.
Tessaron::Tessaron(int deviceIndex, std::string modelName, ModelSystem system) {
    if (system == ModelSystemOpenCL) modelLogic = createModelLogicOpenCL(deviceIndex, modelName);
    if (!modelLogic) errorText += kNoEngineText;
}

Tessaron::Tessaron(std::unique_ptr<ModelLogic> engine) : modelLogic(std::move(engine)) {
    if (!modelLogic) errorText += kNoEngineText;
}

// The engine is released first; both result records end as 0 x 0 with no data.
Tessaron::~Tessaron() {
    modelLogic.reset();
    delete[] byteResult.data;
    byteResult = image_template<unsigned char>{0, 0, 0, nullptr};
    deallocateImage();
}

// logging stays false until initializeTessaron reads it from the settings.
void Tessaron::log(const std::string& text) const {
    if (logging) addLineToTempLog(kEngineLogName, text);
}

bool Tessaron::loadModel(const char* data, unsigned int size, const char* a, const char* b) {
    if (!modelLogic) return false;
    return modelLogic->initModel(data, size, textOf(a), textOf(b));
}

bool Tessaron::modelLoaded() { return modelLogic && modelLogic->isLoaded(); }

void Tessaron::deallocateModel() {
    if (modelLogic) modelLogic->deallocate();
}

// Only the model is freed; the result buffers stay until deallocateImage or destruction.
void Tessaron::deallocate() { deallocateModel(); }

void Tessaron::invalidateCache() {
    if (modelLogic) modelLogic->invalidateCache();
}

const float* Tessaron::predictFloat(const float* image, unsigned int width, unsigned int height,
                                    unsigned int channels, bool, bool invalidate) {
    if (!modelLogic) return nullptr;
    // Here the cache is kept unless invalidate is set; the other single-image predictions always
    // invalidate it.
    if (invalidate) modelLogic->invalidateCache();
    int outChannels = 0;
    const float* result = modelLogic->runModel(image, width, height, channels, &outChannels);
    // A run that reports 0 channels yields nullptr whatever pointer the engine gave.
    return outChannels == 0 ? nullptr : result;
}

const float* Tessaron::predict2InputsFloat(const float* image1, const float* image2, unsigned int width,
                                           unsigned int height, unsigned int channels) {
    if (!modelLogic) return nullptr;
    modelLogic->invalidateCache();
    int outChannels = 0;
    const float* result = modelLogic->runModel2Inputs(image1, image2, width, height, channels, &outChannels);
    return outChannels == 0 ? nullptr : result;
}

const float* Tessaron::predictFloatAsync(const float* image, unsigned int width, unsigned int height,
                                         unsigned int channels, bool& ready) {
    if (!modelLogic) return nullptr;
    modelLogic->invalidateCache();
    int outChannels = 0;
    // Unlike the synchronous calls, the channel count does not decide the return; the engine's
    // pointer comes back as it is.
    return modelLogic->runModelAsync(image, width, height, channels, &outChannels, ready);
}

unsigned char* Tessaron::predict(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                                 bool flag) {
    if (!modelLogic) return nullptr;
    modelLogic->invalidateCache();
    int outChannels = 0;
    return modelLogic->runModel(image, width, height, channels, &outChannels, flag, 1.0f);
}

void Tessaron::deallocateImage() {
    delete[] floatResult.data;
    // Resetting to null means a second call, or the destructor after it, deletes only nullptr.
    floatResult = image_template<float>{0, 0, 0, nullptr};
}

std::string Tessaron::getErrorText(int code) {
    // These two codes return before errorText is touched, so it is kept for a later call.
    if (code == -12) return tessaronBuildDate;
    if (code == -11) return tessaronBuild2 + 4;
    std::string text = modelLogic ? modelLogic->getErrorText() : std::string();
    // Engine text "E" and errorText "F" give "E\nF"; with no engine text the result starts with
    // the newline.
    if (!errorText.empty()) text += "\n" + errorText;
    errorText.clear();
    return text;
}

void Tessaron::getNNEngineInformation(const char* domain, char* destination, int* deviceCount) {
    // Replaces the stored settings section, which getDeviceName then passes to the engine.
    settingsDomain = textOf(domain);
    std::string text;
    if (modelLogic) {
        text = modelLogic->getNNEngineInformation(settingsDomain.c_str(), deviceCount);
    } else if (deviceCount) {
        *deviceCount = 0;
    }
    if (destination) strlcpyLocal(destination, text.c_str(), kTextBufferSize);
}

std::string Tessaron::getDeviceName(int* deviceCount) {
    if (!modelLogic) {
        if (deviceCount) *deviceCount = 0;
        return std::string();
    }
    return modelLogic->getNNEngineInformation(settingsDomain.c_str(), deviceCount);
}

std::string Tessaron::getModelInformation(const char*, int) {
    if (!modelLogic) return std::string();
    // Shifting by 20 gives whole MiB: 3221225472 bytes reports 3072 Mb.
    return "Model version: " + std::to_string(modelLogic->getModelTimestamp()) + "   GPURAM: " +
           std::to_string(modelLogic->getModelRAM() >> 20) + " Mb";
}

void Tessaron::getModelInformation(const char*, int, char* destination) {
    if (!destination) return;
    std::string text = modelLogic ? std::to_string(modelLogic->getModelTimestamp()) : std::string();
    strlcpyLocal(destination, text.c_str(), kTextBufferSize);
}

void Tessaron::initializeTessaron(const char* domain, char* destination) {
    tilesSplitCount = getFromRegInt(settings::kFacadeSection, settings::kTilesSplit, 0);
    logging = getFromRegInt(settings::kFacadeSection, settings::kLogging, 0) != 0;
    settingsDomain = textOf(domain);
    if (!modelLogic) {
        std::fputs("Tessaron::initializeTessaron - modelLogicNotInitialized!\n", stdout);
    } else {
        // The engine is given the same section the facade stores.
        modelLogic->settingsDomain = settingsDomain;
    }
    // Even without an engine, the build identifier is copied out.
    if (destination) strlcpyLocal(destination, tessaronBuild, kTextBufferSize);
}

float Tessaron::getTessaronVersion() {
    log("*** Checking version...");
    return 1.019f;
}
