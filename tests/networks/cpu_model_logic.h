/*
 * Wraps the test reader and the CPU reference behind the ModelLogic interface. initModel parses
 * the file bytes into a NetworkFile. runModel copies the interleaved image into a tensor, runs
 * every layer and keeps the tensor of the first listed output layer, whose data pointer it
 * returns. That pointer stays valid until the next run replaces output_. A parse error is stored
 * and handed out once by getErrorText. The two-input run and the byte-result run give no result.
 */
#pragma once
// An engine object that runs a network file on the CPU reference, so the
// facade's tiling can be checked with the stand-ins on any machine.
#include <stdexcept>
#include <string>

#include "ModelLogic.h"
#include "network_file.h"

class CpuModelLogic : public ModelLogic {
public:
    bool initModel(const char* data, unsigned int size, std::string, std::string) override {
        try {
            // Any parse failure, such as a wrong magic or trailing bytes, lands in the catch and
            // leaves loaded_ false.
            net_ = parseNetworkFile(std::vector<unsigned char>(data, data + size));
            loaded_ = true;
        } catch (const std::exception& e) {
            error_ = e.what();
            loaded_ = false;
        }
        return loaded_;
    }
    // Only clears the flag; net_ and the last output stay, but runModel then returns nullptr.
    void deallocate() override { loaded_ = false; }

    const float* runModel(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                          int* outChannels) override {
        *outChannels = 0;
        if (!loaded_) return nullptr;
        // The product is taken in size_t so that a large width*height*channels does not wrap in
        // unsigned int.
        const size_t n = static_cast<size_t>(width) * height * channels;
        cpuref::Tensor input(static_cast<int>(width), static_cast<int>(height), static_cast<int>(channels),
                             std::vector<float>(image, image + n));
        output_ = runOnCpu(net_, input).at(static_cast<size_t>(net_.outputs.at(0)));
        *outChannels = output_.channels;
        return output_.data.data();
    }
    const float* runModel2Inputs(const float*, const float*, unsigned int, unsigned int, unsigned int,
                                 int* outChannels) override {
        *outChannels = 0;
        return nullptr;
    }
    const float* runModelAsync(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                               int* outChannels, bool& ready) override {
        // The run is synchronous, so the result is ready on return.
        ready = true;
        return runModel(image, width, height, channels, outChannels);
    }
    unsigned char* runModel(const float*, unsigned int, unsigned int, unsigned int, int* outChannels, bool,
                            float) override {
        *outChannels = 0;
        return nullptr;
    }
    std::string getNNEngineInformation(const char*, int* deviceCount) override {
        if (deviceCount) *deviceCount = 1;
        return "CPU reference";
    }
    std::string getErrorText() override {
        std::string text;
        text.swap(error_);
        return text;
    }
    bool isLoaded() override { return loaded_; }
    bool getResultSize(int& width, int& height) override {
        width = output_.width;
        height = output_.height;
        // False until a run has produced data; the width and height are those of the last run.
        return !output_.data.empty();
    }

private:
    NetworkFile net_;
    bool loaded_ = false;
    cpuref::Tensor output_;
    std::string error_;
};
