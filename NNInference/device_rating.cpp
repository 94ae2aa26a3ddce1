#include "device_rating.h"

#include <cstring>

DeviceAssessment assessDevice(cl_device_type type, const char* deviceName, int32_t memoryMB) {
    DeviceAssessment result{0, true};
    if (type == CL_DEVICE_TYPE_CPU) {
        result.rating = 1;
    } else if (type == CL_DEVICE_TYPE_ACCELERATOR) {
        result.rating = 100;
    } else if (type == CL_DEVICE_TYPE_GPU) {
        result.rating = 1000;
        // Integrated Intel graphics share system memory and lose to discrete GPUs.
        if (deviceName && std::strstr(deviceName, "Intel")) result.rating /= 2;
        result.usable = memoryMB > kMinimumGpuMemoryMB;
    }
    return result;
}
