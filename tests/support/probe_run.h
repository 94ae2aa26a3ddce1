#pragma once
// Rows about what a test does as its time runs out run a probe of their own
// program in a child process, under a watchdog limit of the row's choosing.
// A probe is a test registered only in that child (MAROLVENTA_TEST_PROBE
// names it), so it is never listed or run with the program's own tests.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <utility>

#include "env_override.h"
#include "timed_child.h"

namespace test_support {

class ProbeTest : public ::testing::Test {
public:
    explicit ProbeTest(std::function<void()> body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

private:
    std::function<void()> body_;
};

// Registers body as the test Probe.<name> in a child that runProbe started
// for it; elsewhere nothing. Called during static initialisation:
//   const bool registered = test_support::registerProbe("Name", [] { ... });
inline bool registerProbe(const char* name, std::function<void()> body) {
    const char* wanted = getenv("MAROLVENTA_TEST_PROBE");
    if (wanted == nullptr || std::string(wanted) != name) return false;
    ::testing::RegisterTest("Probe", name, nullptr, nullptr, __FILE__, __LINE__,
                            [body]() -> ::testing::Test* { return new ProbeTest(body); });
    return true;
}

// Runs this program's probe name in a child with MAROLVENTA_TEST_WATCHDOG
// set to watchdogSeconds (left out when null); what it prints, standard
// error included, is in the result's output.
inline TimedChildRun runProbe(const char* name, const char* watchdogSeconds) {
    char self[PATH_MAX];
    if (realpath("/proc/self/exe", self) == nullptr) return {};
    EnvOverride probe("MAROLVENTA_TEST_PROBE", name);
    EnvOverride limit("MAROLVENTA_TEST_WATCHDOG", watchdogSeconds);
    return runTimedChild({self, std::string("--gtest_filter=Probe.") + name});
}

// Checks that the probe's program ended on its own, not stopped by a signal
// nor by its watchdog, with the status and the verdict line a probe that
// passed (or failed) gives.
inline void expectProbeEndedOnItsOwn(const TimedChildRun& run, const char* name, bool passed) {
    EXPECT_EQ(run.signal, 0) << "the program was stopped\n" << run.output;
    EXPECT_EQ(run.status, passed ? 0 : 1) << run.output;
    const std::string verdict = std::string(passed ? "[       OK ] Probe." : "[  FAILED  ] Probe.") + name;
    EXPECT_NE(run.output.find(verdict), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[ WATCHDOG ]"), std::string::npos) << run.output;
}

}  // namespace test_support
