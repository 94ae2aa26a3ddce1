#pragma once
// The activation prelude that opens every network program (kernel library).
#include "kernel_library.h"
