#pragma once
// The OpenCL runtime's own kernel cache, as far as the engine must know it:
// where the runtime writes its compiled kernels, and whether its cache
// settings let it start at all. The settings belong to the runtime; they are
// only read here.
#include <string>

namespace runtime_cache {

// CL_PLATFORM_NAME of PoCL, the one runtime whose cache is known here.
extern const char* const kPoclPlatformName;

// The folder where the runtime of the named platform writes its compiled
// kernels; empty when that runtime's folder is not known.
std::string folder(const std::string& platformName);

// Why the runtime of the named platform cannot start with its cache settings
// (it would end the process on its first device query); empty when it can.
std::string unusableSetting(const std::string& platformName);

}  // namespace runtime_cache
