#pragma once
// Binds the arguments of one or more kernels in order, reporting every status
// through the engine's OpenCL check. A null kernel or a null buffer is never
// handed to OpenCL: it counts as a failed binding.
#include <CL/cl.h>

#include <cstdint>
#include <string>

class KernelArguments {
public:
    // cumulative: each check reports the OR of the statuses since the last
    // restartStatus() (or construction) instead of the binding's own status.
    KernelArguments(cl_kernel kernel, bool cumulative) : kernel_(kernel), cumulative_(cumulative) {}

    // Continues with another kernel from argument index 0, keeping the statuses.
    void nextKernel(cl_kernel kernel) {
        kernel_ = kernel;
        index_ = 0;
    }
    void restartStatus() { combined_ = CL_SUCCESS; }

    cl_int buffer(cl_mem value);
    cl_int integer(int32_t value) { return bind(sizeof(value), &value); }
    cl_int real(float value) { return bind(sizeof(value), &value); }

    // OR of the statuses since the last restart.
    cl_int combined() const { return combined_; }
    cl_uint count() const { return index_; }

private:
    cl_int bind(size_t size, const void* value);

    cl_kernel kernel_;
    bool cumulative_;
    cl_uint index_ = 0;
    cl_int combined_ = CL_SUCCESS;
};
