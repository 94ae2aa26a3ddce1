/*
 * Runs OpenCL kernels for tests on the first device of the first platform. The constructor makes
 * one context and one command queue, and ok() is true only when both were made. build compiles
 * program text, buffer and read copy floats to and from device memory with blocking calls, and
 * bind sets kernel arguments by their position in a list. launch picks a global size from the
 * kernel's dimension kind and shrinks the local size until it divides it, and finish waits for the
 * queue. makeLayer builds an NNLayer by parsing a record written in memory, so no model file is
 * needed.
 */
#include "cl_harness.h"

#include <sstream>

#include "netwriter.h"

// Relaxed floating-point options: the compiler may flush denormals to zero, ignore the sign of
// zero and assume there is no NaN or infinity, so results near those cases can differ from strict
// IEEE arithmetic.
const char* const kProgramBuildOptions =
    " -cl-denorms-are-zero -cl-no-signed-zeros -cl-unsafe-math-optimizations -cl-finite-math-only";

ClRunner::ClRunner() {
    cl_platform_id platform = nullptr;
    cl_uint count = 0;
    // Only one platform is requested. On an error or zero platforms the constructor returns with
    // no context or queue, and ok() reports false.
    if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) return;
    // Takes the first device of any type on that platform.
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device_, &count) != CL_SUCCESS || count == 0) return;
    cl_int status = 0;
    context_.reset(clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status));
    if (status != CL_SUCCESS) return;
    queue_.reset(clCreateCommandQueue(context_.get(), device_, 0, &status));
    // A failed queue leaves queue_ null, which is what ok() tests, even though the context was
    // made.
    if (status != CL_SUCCESS) queue_.reset();
}

ClProgram ClRunner::build(const std::string& text, const std::string& options, std::string* log) const {
    const char* source = text.c_str();
    const size_t length = text.size();
    cl_int status = 0;
    ClProgram program(clCreateProgramWithSource(context_.get(), 1, &source, &length, &status));
    if (status != CL_SUCCESS) {
        if (log) *log = "clCreateProgramWithSource failed: " + std::to_string(status);
        return nullptr;
    }
    // The program is built for the single device only, and no callback is passed, so the build is
    // synchronous.
    status = clBuildProgram(program.get(), 1, &device_, options.c_str(), nullptr, nullptr);
    if (status != CL_SUCCESS) {
        size_t size = 0;
        // The first query asks only for the log's size, and the second fills a buffer of that
        // size.
        clGetProgramBuildInfo(program.get(), device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        std::string text(size, '\0');
        clGetProgramBuildInfo(program.get(), device_, CL_PROGRAM_BUILD_LOG, size, &text[0], nullptr);
        if (log) *log = "build status " + std::to_string(status) + ":\n" + text;
        return nullptr;
    }
    return program;
}

ClBuffer ClRunner::buffer(const std::vector<float>& values) const {
    cl_int status = 0;
    // Never zero bytes: OpenCL refuses empty buffers.
    const size_t bytes = std::max<size_t>(values.size(), 1) * sizeof(float);
    ClBuffer b(clCreateBuffer(context_.get(), CL_MEM_READ_WRITE, bytes, nullptr, &status));
    if (status != CL_SUCCESS) return nullptr;
    // The write is blocking (CL_TRUE), so values may change or be freed once this returns. An
    // empty vector skips the write and leaves the one-float buffer unset.
    if (!values.empty() && clEnqueueWriteBuffer(queue_.get(), b.get(), CL_TRUE, 0, values.size() * sizeof(float),
                                                values.data(), 0, nullptr, nullptr) != CL_SUCCESS)
        return nullptr;
    return b;
}

std::vector<float> ClRunner::read(cl_mem buffer, size_t count) const {
    std::vector<float> values(count);
    // The read is blocking. A count of zero returns an empty vector without touching the queue,
    // and a failed read also returns an empty vector, so callers can detect failure by checking
    // the size.
    if (count && clEnqueueReadBuffer(queue_.get(), buffer, CL_TRUE, 0, count * sizeof(float), values.data(), 0,
                                     nullptr, nullptr) != CL_SUCCESS)
        values.clear();
    return values;
}

// Argument index i is the list position. The byte size passed follows the kind: cl_mem, cl_int or
// cl_float.
bool ClRunner::bind(cl_kernel kernel, const std::vector<KernelArg>& args, int* failed) const {
    for (size_t i = 0; i < args.size(); ++i) {
        const KernelArg& a = args[i];
        cl_int status;
        const cl_uint index = static_cast<cl_uint>(i);
        if (a.kind == KernelArg::Buffer) status = clSetKernelArg(kernel, index, sizeof(cl_mem), &a.buffer);
        else if (a.kind == KernelArg::Int) status = clSetKernelArg(kernel, index, sizeof(cl_int), &a.i);
        else status = clSetKernelArg(kernel, index, sizeof(cl_float), &a.f);
        if (status != CL_SUCCESS) {
            if (failed) *failed = static_cast<int>(i);
            return false;
        }
    }
    return true;
}

bool ClRunner::launch(cl_kernel kernel, kernelDimensionsEnum kind, int w, int h, int outputChannels, int localX,
                      int localY) const {
    size_t global[3] = {0, 0, 0};
    size_t local[3] = {static_cast<size_t>(localX), static_cast<size_t>(localY), 1};
    cl_uint dims = 1;
    switch (kind) {
        // Each case gives the number of work items per dimension. For example, KD_PIXELS with w 9
        // and h 7 gives a 9 by 7 range, and KD_ROWS gives one item per row.
        case KD_ALL_ELEMENTS: global[0] = static_cast<size_t>(outputChannels) * w * h; break;
        case KD_SINGLE: global[0] = 1; local[0] = 1; break;
        case KD_COLUMNS: global[0] = w; break;
        case KD_PIXELS: dims = 2; global[0] = w; global[1] = h; break;
        case KD_PIXELS_CHANNELS: dims = 3; global[0] = w; global[1] = h; global[2] = outputChannels; break;
        case KD_CHANNELS: global[0] = outputChannels; break;
        case KD_ROWS: global[0] = h; break;
        default: return false;
    }
    // A local size of zero would make the modulo below divide by zero, so it is raised to 1.
    if (local[0] == 0) local[0] = 1;
    while (global[0] % local[0] != 0) --local[0];
    // The same fitting is applied to y. For a third dimension local is 1, which always divides.
    for (cl_uint d = 1; d < dims; ++d) {
        if (local[d] == 0) local[d] = 1;
        while (global[d] % local[d] != 0) --local[d];
    }
    // The queue was made with no properties and is therefore in order, so a later blocking read
    // waits for this kernel.
    return clEnqueueNDRangeKernel(queue_.get(), kernel, dims, nullptr, global, local, 0, nullptr, nullptr) ==
           CL_SUCCESS;
}

bool ClRunner::finish() const { return clFinish(queue_.get()) == CL_SUCCESS; }

std::unique_ptr<NNLayer> makeLayer(int32_t layerType) {
    netwriter::ByteWriter record;
    // Writes -1 for each of the kMaxInputs input slots, then the tag "none", and parses these
    // bytes as a layer. The type is set afterwards because the record carries none.
    for (int i = 0; i < NNLayer::kMaxInputs; ++i) record.i32(-1);
    record.tag("none");
    const std::vector<unsigned char>& bytes = record.bytes();
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    auto layer = std::make_unique<NNLayer>(stream, "kernel0", nullptr, nullptr, KD_PIXELS);
    layer->layerType = layerType;
    return layer;
}
