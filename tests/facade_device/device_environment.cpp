// PoCL's own kernel cache in the build tree keeps the program builds of this
// test program fast after the first run; the tiled runs write the facade's
// settings, so the whole program runs under a temporary HOME.
#include <cstdlib>

#include "temp_home.h"

namespace {
const bool cacheOn = [] {
    setenv("POCL_KERNEL_CACHE", "1", 1);
    return true;
}();
const TempHome programHome;
}  // namespace
