#pragma once
// A CPU stand-in for the engine behind an editing run's facades: a per-pixel
// "network" given as a function, with switches for the failures a run must
// survive, and a gate that holds a run inside the network so tests can act
// while a pass is under way.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModelLogic.h"
#include "TessaronClass.h"

// Holds every run that enters until it is opened.
class NetworkGate {
public:
    void close() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Called by the network: counts the arrival, then waits for the gate.
    void pass() {
        std::unique_lock<std::mutex> guard(lock_);
        ++arrivals_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return open_; });
    }
    // Waits until at least n runs have arrived.
    void waitForArrivals(int n) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this, n] { return arrivals_ >= n; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = true;
    int arrivals_ = 0;
};

class FakeNetwork : public ModelLogic {
public:
    // Writes outChannels values per pixel from the input pixel.
    using PixelFunction = std::function<void(const float* in, float* out)>;

    FakeNetwork(int outChannels, PixelFunction function) : outChannels(outChannels), function(std::move(function)) {}

    int outChannels;
    PixelFunction function;
    bool acceptModel = true;
    bool throwOnRun = false;
    int deviceCount = 1;
    std::string engineText;  // handed over by getErrorText
    NetworkGate* gate = nullptr;

    std::atomic<int> runs{0};
    std::atomic<int> loads{0};
    std::vector<unsigned> loadedSizes;
    std::vector<std::pair<unsigned, unsigned>> runSizes;
    std::vector<float> lastInput;
    std::vector<float> output;

    bool initModel(const char*, unsigned int size, std::string, std::string) override {
        ++loads;
        loadedSizes.push_back(size);
        return acceptModel;
    }
    void deallocate() override {}
    const float* runModel(const float* image, unsigned int width, unsigned int height, unsigned int channels,
                          int* outChannelsOut) override {
        ++runs;
        if (gate) gate->pass();
        if (throwOnRun) throw std::runtime_error("fake network failure");
        runSizes.emplace_back(width, height);
        if (outChannels <= 0) {  // a network that gives nothing
            *outChannelsOut = 0;
            return nullptr;
        }
        const size_t pixels = size_t(width) * height;
        lastInput.assign(image, image + pixels * channels);
        output.assign(pixels * size_t(outChannels), 0.0f);
        for (size_t p = 0; p < pixels; ++p) function(image + p * channels, output.data() + p * size_t(outChannels));
        *outChannelsOut = outChannels;
        return output.data();
    }
    // Per pixel: the result has the input's size.
    bool getResultSize(int& width, int& height) override {
        if (runSizes.empty()) return false;
        width = static_cast<int>(runSizes.back().first);
        height = static_cast<int>(runSizes.back().second);
        return true;
    }
    const float* runModel2Inputs(const float*, const float*, unsigned, unsigned, unsigned, int* n) override {
        *n = 0;
        return nullptr;
    }
    const float* runModelAsync(const float*, unsigned, unsigned, unsigned, int* n, bool& ready) override {
        *n = 0;
        ready = false;
        return nullptr;
    }
    unsigned char* runModel(const float*, unsigned, unsigned, unsigned, int* n, bool, float) override {
        *n = 0;
        return nullptr;
    }
    std::string getNNEngineInformation(const char*, int* count) override {
        if (count) *count = deviceCount;
        return "Fake device";
    }
    std::string getErrorText() override {
        std::string text;
        text.swap(engineText);
        return text;
    }
    bool isLoaded() override { return acceptModel && loads > 0; }
};

// A facade around a fake network; the facade owns it, the pointer stays
// valid as long as the facade.
struct FakeFacade {
    Tessaron* facade;
    FakeNetwork* network;
};

inline FakeFacade makeFakeFacade(int outChannels, FakeNetwork::PixelFunction function) {
    auto network = std::make_unique<FakeNetwork>(outChannels, std::move(function));
    FakeNetwork* raw = network.get();
    return {new Tessaron(std::move(network)), raw};
}

// A face-size network answering one constant.
inline FakeFacade makeFaceSizeFacade(float answer) {
    return makeFakeFacade(1, [answer](const float*, float* out) { out[0] = answer; });
}
