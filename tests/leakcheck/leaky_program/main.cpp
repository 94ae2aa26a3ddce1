// Builds and runs a small OpenCL kernel with local memory and a barrier on
// the first device, as the engine's layers do, and with "leak" also drops a
// block of its own. Exit status 0 when the kernel ran, 2 when OpenCL failed;
// LeakSanitizer decides the rest. With PoCL's kernel cache off the build and
// the first launch go through its compiler each time, which keeps
// allocations until the process ends.
// Usage: leaky-program [keep|leak]
#include <CL/cl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* gDropped = nullptr;

// A block only this global points at, until the pointer is overwritten.
__attribute__((noinline)) void leakOneBlockOfOurs() {
    gDropped = std::malloc(48);
    std::memset(gDropped, 1, 48);
    gDropped = nullptr;
}

const char* const kSource =
    "__kernel void sums(__global float* v, __local float* s) {\n"
    "    size_t l = get_local_id(0);\n"
    "    s[l] = v[get_global_id(0)];\n"
    "    barrier(CLK_LOCAL_MEM_FENCE);\n"
    "    if (l == 0) {\n"
    "        float t = 0.0f;\n"
    "        for (size_t i = 0; i < get_local_size(0); ++i) t += s[i];\n"
    "        v[get_global_id(0)] = t;\n"
    "    }\n"
    "}\n";

// Sums groups of 16 of 64 ones on the first device: true when every group
// came to 16.
bool runOnFirstDevice() {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS ||
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS)
        return false;
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (context == nullptr) return false;
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &err);
    const char* source = kSource;
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
    bool ran = queue != nullptr && program != nullptr &&
               clBuildProgram(program, 1, &device, "", nullptr, nullptr) == CL_SUCCESS;
    cl_kernel kernel = ran ? clCreateKernel(program, "sums", &err) : nullptr;
    float values[64];
    for (float& v : values) v = 1.0f;
    cl_mem buffer =
        kernel ? clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, sizeof values, values, &err)
               : nullptr;
    if (buffer != nullptr) {
        const size_t global = 64, local = 16;
        ran = clSetKernelArg(kernel, 0, sizeof buffer, &buffer) == CL_SUCCESS &&
              clSetKernelArg(kernel, 1, local * sizeof(float), nullptr) == CL_SUCCESS &&
              clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr) == CL_SUCCESS &&
              clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, sizeof values, values, 0, nullptr, nullptr) == CL_SUCCESS;
        for (size_t group = 0; group < 4; ++group) ran = ran && values[group * 16] == 16.0f;
        clReleaseMemObject(buffer);
    } else {
        ran = false;
    }
    if (kernel) clReleaseKernel(kernel);
    if (program) clReleaseProgram(program);
    if (queue) clReleaseCommandQueue(queue);
    clReleaseContext(context);
    return ran;
}

}  // namespace

int main(int argc, char** argv) {
    const bool leak = argc > 1 && std::strcmp(argv[1], "leak") == 0;
    if (!runOnFirstDevice()) {
        std::fprintf(stderr, "leaky-program: the kernel did not run\n");
        return 2;
    }
    if (leak) leakOneBlockOfOurs();
    return 0;
}
