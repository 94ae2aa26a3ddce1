// placeholder until the kernel library lands
#include "NNLayer.h"

bool NNLayer::loadKernel(cl_context, cl_device_id, std::string) { return true; }

bool NNLayer::loadKernelFromString(std::string source, std::string, cl_context, cl_device_id, int localSizeX,
                                   int localSizeY) {
    kernelSource = std::move(source);
    localWorkSizeX = localSizeX;
    localWorkSizeY = localSizeY;
    return true;
}

bool NNLayer::applyMacros() { return true; }

std::string NNLayer::getActivationFunctionName() { return std::string(); }
