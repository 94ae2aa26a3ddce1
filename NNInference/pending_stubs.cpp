// TEMPORARY STUBS — delete this file when the network reader and the kernel
// library land on main. They stand in for NNModel::~NNModel, NNModel::unload,
// NNModel::freeImages, NNModel::getImagesMemorySize, NNLayer::NNLayer,
// NNLayer::~NNLayer, NNLayer::applyMacros and kernel_activations so that the
// device and program-build code links and can be tested on its own.
#include <cstdint>
#include <istream>

#include "NNLayer.h"
#include "NNModel.h"
#include "engine_log.h"
#include "fourcc.h"
#include "kernel_prelude.h"

const char* const kernel_activations = "#define TRUE 1\n";

namespace {
int32_t readI32(std::istream& in) {
    unsigned char b[4] = {0, 0, 0, 0};
    in.read(reinterpret_cast<char*>(b), 4);
    return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}
}  // namespace

NNLayer::NNLayer(std::istream& stream, std::string, cl_context, cl_device_id, kernelDimensionsEnum dimensions) {
    kernelDimensions = dimensions;
    for (int32_t& input : inputs) input = readI32(stream);
    layerType = readI32(stream);
}

NNLayer::~NNLayer() {
    for (cl_kernel& k : kernels)
        if (k) clReleaseKernel(k);
}

bool NNLayer::applyMacros() {
    buildText.clear();
    if (layerType == fourcc("none") || layerType == fourcc("inpu")) return true;
    if (kernelSource.empty()) {
        NNreportError("No kernel source for layer " + fourccText(layerType));
        return false;
    }
    buildText = kernelSource;
    return true;
}

NNModel::~NNModel() { unload(); }

void NNModel::freeImages() { images.clear(); }

void NNModel::unload() {
    for (NNLayer* layer : layers) delete layer;
    layers.clear();
    freeImages();
    layerCount = 0;
    outputs.clear();
    if (program) {
        oclCheckError(clReleaseProgram(program), "clReleaseProgram");
        program = nullptr;
    }
}

uint64_t NNModel::getImagesMemorySize() { return 0; }
