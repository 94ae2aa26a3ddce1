// Stand-in for the layer loader while it is not part of the engine: reads the
// ten input indices and the type of a record and nothing else.
#include <istream>

#include "NNLayer.h"

NNLayer::NNLayer(std::istream& stream, std::string, cl_context, cl_device_id, kernelDimensionsEnum dimensions) {
    kernelDimensions = dimensions;
    for (int32_t& input : inputs) stream.read(reinterpret_cast<char*>(&input), 4);
    stream.read(reinterpret_cast<char*>(&layerType), 4);
}

NNLayer::~NNLayer() {
    for (cl_kernel& kernel : kernels)
        if (kernel) clReleaseKernel(kernel);
}
