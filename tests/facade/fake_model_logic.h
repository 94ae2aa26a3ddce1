/*
 * Implements ModelLogic on the host so tests know every output exactly and can see how the facade
 * called the engine. Only the float runModel computes anything: it counts the run, records the
 * size and, when asked, the input, calls the replaceable `network` into the member `output`, and
 * returns a pointer into it that the next run overwrites. The two-input, asynchronous and byte
 * overloads report zero channels and return null. Tests set the public fields before a call and
 * read the counters after it, and getErrorText hands engineText over once.
 */
#pragma once
// A CPU stand-in for the engine: runs a small, exactly known "network" on the
// host so tiling tests are exact and fast, and records how it was called.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModelLogic.h"

// Stride-1 box filter of the given radius with edge replication, same
// channel count. Radius 0 is the identity. Summed rows outer, columns inner.
inline std::vector<float> boxFilter(const float* in, int64_t width, int64_t height, int64_t channels, int radius) {
    std::vector<float> out(static_cast<size_t>(width * height * channels));
    const int side = 2 * radius + 1;
    // The scale is applied as a multiply by 1/(side*side), which is 1/9 for radius 1; tests that
    // compare bit for bit must sum and scale in this same order.
    const float weight = 1.0f / static_cast<float>(side * side);
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            for (int64_t k = 0; k < channels; ++k) {
                float sum = 0.0f;
                for (int dy = -radius; dy <= radius; ++dy) {
                    // Clamping repeats the edge sample. The loops run only when width and height
                    // are at least 1, so the upper bound is never negative.
                    const int64_t yy = std::clamp<int64_t>(y + dy, 0, height - 1);
                    for (int dx = -radius; dx <= radius; ++dx) {
                        const int64_t xx = std::clamp<int64_t>(x + dx, 0, width - 1);
                        sum += in[(yy * width + xx) * channels + k];
                    }
                }
                out[(y * width + x) * channels + k] = radius == 0 ? sum : sum * weight;
            }
    return out;
}

class FakeModelLogic : public ModelLogic {
public:
    // Computes the output of one run; n is the output channel count.
    using Network = std::function<void(const float* in, unsigned width, unsigned height, unsigned channels,
                                       std::vector<float>& out, int& n)>;

    // Radius 1 by default, which is a 3x3 mean.
    explicit FakeModelLogic(int radius = 1) { setBoxFilter(radius); }

    void setBoxFilter(int radius) {
        network = [radius](const float* in, unsigned w, unsigned h, unsigned c, std::vector<float>& out, int& n) {
            out = boxFilter(in, w, h, c, radius);
            // The output has as many channels as the input.
            n = static_cast<int>(c);
        };
    }

    Network network;
    bool keepInputs = false;  // record every input tile
    // Returned by both initModel and isLoaded.
    bool loaded = true;
    std::string engineText;
    std::string information = "Fake device\nMemory needed: 0 Mb";
    int deviceCount = 1;
    int timestamp = 0;
    uint64_t ram = 0;

    // Records read by tests: runs counts runModel calls, runSizes keeps each run's width and
    // height, and inputs keeps each input when keepInputs is set.
    int runs = 0;
    int invalidations = 0;
    std::vector<std::pair<unsigned, unsigned>> runSizes;
    std::vector<std::vector<float>> inputs;
    // Holds the last run's result; the returned pointer is good only until the next run reassigns
    // it.
    std::vector<float> output;
    std::pair<unsigned, unsigned> resultSize;  // the network keeps its input's size

    bool initModel(const char*, unsigned int, std::string, std::string) override { return loaded; }
    void deallocate() override {}

    const float* runModel(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                          int* outChannels) override {
        ++runs;
        runSizes.emplace_back(width, height);
        if (keepInputs) inputs.emplace_back(image, image + size_t(width) * height * channels);
        int n = 0;
        network(image, width, height, channels, output, n);
        *outChannels = n;
        resultSize = {width, height};
        // An empty output gives null even when the network set a channel count.
        return output.empty() ? nullptr : output.data();
    }
    bool getResultSize(int& width, int& height) override {
        width = static_cast<int>(resultSize.first);
        height = static_cast<int>(resultSize.second);
        // The size counts as known only after at least one run.
        return runs > 0;
    }
    const float* runModel2Inputs(const float*, const float*, unsigned int, unsigned int, unsigned int,
                                 int* outChannels) override {
        *outChannels = 0;
        return nullptr;
    }
    const float* runModelAsync(const float*, unsigned int, unsigned int, unsigned int, int* outChannels,
                               bool& ready) override {
        *outChannels = 0;
        ready = false;
        return nullptr;
    }
    unsigned char* runModel(const float*, unsigned int, unsigned int, unsigned int, int* outChannels, bool,
                            float) override {
        *outChannels = 0;
        return nullptr;
    }
    std::string getNNEngineInformation(const char*, int* count) override {
        if (count) *count = deviceCount;
        return information;
    }
    std::string getErrorText() override {
        std::string text;
        // Swapping empties engineText, so each text is reported once.
        text.swap(engineText);
        return text;
    }
    bool isLoaded() override { return loaded; }
    int getModelTimestamp() override { return timestamp; }
    uint64_t getModelRAM() override { return ram; }
    void invalidateCache() override { ++invalidations; }
};
