// A per-test time limit for GoogleTest programs. A test still running when
// its limit passes (a deadlock between a frame and a pass thread, a kernel
// launch that never returns) is named on standard error and the program
// aborts, well before ctest's own limit would stop it without a name.
//
// Tests that wait on something slow (a child process, a window, a frame)
// wait until waitDeadline(), never for a fixed time of their own: the wait
// then grows with the limit (scaled up in the sanitizer trees) and still
// ends before the watchdog fires, so the test fails with its own message.
#pragma once

#include <chrono>

namespace test_support {

// Arms the watchdog for every test of this program: `limit` per test, from
// the start of its set-up to the end of its tear-down. Called once, before
// the tests run (the program defaults do it). MAROLVENTA_TEST_WATCHDOG in
// the environment overrides the limit in seconds; 0 turns the watchdog off
// (for a debugger), and the tests' own waits keep `limit`.
void installWatchdog(std::chrono::seconds limit);

// The running test's time limit (the program's, or the override).
std::chrono::seconds testTimeLimit();

// When the running test's own waits give up: its limit from its start, less
// a margin for reporting the failure and tearing down before the watchdog
// fires. Outside a test, counted from now.
std::chrono::steady_clock::time_point waitDeadline();

// The time from now to waitDeadline(); zero once it has passed.
std::chrono::steady_clock::duration waitTimeLeft();

}  // namespace test_support
