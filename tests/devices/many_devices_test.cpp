// Enumeration limits on a machine reporting 7 platforms of 7 devices each
// (PoCL through a folder of ICD copies; see CMakeLists.txt). The engine
// examines only the first 5 platforms and the first 5 devices of each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "NNInference.h"
#include "engine_log.h"
#include "opencl_reference.h"
#include "temp_home.h"

namespace {

// A fresh TempHome for each test keeps the engine log and the private folder of one test out of
// the next.
class ManyDevices : public ::testing::Test {
protected:
    // Skips unless the ICD vendor folder is set and the loader reports at least 7 platforms. It
    // resets the engine texts so the error log holds only this test's text.
    void SetUp() override {
        cl_uint platforms = 0;
        devtest::allPlatforms(&platforms);
        if (!std::getenv("OCL_ICD_VENDORS") || platforms < 7)
            GTEST_SKIP() << "needs 7 OpenCL platforms (run through ctest)";
        engine_texts::resetForTesting();
    }
    TempHome home;
};

// 5 platforms of 5 devices give 25 entries, in the order clGetPlatformIDs and clGetDeviceIDs
// return them. In the log, "Found devices" appears once per examined platform (5) and "Found
// device" once per kept device (25). Devices are numbered from 0, so the last is Device 24.
TEST_F(ManyDevices, AtMostFivePlatformsOfFiveDevicesInQueryOrder) {
    for (cl_platform_id p : devtest::allPlatforms()) ASSERT_EQ(devtest::allDevices(p).size(), 7u);

    NNInference engine;
    engine.logging = true;
    std::vector<DEVICES> list;
    ASSERT_TRUE(engine.getOpenCLDeviceList(list, 0));
    ASSERT_EQ(list.size(), 25u);
    EXPECT_EQ(engine.deviceCount, 25);

    const std::vector<cl_device_id> expected = devtest::examinableDevices(0);
    ASSERT_EQ(expected.size(), 25u);
    for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k].deviceId, expected[k]) << "position " << k;

    const std::string log = devtest::engineLog();
    EXPECT_EQ(devtest::countOf(log, " Found platforms: 7\n\n"), 1);
    EXPECT_EQ(devtest::countOf(log, " Found devices: 7\n\n"), 5);
    EXPECT_EQ(devtest::countOf(log, " Found device: "), 25);
    EXPECT_EQ(devtest::countOf(log, " Device 24: "), 1);
    EXPECT_EQ(devtest::countOf(log, " Device 25: "), 0);
}

// Bit i of the mask skips platform i of the first five. For example, 0x5 skips platforms 0 and 2,
// leaving 3 platforms × 5 = 15 devices. 0x60 sets only bits beyond the fifth platform, so nothing
// is skipped. 0x1f skips all five, and the list is still returned, empty.
TEST_F(ManyDevices, SkipMaskLeavesPlatformsOutEntirely) {
    struct Case {
        int mask;
        size_t devices;
        int platformsQueried;
    } cases[] = {{1, 20, 4}, {0x5, 15, 3}, {0x1e, 5, 1}, {0x60, 25, 5}, {0x1f, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // Each mask gets its own home, so the log counts only that case's platform queries.
        TempHome fresh;
        NNInference engine;
        engine.logging = true;
        std::vector<DEVICES> list;
        ASSERT_TRUE(engine.getOpenCLDeviceList(list, c.mask));
        ASSERT_EQ(list.size(), c.devices);
        const std::vector<cl_device_id> expected = devtest::examinableDevices(c.mask);
        for (size_t k = 0; k < list.size(); ++k) EXPECT_EQ(list[k].deviceId, expected[k]);
        EXPECT_EQ(devtest::countOf(devtest::engineLog(), " Found devices: "), c.platformsQueried);
    }
}

// With 25 devices numbered from 0, position 24 is the last that opens and 25 is one past the end.
TEST_F(ManyDevices, LastPositionOpensAndOneBeyondFails) {
    NNInference engine;
    ASSERT_TRUE(engine.initialize(24, false, "Eyes", 0));
    EXPECT_EQ(engine.device, devtest::examinableDevices(0)[24]);
    EXPECT_NE(engine.engineInformation.find("\nNumber of devices: 25"), std::string::npos);
    engine.freeOpenCL();
    EXPECT_FALSE(engine.initialize(25, false, "Eyes", 0));
    EXPECT_NE(engine_texts::errorLog().find("All devices failed for Eyes: 25\n"), std::string::npos);
}

}  // namespace
