#pragma once
// One OpenCL context and in-order queue on the first device, shared by every
// test of a program: PoCL refuses to build programs in a second context made
// after the first was released under a lowered work-group limit, and one
// context lets repeated programs come from the cache. A program registers it
// with ::testing::AddGlobalTestEnvironment(new OpenCLTestDevice).
#include <CL/cl.h>
#include <gtest/gtest.h>

class OpenCLTestDevice : public ::testing::Environment {
public:
    void SetUp() override {
        cl_platform_id platform = nullptr;
        cl_uint count = 0;
        if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) return;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &count) != CL_SUCCESS || count == 0) return;
        cl_int status = CL_SUCCESS;
        context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
        if (status != CL_SUCCESS) {
            context = nullptr;
            return;
        }
        queue = clCreateCommandQueue(context, device, 0, &status);
        if (status != CL_SUCCESS) queue = nullptr;
    }
    void TearDown() override {
        if (queue) clReleaseCommandQueue(queue);
        if (context) clReleaseContext(context);
        queue = nullptr;
        context = nullptr;
    }
    static inline cl_device_id device = nullptr;
    static inline cl_context context = nullptr;
    static inline cl_command_queue queue = nullptr;
};
