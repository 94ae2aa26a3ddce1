// An engine that meets a process with little address space left: the OpenCL
// runtime hangs or crashes when an allocation fails inside a program build,
// so the engine must refuse the work beforehand and say memory is short.
// Each case runs in a fresh process of its own (the limit is set there,
// relative to what that process holds once its device is open).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_wait.h"
#include "temp_home.h"

namespace {

struct LimitedRun {
    bool ended = false;  // false: killed at the time limit
    int status = -1;     // exit status; -1 when ended by a signal
    int signal = 0;
    std::string output;
};

// Runs the helper with a time limit; its output goes through a pipe.
LimitedRun runUnderLimit(const std::vector<std::string>& arguments, std::chrono::seconds timeLimit) {
    LimitedRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> all = {ENGINE_UNDER_LIMIT};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ENGINE_UNDER_LIMIT, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return r;
    }
    // The reader ends when the helper does, or when it is killed below.
    std::thread reader([&] {
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    });
    int raw = 0;
    r.ended = test_support::waitForChildWithin(pid, timeLimit, raw);
    reader.join();
    close(fds[0]);
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) r.signal = WTERMSIG(raw);
    return r;
}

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
    const LimitedRun run = runUnderLimit({STAND_IN_NETWORK, c.width, c.roomMB, c.cache}, std::chrono::seconds(120));
    ASSERT_TRUE(run.ended) << "still running after 120 s\n" << run.output;
    ASSERT_EQ(run.signal, 0) << "crashed\n" << run.output;
    EXPECT_EQ(run.status, c.fits ? 3 : 0) << "0: the run failed, 3: it gave a result, 2: the helper could not start\n"
                                          << run.output;
    EXPECT_EQ(run.output.find("Not enough memory RAM!") != std::string::npos, !c.fits) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Engine, MemoryShortage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShortageCase>& info) { return std::string(info.param.name); });

}  // namespace
