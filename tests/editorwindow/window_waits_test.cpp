// A window that never appears fails its test with the test's own message
// before the watchdog stops the program: the wait for the window and the
// program that should have shown it both end when the test's waits give up,
// however long its limit is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "probe_run.h"
#include "x_session.h"

namespace {

// A program that shows no window, and a wait for one, as the tests of the
// editor opened from the host have them.
const bool neverShownProbe = test_support::registerProbe("WaitsForAWindowThatNeverAppears", [] {
    const std::string display = XvfbServer::Shared().display();
    ASSERT_FALSE(display.empty()) << XvfbServer::Shared().error();
    const auto started = std::chrono::steady_clock::now();
    CommandResult program;
    std::thread running([&] { program = RunWithDisplay(display, {"sleep", "600"}); });
    const unsigned long window = WaitForWindow(display, "^Never shown$");
    EXPECT_NE(window, 0u) << "no window after "
                          << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s";
    running.join();
    EXPECT_EQ(program.status, 0) << "the program was stopped";
});

TEST(WindowWaits, AWindowThatNeverAppearsFailsItsTestBeforeTheWatchdogFires) {
    const TimedChildRun run = test_support::runProbe("WaitsForAWindowThatNeverAppears", "10");
    ASSERT_TRUE(run.ended) << run.output;
    test_support::expectProbeEndedOnItsOwn(run, "WaitsForAWindowThatNeverAppears", false);
    EXPECT_NE(run.output.find("no window after"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the program was stopped"), std::string::npos) << run.output;
}

}  // namespace
