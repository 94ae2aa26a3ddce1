// An engine that meets a process with little address space left, or a
// machine with little memory free: the OpenCL runtime hangs or crashes when
// an allocation fails inside a program build, so the engine must refuse the
// work beforehand and say memory is short. Each case runs in a fresh process
// of its own (the limit is set there, relative to what that process holds
// once its device is open); a short machine is one whose /proc/meminfo, in a
// mount namespace of the run's own, says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_home.h"
#include "timed_child.h"

namespace {

struct ShortageCase {
    const char* name;
    const char* width;
    const char* roomMB;  // address space left once the device is open and the network loaded
    const char* cache;   // "cold": nothing compiled yet; "warm": the program is in the cache
    bool fits;           // the run has the room it needs and must succeed
    // The machine's free memory as the run reads it: null, the real one;
    // else /proc/meminfo with these MemAvailable ("": no such line, as on
    // old kernels) and SwapFree values in kB.
    const char* availableKB = nullptr;
    const char* swapFreeKB = "0";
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
    // The machine short, with no limit on the process: what is free and the
    // free swap both count, and the build needs 512 MB of them.
    {"MachineShort", "64", "0", "cold", false, "262144"},
    {"MachineShortUntilItsSwapCounts", "64", "0", "cold", true, "409600", "307200"},
    {"MachineWithExactlyTheBuildReserve", "64", "0", "cold", true, "524288"},
    {"MachineOneKilobyteShortOfTheBuildReserve", "64", "0", "cold", false, "524287"},
    {"MachineThatDoesNotSayWhatIsFree", "64", "0", "cold", true, ""},
    // The network's buffers for 3200 x 3200 take 480,000 kB; beyond them the
    // run keeps 64 MB (65,536 kB) for the driver. Both machines have the
    // build's 512 MB, so only the buffers' check can refuse.
    {"MachineWithTheBuffersAndTheirReserve", "3200", "0", "cold", true, "545536"},
    {"MachineOneKilobyteShortOfTheBuffersReserve", "3200", "0", "cold", false, "545535"},
};

// The machine's /proc/meminfo with MemAvailable and SwapFree replaced (an
// empty value drops the line).
std::string memoryInfo(const char* availableKB, const char* swapFreeKB) {
    std::ifstream in("/proc/meminfo");
    std::ostringstream out;
    bool swapWritten = false;
    for (std::string line; std::getline(in, line);) {
        const std::string key = line.substr(0, line.find(':'));
        const char* value = key == "MemAvailable" ? availableKB : key == "SwapFree" ? swapFreeKB : nullptr;
        if (key == "SwapFree") swapWritten = true;
        if (!value) out << line << "\n";
        else if (value[0] != '\0') out << key << ":" << value << " kB\n";
    }
    if (!swapWritten) out << "SwapFree: " << swapFreeKB << " kB\n";
    return out.str();
}

class MemoryShortage : public ::testing::TestWithParam<ShortageCase> {};

TEST_P(MemoryShortage, EndsCleanlyAndFailsWithTheMemoryTextWhenShort) {
    const ShortageCase& c = GetParam();
    TempHome home;  // empty caches
    setenv("POCL_KERNEL_CACHE", "0", 1);
    std::vector<std::string> argv = {ENGINE_UNDER_LIMIT, STAND_IN_NETWORK, c.width, c.roomMB, c.cache};
    if (c.availableKB) {
        const std::string info = home.path() + "/meminfo";
        std::ofstream(info) << memoryInfo(c.availableKB, c.swapFreeKB);
        argv.insert(argv.begin(), {IN_OWN_MOUNTS, "--bind", info, "/proc/meminfo"});
    }
    const TimedChildRun run = runTimedChild(argv);
    ASSERT_TRUE(run.ended) << "still running after " << run.seconds << " s\n" << run.output;
    ASSERT_NE(run.status, 125) << "the machine's memory figures could not be replaced\n" << run.output;
    if (run.status == 124)
        GTEST_SKIP() << "this kernel lets a user who is not root make no user namespace\n" << run.output;
    ASSERT_EQ(run.signal, 0) << "crashed\n" << run.output;
    EXPECT_EQ(run.status, c.fits ? 3 : 0) << "0: the run failed, 3: it gave a result, 2: the helper could not start\n"
                                          << run.output;
    EXPECT_EQ(run.output.find("Not enough memory RAM!") != std::string::npos, !c.fits) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Engine, MemoryShortage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShortageCase>& info) { return std::string(info.param.name); });

}  // namespace
