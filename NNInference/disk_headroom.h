#pragma once
// How much room is left on the disks a program build or load writes to. The
// OpenCL runtime ends the process when it cannot write its kernel files (an
// LLVM "No space left on device" error, or an abort on a missing kernel
// binary), so a build or load is measured against this before it starts and
// refused when the room is short.
#include <CL/cl.h>

#include <cstdint>
#include <string>

namespace disk_headroom {

// The report for the first folder a program build or load for the device
// writes to (the private cache folder, the runtime's folder) with less than
// reserve bytes free; empty when every one of them has room.
std::string shortage(cl_device_id device, uint64_t reserve);

}  // namespace disk_headroom
