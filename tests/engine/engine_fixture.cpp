/*
 * Builds the two test networks with seeded weights, runs them on the CPU for reference results,
 * makes random images and compares device output with the reference. It also looks up the
 * preloaded shim's functions and opens short-lived probe engines to learn the device list. Each
 * probe resets the engine texts when it is done, so its messages never reach the error text a test
 * checks.
 */
#include "engine_fixture.h"

#include <dlfcn.h>

#include <stdexcept>

#include "NNInference.h"
#include "fourcc.h"
#include "network_reference.h"

// Layer 4 adds layer 3 back to input layer 0, so the final output keeps the input's 3 channels.
// Outputs list layers 1 and 4, which become output indexes 0 and 1. Seed 100 gives the same
// weights on every call, so a test can rebuild the network for its reference and still match bytes
// it loaded earlier.
netwriter::Network singleInputNetwork() {
    using namespace netwriter;
    Network net;
    // getModelTimestamp is checked against this value.
    net.timestamp = 20250107;
    net.layers = {
        input(3),                            // 0
        conv2d(0, 3, 6, 3, 3, "relu"),       // 1
        depthwise(1, 6, 3, 3, "lre1"),       // 2
        conv2d(2, 6, 3, 1, 1, "sigm"),       // 3
        elementwise("add ", {3, 0}),         // 4
    };
    net.outputs = {1, 4};
    return netref::withSeededWeights(net, 100);
}

netwriter::Network twoInputNetwork() {
    using namespace netwriter;
    Network net;
    net.layers = {
        input(3),                            // 0
        input(1),                            // 1
        conv2d(0, 3, 4, 3, 3, "relu"),       // 2
        elementwise("mult", {2, 1}),         // 3
        conv2d(3, 4, 2, 1, 1, "line"),       // 4
    };
    net.outputs = {4};
    return netref::withSeededWeights(net, 100);
}

std::vector<cpuref::Tensor> referenceLayers(const netwriter::Network& net, const std::vector<cpuref::Tensor>& inputs) {
    return netref::runLayers(net, inputs);
}

// The element count is multiplied in size_t so that it cannot overflow int. Values lie in [0, 1],
// and the same seed gives the same image.
cpuref::Tensor randomImage(int width, int height, int channels, uint32_t seed) {
    return cpuref::Tensor(width, height, channels,
                          randomTensor(static_cast<size_t>(width) * height * channels, seed, 0.0f, 1.0f));
}

::testing::AssertionResult matchesReference(const float* result, const cpuref::Tensor& expected) {
    // Reads exactly expected.data.size() floats from result, so result must hold at least that
    // many.
    if (!result) return ::testing::AssertionFailure() << "no result";
    return tensorsNear(std::vector<float>(result, result + expected.data.size()), expected.data, kTolerance);
}

// The lookup happens once per process. RTLD_DEFAULT searches the symbols already loaded, so the
// pointers are non-null only when the shim was preloaded; otherwise present() is false.
const LaunchShim& launchShim() {
    static const LaunchShim shim = [] {
        LaunchShim s;
        s.failLaunchesOn = reinterpret_cast<void (*)(cl_device_id, int)>(dlsym(RTLD_DEFAULT, "shimFailLaunchesOn"));
        s.reset = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "shimReset"));
        s.builds = reinterpret_cast<unsigned long (*)()>(dlsym(RTLD_DEFAULT, "shimBuilds"));
        s.launches = reinterpret_cast<unsigned long (*)()>(dlsym(RTLD_DEFAULT, "shimLaunches"));
        s.refusedLaunches = reinterpret_cast<unsigned long (*)()>(dlsym(RTLD_DEFAULT, "shimRefusedLaunches"));
        s.extraWorkItemDimensions =
            reinterpret_cast<void (*)(cl_uint)>(dlsym(RTLD_DEFAULT, "shimExtraWorkItemDimensions"));
        s.fakeDevice = reinterpret_cast<void (*)(cl_device_id, cl_device_type, const char*, cl_ulong)>(
            dlsym(RTLD_DEFAULT, "shimFakeDevice"));
        return s;
    }();
    return shim;
}

std::string deviceDescriptionAt(int position) {
    NNInference probe;
    const bool opened = probe.initialize(position, false, "probe", 0);
    engine_texts::resetForTesting();
    // If the position cannot be opened, the result is an empty string.
    return opened ? probe.deviceDescription : std::string();
}

int usableDeviceCount() {
    NNInference probe;
    std::vector<DEVICES> list;
    probe.getOpenCLDeviceList(list, 0);
    engine_texts::resetForTesting();
    return static_cast<int>(list.size());
}
