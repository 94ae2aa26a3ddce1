// A per-test time limit for GoogleTest programs. A test still running when
// its limit passes (a deadlock between a frame and a pass thread, a kernel
// launch that never returns) is named on standard error and the program
// aborts, well before ctest's own limit would stop it without a name.
#pragma once

#include <chrono>

namespace test_support {

// Arms the watchdog for every test of this program: `limit` per test, from
// the start of its set-up to the end of its tear-down. Called once, before
// the tests run (the program defaults do it). MAROLVENTA_TEST_WATCHDOG in
// the environment overrides the limit in seconds; 0 turns the watchdog off
// (for a debugger).
void installWatchdog(std::chrono::seconds limit);

}  // namespace test_support
