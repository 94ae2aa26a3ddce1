#pragma once
// Sizing of a network's layer images and the plan of which device buffer each
// image lives in, on a plain description of the layers (no OpenCL), so that
// NNModel::calculateImageSizes and the tests share one implementation.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace buffer_plan {

constexpr int kMaxInputs = 10;

// What the sizing and the plan need to know of one layer, as loaded.
struct LayerDescription {
    int32_t type = 0;
    std::array<int32_t, kMaxInputs> inputs{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t inputChannels = 0;   // as loaded; 0 when the record gives none
    int32_t outputChannels = 0;  // as loaded
    int32_t strides = 1;
    int32_t dilationRate = 1;
    int32_t filterWidth = 0;
    int32_t filterHeight = 0;
    int32_t groupCount = 0;
    int32_t splitBegin = 0;
    bool reuseInput = false;
    // Host weight arrays (their lengths) and whether their device copies exist.
    uint64_t weightCount = 0;
    uint64_t pointwiseCount = 0;
    uint64_t biasCount = 0;
    bool hasWeightsBuffer = false;
    bool hasPointwiseBuffer = false;
    bool hasBiasBuffer = false;
};

struct ImageShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    // width * height * channels in 64 bits; 0 for any negative extent.
    uint64_t floats() const;
};

// The sized values of one layer.
struct SizedLayer {
    ImageShape image;
    int32_t inputChannels = 0;
    int32_t inputChannels2 = 0;
    int32_t outputChannels = 0;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    uint64_t groupSumsFloats = 0;  // "grpn" work buffers; 0 for other types
    uint64_t groupFactorsFloats = 0;
};

struct SizingResult {
    bool ok = false;
    std::vector<SizedLayer> layers;    // the layers sized before a failure, or all of them
    std::vector<std::string> reports;  // engine reports, in order
};

// Sizes every layer for an input of width x height x channels. A shape the
// kernels cannot run without reading or writing outside their buffers is a
// failure with a report; sizing stops at the first failing layer.
// maxAllocationBytes bounds every image and work buffer.
SizingResult sizeLayers(const std::vector<LayerDescription>& layers, const std::vector<int32_t>& outputs,
                        int width, int height, int channels, uint64_t maxAllocationBytes);

struct PlannedLayer {
    int32_t readers = 0;
    int32_t uses = 0;
    int32_t bufferSource = -1;  // layer whose buffer this image uses; -1: its own
    bool ownsBuffer = false;
    uint64_t bufferFloats = 0;  // planned buffer size of an owning image (max over its chain)
};

struct BufferPlan {
    std::vector<PlannedLayer> layers;
    std::vector<std::string> logLines;  // "Coloc:" / "Alloc:" entries, in order
    int ownedBuffers = 0;
};

// Plans where every image lives: in place on its first input when the layer
// may reuse it and is that input's last reader, else in the buffer of the
// earliest image that no later layer needs, else in a buffer of its own.
BufferPlan planBuffers(const std::vector<LayerDescription>& layers, const std::vector<SizedLayer>& sized,
                       const std::vector<int32_t>& outputs);

// The device memory a plan creates, in bytes: every buffer an image owns (at
// its planned size) and the "grpn" work buffers. Saturates instead of wrapping.
uint64_t deviceBytes(const BufferPlan& plan, const std::vector<SizedLayer>& sized);

// The engine's report for a plan the device cannot hold: what it needs in MB
// rounded up (a byte past a whole MB counts as one more), for the image size,
// and the device's memory in whole MB.
std::string deviceMemoryShortText(uint64_t neededBytes, int width, int height, uint64_t deviceMemory);

}  // namespace buffer_plan
