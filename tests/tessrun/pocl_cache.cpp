// PoCL compiles every program again unless its own kernel cache is on; a
// cache folder in the build tree keeps these runs fast after the first. The
// tool inherits the setting.
#include <cstdlib>

namespace {
const bool cacheOn = [] {
    setenv("POCL_KERNEL_CACHE", "1", 1);
    setenv("POCL_CACHE_DIR", TESSRUN_POCL_CACHE, 0);
    return true;
}();
}  // namespace
