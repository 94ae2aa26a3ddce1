#pragma once
// The engine's OpenCL state: device discovery and rating, the open context
// and in-order queue, the texts describing the device, and the network run on it.
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "NNModel.h"

// One usable OpenCL device, a plain record copied into the device list.
struct DEVICES {
    char platformName[200];
    char deviceName[200];
    cl_device_id deviceId;
    int32_t rating;
    int32_t memoryMB;
    size_t maxWorkGroupSize;
    size_t maxWorkItemSizes[3];
};

class NNInference {
public:
    static constexpr int kMaxPlatforms = 5;
    static constexpr int kMaxDevicesPerPlatform = 5;

    bool initialized = false;
    bool logging = false;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_platform_id platforms[kMaxPlatforms] = {};
    cl_device_id device = nullptr;
    std::string engineInformation;
    std::string deviceDescription;
    std::string errorMessage;
    std::string name;
    NNModel model;
    int32_t deviceCount = 0;
    std::map<int32_t, float> floatArguments;
    std::map<int32_t, int32_t> intArguments;

    NNInference() = default;
    ~NNInference();
    NNInference(const NNInference&) = delete;
    NNInference& operator=(const NNInference&) = delete;

    // Devices and context.
    bool getOpenCLDeviceList(std::vector<DEVICES>& list, int platformSkipMask);
    bool initialize(int deviceIndex, bool logging, std::string name, int platformSkipMask);
    // initialize, except that a position not below the number of usable
    // devices opens position 0 (a negative one is still refused); deviceIndex
    // receives the position used. The devices are enumerated once.
    bool initializeOrFirst(int& deviceIndex, bool logging, std::string name, int platformSkipMask);
    std::string getNNEngineInformation(int* count);
    void freeOpenCL();

    // Layer-argument overrides applied before each prediction.
    void setArgumentsToModel();

    // Loading, sizing and running.
    bool loadModelFromMemory(const void* data, size_t size);
    bool allocate(int width, int height, int channels);
    float* predict(const float* image, int width, int height, int channels, bool debug);
    float* predict2Inputs(const float* image1, const float* image2, int width, int height, int channels, bool debug);

private:
    bool readyToPredict(int channels);
    template <typename Pass>
    float* runAndReadBack(Pass pass, bool reportFailures);
    // Adds text to the engine log when this object logs.
    void logLine(const std::string& text) const;
    bool openDevice(int& deviceIndex, bool logging, std::string name, int platformSkipMask, bool pastEndOpensFirst);
    // The channel count the network's first layer takes (3 when it names none).
    int expectedInputChannels() const;
};
