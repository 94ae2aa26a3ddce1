// PoCL compiles every program again unless its own kernel cache is on (its
// folder lies in the build tree, set for every test program); the cache keeps
// these runs fast after the first. The tool inherits the setting.
#include <cstdlib>

namespace {
const bool cacheOn = [] {
    setenv("POCL_KERNEL_CACHE", "1", 1);
    return true;
}();
}  // namespace
