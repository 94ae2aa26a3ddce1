// The time a test's own waits get: the rest of its watchdog limit less a
// margin, so that it grows with the limit (scaled in the sanitizer trees, or
// set by MAROLVENTA_TEST_WATCHDOG) and a wait that runs out fails the test
// with its own message before the watchdog stops the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "probe_run.h"
#include "test_watchdog.h"
#include "timed_child.h"

namespace {

using test_support::registerProbe;
using test_support::runProbe;

// Prints the running test's limit and the time its waits have left.
const bool timeLeftProbe = registerProbe("PrintsTheTimeLeft", [] {
    const double left = std::chrono::duration<double>(test_support::waitTimeLeft()).count();
    std::printf("limit %lld left %.3f\n", static_cast<long long>(test_support::testTimeLimit().count()), left);
});

// Waits on a child that never ends.
const bool hungChildProbe = registerProbe("WaitsOnAChildThatNeverEnds", [] {
    const TimedChildRun run = runTimedChild({"/bin/sleep", "600"});
    EXPECT_TRUE(run.ended) << "the child was still running after " << run.seconds << " s";
});

// Runs a child that ends at once but leaves a program running that holds
// its output open.
const bool leftRunningProbe = registerProbe("ReadsAChildThatLeftAProgramRunning", [] {
    const TimedChildRun run = runTimedChild({"/bin/sh", "-c", "sleep 15 & echo started"});
    EXPECT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "started\n");
});

struct TimeLeft {
    long long limit = -1;
    double left = -1;
};

TimeLeft timeLeftUnder(const char* watchdogSeconds) {
    const TimedChildRun run = runProbe("PrintsTheTimeLeft", watchdogSeconds);
    EXPECT_EQ(run.status, 0) << run.output;
    TimeLeft t;
    const size_t at = run.output.find("limit ");
    EXPECT_NE(at, std::string::npos) << run.output;
    if (at != std::string::npos) std::sscanf(run.output.c_str() + at, "limit %lld left %lf", &t.limit, &t.left);
    return t;
}

TEST(WaitDeadline, GrowsWithTheTestsLimitAndEndsWellBeforeIt) {
    const long long programLimit = MAROLVENTA_TEST_WATCHDOG_SECONDS;
    const struct {
        const char* watchdog;  // MAROLVENTA_TEST_WATCHDOG; null: not set
        long long limit;
    } cases[] = {
        {"8", 8},
        {"60", 60},
        {"400", 400},
        {"3000", 3000},
        {nullptr, programLimit},
        {"0", programLimit},  // the watchdog off: the waits keep the program's limit
    };
    TimeLeft previous;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.watchdog ? c.watchdog : "not set");
        const TimeLeft t = timeLeftUnder(c.watchdog);
        EXPECT_EQ(t.limit, c.limit);
        EXPECT_LT(t.left, c.limit * 0.9) << "room to report and tear down before the watchdog fires";
        EXPECT_GT(t.left, c.limit * 0.4) << "most of the limit is left to wait";
        if (c.limit > previous.limit) {
            EXPECT_GT(t.left, previous.left) << "a longer limit gives a longer wait";
        }
        previous = t;
    }
}

TEST(WaitDeadline, AChildThatNeverEndsFailsItsTestBeforeTheWatchdogFires) {
    const TimedChildRun run = runProbe("WaitsOnAChildThatNeverEnds", "6");
    ASSERT_TRUE(run.ended) << run.output;
    test_support::expectProbeEndedOnItsOwn(run, "WaitsOnAChildThatNeverEnds", false);
    EXPECT_NE(run.output.find("the child was still running after"), std::string::npos) << run.output;
}

TEST(WaitDeadline, AChildThatLeftAProgramRunningIsAnsweredBeforeTheWatchdogFires) {
    const TimedChildRun run = runProbe("ReadsAChildThatLeftAProgramRunning", "6");
    ASSERT_TRUE(run.ended) << run.output;
    test_support::expectProbeEndedOnItsOwn(run, "ReadsAChildThatLeftAProgramRunning", true);
}

}  // namespace
