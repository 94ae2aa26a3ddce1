// An engine that meets a process with little address space left: the OpenCL
// runtime hangs or crashes when an allocation fails inside a program build,
// so the engine must refuse the work beforehand and say memory is short.
// Each case runs in a fresh process of its own (the limit is set there,
// relative to what that process holds once its device is open).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>

#include "temp_home.h"
#include "timed_child.h"

namespace {

struct ShortageCase {
    const char* name;
    const char* width;
    const char* roomMB;  // address space left once the device is open and the network loaded
    const char* cache;   // "cold": nothing compiled yet; "warm": the program is in the cache
    bool fits;           // the run has the room it needs and must succeed
};

void PrintTo(const ShortageCase& c, std::ostream* os) { *os << c.name; }

// A first run whose program build needs more than the room, the same with
// almost none, a cached program whose buffers do not fit, and a first run
// with room enough (the checks refuse only what cannot be done).
const ShortageCase kCases[] = {
    {"FirstRunBuild", "640", "256", "cold", false},
    {"FirstRunBuildAlmostNoRoom", "640", "64", "cold", false},
    {"CachedProgramBuffers", "1600", "96", "warm", false},
    {"FirstRunWithRoom", "640", "1024", "cold", true},
};

class MemoryShortage : public ::testing::TestWithParam<ShortageCase> {};

TEST_P(MemoryShortage, EndsCleanlyAndFailsWithTheMemoryTextWhenShort) {
    const ShortageCase& c = GetParam();
    TempHome home;  // empty caches
    setenv("POCL_KERNEL_CACHE", "0", 1);
    const TimedChildRun run =
        runTimedChild({ENGINE_UNDER_LIMIT, STAND_IN_NETWORK, c.width, c.roomMB, c.cache}, std::chrono::seconds(120));
    ASSERT_TRUE(run.ended) << "still running after 120 s\n" << run.output;
    ASSERT_EQ(run.signal, 0) << "crashed\n" << run.output;
    EXPECT_EQ(run.status, c.fits ? 3 : 0) << "0: the run failed, 3: it gave a result, 2: the helper could not start\n"
                                          << run.output;
    EXPECT_EQ(run.output.find("Not enough memory RAM!") != std::string::npos, !c.fits) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Engine, MemoryShortage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShortageCase>& info) { return std::string(info.param.name); });

}  // namespace
