// The rated device list end to end: the shim gives PoCL's three CPU devices
// the type, name and memory of other hardware, and the engine's own listing
// and opening must order, skip and describe them. Runs as its own test with
// three PoCL devices (see CMakeLists.txt).
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "NNInference.h"
#include "engine_fixture.h"

namespace {

// Checks NNInference's device listing and opening against devices whose type, name and memory the
// preloaded launch shim fakes. devicesInQueryOrder repeats the engine's query order, so that each
// case's three Faked entries map onto real PoCL device ids. Each OrderCase gives the rated list
// getOpenCLDeviceList must return, the error log it must leave and, through the same entries, the
// log lines. initialize(0, ...) must then open and describe the first listed device. kMiB turns
// the cases' MiB into the bytes the shim takes.
constexpr cl_ulong kMiB = cl_ulong(1) << 20;

// The devices the engine examines, in query order: the first 5 platforms,
// the first 5 devices of each.
std::vector<cl_device_id> devicesInQueryOrder() {
    cl_platform_id platforms[5] = {};
    cl_uint platformCount = 0;
    // At most 5 platforms; a failed query gives an empty list, which fails the size check in the
    // test.
    if (clGetPlatformIDs(5, platforms, &platformCount) != CL_SUCCESS) return {};
    std::vector<cl_device_id> all;
    // The min keeps a reported count above the array size from reading past it.
    for (cl_uint i = 0; i < std::min<cl_uint>(platformCount, 5); ++i) {
        cl_device_id devices[5] = {};
        cl_uint count = 0;
        if (clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, 5, devices, &count) != CL_SUCCESS) continue;
        all.insert(all.end(), devices, devices + std::min<cl_uint>(count, 5));
    }
    return all;
}

std::string vendorOf(cl_device_id device) {
    char text[512] = {};
    // Passing one byte less than the buffer keeps a terminating zero even when the vendor text is
    // cut.
    clGetDeviceInfo(device, CL_DEVICE_VENDOR, sizeof(text) - 1, text, nullptr);
    return text;
}

struct Faked {
    cl_device_type type;
    std::string name;
    cl_ulong memoryMiB;
};

struct Listed {
    int queryPosition;  // of the device in the query order
    int32_t rating;
    const char* name;  // null: the faked name cut to 199 characters
};

struct OrderCase {
    const char* label;
    std::vector<Faked> devices;  // for query positions 0, 1, 2
    std::vector<Listed> expected;  // the rated list, best first
    std::string reports;  // the engine's error log after the listing
};

// Makes gtest print a case by its label rather than as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.label; }

// 250 characters whose position shows in each: "0123456789" over and over.
std::string longName() {
    std::string name;
    // Position i holds '0' + i % 10, so the name cut to 199 characters ends with index 198, the
    // digit '8'.
    for (int i = 0; i < 250; ++i) name += static_cast<char>('0' + i % 10);
    return name;
}

std::vector<OrderCase> orderCases() {
    // Ratings seen here: a GPU rates 1000, a GPU whose name has "Intel" 500, an accelerator 100
    // and a CPU 1; equal ratings keep query order (positions 0 then 2); a GPU of 1400 MiB is
    // skipped and one of 1401 is kept.
    return {
        {"GpuBeforeIntelGpuBeforeCpu",
         {{CL_DEVICE_TYPE_GPU, "Intel(R) Iris(TM) Pro", 8192}, {CL_DEVICE_TYPE_GPU, "Radeon Pro 4G", 4096},
          {CL_DEVICE_TYPE_CPU, "Some CPU", 16384}},
         {{1, 1000, "Radeon Pro 4G"}, {0, 500, "Intel(R) Iris(TM) Pro"}, {2, 1, "Some CPU"}},
         ""},
        {"EqualRatingsKeepTheirQueryOrder",
         {{CL_DEVICE_TYPE_GPU, "First GPU", 2048}, {CL_DEVICE_TYPE_CPU, "Some CPU", 65536},
          {CL_DEVICE_TYPE_GPU, "Second GPU", 16384}},
         {{0, 1000, "First GPU"}, {2, 1000, "Second GPU"}, {1, 1, "Some CPU"}},
         ""},
        {"GpuOf1400MiBIsSkipped",
         {{CL_DEVICE_TYPE_GPU, "Small GPU", 1400}, {CL_DEVICE_TYPE_CPU, "Tiny CPU", 512},
          {CL_DEVICE_TYPE_GPU, "Edge GPU", 1401}},
         {{2, 1000, "Edge GPU"}, {1, 1, "Tiny CPU"}},
         "GPU \nSmall GPU GPU memory of 1400MB is less than 1.5GB, skipped.\n\n"},
        {"NameCutTo199Characters",
         {{CL_DEVICE_TYPE_CPU, "Some CPU", 4096}, {CL_DEVICE_TYPE_GPU, longName(), 4096},
          {CL_DEVICE_TYPE_ACCELERATOR, "Accel", 4096}},
         {{1, 1000, nullptr}, {2, 100, "Accel"}, {0, 1, "Some CPU"}},
         ""},
    };
}

class FakedDevices : public EngineTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FakedDevices, ListAndOpeningFollowTheRating) {
    // The fakes work only when the shim is preloaded into the test process.
    ASSERT_TRUE(launchShim().present()) << "needs the preloaded launch shim";
    const std::vector<cl_device_id> devices = devicesInQueryOrder();
    ASSERT_EQ(devices.size(), 3u) << "run with POCL_DEVICES=\"basic pthread pthread\"";
    const OrderCase& c = GetParam();
    // Entry k of the case is applied to the device at query position k.
    for (size_t k = 0; k < devices.size(); ++k)
        launchShim().fakeDevice(devices[k], c.devices[k].type, c.devices[k].name.c_str(),
                                c.devices[k].memoryMiB * kMiB);

    NNInference engine;
    std::vector<DEVICES> list;
    ASSERT_TRUE(engine.getOpenCLDeviceList(list, 0));
    EXPECT_EQ(engine_texts::errorLog(), c.reports);
    ASSERT_EQ(list.size(), c.expected.size());
    // deviceCount counts only the listed devices, so a skipped GPU is not included.
    EXPECT_EQ(engine.deviceCount, static_cast<int32_t>(c.expected.size()));
    for (size_t k = 0; k < list.size(); ++k) {
        SCOPED_TRACE("position " + std::to_string(k));
        const Listed& want = c.expected[k];
        // Each expected entry names its faked device by query position, so the id, memory and name
        // are checked against that device.
        const Faked& fake = c.devices[want.queryPosition];
        EXPECT_EQ(list[k].deviceId, devices[want.queryPosition]);
        EXPECT_EQ(list[k].rating, want.rating);
        EXPECT_EQ(list[k].memoryMB, static_cast<int32_t>(fake.memoryMiB));
        EXPECT_EQ(std::string(list[k].deviceName), want.name ? std::string(want.name) : fake.name.substr(0, 199));
    }

    // Position 0 opens the best device and describes it.
    engine_texts::resetForTesting();
    ASSERT_TRUE(engine.initialize(0, true, "Eyes", 0));
    globalLogging = 0;
    const Listed& best = c.expected[0];
    const std::string bestName = best.name ? best.name : c.devices[best.queryPosition].name.substr(0, 199);
    // The description is the real vendor, " - " and the listed, possibly cut, name.
    const std::string description = vendorOf(devices[best.queryPosition]) + " - " + bestName;
    EXPECT_EQ(engine.device, devices[best.queryPosition]);
    EXPECT_EQ(engine.deviceDescription, description);
    // rfind with position 0 tests that engineInformation begins with the description and the
    // memory line.
    EXPECT_EQ(engine.engineInformation.rfind(description + "\nMemory size: " +
                                                 std::to_string(c.devices[best.queryPosition].memoryMiB) + " MB\n",
                                             0),
              0u)
        << engine.engineInformation;
    EXPECT_NE(engine.engineInformation.find("\nNumber of devices: " + std::to_string(c.expected.size())),
              std::string::npos)
        << engine.engineInformation;

    // The log lists every examined device as found, then the rated list.
    std::ifstream file(home.path() + "/.cache/marolventa/tessaron.log");
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // For the first case, entry 0 must appear as " Device 0: Radeon Pro 4G Rating:1000
    // Memory:4096" followed by two newlines.
    for (size_t k = 0; k < c.expected.size(); ++k) {
        const Listed& want = c.expected[k];
        const std::string name = want.name ? want.name : c.devices[want.queryPosition].name.substr(0, 199);
        const std::string line = " Device " + std::to_string(k) + ": " + name + " Rating:" +
                                 std::to_string(want.rating) + "  Memory:" +
                                 std::to_string(c.devices[want.queryPosition].memoryMiB) + "\n\n";
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    const bool skipped = !c.reports.empty();
    // The log must hold the skip line exactly when the case expects an error report.
    EXPECT_EQ(log.find(" GPU memory is less than 1.5GB, skipped.\n\n") != std::string::npos, skipped) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, FakedDevices, ::testing::ValuesIn(orderCases()),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.label); });

}  // namespace
