#pragma once
// How much room is left on the disks a program build or load writes to. The
// OpenCL runtime ends the process when it cannot write its kernel files (an
// LLVM "No space left on device" error, or an abort on a missing kernel
// binary), so a build or load is measured against the runtime's folder
// before it starts and refused when the room is short. Our own cache file
// is only written where it leaves room to spare.
#include <CL/cl.h>

#include <cstdint>
#include <string>

namespace disk_headroom {

// The report when the folder the device's OpenCL runtime writes its kernels
// to has less than reserve bytes free; empty when it has room or the
// runtime's folder is not known.
std::string runtimeShortage(cl_device_id device, uint64_t reserve);

// Whether the disk that holds folder (or its nearest existing parent) has
// at least reserve bytes free for an unprivileged writer; true when that
// cannot be measured.
bool hasRoom(const std::string& folder, uint64_t reserve);

}  // namespace disk_headroom
