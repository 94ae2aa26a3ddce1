// TEMPORARY STUBS — delete this file when the kernel library and the image
// sizing land on main. They stand in for kernel_activations and
// NNModel::getImagesMemorySize so that the device and program-build code
// links and can be tested on its own.
#include <cstdint>

#include "NNModel.h"
#include "kernel_prelude.h"

const char* const kernel_activations = "#define TRUE 1\n";

uint64_t NNModel::getImagesMemorySize() { return 0; }
