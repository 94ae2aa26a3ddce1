// The leak check the sanitizer build runs on every program a test starts:
// the options reach the child through the environment, what the OpenCL
// driver and its compiler keep until exit is suppressed, and a block of ours
// that nothing points at any more is still reported and fails the child.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "env_override.h"
#include "timed_child.h"

namespace {

struct LeakCase {
    const char* name;
    const char* argument;
    bool reported;
};
void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.name; }

class LeakReports : public ::testing::TestWithParam<LeakCase> {};

TEST_P(LeakReports, OnlyBlocksOfOursAreReported) {
    const LeakCase& c = GetParam();
    // PoCL compiles afresh, so its compiler's allocations are there to suppress.
    EnvOverride noKernelCache("POCL_KERNEL_CACHE", "0");
    const TimedChildRun run = runTimedChild({LEAKY_PROGRAM, c.argument});
    ASSERT_TRUE(run.ended) << run.output;
    if (!c.reported) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("LeakSanitizer"), std::string::npos) << run.output;
        return;
    }
    // The sanitizer's own exit status, the report naming where the block
    // was made, and nothing else counted.
    EXPECT_EQ(run.status, 23) << run.output;
    EXPECT_NE(run.output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("leakOneBlockOfOurs"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("SUMMARY: AddressSanitizer: 48 byte(s) leaked in 1 allocation(s)."), std::string::npos)
        << run.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, LeakReports,
                         ::testing::Values(LeakCase{"TheOpenClDriverAlone", "keep", false},
                                           LeakCase{"ABlockOfOursDropped", "leak", true}),
                         [](const ::testing::TestParamInfo<LeakCase>& info) { return std::string(info.param.name); });

}  // namespace
