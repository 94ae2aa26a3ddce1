#pragma once
// How much more memory this process can take on. The OpenCL runtime does not
// survive every allocation failure (a program build inside PoCL that runs out
// of address space hangs or crashes the process), so work it cannot survive
// is measured against this before it starts and refused when it would not fit.
#include <cstdint>

namespace memory_headroom {

constexpr uint64_t kUnknown = UINT64_MAX;

// The smaller of: the room left under the address-space limit (RLIMIT_AS
// against the process's current size), and the memory the system has
// available (MemAvailable plus free swap). kUnknown when neither can be read.
uint64_t bytes();

// What the engine reports when it refuses work for want of memory.
extern const char* const kShortText;

}  // namespace memory_headroom
