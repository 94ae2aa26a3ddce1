// The OpenCL setting of the engine tests, in place before any test opens a
// device: two PoCL devices, so that the fall-over has somewhere to go, and
// PoCL's own compiled-kernel cache in the build tree. Values already in the
// environment win.
#include <cstdlib>

namespace {

const bool environmentReady = [] {
    setenv("POCL_DEVICES", "basic pthread", 0);
    setenv("POCL_KERNEL_CACHE", "1", 0);
    setenv("POCL_CACHE_DIR", ENGINE_TEST_POCL_CACHE, 0);
    return true;
}();

}  // namespace

