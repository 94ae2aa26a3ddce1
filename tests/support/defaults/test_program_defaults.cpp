// Compiled into every test program.
#include <cstdlib>

// The OpenCL runtime keeps allocations until process exit, which
// LeakSanitizer would report as leaks; the options live in the program
// because ctest hands discovered tests only one environment variable. The
// engine tests preload a launch shim ahead of the sanitizer runtime, which
// the link-order check would refuse.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:verify_asan_link_order=0"; }

namespace {

// PoCL keeps its working files under HOME unless told otherwise, and tests
// point HOME at temporary folders they delete again: its clean-up at exit
// would then abort the process. Its files go to the build tree instead.
const bool pocl_folder_set = [] {
    setenv("POCL_CACHE_DIR", MAROLVENTA_TEST_POCL_CACHE_DIR, 0);
    return true;
}();

}  // namespace
