#pragma once
// Tessaron: all the editing run sees of the inference engine. It owns one
// engine object, forwards loading and single-image predictions to it, runs a
// network over large images in overlapping tiles, and keeps an error text of
// its own that it hands over together with the engine's.
#include <cstddef>  // size_t for utils_image.h
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "ModelLogic.h"
#include "utils_image.h"

// The engine kind a facade is built for. Only the OpenCL engine exists; any
// other value gives a facade without an engine.
enum ModelSystem : int {
    ModelSystemNone = 0,
    ModelSystemOpenCL = 3,
};

// Thrown by predictByTilesFloat when another tiled float prediction is
// already running in the plug-in.
class TessaronException : public std::exception {
public:
    ~TessaronException() override;
    const char* what() const noexcept override;
};

// Called before each tile with the percentage done and with 100 at the end;
// answering true cancels the prediction.
using TessaronProgress = bool (*)(void* user, float percent);

class Tessaron {
public:
    std::string errorText;
    std::unique_ptr<ModelLogic> modelLogic;
    int32_t tilesSplitCount = 0;
    bool logging = false;
    image_template<unsigned char> byteResult{0, 0, 0, nullptr};
    image_template<float> floatResult{0, 0, 0, nullptr};
    std::string settingsDomain;

    // Builds the engine object for system and opens its device at deviceIndex.
    Tessaron(int deviceIndex, std::string modelName, ModelSystem system);
    // Builds a facade around an engine object made elsewhere (tools, tests).
    explicit Tessaron(std::unique_ptr<ModelLogic> engine);
    ~Tessaron();
    Tessaron(const Tessaron&) = delete;
    Tessaron& operator=(const Tessaron&) = delete;

    // The bytes stay the caller's and must stay alive and unchanged until the
    // next loadModel or the facade's destruction: a device switch reloads them.
    bool loadModel(const char* data, unsigned int size, const char* a, const char* b);
    bool modelLoaded();
    void deallocateModel();
    void deallocate();
    void invalidateCache();

    // Single-image predictions; the results belong to the engine (predict's
    // byte buffer is the caller's, freed with delete[]).
    const float* predictFloat(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                              bool unused, bool invalidate);
    const float* predict2InputsFloat(const float* image1, const float* image2, unsigned int width,
                                     unsigned int height, unsigned int channels);
    const float* predictFloatAsync(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                                   bool& ready);
    unsigned char* predict(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                           bool flag);

    // Tiled predictions; the results are floatResult's and byteResult's data.
    float* predictByTilesFloat(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                               int tile, int step, int downscale, TessaronProgress progress, void* user);
    unsigned char* predictByTiles(const unsigned char* image, unsigned int width, unsigned int height,
                                  unsigned int channels, int tile, int step, bool argmax, float inScale,
                                  float outScale, int downscale, TessaronProgress progress, void* user);

    void deallocateImage();

    // -12: the build date; -11: the build identifier's tail; otherwise the
    // engine's collected texts and the facade's own, both emptied.
    std::string getErrorText(int code);
    void getNNEngineInformation(const char* domain, char* destination, int* deviceCount);
    std::string getDeviceName(int* deviceCount);
    std::string getModelInformation(const char* unusedName, int unusedIndex);
    void getModelInformation(const char* unusedName, int unusedIndex, char* destination);
    // Reads the facade's settings, sets the settings section and copies the
    // build identifier into destination (a buffer of at least 1000 bytes).
    void initializeTessaron(const char* domain, char* destination);
    float getTessaronVersion();

private:
    void log(const std::string& text) const;
};
