#pragma once
// The first OpenCL device and a context on it, made once per fuzzing process:
// network layers make device copies of their weights while they load.
#include <CL/cl.h>

#include <cstdlib>

struct FuzzDevice {
    cl_device_id device = nullptr;
    cl_context context = nullptr;

    static FuzzDevice& get() {
        static FuzzDevice instance;
        if (!instance.context) std::abort();
        return instance;
    }

private:
    FuzzDevice() {
        cl_platform_id platform = nullptr;
        if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS) return;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) return;
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
    }
};
