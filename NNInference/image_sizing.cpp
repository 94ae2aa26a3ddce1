// Sizing a loaded network for an input size: one image per layer, the program
// built for these sizes, the buffer plan and the device buffers behind it.
#include <exception>
#include <string>
#include <vector>

#include "NNImage.h"
#include "NNLayer.h"
#include "NNModel.h"
#include "buffer_plan.h"
#include "cl_buffer.h"
#include "engine_log.h"
#include "fourcc.h"
#include "layer_description.h"
#include "layer_type_rules.h"
#include "memory_headroom.h"

// Copies into a plain description the layer fields the buffer planner reads. The weight arrays
// become element counts and the device buffers become presence flags, so the planner gets sizes
// without touching any weight data or OpenCL object.
buffer_plan::LayerDescription describeLayer(const NNLayer& layer) {
    buffer_plan::LayerDescription d;
    d.type = layer.layerType;
    for (int k = 0; k < NNLayer::kMaxInputs; ++k) d.inputs[k] = layer.inputs[k];
    d.inputChannels = layer.inputChannels;
    d.outputChannels = layer.outputChannels;
    d.strides = layer.strides;
    d.dilationRate = layer.dilationRate;
    d.filterWidth = layer.filterWidth;
    d.filterHeight = layer.filterHeight;
    d.groupCount = layer.groupCount;
    d.splitBegin = layer.splitBegin;
    d.reuseInput = layer.reuseInput;
    d.weightCount = layer.weights.size();
    d.pointwiseCount = layer.pointwiseWeights.size();
    d.biasCount = layer.biases.size();
    d.hasWeightsBuffer = layer.weightsBuffer != nullptr;
    d.hasPointwiseBuffer = layer.pointwiseBuffer != nullptr;
    d.hasBiasBuffer = layer.biasBuffer != nullptr;
    return d;
}

namespace {

// A byte count the device reports; 0 when unknown.
uint64_t deviceBytes(cl_device_id device, cl_device_info param, const char* name) {
    // Starts at 0 so that a failed query, already reported by oclCheckError, reads as unknown;
    // callers treat 0 that way.
    cl_ulong bytes = 0;
    cl_int status = clGetDeviceInfo(device, param, sizeof(bytes), &bytes, nullptr);
    oclCheckError(status, std::string("clGetDeviceInfo ") + name);
    return status == CL_SUCCESS ? static_cast<uint64_t>(bytes) : 0;
}

// The largest single buffer the device accepts.
uint64_t maxAllocationBytes(cl_device_id device) {
    return deviceBytes(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, "CL_DEVICE_MAX_MEM_ALLOC_SIZE");
}

// The device's global memory.
uint64_t globalMemoryBytes(cl_device_id device) {
    return deviceBytes(device, CL_DEVICE_GLOBAL_MEM_SIZE, "CL_DEVICE_GLOBAL_MEM_SIZE");
}

// Room kept beyond the planned buffers for what the driver allocates to
// create them and run the network over them.
constexpr uint64_t kBufferReserveBytes = 64ull << 20;

// Creates a read-write work buffer of the given number of floats.
bool createWorkBuffer(cl_context context, uint64_t floats, cl_mem& buffer) {
    // Releasing first lets a later sizing replace the buffer made by an earlier one. The byte size
    // is floats times 4, so 1024 floats ask for 4096 bytes.
    releaseClBuffer(buffer, "clReleaseMemObject");
    buffer = createClBuffer(context, CL_MEM_READ_WRITE, static_cast<size_t>(floats) * sizeof(float), nullptr,
                            "clCreateBuffer of a group normalisation work buffer");
    return buffer != nullptr;
}

}  // namespace

// Every earlier result is dropped first, so any false return leaves the model unsized. The steps
// run in order: size each layer, compile kernels, plan shared buffers, check the plan against
// device and process memory, then create buffers. Nothing is allocated on the device before both
// memory checks pass.
bool NNModel::calculateImageSizes(cl_context context, cl_device_id device, int width, int height, int channels) {
    sizesCalculated = false;
    freeImages();
    bufferContents.clear();
    for (NNLayer* layer : layers) {
        layer->readers = 0;
        layer->uses = 0;
        layer->bufferSource = -1;
        layer->valid = false;
    }
    // Checked after the reset, so a null context or device still leaves every layer cleared.
    if (!context || !device) return false;

    try {
        std::vector<buffer_plan::LayerDescription> descriptions;
        descriptions.reserve(layers.size());
        for (const NNLayer* layer : layers) descriptions.push_back(describeLayer(*layer));

        buffer_plan::SizingResult sizing =
            buffer_plan::sizeLayers(descriptions, outputs, width, height, channels, maxAllocationBytes(device));
        for (const std::string& report : sizing.reports) NNreportError(report);

        // Images are pushed in layer order, so images[i] belongs to layers[i]. They are added even
        // when sizing failed, before the return below.
        for (size_t i = 0; i < sizing.layers.size(); ++i) {
            const buffer_plan::SizedLayer& s = sizing.layers[i];
            NNLayer& layer = *layers[i];
            layer.outputChannels = s.outputChannels;
            // Layers that read no inputs keep their own input channel counts.
            if (!readsNoInputs(layer.layerType)) {
                layer.inputChannels = s.inputChannels;
                layer.inputChannels2 = s.inputChannels2;
            }
            layer.sourceWidth = s.sourceWidth;
            layer.sourceHeight = s.sourceHeight;
            layer.outputWidth = s.image.width;
            layer.outputHeight = s.image.height;
            images.push_back(new NNImage(s.image.width, s.image.height, s.image.channels, false, &allocatedImages));
        }
        if (!sizing.ok) return false;

        // Compiling comes after the sized values are written into the layers and before any buffer
        // is planned or created, so a failed build allocates nothing.
        if (!compileKernels(context, device)) {
            NNreportError("Error compiling kernels!");
            return false;
        }

        buffer_plan::BufferPlan plan = buffer_plan::planBuffers(descriptions, sizing.layers, outputs);
        if (!logFileName.empty())
            for (const std::string& line : plan.logLines) addLineToTempLog(logFileName, line);
        // A plan the device cannot hold is refused before any buffer exists:
        // some drivers end the process on an allocation past their memory.
        const uint64_t needed = buffer_plan::deviceBytes(plan, sizing.layers);
        const uint64_t available = globalMemoryBytes(device);
        // A reported size of 0 means the query failed; the check is then skipped rather than
        // refusing every plan.
        if (available != 0 && needed > available) {
            NNreportError(buffer_plan::deviceMemoryShortText(needed, width, height, available));
            return false;
        }
        // The buffers of a CPU device, and the driver's own work for them,
        // come out of this process's memory.
        const uint64_t room = memory_headroom::bytes();
        // Tested in this form so that unsigned arithmetic cannot wrap: room is compared with the
        // reserve before the reserve is subtracted. With 1 GiB of headroom, a plan of up to 960
        // MiB passes.
        if (room < kBufferReserveBytes || room - kBufferReserveBytes < needed) {
            NNreportError(memory_headroom::kShortText);
            return false;
        }

        bool created = true;
        for (size_t j = 0; j < layers.size(); ++j) {
            const buffer_plan::PlannedLayer& p = plan.layers[j];
            NNLayer& layer = *layers[j];
            NNImage& image = *images[j];
            layer.readers = p.readers;
            layer.uses = p.uses;
            layer.bufferSource = p.bufferSource;
            image.ownsBuffer = p.ownsBuffer;
            image.bufferFloats = static_cast<uint32_t>(p.bufferFloats);
            if (p.ownsBuffer) {
                if (!logFileName.empty())
                    addLineToTempLog(logFileName, "Allocating CL:layer " + std::to_string(j) + ", image index " +
                                                      std::to_string(p.bufferSource) + ", allocated size " +
                                                      std::to_string(p.bufferFloats) + ", current image size " +
                                                      std::to_string(image.elementCount()));
                // The call comes before && so that a failed buffer does not stop the remaining
                // layers from being tried; created keeps the failure.
                created = image.createBuffer(context, image.bufferFloats) && created;
            } else {
                // The owner's handle is copied as it stands at this point in the loop, so it is
                // set only when the owning layer was handled earlier in this loop.
                image.buffer = images[p.bufferSource]->buffer;
            }
            if (layer.layerType == fourcc("grpn")) {
                created = createWorkBuffer(context, sizing.layers[j].groupSumsFloats, layer.groupSums) && created;
                created = createWorkBuffer(context, sizing.layers[j].groupFactorsFloats, layer.groupFactors) && created;
            }
        }
        // No layer's result is in any buffer yet.
        bufferContents.assign(layers.size(), -1);
        // A failed creation leaves the model unsized, while the buffers already made stay attached
        // to their images.
        sizesCalculated = created;
    } catch (const std::exception& e) {
        NNreportError(std::string("calculateImageSizes exception: ") + e.what());
        sizesCalculated = false;
    }
    if (!sizesCalculated) return false;
    sizedHeight = height;
    sizedWidth = width;
    return true;
}

// Counts only images that own their buffer, since shared ones alias another image's buffer. Each
// adds its current element count in floats, 4 bytes each, not its planned bufferFloats.
uint64_t NNModel::getImagesMemorySize() {
    uint64_t bytes = 0;
    for (const NNImage* image : images)
        if (image && image->ownsBuffer) bytes += image->elementCount() * sizeof(float);
    return bytes;
}

// Returns an all-zero image for an index outside outputs, an unsized model, an output layer
// outside images or a failed read. Otherwise the data points into the image's host vector, so it
// stays usable only until that vector is changed or freed.
image_template<float> NNModel::getOutputBuffer2(cl_command_queue queue, int index) {
    image_template<float> empty{0, 0, 0, nullptr};
    if (index < 0 || static_cast<size_t>(index) >= outputs.size()) return empty;
    const int32_t layer = outputs[index];
    if (!sizesCalculated || layer < 0 || static_cast<size_t>(layer) >= images.size()) return empty;
    NNImage& image = *images[layer];
    if (!image.readFromGPU(queue, nullptr)) return empty;
    return image_template<float>{image.width, image.height, image.channels, image.hostData.data()};
}
