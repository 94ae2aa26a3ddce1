// Compiled into every test program.
#include <cstdlib>

#include "test_watchdog.h"

// Each test's time limit in seconds, from the program's folder (scaled for
// sanitizer builds); see tests/CMakeLists.txt.
#ifndef MAROLVENTA_TEST_WATCHDOG_SECONDS
#define MAROLVENTA_TEST_WATCHDOG_SECONDS 60
#endif

// Options for sanitizer builds. Tests of refused sizes need a failed
// allocation to come back as null, as it does without the sanitizer; the
// engine tests preload a launch shim ahead of the sanitizer runtime, which the
// link-order check would refuse; PoCL gives a thread that calls OpenCL an
// alternate signal stack of its own, which the sanitizer would try to unmap as
// its own when the thread ends (and stop the process). A report ends the
// program with a status of its own, so that a child whose expected status is
// a failure still fails its test. LeakSanitizer is on; what outside libraries
// (the OpenCL driver and its compiler, the image library) keep until exit is
// suppressed by the file in MAROLVENTA_TEST_LSAN_SUPPRESSIONS, and only that.
// They live in the program because ctest hands discovered tests only one
// environment variable, and go into the environment too for the programs
// tests start.
// The runtime's watch on dynamic thread-local blocks is off: GCC 12's
// mistakes a block that happens to start at one offset in a page for one of
// an old C library's layout, and its leak check then dies reading a range
// that is not there (a "Tracer caught signal 11" at exit, now and then, in
// programs that load the OpenCL driver).
#define MAROLVENTA_TEST_ASAN_OPTIONS \
    "detect_leaks=1:exitcode=23:allocator_may_return_null=1:verify_asan_link_order=0:use_sigaltstack=0:" \
    "intercept_tls_get_addr=0"
#define MAROLVENTA_TEST_LSAN_OPTIONS \
    "suppressions=\"" MAROLVENTA_TEST_LSAN_SUPPRESSIONS "\":print_suppressions=0"
extern "C" const char* __asan_default_options() { return MAROLVENTA_TEST_ASAN_OPTIONS; }
extern "C" const char* __lsan_default_options() { return MAROLVENTA_TEST_LSAN_OPTIONS; }

namespace {

// PoCL keeps its working files under HOME unless told otherwise, and tests
// point HOME at temporary folders they delete again: its clean-up at exit
// would then abort the process. Its files go to the build tree instead.
// Values already in the environment win.
const bool environment_set = [] {
    setenv("POCL_CACHE_DIR", MAROLVENTA_TEST_POCL_CACHE_DIR, 0);
    setenv("ASAN_OPTIONS", MAROLVENTA_TEST_ASAN_OPTIONS, 0);
    setenv("LSAN_OPTIONS", MAROLVENTA_TEST_LSAN_OPTIONS, 0);
    test_support::installWatchdog(std::chrono::seconds(MAROLVENTA_TEST_WATCHDOG_SECONDS));
    return true;
}();

}  // namespace
