#pragma once
// Waiting for a test's child process with a time limit, so a child that
// hangs fails its test instead of stopping the suite.
#include <sys/types.h>

#include <chrono>

#include "test_watchdog.h"

namespace test_support {

// Waits for pid until deadline (by default, until the running test's own
// waits give up); a child still running then is killed and reaped. raw is the
// wait status; false when the child had to be killed (or could not be waited for).
bool waitForChildUntil(pid_t pid, int& raw, std::chrono::steady_clock::time_point deadline = waitDeadline());

}  // namespace test_support
