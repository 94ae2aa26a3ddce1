#pragma once
// Waiting for a test's child process with a time limit, so a child that
// hangs fails its test instead of stopping the suite.
#include <sys/types.h>

#include <chrono>

namespace test_support {

// Waits for pid until deadline; a child still running then is killed and
// reaped. raw is the wait status; false when the child had to be killed (or
// could not be waited for).
bool waitForChildUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& raw);

inline bool waitForChildWithin(pid_t pid, std::chrono::steady_clock::duration limit, int& raw) {
    return waitForChildUntil(pid, std::chrono::steady_clock::now() + limit, raw);
}

}  // namespace test_support
