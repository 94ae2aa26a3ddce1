#pragma once
// The engine object on OpenCL: one network, parsed from bytes the caller
// keeps, run on the best-rated device that works. A run that fails for any
// reason closes the device, opens the next one of the rated list, reloads
// the network from the caller's bytes there and tries again.
#include <cstdint>
#include <string>

#include "ModelLogic.h"
#include "NNInference.h"

class ModelLogicOpenCL : public ModelLogic {
public:
    // The caller's network bytes: borrowed, never copied or freed here. They
    // must stay alive and unchanged until the next initModel or destruction,
    // because every device switch parses them again.
    const char* modelData = nullptr;
    uint32_t modelSize = 0;
    // Position of the open (or last tried) device in the rated list; -1 after every device failed.
    int32_t deviceIndex = 0;
    bool asyncPending = false;
    std::string name;
    NNInference inference;
    bool loaded = false;

    // A closed engine object without a name; nothing is opened.
    ModelLogicOpenCL();
    // Opens the device at deviceIndex of the rated list, or the first one
    // when the list is shorter. A failure is left in the error texts; the
    // first run then falls over at once.
    ModelLogicOpenCL(int deviceIndex, std::string name);
    ~ModelLogicOpenCL() override;

    bool initModel(const char* data, unsigned int size, std::string, std::string) override;
    void deallocate() override;

    const float* runModel(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                          int* outChannels) override;
    const float* runModel2Inputs(const float* image1, const float* image2, unsigned int width, unsigned int height,
                                 unsigned int channels, int* outChannels) override;
    const float* runModelAsync(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                               int* outChannels, bool& ready) override;
    // One attempt on the open device, without fall-over. The bytes are the
    // floats times factor scaled from 0..1 to 0..255 (rounded, clamped).
    unsigned char* runModel(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                            int* outChannels, bool flag, float factor) override;

    std::string getNNEngineInformation(const char* domain, int* deviceCount) override;
    std::string getErrorText() override;
    bool isLoaded() override;
    int getModelTimestamp() override;
    int getInputChannelCount() override;
    uint64_t getModelRAM() override;
    void invalidateCache() override;
    // Points image at the engine's host copy of output index (a view: the
    // caller neither frees it nor reallocates through it); zeroes it when
    // there is no such output.
    bool getModelOutput(image_template<float>& image, int index) override;
    // The size of the network's last image, which every run reads back.
    bool getResultSize(int& width, int& height) override;

    // Parses the kept bytes again on the device opened by the fall-over.
    virtual bool initModelNextDevice();

private:
    // The prediction of one attempt on the open, sized network.
    using Prediction = float* (*)(NNInference& inference, const void* inputs, unsigned int width,
                                  unsigned int height, unsigned int channels);
    const float* runWithFallOver(unsigned int width, unsigned int height, unsigned int channels, int* outChannels,
                                 Prediction predict, const void* inputs);
    void markLoaded();
    int lastLayerChannels() const;
};
