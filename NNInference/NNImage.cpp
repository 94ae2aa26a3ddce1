// A layer's image: its device buffer, upload, read-back and host copy.
#include "NNImage.h"

#include <algorithm>
#include <limits>
#include <new>

#include "cl_buffer.h"
#include "engine_log.h"
#include "memory_headroom.h"

NNImage::NNImage(int w, int h, int c, bool ownBuffer, int* counter)
    : width(w), height(h), channels(c), allocatedImages(counter) {
    uint64_t size = elementCount();
    if (ownBuffer && size != 0) {
        // A size beyond 32 bits saturates so that creating the buffer fails
        // instead of making one that is too small.
        bufferFloats = static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()));
        ownsBuffer = true;
    }
}

namespace {

// Releases the image's buffer when the image owns one, keeping the model's count of live buffers.
void releaseOwnedBuffer(NNImage& image) {
    if (!image.ownsBuffer || !image.buffer) return;
    releaseClBuffer(image.buffer, "Failed to release an image buffer");
    if (image.allocatedImages) --*image.allocatedImages;
}

}  // namespace

NNImage::~NNImage() { releaseOwnedBuffer(*this); }

bool NNImage::createBuffer(cl_context context, unsigned floats) {
    releaseOwnedBuffer(*this);
    buffer = createClBuffer(context, CL_MEM_READ_WRITE, static_cast<size_t>(floats) * sizeof(float), nullptr,
                            "Failed to create an image buffer of " + std::to_string(floats) + " floats");
    ownsBuffer = true;
    if (buffer && allocatedImages) ++*allocatedImages;
    return buffer != nullptr;
}

bool NNImage::copyFrom(const float* source, cl_command_queue queue) {
    cl_int status = clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, elementCount() * sizeof(float), source, 0,
                                         nullptr, nullptr);
    oclCheckError(status, "Failed to upload an image");
    return status == CL_SUCCESS;
}

void NNImage::allocateCPU() {
    // The first sizing reserves the planned buffer size so that later read-backs
    // of a larger image in the same buffer need no new memory.
    if (!cpuAllocated) hostData.resize(bufferFloats);
    hostData.resize(static_cast<size_t>(elementCount()));
    cpuAllocated = true;
}

bool NNImage::readFromGPU(cl_command_queue queue, cl_event** /*event*/) {
    try {
        allocateCPU();
    } catch (const std::bad_alloc&) {
        NNreportError(memory_headroom::kShortText);
        return false;
    }
    cl_int status = clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, hostData.size() * sizeof(float), hostData.data(),
                                        0, nullptr, nullptr);
    oclCheckError(status, "Failed to read an image back");
    if (status != CL_SUCCESS) return false;
    status = clFlush(queue);
    oclCheckError(status, "Failed to flush the queue after a read-back");
    return status == CL_SUCCESS;
}
