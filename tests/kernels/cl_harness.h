#pragma once
// A small OpenCL runner for kernel tests: its own context and in-order queue
// on the first device, programs built from text, float buffers, argument
// binding from a list and launches shaped like the engine's.
#include <CL/cl.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "NNLayer.h"

// The options every program is built with from source.
extern const char* const kProgramBuildOptions;

template <typename T, cl_int (*Release)(T)>
struct ClDeleter {
    void operator()(T object) const {
        if (object) Release(object);
    }
};
using ClContext = std::unique_ptr<std::remove_pointer_t<cl_context>, ClDeleter<cl_context, clReleaseContext>>;
using ClQueue =
    std::unique_ptr<std::remove_pointer_t<cl_command_queue>, ClDeleter<cl_command_queue, clReleaseCommandQueue>>;
using ClProgram = std::unique_ptr<std::remove_pointer_t<cl_program>, ClDeleter<cl_program, clReleaseProgram>>;
using ClKernel = std::unique_ptr<std::remove_pointer_t<cl_kernel>, ClDeleter<cl_kernel, clReleaseKernel>>;
using ClBuffer = std::unique_ptr<std::remove_pointer_t<cl_mem>, ClDeleter<cl_mem, clReleaseMemObject>>;

// One kernel argument: a buffer, an int32 or a float.
struct KernelArg {
    enum Kind { Buffer, Int, Float } kind;
    cl_mem buffer = nullptr;
    cl_int i = 0;
    cl_float f = 0;
    static KernelArg mem(cl_mem b) { return {Buffer, b, 0, 0}; }
    static KernelArg integer(int v) { return {Int, nullptr, v, 0}; }
    static KernelArg real(float v) { return {Float, nullptr, 0, v}; }
};

class ClRunner {
public:
    ClRunner();
    bool ok() const { return queue_ != nullptr; }
    cl_context context() const { return context_.get(); }
    cl_device_id device() const { return device_; }

    // Builds the text with the given options; on failure returns null and
    // fills *log with the build log.
    ClProgram build(const std::string& text, const std::string& options, std::string* log) const;
    ClBuffer buffer(const std::vector<float>& values) const;
    std::vector<float> read(cl_mem buffer, size_t count) const;

    // Binds args in order; false (with the failing index in *failed) when a binding fails.
    bool bind(cl_kernel kernel, const std::vector<KernelArg>& args, int* failed = nullptr) const;
    // Launches like the engine: global size from the kind and the image
    // (w, h, outputChannels), local x fitted down from localX to divide it.
    bool launch(cl_kernel kernel, kernelDimensionsEnum kind, int w, int h, int outputChannels, int localX,
                int localY) const;
    bool finish() const;

private:
    ClContext context_;
    ClQueue queue_;
    cl_device_id device_ = nullptr;
};

// A layer record made the way the loader makes one, with no fields read:
// the caller sets the fields it needs.
std::unique_ptr<NNLayer> makeLayer(int32_t layerType);
