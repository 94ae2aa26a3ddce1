// Reading one layer record of a network file into an NNLayer, and the
// layer's lifetime (its host arrays, device copies and kernels).
#include "NNLayer.h"

#include <stdexcept>

#include "NNModel.h"
#include "cl_buffer.h"
#include "conv_weight_layout.h"
#include "engine_log.h"
#include "stream_reader.h"

namespace {

// How a layer type's weights go to the device.
enum class DeviceCopies {
    none,      // no weights
    optional,  // a failed copy is reported and loading goes on
    required,  // a failed copy, or no weights at all, fails the layer
};

using FieldReader = void (*)(NNLayer&, StreamReader&);

struct RecordFormat {
    int32_t type;
    FieldReader readFields;
    DeviceCopies copies;
    bool hasKernel;
};

// Of an x/y pair only y is kept.
int32_t readPairKeepY(StreamReader& in) {
    in.i32();
    return in.i32();
}

void readNothing(NNLayer&, StreamReader&) {}

void readInput(NNLayer& l, StreamReader& in) {
    l.outputChannels = modelFileVersion >= 4 ? in.i32() : 3;
    l.inputChannels = l.outputChannels;
}

void readZero(NNLayer& l, StreamReader& in) {
    l.outputChannels = in.i32();
    l.inputChannels = l.outputChannels;
}

void readGroupNorm(NNLayer& l, StreamReader& in) {
    l.groupCount = in.i32();
    l.inputChannels = in.i32();
    l.weights = in.floats(arrayCount({l.inputChannels}));
    l.outputChannels = in.i32();
    l.biases = in.floats(arrayCount({l.outputChannels}));
}

void readBiases(NNLayer& l, StreamReader& in) {
    int32_t count = in.i32();
    l.biases = in.floats(arrayCount({count}));
}

void readDense(NNLayer& l, StreamReader& in) {
    l.activationType = in.i32();
    l.inputChannels = in.i32();
    l.outputChannels = in.i32();
    l.weights = in.floats(arrayCount({l.inputChannels, l.outputChannels}));
    readBiases(l, in);
}

void readPool(NNLayer& l, StreamReader& in) {
    l.strides = readPairKeepY(in);
    l.pool = readPairKeepY(in);
}

// Stride, dilation (from version 2), activation, output channels and the
// filter shape shared by the convolution types.
void readConvolutionShape(NNLayer& l, StreamReader& in) {
    l.strides = readPairKeepY(in);
    if (modelFileVersion >= 2) l.dilationRate = readPairKeepY(in);
    l.activationType = in.i32();
    l.outputChannels = in.i32();
    l.filterWidth = in.i32();
    l.filterHeight = in.i32();
    l.inputChannels = in.i32();
}

void readConvolution(NNLayer& l, StreamReader& in) {
    readConvolutionShape(l, in);
    l.weights = in.floats(arrayCount({l.filterWidth, l.filterHeight, l.inputChannels, l.outputChannels}));
    readBiases(l, in);
}

void readDepthwise(NNLayer& l, StreamReader& in) {
    readConvolution(l, in);
    // The file's output count only sizes the weights: one filter per input channel.
    l.outputChannels = l.inputChannels;
}

void readSeparable(NNLayer& l, StreamReader& in) {
    readConvolutionShape(l, in);
    l.weights = in.floats(arrayCount({l.filterWidth, l.filterHeight, l.inputChannels}));
    l.outputChannels = in.i32();
    // The input count is repeated three times; the last one sizes the point-wise step.
    for (int i = 0; i < 3; ++i) l.inputChannels = in.i32();
    l.pointwiseWeights = in.floats(arrayCount({l.inputChannels, l.outputChannels}));
    readBiases(l, in);
}

template <int Count>
void readParams(NNLayer& l, StreamReader& in) {
    l.params = in.floats(Count);
}

void readSplit(NNLayer& l, StreamReader& in) {
    l.splitBegin = in.i32();
    int64_t channels = static_cast<int64_t>(in.i32()) - l.splitBegin;
    if (channels < INT32_MIN || channels > INT32_MAX) throw std::length_error("split range too large");
    l.outputChannels = static_cast<int32_t>(channels);
}

// One place per layer type: the fields it reads and what it puts on the device.
// Types missing here read no fields; the kernel selection reports them.
const RecordFormat kRecordFormats[] = {
    {fourcc("none"), readNothing, DeviceCopies::none, false},
    {fourcc("inpu"), readInput, DeviceCopies::none, false},
    {fourcc("zero"), readZero, DeviceCopies::none, true},
    {fourcc("grpn"), readGroupNorm, DeviceCopies::optional, true},
    {fourcc("dens"), readDense, DeviceCopies::optional, true},
    {fourcc("avg2"), readPool, DeviceCopies::none, true},
    {fourcc("maxp"), readPool, DeviceCopies::none, true},
    {fourcc("co2d"), readConvolution, DeviceCopies::required, true},
    {fourcc("depw"), readDepthwise, DeviceCopies::required, true},
    {fourcc("sepa"), readSeparable, DeviceCopies::required, true},
    {fourcc("Bila"), readParams<2>, DeviceCopies::none, true},
    {fourcc("Mix2"), readParams<6>, DeviceCopies::none, true},
    {fourcc("Satu"), readParams<1>, DeviceCopies::none, true},
    {fourcc("SBlu"), readParams<2>, DeviceCopies::none, true},
    {fourcc("IIRB"), readParams<2>, DeviceCopies::none, true},
    {fourcc("IIRH"), readParams<2>, DeviceCopies::none, true},
    {fourcc("IIRV"), readParams<2>, DeviceCopies::none, true},
    {fourcc("ideM"), readParams<2>, DeviceCopies::none, true},
    {fourcc("spli"), readSplit, DeviceCopies::none, true},
};

const RecordFormat* findFormat(int32_t type) {
    for (const RecordFormat& f : kRecordFormats)
        if (f.type == type) return &f;
    return nullptr;
}

// A read-only device copy of a host array; null for an empty array. False
// when the copy was needed and could not be made.
bool copyToDevice(cl_context context, const std::vector<float>& host, cl_mem& buffer, const char* what) {
    if (host.empty()) return true;
    buffer = createClBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, host.size() * sizeof(float),
                            const_cast<float*>(host.data()), std::string("Failed to create the ") + what +
                                                                 " buffer of a layer");
    return buffer != nullptr;
}

void release(cl_mem& buffer, const char* what) {
    releaseClBuffer(buffer, std::string("Failed to release the ") + what + " buffer of a layer");
}

}  // namespace

NNLayer::NNLayer(std::istream& stream, std::string name, cl_context context, cl_device_id device,
                 kernelDimensionsEnum dimensions)
    : kernelDimensions(dimensions) {
    for (int32_t& input : inputs) input = -1;
    try {
        loadLayerFromStream(stream, std::move(name), context, device, dimensions);
    } catch (...) {
        releaseDeviceObjects();
        throw;
    }
}

NNLayer::~NNLayer() { releaseDeviceObjects(); }

void NNLayer::releaseDeviceObjects() {
    release(weightsBuffer, "weights");
    release(pointwiseBuffer, "point-wise weights");
    release(biasBuffer, "bias");
    release(groupSums, "group sums");
    release(groupFactors, "group factors");
    for (cl_kernel& kernel : kernels) {
        if (!kernel) continue;
        oclCheckError(clReleaseKernel(kernel), "Failed to release a layer kernel");
        kernel = nullptr;
    }
}

bool NNLayer::loadLayerFromStream(std::istream& stream, std::string name, cl_context context, cl_device_id device,
                                  kernelDimensionsEnum dimensions) {
    StreamReader in(stream);
    reuseInput = false;
    kernelDimensions = dimensions;
    for (int32_t& input : inputs) input = in.i32();
    layerType = in.i32();

    const RecordFormat* format = findFormat(layerType);
    if (format) format->readFields(*this, in);
    if (format && !format->hasKernel) return true;
    // Shapes the kernels cannot run without reading past their buffers are
    // refused here, so such a file never loads.
    if (!shapeIsSupported(layerType, strides, filterWidth, filterHeight))
        throw std::logic_error("Unsupported layer shape " + fourccText(layerType));

    if (format && format->copies != DeviceCopies::none) {
        // Convolution kernels read their weights in output-channel blocks.
        const bool blocked = layerType == fourcc("co2d") && !weights.empty();
        bool weightsOk = copyToDevice(
            context,
            blocked ? blockedConvolutionWeights(weights, outputChannels, int64_t(filterWidth) * filterHeight,
                                                inputChannels)
                    : weights,
            weightsBuffer, "weights");
        bool pointwiseOk = copyToDevice(context, pointwiseWeights, pointwiseBuffer, "point-wise weights");
        bool biasesOk = copyToDevice(context, biases, biasBuffer, "bias");
        if (format->copies == DeviceCopies::required) {
            bool noWeights = weights.empty() && pointwiseWeights.empty() && biases.empty();
            if (!weightsOk || !pointwiseOk || !biasesOk || noWeights) throw std::logic_error("Failed to init layer");
        }
    }
    return loadKernel(context, device, name);
}
