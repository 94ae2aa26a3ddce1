// Builds a small OpenCL program on the first device, as the engine does, and
// with "leak" also drops a block of its own. Exit status 0 when the program
// was built, 2 when OpenCL failed; LeakSanitizer decides the rest.
// Usage: leaky-program [leak]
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

const char* const kSource = "__kernel void twice(__global float* v) { v[get_global_id(0)] *= 2.0f; }";

bool buildOnFirstDevice() {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS ||
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS)
        return false;
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (context == nullptr) return false;
    const char* source = kSource;
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &err);
    bool built = program != nullptr && clBuildProgram(program, 1, &device, "", nullptr, nullptr) == CL_SUCCESS;
    cl_kernel kernel = built ? clCreateKernel(program, "twice", &err) : nullptr;
    built = built && kernel != nullptr;
    if (kernel) clReleaseKernel(kernel);
    if (program) clReleaseProgram(program);
    clReleaseContext(context);
    return built;
}

}  // namespace

int main(int argc, char** argv) {
    const bool leak = argc > 1 && std::strcmp(argv[1], "leak") == 0;
    if (!buildOnFirstDevice()) {
        std::fprintf(stderr, "leaky-program: no OpenCL program built\n");
        return 2;
    }
    if (leak) leakOneBlockOfOurs();
    return 0;
}
