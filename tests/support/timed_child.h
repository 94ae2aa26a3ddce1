#pragma once
// Runs a helper program as a child with a time limit and collects what it
// prints (standard output and error together).
#include <chrono>
#include <string>
#include <vector>

#include "test_watchdog.h"

struct TimedChildRun {
    bool ended = false;  // false: killed at the time limit
    int status = -1;     // exit status; -1 when ended by a signal
    int signal = 0;
    double seconds = 0;  // how long it ran, or was waited for
    std::string output;
};

// argv[0] is the program's path. The child gets this process's environment
// and reads nothing (its input is /dev/null). It is killed at deadline (by
// default, when the running test's own waits give up).
TimedChildRun runTimedChild(const std::vector<std::string>& argv,
                            std::chrono::steady_clock::time_point deadline = test_support::waitDeadline());
