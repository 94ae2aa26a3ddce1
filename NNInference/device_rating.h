#pragma once
// How the engine judges an OpenCL device: a preference value (higher is
// better) and whether the device is usable at all. Pure functions of what
// the device reports, so they can be checked without the hardware.
#include <CL/cl.h>

#include <cstdint>
#include <vector>

struct DEVICES;

struct DeviceAssessment {
    int32_t rating;
    bool usable;
};

// GPUs with this much global memory (MiB) or less are left out.
constexpr int32_t kMinimumGpuMemoryMB = 1400;

// The type is compared as one value, not as a bit set: a device reporting a
// combination of type bits rates 0 like any other unknown type.
DeviceAssessment assessDevice(cl_device_type type, const char* deviceName, int32_t memoryMB);

// Orders a device list best first; devices of equal rating keep their order.
void sortDevicesBestFirst(std::vector<DEVICES>& list);
