// Global and local work sizes per launch kind, and the retries with smaller
// local sizes when the device refuses a launch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NNLayer.h"
#include "launch_shape.h"

namespace {

struct ShapeCase {
    std::string name;
    // localX and localY are the preferred local sizes given to makeLaunchShape. The expected local
    // sizes are what it fits them to.
    int kind, width, height, channels, outputChannels, localX, localY;
    cl_uint dimensions;
    std::vector<size_t> global;
    std::vector<size_t> local;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class LaunchShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LaunchShapes, GlobalAndFittedLocal) {
    const ShapeCase& c = GetParam();
    LaunchShape shape;
    ASSERT_EQ(makeLaunchShape(c.kind, c.width, c.height, c.channels, c.outputChannels, c.localX, c.localY, shape),
              CL_SUCCESS);
    EXPECT_EQ(shape.dimensions, c.dimensions);
    // Only the dimensions in use are compared.
    for (cl_uint d = 0; d < c.dimensions; ++d) {
        EXPECT_EQ(shape.global[d], c.global[d]) << "dimension " << d;
        EXPECT_EQ(shape.local[d], c.local[d]) << "dimension " << d;
    }
}

// Every fitted local size divides its global size: 250 with 32 gives 25, 35 gives 7 and the prime
// 251 gives 1. With zero output channels, all-elements falls back to the 3 input channels, 300 in
// all, where 15 fits instead of 16.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LaunchShapes,
    ::testing::Values(
        ShapeCase{"pixels250", KD_PIXELS, 250, 100, 3, 3, 32, 1, 2, {250, 100}, {25, 1}},
        ShapeCase{"prime251", KD_PIXELS, 251, 7, 3, 3, 16, 1, 2, {251, 7}, {1, 1}},
        ShapeCase{"allElementsNoOutput", KD_ALL_ELEMENTS, 10, 10, 3, 0, 16, 1, 1, {300}, {15}},
        ShapeCase{"allElements", KD_ALL_ELEMENTS, 10, 10, 3, 8, 16, 1, 1, {800}, {16}},
        ShapeCase{"single", KD_SINGLE, 10, 10, 3, 8, 16, 4, 1, {1}, {1}},
        ShapeCase{"columns", KD_COLUMNS, 12, 5, 3, 3, 32, 1, 1, {12}, {12}},
        ShapeCase{"pixelsChannels", KD_PIXELS_CHANNELS, 8, 4, 3, 5, 16, 1, 3, {8, 4, 5}, {8, 1, 1}},
        ShapeCase{"channels", KD_CHANNELS, 9, 9, 3, 24, 32, 1, 1, {24}, {24}},
        ShapeCase{"rows", KD_ROWS, 12, 35, 3, 3, 32, 1, 1, {35}, {7}}),
    [](const auto& info) { return info.param.name; });

TEST(LaunchShape, UnknownKindAndEmptyImageAreRefused) {
    LaunchShape shape;
    // Kind 9 is not a known kind, and zero width or zero output channels leave nothing to launch.
    EXPECT_EQ(makeLaunchShape(9, 4, 4, 3, 3, 16, 1, shape), CL_INVALID_WORK_DIMENSION);
    EXPECT_EQ(makeLaunchShape(KD_PIXELS, 0, 4, 3, 3, 16, 1, shape), CL_INVALID_GLOBAL_WORK_SIZE);
    EXPECT_EQ(makeLaunchShape(KD_CHANNELS, 4, 4, 3, 0, 16, 1, shape), CL_INVALID_GLOBAL_WORK_SIZE);
}

TEST(LaunchShape, DescriptionShowsUnusedDimensionsAsZero) {
    LaunchShape shape;
    ASSERT_EQ(makeLaunchShape(KD_ROWS, 12, 35, 3, 3, 32, 1, shape), CL_SUCCESS);
    // The text always shows three dimensions, with 0 for those beyond the shape's own.
    EXPECT_EQ(describeLaunch(shape), "GlobalWorkSize: 35 0 0, localWorkSize: 7 0 0");
}

// Answers a launch from a script of statuses and records the local sizes tried.
struct ScriptedDevice {
    std::vector<cl_int> answers;
    std::vector<std::pair<size_t, size_t>> tried;
    // Each launch takes the next scripted status. Once the script runs out, every launch succeeds.
    cl_int operator()(const LaunchShape& s) {
        tried.emplace_back(s.local[0], s.local[1]);
        cl_int answer = answers.empty() ? CL_SUCCESS : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    }
};

struct RetryCase {
    std::string name;
    size_t localX;
    std::vector<cl_int> answers;
    std::vector<std::pair<size_t, size_t>> tried;
    cl_int result;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, FollowTheRefusals) {
    const RetryCase& c = GetParam();
    LaunchShape shape;
    shape.dimensions = 2;
    shape.global[0] = 64;
    shape.global[1] = 8;
    shape.local[0] = c.localX;
    shape.local[1] = 2;
    ScriptedDevice device{c.answers, {}};
    // The lambda holds the device by reference, so the recorded tries outlive the call.
    EXPECT_EQ(launchWithRetries(shape, KD_PIXELS, [&](const LaunchShape& s) { return device(s); }), c.result);
    EXPECT_EQ(device.tried, c.tried);
}

// An out-of-resources refusal retries once with x quartered and y at 1, or x at 1 when a quarter
// would be 0. An invalid work-group size retries at 1 × 1. A second out-of-resources refusal is
// returned, and any other error is returned without a retry.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Retries,
    ::testing::Values(
        RetryCase{"accepted", 32, {CL_SUCCESS}, {{32, 2}}, CL_SUCCESS},
        RetryCase{"resourcesQuarter", 32, {CL_OUT_OF_RESOURCES, CL_SUCCESS}, {{32, 2}, {8, 1}}, CL_SUCCESS},
        RetryCase{"resourcesSmall", 3, {CL_OUT_OF_RESOURCES, CL_SUCCESS}, {{3, 2}, {1, 1}}, CL_SUCCESS},
        RetryCase{"resourcesThenGroup", 32, {CL_OUT_OF_RESOURCES, CL_INVALID_WORK_GROUP_SIZE, CL_SUCCESS},
                  {{32, 2}, {8, 1}, {1, 1}}, CL_SUCCESS},
        RetryCase{"groupSize", 16, {CL_INVALID_WORK_GROUP_SIZE, CL_SUCCESS}, {{16, 2}, {1, 1}}, CL_SUCCESS},
        RetryCase{"resourcesTwice", 32, {CL_OUT_OF_RESOURCES, CL_OUT_OF_RESOURCES}, {{32, 2}, {8, 1}},
                  CL_OUT_OF_RESOURCES},
        RetryCase{"otherError", 32, {CL_INVALID_KERNEL_ARGS}, {{32, 2}}, CL_INVALID_KERNEL_ARGS}),
    [](const auto& info) { return info.param.name; });

}  // namespace
