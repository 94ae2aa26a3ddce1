// TEMPORARY STUB — delete this file when the image sizing lands on main.
// It stands in for NNModel::getImagesMemorySize so that the device and
// program-build code links and can be tested on its own.
#include <cstdint>

#include "NNModel.h"

uint64_t NNModel::getImagesMemorySize() { return 0; }
