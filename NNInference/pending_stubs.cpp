// TEMPORARY STUB — delete this file when the kernel library lands on main.
// It stands in for kernel_activations so that the device and program-build
// code links and can be tested on its own.
#include "kernel_prelude.h"

const char* const kernel_activations = "#define TRUE 1\n";
