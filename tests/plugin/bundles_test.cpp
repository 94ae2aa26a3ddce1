// The product bundles as built: their layout, what their libraries export,
// and both loaded into one process and used through the exported interface.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "child_wait.h"
#include "photo_engine.h"
#include "product_bundles.h"

namespace {

using CreateInstance = void* (*)();
using ProcessImageFromArrayFn = int (*)(void*, float*, int, int, int, bool, float, float, void (*)(void*, float));
using ProcessImageFromFileFn = int (*)(void*, const wchar_t*, const wchar_t*, int, bool, void (*)(void*, float), float,
                                       float);
using ClearInstance = void (*)(void*);
using GetPluginVersion = int (*)();

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string runCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
    return out;
}

TEST(ProductBundles, LayoutHoldsTheLibraryItsNetworksAndCursorPictures) {
    for (const ProductBundle& product : kProducts)
        for (const char* picture : {"HandOpen144.png", "HandClosed144.png"})
            EXPECT_TRUE(exists(product.bundle + "/Contents/Resources/" + picture)) << product.name << " " << picture;
    EXPECT_TRUE(exists(kProducts[0].library));
    EXPECT_TRUE(exists(kProducts[0].bundle + "/Contents/Resources/Pellaro.cnn"));
    EXPECT_TRUE(exists(kProducts[0].bundle + "/Contents/Resources/regression_facesize.cnn"));
    EXPECT_TRUE(exists(kProducts[1].library));
    EXPECT_TRUE(exists(kProducts[1].bundle + "/Contents/Resources/segmentationOrnilla.cnn"));
    EXPECT_TRUE(exists(kProducts[1].bundle + "/Contents/Resources/regression_facesize.cnn"));
}

TEST(ProductBundles, EachLibraryExportsExactlyTheSixEntryPoints) {
    const std::set<std::string> want = {"PluginMain",     "createInstance", "processImageFromArray",
                                        "processImageFromFile", "clearInstance", "getPluginVersion"};
    for (const ProductBundle& p : kProducts) {
        SCOPED_TRACE(p.name);
        const std::string listing = runCommand("nm -D --defined-only '" + p.library + "'");
        ASSERT_FALSE(listing.empty()) << "nm gave nothing";
        std::set<std::string> names;
        size_t start = 0;
        while (start < listing.size()) {
            size_t end = listing.find('\n', start);
            if (end == std::string::npos) end = listing.size();
            const std::string line = listing.substr(start, end - start);
            start = end + 1;
            const size_t space = line.find_last_of(' ');
            if (!line.empty()) names.insert(line.substr(space + 1));
        }
        EXPECT_EQ(names, want) << listing;
    }
}

class BothBundles : public ::testing::Test {
protected:
    struct Loaded {
        void* handle = nullptr;
        CreateInstance create = nullptr;
        ProcessImageFromArrayFn process = nullptr;
        ProcessImageFromFileFn processFile = nullptr;
        ClearInstance clear = nullptr;
        GetPluginVersion version = nullptr;
    };
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            Loaded& l = loaded[i];
            l.handle = dlopen(kProducts[i].library.c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(l.handle, nullptr) << dlerror();
            l.create = reinterpret_cast<CreateInstance>(dlsym(l.handle, "createInstance"));
            l.process = reinterpret_cast<ProcessImageFromArrayFn>(dlsym(l.handle, "processImageFromArray"));
            l.processFile = reinterpret_cast<ProcessImageFromFileFn>(dlsym(l.handle, "processImageFromFile"));
            l.clear = reinterpret_cast<ClearInstance>(dlsym(l.handle, "clearInstance"));
            l.version = reinterpret_cast<GetPluginVersion>(dlsym(l.handle, "getPluginVersion"));
            ASSERT_TRUE(l.create && l.process && l.processFile && l.clear && l.version && dlsym(l.handle, "PluginMain"));
        }
    }
    void TearDown() override {
        for (Loaded& l : loaded)
            if (l.handle) dlclose(l.handle);
    }
    Loaded loaded[2];
};

TEST_F(BothBundles, LoadSideBySideWithTheirOwnCode) {
    EXPECT_NE(loaded[0].handle, loaded[1].handle);
    EXPECT_NE(reinterpret_cast<void*>(loaded[0].create), reinterpret_cast<void*>(loaded[1].create));
    EXPECT_EQ(loaded[0].version(), 1017);
    EXPECT_EQ(loaded[1].version(), 1017);
    // Nothing of either product leaks into the process's global scope.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "createInstance"), nullptr);
    loaded[0].clear(nullptr);
    loaded[1].clear(nullptr);
}

// The caller's processing callback: counts its calls and, while armed,
// cancels the pass by setting the run state to 3.
int gCalls = 0;
bool gCancel = false;
void countingCallback(void* run, float) {
    ++gCalls;
    if (gCancel) static_cast<PhotoEngine*>(run)->runState = kRunCancelledWhileBusy;
}

TEST_F(BothBundles, EachProductProcessesABufferThroughTheEngine) {
    EngineHome home;
    const int w = 96, h = 80;
    std::vector<float> source(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) source[(size_t(y) * w + x) * 4 + c] = portraitValue(x, y, c, w, h);
            source[(size_t(y) * w + x) * 4 + 3] = 1.0f;
        }
    void* instances[2] = {loaded[0].create(), loaded[1].create()};
    ASSERT_NE(instances[0], nullptr);
    ASSERT_NE(instances[1], nullptr);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kProducts[i].name);
        std::vector<float> zero = source;
        EXPECT_EQ(loaded[i].process(instances[i], zero.data(), 0, h, 0, false, 1.0f, 0.0f, nullptr), 1);
        EXPECT_EQ(zero, source);

        // A cancelled call, then a good one on the same instance.
        std::vector<float> cancelled = source;
        gCancel = true;
        testing::internal::CaptureStdout();
        EXPECT_EQ(loaded[i].process(instances[i], cancelled.data(), w, h, 0, false, 1.0f, 0.0f, countingCallback), 21);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Plugin returned null image\n");
        EXPECT_EQ(cancelled, source);
        gCancel = false;

        std::vector<float> buffer = source;
        gCalls = 0;
        ASSERT_EQ(loaded[i].process(instances[i], buffer.data(), w, h, 0, false, 1.0f, 0.0f, countingCallback), 0);
        EXPECT_GT(gCalls, 0) << "the caller's callback was not called";
        size_t changed = 0;
        for (size_t k = 0; k < buffer.size(); ++k) {
            ASSERT_TRUE(buffer[k] >= 0.0f && buffer[k] <= 1.0f) << k;
            changed += std::abs(buffer[k] - source[k]) > 1e-3f;
        }
        EXPECT_GT(changed, 0u) << "the product left the portrait as it was";

        // A second call on the same instance gives the same result.
        std::vector<float> again = source;
        ASSERT_EQ(loaded[i].process(instances[i], again.data(), w, h, 0, false, 1.0f, 0.0f, nullptr), 0);
        EXPECT_EQ(again, buffer);

        // A file cannot be processed by an instance of these products.
        testing::internal::CaptureStdout();
        EXPECT_NE(loaded[i].processFile(instances[i], L"/nonexistent/in.png", L"", 0, true, nullptr, 1.0f, 0.0f), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error loading the image /nonexistent/in.png\n");
    }
    // A cleared instance is refused, not used.
    for (int i = 0; i < 2; ++i) {
        loaded[i].clear(instances[i]);
        std::vector<float> buffer = source;
        EXPECT_EQ(loaded[i].process(instances[i], buffer.data(), w, h, 0, false, 1.0f, 0.0f, nullptr), 1);
        EXPECT_EQ(buffer, source);
        loaded[i].clear(instances[i]);
    }
}

// The first instances of a process, made on two threads at once: the
// OpenCL driver sets its devices up on the first listing, and a second
// listing meanwhile must not find none.
TEST_F(BothBundles, TwoThreadsMakeTheFirstInstancesAtOnce) {
    EngineHome home;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kProducts[i].name);
        void* instances[2] = {nullptr, nullptr};
        std::thread first([&] { instances[0] = loaded[i].create(); });
        std::thread second([&] { instances[1] = loaded[i].create(); });
        first.join();
        second.join();
        EXPECT_NE(instances[0], nullptr);
        EXPECT_NE(instances[1], nullptr);
        loaded[i].clear(instances[0]);
        loaded[i].clear(instances[1]);
    }
}

// The first instances of both products in a fresh process, made on four
// threads each released at the same moment. Both libraries carry their own
// engine, and the driver's first device listing must still be made by one
// of them at a time: every instance is made and the process ends normally.
// Each round is a new process, because only a process's first listing races.
TEST(BothBundlesInFreshProcesses, ManyThreadsMakeTheFirstInstancesOfBothAtOnce) {
    EngineHome home;
    const std::string threadsPerProduct = "4";
    std::vector<const char*> argv = {INSTANCES_AT_ONCE, threadsPerProduct.c_str(), kProducts[0].library.c_str(),
                                     kProducts[1].library.c_str(), nullptr};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, INSTANCES_AT_ONCE, nullptr, nullptr, const_cast<char* const*>(argv.data()),
                              environ),
                  0);
        // A process that hangs is a failure, not a stuck test.
        int raw = 0;
        if (!test_support::waitForChildUntil(pid, raw)) FAIL() << "the process was still running when the test's time ran out";
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
        ASSERT_EQ(WEXITSTATUS(raw), 0) << "1: an instance was not made, 2: a bundle did not load";
    }
}

}  // namespace
