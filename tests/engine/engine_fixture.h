#pragma once
// What the engine object tests share: a fresh HOME and fresh engine texts per
// test, the test networks with their CPU reference, and the preloaded shim.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ModelLogicOpenCL.h"
#include "cpu_reference.h"
#include "engine_log.h"
#include "netwriter.h"
#include "temp_home.h"
#include "tensor_compare.h"

// Relative tolerance of device results against the CPU reference: single
// precision sums over at most a few hundred terms, in a different order.
inline constexpr double kTolerance = 1e-4;

// The networks, with random weights so that a mixed-up index shows.
netwriter::Network singleInputNetwork();  // 3 channels in, 3 out, same size
netwriter::Network twoInputNetwork();     // inputs of 3 and 1 channels, 2 out

// The result of every layer of net on the CPU; input layers take inputs in order.
std::vector<cpuref::Tensor> referenceLayers(const netwriter::Network& net, const std::vector<cpuref::Tensor>& inputs);
inline cpuref::Tensor referenceOutput(const netwriter::Network& net, const std::vector<cpuref::Tensor>& inputs) {
    return referenceLayers(net, inputs).back();
}

cpuref::Tensor randomImage(int width, int height, int channels, uint32_t seed);

// Compares count floats at result with the reference tensor.
::testing::AssertionResult matchesReference(const float* result, const cpuref::Tensor& expected);

// The shim loaded with LD_PRELOAD, reached through dlsym; absent when the
// program runs without it.
struct LaunchShim {
    void (*failLaunchesOn)(cl_device_id, int) = nullptr;
    void (*reset)() = nullptr;
    unsigned long (*builds)() = nullptr;
    unsigned long (*launches)() = nullptr;
    unsigned long (*refusedLaunches)() = nullptr;
    void (*extraWorkItemDimensions)(cl_uint) = nullptr;
    void (*fakeDevice)(cl_device_id, cl_device_type, const char* name, cl_ulong memoryBytes) = nullptr;
    bool present() const {
        return failLaunchesOn && reset && builds && launches && refusedLaunches && extraWorkItemDimensions &&
               fakeDevice;
    }
};
const LaunchShim& launchShim();

// The description ("vendor - name") of the device at a position of the rated list.
std::string deviceDescriptionAt(int position);
int usableDeviceCount();

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The console reporter would wait for input; tests always collect.
        errorCallback = &collectErrorMessage;
        engine_texts::resetForTesting();
        if (launchShim().present()) launchShim().reset();
    }
    void TearDown() override {
        if (launchShim().present()) launchShim().reset();
        engine_texts::resetForTesting();
    }

    // Builds an engine object and loads bytes into it.
    std::unique_ptr<ModelLogicOpenCL> loadedEngine(const std::vector<unsigned char>& bytes, int device = 0,
                                                   const std::string& name = "eyes") {
        auto engine = std::make_unique<ModelLogicOpenCL>(device, name);
        EXPECT_TRUE(engine->initModel(reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<unsigned>(bytes.size()), "", ""));
        return engine;
    }

    TempHome home;
};
