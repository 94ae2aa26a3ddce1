#pragma once
// One layer's image: its size, its device buffer (own or taken over from an
// earlier layer by the buffer plan) and a host copy for read-back.
#include <CL/cl.h>

#include <cstdint>
#include <vector>

class NNImage {
public:
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<float> hostData;
    cl_mem buffer = nullptr;
    bool ownsBuffer = false;
    uint32_t bufferFloats = 0;
    bool cpuAllocated = false;
    int32_t* allocatedImages = nullptr;

    NNImage(int width, int height, int channels, bool ownBuffer, int* allocatedImages);
    ~NNImage();
    NNImage(const NNImage&) = delete;
    NNImage& operator=(const NNImage&) = delete;

    bool createBuffer(cl_context context, unsigned floats);
    bool copyFrom(const float* source, cl_command_queue queue);
    bool readFromGPU(cl_command_queue queue, cl_event** event);
    void allocateCPU();
    // width * height * channels in 64 bits.
    uint64_t elementCount() const {
        return static_cast<uint64_t>(width < 0 ? 0 : width) * static_cast<uint64_t>(height < 0 ? 0 : height) *
               static_cast<uint64_t>(channels < 0 ? 0 : channels);
    }
};
