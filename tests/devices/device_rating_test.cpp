// The device rating and usability rules, and the best-first order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NNInference.h"
#include "device_rating.h"

namespace {

// One row of the rating table: the device type, name and memory in MB, and the rating and
// usability expected for them.
struct RatingCase {
    const char* label;
    cl_device_type type;
    const char* name;
    int32_t memoryMB;
    int32_t rating;
    bool usable;
};

// By these rows, a CPU rates 1, an accelerator 100 and a GPU 1000. A GPU drops to 500 when its
// name contains "Intel" with a capital I. Default, custom or combined type bits rate 0. Only GPUs
// become unusable, at 1400 MB or less, so a 512 MB CPU stays usable.
const RatingCase kRatingCases[] = {
    {"cpu", CL_DEVICE_TYPE_CPU, "Some CPU", 16384, 1, true},
    {"small cpu is still usable", CL_DEVICE_TYPE_CPU, "Tiny CPU", 512, 1, true},
    {"accelerator", CL_DEVICE_TYPE_ACCELERATOR, "Accel", 100, 100, true},
    {"gpu", CL_DEVICE_TYPE_GPU, "Radeon Pro", 4096, 1000, true},
    {"intel gpu halves", CL_DEVICE_TYPE_GPU, "Intel(R) Iris(TM) Plus", 8192, 500, true},
    {"intel match is case-sensitive", CL_DEVICE_TYPE_GPU, "intel hd", 8192, 1000, true},
    {"gpu at the memory limit is skipped", CL_DEVICE_TYPE_GPU, "Radeon", 1400, 1000, false},
    {"gpu just above the limit", CL_DEVICE_TYPE_GPU, "Radeon", 1401, 1000, true},
    {"gpu with negative memory", CL_DEVICE_TYPE_GPU, "Odd", -1, 1000, false},
    {"default type", CL_DEVICE_TYPE_DEFAULT, "Dev", 4096, 0, true},
    {"custom type", CL_DEVICE_TYPE_CUSTOM, "Dev", 4096, 0, true},
    {"combined bits are not a gpu", CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_CPU, "Combo", 100, 0, true},
    {"combined bits with default", CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT, "Combo", 100, 0, true},
};

TEST(DeviceRating, TableOfTypesNamesAndMemory) {
    for (const RatingCase& c : kRatingCases) {
        SCOPED_TRACE(c.label);
        DeviceAssessment a = assessDevice(c.type, c.name, c.memoryMB);
        EXPECT_EQ(a.rating, c.rating);
        EXPECT_EQ(a.usable, c.usable);
    }
}

// The record is value-initialized and strncpy copies at most one byte fewer than the buffer, so
// the name always stays terminated. Only name and rating are set.
DEVICES record(const char* name, int32_t rating) {
    DEVICES d{};
    std::strncpy(d.deviceName, name, sizeof(d.deviceName) - 1);
    d.rating = rating;
    return d;
}

std::vector<std::string> names(const std::vector<DEVICES>& list) {
    std::vector<std::string> out;
    for (const DEVICES& d : list) out.push_back(d.deviceName);
    return out;
}

TEST(DeviceRating, BestFirstKeepsEnumerationOrderForEqualRatings) {
    // One platform: an 8 GiB Intel GPU, a 4 GiB GPU and a CPU.
    std::vector<DEVICES> list = {record("Intel GPU 8G", 500), record("GPU 4G", 1000), record("CPU", 1)};
    sortDevicesBestFirst(list);
    // Order depends on rating alone, highest first: the 8 GiB Intel GPU rated 500 falls behind the
    // 4 GiB GPU rated 1000.
    EXPECT_EQ(names(list), (std::vector<std::string>{"GPU 4G", "Intel GPU 8G", "CPU"}));

    // Equal ratings: identical GPUs and several CPUs stay in query order.
    std::vector<DEVICES> ties = {record("cpu0", 1),  record("gpuA", 1000), record("cpu1", 1),
                                 record("gpuB", 1000), record("acc", 100),  record("cpu2", 1),
                                 record("gpuC", 1000), record("other", 0)};
    sortDevicesBestFirst(ties);
    // Records with equal ratings keep their input order, so the sort must be stable.
    EXPECT_EQ(names(ties),
              (std::vector<std::string>{"gpuA", "gpuB", "gpuC", "acc", "cpu0", "cpu1", "cpu2", "other"}));
}

}  // namespace
