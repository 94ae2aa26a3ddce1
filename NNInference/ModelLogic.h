#pragma once
// The engine as the facade sees it: one network loaded from bytes in memory,
// run on whole images. ModelLogicOpenCL is the implementation on OpenCL; tests
// put their own implementation behind the same interface.
#include <cstddef>  // size_t for utils_image.h
#include <cstdint>
#include <memory>
#include <string>

#include "utils_image.h"

class ModelLogic {
public:
    // The device fall-over may move to the next device.
    bool switchingAllowed = true;
    // The product's settings section; written by the facade.
    std::string settingsDomain;

    ModelLogic() = default;
    ModelLogic(int, std::string) {}
    ModelLogic(const ModelLogic&) = delete;
    ModelLogic& operator=(const ModelLogic&) = delete;

    virtual ~ModelLogic() = default;

    // Keeps data and size (not a copy: the caller keeps the bytes alive and
    // unchanged) and parses the network from them.
    virtual bool initModel(const char* data, unsigned int size, std::string, std::string) = 0;
    virtual void deallocate() = 0;

    // One run: the host copy of the last layer's output, width x height x
    // *outChannels floats owned by the engine, or null when no device ran it.
    virtual const float* runModel(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                                  int* outChannels) = 0;
    virtual const float* runModel2Inputs(const float* image1, const float* image2, unsigned int width,
                                         unsigned int height, unsigned int channels, int* outChannels) = 0;
    virtual const float* runModelAsync(const float* image, unsigned int width, unsigned int height,
                                       unsigned int channels, int* outChannels, bool& ready) = 0;
    // One attempt without fall-over; returns a new byte buffer the caller frees with delete[].
    virtual unsigned char* runModel(const float* image, unsigned int width, unsigned int height,
                                    unsigned int channels, int* outChannels, bool flag, float factor) = 0;

    // Engine description followed by the memory the network's images need;
    // the number of usable devices through deviceCount when it is not null.
    virtual std::string getNNEngineInformation(const char* domain, int* deviceCount) = 0;
    // Hands over the collected error texts and empties them.
    virtual std::string getErrorText() = 0;
    virtual bool isLoaded() = 0;

    virtual int getModelTimestamp() { return 0; }
    virtual int getInputChannelCount() { return 3; }
    virtual uint64_t getModelRAM() { return 0; }
    // Makes the next run upload its input and compute every layer again.
    virtual void invalidateCache() {}
    virtual bool getModelOutput(image_template<float>& /*image*/, int /*index*/) { return false; }
    // Width and height of the result the last run handed out; false when the
    // engine cannot tell. A network may end smaller than its input (strides,
    // pooling, "gavg", "dens"), so a caller that reads width x height samples
    // per channel from a run's result checks them here first.
    virtual bool getResultSize(int& /*width*/, int& /*height*/) { return false; }
};

// Builds the OpenCL engine object and opens the device at deviceIndex of the
// rated device list. Null when no engine object can be made.
std::unique_ptr<ModelLogic> createModelLogicOpenCL(int deviceIndex, const std::string& modelName);
