// Device fall-over on two PoCL devices, with kernel launches failing on
// chosen devices through the preloaded shim.
#include "engine_fixture.h"

namespace {

// Skips unless the shim is present and at least two devices are usable. It records the
// descriptions at positions 0 and 1 and requires them to differ, so text checks can tell the
// devices apart.
class FallOverTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (!launchShim().present()) GTEST_SKIP() << "needs the preloaded launch shim";
        if (usableDeviceCount() < 2) GTEST_SKIP() << "needs two OpenCL devices";
        first = deviceDescriptionAt(0);
        second = deviceDescriptionAt(1);
        ASSERT_NE(first, second);
    }

    // Returns the handle a probe opens at this position, which the engine is expected to share for
    // the same device, or null when the position cannot be opened.
    static cl_device_id deviceAt(int position) {
        NNInference probe;
        const bool opened = probe.initialize(position, false, "probe", 0);
        engine_texts::resetForTesting();
        return opened ? probe.device : nullptr;
    }

    // These members live as long as the test body, so they outlive any engine the test creates
    // from them.
    const netwriter::Network net = singleInputNetwork();
    const std::vector<unsigned char> bytes = net.bytes();
    std::string first;
    std::string second;
};

}  // namespace

TEST_F(FallOverTest, FailingFirstDeviceGivesTheSecondDevicesResultAndStaysThere) {
    auto engine = loadedEngine(bytes, 0, "eyes");
    ASSERT_EQ(engine->inference.deviceDescription, first);
    // A value of 1 makes the shim refuse kernel launches on the engine's current device.
    launchShim().failLaunchesOn(engine->inference.device, 1);

    const cpuref::Tensor image = randomImage(12, 10, 3, 21);
    int outChannels = 0;
    const float* result = engine->runModel(image.data.data(), 12, 10, 3, &outChannels);
    EXPECT_TRUE(matchesReference(result, referenceOutput(net, {image})));
    EXPECT_EQ(outChannels, 3);
    // The run moved to position 1 and still produced the reference result.
    EXPECT_EQ(engine->deviceIndex, 1);
    EXPECT_EQ(engine->inference.deviceDescription, second);
    EXPECT_GT(launchShim().refusedLaunches(), 0u);
    EXPECT_GT(launchShim().launches(), 0u);

    const std::string errors = engine->getErrorText();
    EXPECT_NE(errors.find("Processing failed: "), std::string::npos) << errors;
    // The refused launch reports CL_OUT_OF_RESOURCES, which shows up in the error text.
    EXPECT_NE(errors.find("CL_OUT_OF_RESOURCES"), std::string::npos) << errors;
    EXPECT_NE(errors.find("\n" + first + " - Failed.\nSwitched to : "), std::string::npos) << errors;
    // Only the first device is reported as failed.
    EXPECT_EQ(errors.find(second + " - Failed."), std::string::npos) << errors;

    // Later runs stay on the second device: nothing is refused any more.
    const unsigned long refused = launchShim().refusedLaunches();
    for (uint32_t seed : {22u, 23u}) {
        const cpuref::Tensor next = randomImage(12, 10, 3, seed);
        engine->invalidateCache();
        EXPECT_TRUE(matchesReference(engine->runModel(next.data.data(), 12, 10, 3, &outChannels),
                                     referenceOutput(net, {next})));
    }
    // No launch was refused after the switch, so the engine never went back to the first device.
    EXPECT_EQ(launchShim().refusedLaunches(), refused);
    EXPECT_EQ(engine->deviceIndex, 1);
    EXPECT_EQ(engine->getErrorText(), "");
}

TEST_F(FallOverTest, EveryDeviceFailingEndsWithAllDevicesFailedAndTheNextRunStartsOver) {
    auto engine = loadedEngine(bytes, 0, "eyes");
    const cl_device_id devices[] = {deviceAt(0), deviceAt(1)};
    // Launches fail on both positions, so every device attempt fails.
    for (cl_device_id d : devices) launchShim().failLaunchesOn(d, 1);

    const cpuref::Tensor image = randomImage(8, 8, 3, 24);
    int outChannels = 0;
    EXPECT_EQ(engine->runModel(image.data.data(), 8, 8, 3, &outChannels), nullptr);
    EXPECT_EQ(engine->deviceIndex, -1);
    // After every device fails, the engine is left closed.
    EXPECT_FALSE(engine->inference.initialized);
    const std::string errors = engine->getErrorText();
    EXPECT_NE(errors.find("\n" + first + " - Failed.\nSwitched to : "), std::string::npos) << errors;
    EXPECT_NE(errors.find("\n" + second + " - Failed.\n"), std::string::npos) << errors;
    const std::string ending = "All devices failed for eyes: 2\nPlease install or update OpenCL drivers for your hardware\n\n";
    ASSERT_GE(errors.size(), ending.size());
    // The text must end with the all-devices message for 2 devices.
    EXPECT_EQ(errors.substr(errors.size() - ending.size()), ending) << errors;

    // The devices work again: the next run opens the best one and reloads the bytes.
    launchShim().reset();
    EXPECT_TRUE(matchesReference(engine->runModel(image.data.data(), 8, 8, 3, &outChannels),
                                 referenceOutput(net, {image})));
    // Starting over reopens position 0, not the device that was tried last.
    EXPECT_EQ(engine->deviceIndex, 0);
}

TEST_F(FallOverTest, SwitchingDisabledGivesUpOnTheFirstFailure) {
    auto engine = loadedEngine(bytes, 0, "eyes");
    // With switching turned off, the first failure closes the engine while deviceIndex stays at 0.
    // No " - Failed." text is written.
    engine->switchingAllowed = false;
    launchShim().failLaunchesOn(engine->inference.device, 1);
    const cpuref::Tensor image = randomImage(8, 8, 3, 25);
    int outChannels = 0;
    EXPECT_EQ(engine->runModel(image.data.data(), 8, 8, 3, &outChannels), nullptr);
    EXPECT_EQ(engine->deviceIndex, 0);
    EXPECT_FALSE(engine->inference.initialized);
    EXPECT_EQ(engine->getErrorText().find(" - Failed."), std::string::npos);
}
