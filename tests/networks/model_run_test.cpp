// Known answers on the device through the engine's model layer: each committed
// network read, sized, compiled and run by NNModel gives what the CPU
// reference of the same file gives.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <sstream>

#include "NNModel.h"
#include "engine_log.h"
#include "opencl_test_device.h"
#include "stand_in_fixtures.h"
#include "tensor_compare.h"

namespace {

using DeviceEnvironment = OpenCLTestDevice;
::testing::Environment* const kDeviceEnvironment = ::testing::AddGlobalTestEnvironment(new OpenCLTestDevice);

class ModelRun : public ::testing::TestWithParam<StandInCase> {};

std::string caseName(const ::testing::TestParamInfo<StandInCase>& info) { return info.param.name; }

// Each step needs the one before: loading from the stream, then calculateImageSizes for the chosen
// size, then processImage, then reading output 0.
TEST_P(ModelRun, EqualsTheCpuReference) {
    // Without a device queue the test is skipped rather than failed.
    if (!DeviceEnvironment::queue) GTEST_SKIP() << "no OpenCL device";
    engine_texts::resetForTesting();
    const StandInCase& c = GetParam();
    const std::vector<unsigned char> bytes = readFileBytes(resourcePath(c.name));
    NNModel model;
    // The loader reads an istream, so the file bytes are copied into a string stream.
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(model.loadModelFromStream(DeviceEnvironment::context, DeviceEnvironment::device, stream))
        << engine_texts::errorLog();
    // Products: a small odd, non-square image (any size works for them).
    const int width = c.fixedSize ? c.fixedSize : 97, height = c.fixedSize ? c.fixedSize : 61;
    // Width 97 and height 61 differ, so a swap of the two would show in the size checks below.
    ASSERT_TRUE(model.calculateImageSizes(DeviceEnvironment::context, DeviceEnvironment::device, width, height, 3))
        << engine_texts::errorLog();

    cpuref::Tensor input = testCard(width, height, 9);
    for (int x = 2; x < width - 2; ++x) paint(input, x, height / 3, 0.8f, 0.22f, 0.25f);
    for (int y = 3; y < height - 3; y += 9) paint(input, width / 2, y, 1.0f, 0.98f, 0.95f);
    // The reference runs the same file on the CPU with the same input, which gives the known
    // answer.
    const cpuref::Tensor expected = runStandIn(loadStandIn(c.name), input);

    ASSERT_TRUE(model.processImage(DeviceEnvironment::queue, input.data.data(), false)) << engine_texts::errorLog();
    const image_template<float> out = model.getOutputBuffer2(DeviceEnvironment::queue, 0);
    ASSERT_NE(out.data, nullptr) << engine_texts::errorLog();
    ASSERT_EQ(out.width, expected.width);
    ASSERT_EQ(out.height, expected.height);
    ASSERT_EQ(out.numChannels, c.outputChannels);
    // Only as many floats as the reference holds are copied, and only after the size and channel
    // checks have passed.
    const std::vector<float> values(out.data, out.data + expected.data.size());
    // The tolerance covers rounding only: sums grouped differently on the device, and the device's
    // exp.
    EXPECT_TRUE(tensorsNear(values, expected.data, 2e-4));
}

INSTANTIATE_TEST_SUITE_P(Resources, ModelRun, ::testing::ValuesIn(standInCases()), caseName);

}  // namespace
