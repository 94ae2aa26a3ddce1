// Device enumeration, opening, the engine description and closing, on the
// machine's own OpenCL installation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NNInference.h"
#include "device_report.h"
#include "engine_log.h"
#include "opencl_reference.h"
#include "temp_home.h"

namespace {

// The engine text state is reset before and after every test, so error logs and prefixes never
// carry over from one test to another. The TempHome lives for the whole test.
class DeviceList : public ::testing::Test {
protected:
    void SetUp() override { engine_texts::resetForTesting(); }
    void TearDown() override { engine_texts::resetForTesting(); }
    TempHome home;
};

// The engine's list must match devtest::examinableDevices one for one and in the same order, and
// deviceCount must equal the list size.
TEST_F(DeviceList, MatchesWhatOpenCLReportsInQueryOrder) {
    NNInference engine;
    std::vector<DEVICES> list;
    // The same second argument goes to examinableDevices, so both sides enumerate the same set of
    // devices.
    ASSERT_TRUE(engine.getOpenCLDeviceList(list, 0));
    const std::vector<cl_device_id> expected = devtest::examinableDevices(0);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_EQ(engine.deviceCount, static_cast<int32_t>(list.size()));
    for (size_t k = 0; k < list.size(); ++k) {
        SCOPED_TRACE(k);
        // PoCL offers CPU devices only: all rate 1, so order is query order.
        EXPECT_EQ(list[k].deviceId, expected[k]);
        EXPECT_EQ(list[k].rating, 1);
        // Only the first 199 characters of the name reported by OpenCL are compared.
        EXPECT_EQ(std::string(list[k].deviceName), devtest::deviceText(expected[k], CL_DEVICE_NAME).substr(0, 199));
        cl_ulong bytes = 0;
        clGetDeviceInfo(expected[k], CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
        // memoryMB is global memory in whole MiB: 8 GiB in bytes shifted right by 20 gives 8192.
        EXPECT_EQ(list[k].memoryMB, static_cast<int32_t>(bytes >> 20));
        EXPECT_GT(list[k].maxWorkGroupSize, 0u);
        EXPECT_GT(list[k].maxWorkItemSizes[2], 0u);
    }
    // A successful enumeration writes nothing to the error log.
    EXPECT_EQ(engine_texts::errorLog(), "");
}

TEST_F(DeviceList, SkippingEveryPlatformLeavesNoDeviceAndInitializeFails) {
    NNInference engine;
    std::vector<DEVICES> list;
    // Enumeration reports success even when it finds nothing; only initialize turns an empty list
    // into failure.
    EXPECT_TRUE(engine.getOpenCLDeviceList(list, 0x1f));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(engine.deviceCount, 0);
    EXPECT_EQ(engine_texts::errorLog(), "GPU \nNo suitable devices found.\n");

    // Resetting here makes the next check see only what initialize writes. That is the enumeration
    // message again plus a failure line naming the model and the index.
    engine_texts::resetForTesting();
    EXPECT_FALSE(engine.initialize(0, false, "Eyes", 0x1f));
    EXPECT_FALSE(engine.initialized);
    EXPECT_EQ(engine_texts::errorLog(),
              "GPU \nNo suitable devices found.\nAll devices failed for Eyes: 0\n"
              "Please install or update OpenCL drivers for your hardware\n\n");
}

TEST_F(DeviceList, IndexOutsideTheListIsRefusedWithTheIndexItself) {
    const int size = static_cast<int>(devtest::examinableDevices(0).size());
    // -1, one past the end, and further out are all refused. The message carries the index exactly
    // as it was passed.
    for (int index : {-1, size, size + 3}) {
        SCOPED_TRACE(index);
        engine_texts::resetForTesting();
        NNInference engine;
        EXPECT_FALSE(engine.initialize(index, false, "Veins", 0));
        EXPECT_FALSE(engine.initialized);
        EXPECT_EQ(engine.context, nullptr);
        EXPECT_EQ(engine_texts::errorLog(), "GPU \nAll devices failed for Veins: " + std::to_string(index) +
                                                "\nPlease install or update OpenCL drivers for your hardware\n\n");
    }
}

TEST_F(DeviceList, InitializeOpensTheDeviceAndDescribesIt) {
    NNInference engine;
    int count = -1;
    // Before initialize, the information is only the memory line, and the count out-parameter is
    // set to 0. A null count pointer is accepted.
    EXPECT_EQ(engine.getNNEngineInformation(nullptr), "\nMemory needed: 0 Mb");
    EXPECT_EQ(engine.getNNEngineInformation(&count), "\nMemory needed: 0 Mb");
    EXPECT_EQ(count, 0);

    ASSERT_TRUE(engine.initialize(0, false, "Eyes", 0));
    EXPECT_TRUE(engine.initialized);
    ASSERT_NE(engine.context, nullptr);
    ASSERT_NE(engine.queue, nullptr);

    const std::vector<cl_device_id> devices = devtest::examinableDevices(0);
    cl_device_id device = devices[0];
    EXPECT_EQ(engine.device, device);
    const std::string description =
        devtest::deviceText(device, CL_DEVICE_VENDOR) + " - " + devtest::deviceText(device, CL_DEVICE_NAME);
    cl_ulong bytes = 0;
    size_t group = 0, items[3] = {0, 0, 0};
    clGetDeviceInfo(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
    clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(group), &group, nullptr);
    clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(items), items, nullptr);
    // The expected text is built from the same device queries, in order: description, memory in
    // MiB, work-group size, the three work-item sizes, and the number of devices.
    const std::string expected = description + "\nMemory size: " + std::to_string(bytes >> 20) +
                                 " MB\nMax work group size: " + std::to_string(group) +
                                 "\nMax work item size: " + std::to_string(items[0]) + "/" +
                                 std::to_string(items[1]) + "/" + std::to_string(items[2]) +
                                 "\nNumber of devices: " + std::to_string(devices.size());
    EXPECT_EQ(engine.engineInformation, expected);
    EXPECT_EQ(engine.deviceDescription, description);
    // The error prefix joins the model name and the device description with a space.
    EXPECT_EQ(engine_texts::errorPrefix(), "Eyes " + description);
    EXPECT_EQ(engine.getNNEngineInformation(&count), expected + "\nMemory needed: 0 Mb");
    EXPECT_EQ(count, static_cast<int>(devices.size()));

    // The context works: a buffer can be made and written through the queue.
    cl_int status = CL_SUCCESS;
    // Creating a 64-byte buffer and doing a blocking write shows the context and queue are usable,
    // not just non-null.
    cl_mem buffer = clCreateBuffer(engine.context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    char data[64] = {};
    EXPECT_EQ(clEnqueueWriteBuffer(engine.queue, buffer, CL_TRUE, 0, sizeof(data), data, 0, nullptr, nullptr),
              CL_SUCCESS);
    clReleaseMemObject(buffer);

    engine.freeOpenCL();
    EXPECT_FALSE(engine.initialized);
    EXPECT_EQ(engine.context, nullptr);
    EXPECT_EQ(engine.queue, nullptr);
    engine.freeOpenCL();  // closing twice is harmless
    // Texts and the count outlive the close; a reopening sets them anew.
    EXPECT_EQ(engine.engineInformation, expected);
    // The same engine opens again after freeOpenCL and writes no error.
    EXPECT_TRUE(engine.initialize(0, false, "Eyes", 0));
    EXPECT_TRUE(engine.initialized);
    EXPECT_EQ(engine_texts::errorLog(), "");
}

TEST_F(DeviceList, LoggingWritesTheEnumerationAndOpeningEntries) {
    NNInference engine;
    // The true argument turns logging on for this opening.
    ASSERT_TRUE(engine.initialize(0, true, "Eyes", 0));
    const std::string log = devtest::engineLog();
    const std::vector<cl_device_id> devices = devtest::examinableDevices(0);
    cl_uint platforms = 0;
    devtest::allPlatforms(&platforms);
    const std::string name = devtest::deviceText(devices[0], CL_DEVICE_NAME);

    // countOf confirms each of these entries appears exactly once.
    EXPECT_EQ(devtest::countOf(log, " ***************Initializing NNInference ******************\n\n"), 1);
    EXPECT_EQ(devtest::countOf(log, " Found platforms: " + std::to_string(platforms) + "\n\n"), 1);
    // Only the text up to the memory label is checked; the memory value itself is not.
    EXPECT_NE(log.find(" Found device: " + name + " Rating:1  Memory:"), std::string::npos);
    EXPECT_NE(log.find(" Device 0: " + name + " Rating:1  Memory:"), std::string::npos);
    EXPECT_EQ(devtest::countOf(log, " Using device 0\n\n"), 1);
    EXPECT_EQ(devtest::countOf(log, " Created Context: 0\n\n"), 1);
    EXPECT_EQ(devtest::countOf(log, " Created queue: 0\n\n"), 1);
    // Entries come in the order the opening makes them.
    EXPECT_LT(log.find("Found platforms"), log.find("Found devices"));
    EXPECT_LT(log.find("Device 0:"), log.find("Using device 0"));
    EXPECT_LT(log.find("Using device 0"), log.find("Created Context"));
}

// Enumerating with no logging request leaves the engine log empty.
TEST_F(DeviceList, NothingIsLoggedWhenLoggingIsOff) {
    NNInference engine;
    std::vector<DEVICES> list;
    ASSERT_TRUE(engine.getOpenCLDeviceList(list, 0));
    EXPECT_EQ(devtest::engineLog(), "");
}

}  // namespace

namespace {

// describeDevices writes one line per device, and the first line starts with "0: " and the first
// device's name. With 0x1f it still returns true but gives empty text.
TEST_F(DeviceList, ReportListsEveryDeviceBestFirstWithItsRating) {
    std::string text;
    ASSERT_TRUE(describeDevices(0, text));
    const std::vector<cl_device_id> devices = devtest::examinableDevices(0);
    ASSERT_EQ(devtest::countOf(text, "\n"), static_cast<int>(devices.size()));
    const std::string first = "0: " + devtest::deviceText(devices[0], CL_DEVICE_NAME) + " [";
    EXPECT_EQ(text.rfind(first, 0), 0u) << text;
    EXPECT_EQ(devtest::countOf(text, "  rating 1  memory "), static_cast<int>(devices.size()));

    EXPECT_TRUE(describeDevices(0x1f, text));
    EXPECT_EQ(text, "");
}

}  // namespace
