// An engine that meets a nearly full disk: PoCL ends the process when it
// cannot write its kernel files (while it builds a program, loads one from a
// binary, or compiles a kernel at its first launch), so the engine must
// refuse the program step beforehand and name the folder that is short, and
// the host must see an ordinary failed run. Each case runs in a fresh process
// in a mount namespace of its own (for a user who is not root, inside a user
// namespace), where a small tmpfs mounted over one folder of the home stands
// for the full disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "env_override.h"
#include "scratch_dir.h"
#include "temp_home.h"
#include "timed_child.h"

namespace {

enum class Via { Engine, Host };

struct DiskCase {
    const char* name;
    Via via;                      // an engine object alone, or the product through the stand-in host
    const char* smallFolder;      // under HOME, where the small disk goes ("": HOME itself)
    const char* runtimeCacheDir;  // POCL_CACHE_DIR under HOME; null: the runtime's default folder
    const char* roomKB;           // size of the small disk; 128 KB is less than PoCL writes for one program
    bool programCached;           // a run with room has filled both caches first
    const char* shortFolder;      // under HOME: the folder the engine names; null when the run fits
    bool cacheFileAfter;          // the private folder holds a compiled-program cache file after the run
    const char* xdgCacheHome = nullptr;  // XDG_CACHE_HOME; null: unset
    const char* kernelCache = nullptr;   // POCL_KERNEL_CACHE; null: unset
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

// First runs with everything on a full disk, with only the private folder
// full (the run goes on without writing its cache), and with the runtime's
// folder full where its settings put it (a folder not made yet); a cached
// program whose runtime cache is full (PoCL still writes the kernels it
// loads); the same with room enough (the check refuses only what cannot be
// done); and the first runs through the host.
const DiskCase kCases[] = {
    {"FirstRunEmptyCaches", Via::Engine, "", nullptr, "128", false, ".cache/pocl/kcache", false},
    {"FirstRunPrivateFolderFull", Via::Engine, ".cache/marolventa", nullptr, "128", false, nullptr, false},
    {"FirstRunRuntimeCacheOfItsSettingsFull", Via::Engine, "elsewhere", "elsewhere/kernels", "128", false,
     "elsewhere/kernels", false},
    {"CachedProgramRuntimeCacheFull", Via::Engine, ".cache/pocl", nullptr, "128", true, ".cache/pocl/kcache", true},
    {"FirstRunWithRoom", Via::Engine, "", nullptr, "65536", false, nullptr, true},
    // The reserve's edge, at the file system's unit (a 4 KB page): exactly
    // 16 MB free is room enough, one page less is short (for the private
    // folder: short of room for the cache file).
    {"PrivateFolderWithExactlyTheReserve", Via::Engine, ".cache/marolventa", nullptr, "16384", false, nullptr, true},
    {"PrivateFolderOnePageShort", Via::Engine, ".cache/marolventa", nullptr, "16380", false, nullptr, false},
    {"RuntimeCacheWithExactlyTheReserve", Via::Engine, "elsewhere", "elsewhere/kernels", "16384", false, nullptr,
     true},
    {"RuntimeCacheOnePageShort", Via::Engine, "elsewhere", "elsewhere/kernels", "16380", false, "elsewhere/kernels",
     false},
    {"CachedProgramWithRoom", Via::Engine, ".cache/pocl", nullptr, "65536", true, nullptr, true},
    {"HostFirstRunEmptyCaches", Via::Host, "", nullptr, "128", false, ".cache/pocl/kcache", false},
    {"HostFirstRunPrivateFolderFull", Via::Host, ".cache/marolventa", nullptr, "128", false, nullptr, false},
    {"HostCachedProgramRuntimeCacheFull", Via::Host, ".cache/pocl", nullptr, "128", true, ".cache/pocl/kcache",
     true},
    // Set but empty counts as unset: the runtime's folder is still under HOME.
    {"FirstRunEmptyXdgCacheHome", Via::Engine, "", nullptr, "128", false, ".cache/pocl/kcache", false, ""},
    // The runtime's folder follows its cache setting: only a value starting with 1 keeps the kernels.
    {"FirstRunKernelCacheOn", Via::Engine, "", nullptr, "128", false, ".cache/pocl/kcache", false, nullptr, "1"},
    {"FirstRunKernelCacheOff", Via::Engine, "", nullptr, "128", false, ".cache/pocl/uncached", false, nullptr, "0"},
};

const char* const kListing = "--- the private folder after the run:";

class DiskShortage : public ::testing::TestWithParam<DiskCase> {
protected:
    // The run itself: the engine prints its error text and exits 0 when the
    // run failed, 3 with a result; the host prints each call's result.
    std::vector<std::string> command() const {
        if (GetParam().via == Via::Engine) return {ENGINE_UNDER_LIMIT, STAND_IN_NETWORK, "64", "0", "cold"};
        return {PHOTOHOST, "--plugin", PELLARO_BUNDLE, "--in", HOST_PHOTO, "--out", out.file("out.png")};
    }
    int successStatus() const { return GetParam().via == Via::Engine ? 3 : 0; }

    TempHome home;  // empty caches
    ScratchDir out;
};

TEST_P(DiskShortage, EndsCleanlyAndFailsNamingTheShortFolder) {
    const DiskCase& c = GetParam();
    // The runtime's own settings as a user has them, unless the case moves its folder.
    const std::string runtimeCacheDir = c.runtimeCacheDir ? home.path() + "/" + c.runtimeCacheDir : "";
    EnvOverride cacheDir("POCL_CACHE_DIR", c.runtimeCacheDir ? runtimeCacheDir.c_str() : nullptr);
    EnvOverride kernelCache("POCL_KERNEL_CACHE", c.kernelCache);
    EnvOverride cacheHome("XDG_CACHE_HOME", c.xdgCacheHome);

    if (c.programCached) {
        const TimedChildRun warm = runTimedChild(command());
        ASSERT_TRUE(warm.ended && warm.status == successStatus()) << "the run with room failed\n" << warm.output;
    }
    const std::string folder = home.path() + "/" + c.smallFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The small disk goes with the run's namespace, so what the run left in
    // the private folder is listed there, after a marker line.
    const std::string privateFolder = home.path() + "/.cache/marolventa";
    std::vector<std::string> argv = {IN_OWN_MOUNTS, "--tmpfs", folder, c.roomKB, "/bin/sh", "-c",
                                     "\"$@\"; status=$?; echo '" + std::string(kListing) + "'; ls -A \"" +
                                         privateFolder + "\"; exit $status",
                                     "sh"};
    for (const std::string& a : command()) argv.push_back(a);
    const TimedChildRun run = runTimedChild(argv);

    ASSERT_TRUE(run.ended) << "still running after " << run.seconds << " s\n" << run.output;
    ASSERT_NE(run.status, 125) << "the small disk could not be set up\n" << run.output;
    if (run.status == 124)
        GTEST_SKIP() << "this kernel lets a user who is not root make no user namespace\n" << run.output;
    // Through the listing shell a crash shows as status 128 + its signal.
    ASSERT_TRUE(run.signal == 0 && run.status < 128) << "crashed\n" << run.output;
    EXPECT_EQ(run.output.find("LLVM ERROR"), std::string::npos) << run.output;
    const bool fits = c.shortFolder == nullptr;
    // The engine's reason, printed by the engine's tool and by the plug-in in
    // photohost alike. The reserve is 16 MB.
    const std::string text = fits ? "Not enough disk space"
                                  : "Not enough disk space in " + home.path() + "/" + c.shortFolder +
                                        ": 16 MB free needed!";
    EXPECT_EQ(run.output.find(text) != std::string::npos, !fits) << text << "\n" << run.output;
    if (c.via == Via::Engine) {
        EXPECT_EQ(run.status, fits ? 3 : 0) << "0: the run failed, 3: it gave a result, 2: the helper could not start\n"
                                            << run.output;
    } else {
        // The failed run reaches the host as the run's failure code, not as an ended process.
        EXPECT_EQ(run.status, fits ? 0 : 1) << run.output;
        EXPECT_NE(run.output.find(fits ? "start -> 0\n" : "start -> -23\n"), std::string::npos) << run.output;
    }
    // A cache file is whole or absent: a write cut short leaves no file of
    // either name behind (the cache's own, or the temporary one it is
    // written to).
    const size_t listing = run.output.rfind(kListing);
    ASSERT_NE(listing, std::string::npos) << run.output;
    const std::string left = run.output.substr(listing);
    EXPECT_EQ(left.find("\ntessaron_") != std::string::npos, c.cacheFileAfter) << left;
    EXPECT_EQ(left.find("\n.tmp."), std::string::npos) << left;
}

// PoCL asserts, ending the process, on its first device query when
// POCL_CACHE_DIR is set but empty: the engine never asks it and fails the run
// (for the host, the filter's start) with a text naming the setting.
TEST(RuntimeCacheSetting, AnEmptyCacheFolderFailsTheRunWithoutEndingTheProcess) {
    TempHome home;
    ScratchDir out;
    EnvOverride cacheDir("POCL_CACHE_DIR", "");
    const std::string text = "POCL_CACHE_DIR is set but empty";

    TimedChildRun run = runTimedChild({ENGINE_UNDER_LIMIT, STAND_IN_NETWORK, "64", "0", "cold"});
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.signal, 0) << run.output;
    EXPECT_EQ(run.status, 2) << "2: no device could be opened\n" << run.output;
    EXPECT_NE(run.output.find(text), std::string::npos) << run.output;

    run = runTimedChild({PHOTOHOST, "--plugin", PELLARO_BUNDLE, "--in", HOST_PHOTO, "--out", out.file("out.png")});
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.signal, 0) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    const size_t prepared = run.output.find("prepare -> 0\n"), said = run.output.find(text, prepared);
    EXPECT_NE(said, std::string::npos) << "the reason, said during start\n" << run.output;
    EXPECT_NE(run.output.find("start -> -23\n", said), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(out.file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(Engine, DiskShortage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

}  // namespace
