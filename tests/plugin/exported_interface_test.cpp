// The exported function interface against a scripted editing run: statuses
// and messages, the buffer round trip, bindings, a cancelled call followed
// by a good one, and the output paths of processImageFromFile. Statuses are
// written as the numbers other programs compare against, never through the
// code's names for them, so a changed value fails here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "exported_interface.h"
#include "scratch_dir.h"
#include "scripted_run.h"
#include "temp_home.h"

namespace {

// An instance is given back as the exported interface does.
struct ClearInstance {
    // The deleter gives the run back through ClearRun, the same path the exported clear takes, so
    // a test that drops its Instance ends the run as a host would; unique_ptr skips the deleter
    // when the pointer is null.
    void operator()(PhotoEngine* run) const { ClearRun(run); }
};
using Instance = std::unique_ptr<PhotoEngine, ClearInstance>;

// Every test shares the globals gScript, gLog and gFactoryThrows with the scripted run, so each
// test starts from the default script, an empty log and a factory that does not throw.
class ExportedInterfaceTest : public ::testing::Test {
protected:
    // Tests that loop over cases call SetUp() again themselves, so that one case's script edits do
    // not carry into the next.
    void SetUp() override {
        gScript = RunScript{};
        gLog = RunLog{};
        gFactoryThrows = false;
    }
    // The log is cleared after creation, so expectations on gLog.calls see only what processing
    // did and not the load sequence.
    Instance makeRun() {
        Instance run(CreateLoadedRun(MakeScriptedRun));
        EXPECT_NE(run, nullptr);
        gLog.calls.clear();
        return run;
    }
    // Values are (i % 97) / 97, all in [0, 96/97]; index 4 holds 4/97. Because 97 is not a
    // multiple of 4, the channels of neighbouring pixels differ.
    static std::vector<float> rgbaRamp(int w, int h) {
        std::vector<float> v(size_t(w) * h * 4);
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 97) / 97.0f;
        return v;
    }
    // Resolution 1, mask on, alpha 0.7 and second alpha 0.2 are the values the success test
    // expects to find bound while the run worked.
    int process(PhotoEngine* run, std::vector<float>& buffer, int w, int h, ProcessingCallback cb = nullptr) {
        return ProcessImageFromArray(run, buffer.data(), w, h, 1, true, 0.7f, 0.2f, cb);
    }

    TempHome home;
};

// Creation must log the three load steps in order; any failed step, a throwing factory or a null
// factory gives a null instance.
TEST_F(ExportedInterfaceTest, CreationLoadsTheRunAndRefusesOnAnyLoadFailure) {
    {
        Instance run(CreateLoadedRun(MakeScriptedRun));
        EXPECT_NE(run, nullptr);
        EXPECT_EQ(gLog.calls, (std::vector<std::string>{"InitTessaron", "LoadModelSystem", "LoadModel"}));
    }
    gScript.loadModelSystem = false;
    EXPECT_EQ(CreateLoadedRun(MakeScriptedRun), nullptr);
    // A failed load destroys the half-loaded run, so the last logged call is its deletion.
    EXPECT_EQ(gLog.calls.back(), "deleted");
    // The script is reset so that only the model load fails in the next check.
    gScript = RunScript{};
    gScript.loadModel = false;
    EXPECT_EQ(CreateLoadedRun(MakeScriptedRun), nullptr);
    gFactoryThrows = true;
    EXPECT_EQ(CreateLoadedRun(MakeScriptedRun), nullptr);
    gFactoryThrows = false;
    EXPECT_EQ(CreateLoadedRun(nullptr), nullptr);
}

// None of these cases may reach the run: status 1, the buffer byte for byte unchanged, and nothing
// logged.
TEST_F(ExportedInterfaceTest, BadSizesStrengthsAndMissingBuffersAreStatusOneAndTouchNothing) {
    auto run = makeRun();
    const std::vector<float> original = rgbaRamp(4, 4);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        int w, h;
        float strength;
    } cases[] = {{0, 4, 1}, {4, 0, 1}, {0, 0, 1}, {-3, 4, 1}, {4, -1, 1}, {4, 4, nan}, {4, 4, inf}, {4, 4, -inf}};
    for (const Case& c : cases) {
        std::vector<float> buffer = original;
        EXPECT_EQ(ProcessImageFromArray(run.get(), buffer.data(), c.w, c.h, 1, true, c.strength, 0.2f, nullptr),
                  1)
            << c.w << "x" << c.h << " strength " << c.strength;
        EXPECT_EQ(buffer, original);
    }
    // makeRun cleared the log, so an empty log shows that no case got as far as the run.
    EXPECT_TRUE(gLog.calls.empty());
    std::vector<float> buffer = original;
    // A null instance and a null buffer are refused with the same status 1.
    EXPECT_EQ(ProcessImageFromArray(nullptr, buffer.data(), 4, 4, 0, false, 1, 0, nullptr), 1);
    EXPECT_EQ(ProcessImageFromArray(run.get(), nullptr, 4, 4, 0, false, 1, 0, nullptr), 1);
}

TEST_F(ExportedInterfaceTest, ASuccessfulCallReturnsTheResultInTheSameBuffer) {
    auto run = makeRun();
    std::vector<float> buffer = rgbaRamp(5, 3);
    const std::vector<float> original = buffer;
    EXPECT_EQ(process(run.get(), buffer, 5, 3), 0);
    for (size_t p = 0; p < 15; ++p) {
        for (int c = 0; c < 3; ++c) ASSERT_FLOAT_EQ(buffer[p * 4 + c], 1.0f - original[p * 4 + c]);
        ASSERT_FLOAT_EQ(buffer[p * 4 + 3], 1.0f);
    }
    // The run got the colours without alpha, and held no image afterwards.
    ASSERT_EQ(gLog.texture.size(), 45u);
    // The run gets 5 × 3 pixels of 3 channels, 45 floats, with the alpha dropped, so texture[3] is
    // pixel 1's first channel, which is original[4].
    EXPECT_FLOAT_EQ(gLog.texture[3], original[4]);
    // Image data is cleared both before loading and after the output is taken, so the run holds no
    // image between calls.
    EXPECT_EQ(gLog.calls, (std::vector<std::string>{"ClearImageData", "LoadTexture", "GetOutputImage",
                                                    "ClearImageData"}));
    // The call's own values were bound while the run worked ...
    EXPECT_EQ(gLog.resolution, 1);
    EXPECT_TRUE(gLog.mask);
    EXPECT_FLOAT_EQ(gLog.alpha, 0.7f);
    EXPECT_FLOAT_EQ(gLog.secondAlpha, 0.2f);
    // ... and the run's own afterwards.
    EXPECT_EQ(run->alphaRef, &run->ownAlpha);
    EXPECT_EQ(run->secondAlphaRef, &run->ownSecondAlpha);
    EXPECT_EQ(run->resolutionRef, &run->ownResolution);
    EXPECT_EQ(run->maskRef, &run->ownMask);
}

// Every failure leaves the buffer untouched and the bindings restored, and prints exactly one
// message.
TEST_F(ExportedInterfaceTest, FailuresGiveTheirStatusAndMessage) {
    struct Case {
        const char* name;
        void (*script)(RunScript&);
        int status;
        const char* message;
    } cases[] = {
        {"refused image", [](RunScript& s) { s.loadTexture = false; }, 2,
         "Error loading the image from buffer\n"},
        {"no output", [](RunScript& s) { s.giveOutput = false; }, 21, "Plugin returned null image\n"},
        {"failed output", [](RunScript& s) { s.produced = false; }, 21, "Plugin returned null image\n"},
        {"exception", [](RunScript& s) { s.throwInOutput = true; }, 20,
         "Exception during plug-in processing\n"},
    };
    // SetUp() resets the globals before the case edits the script, and a fresh run is made per
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script(gScript);
        auto run = makeRun();
        std::vector<float> buffer = rgbaRamp(3, 3);
        const std::vector<float> original = buffer;
        testing::internal::CaptureStdout();
        EXPECT_EQ(process(run.get(), buffer, 3, 3), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(buffer, original);
        EXPECT_EQ(run->alphaRef, &run->ownAlpha);
    }
}

// The cases show strength clamped to [0, sliderMax / 100]: with a maximum of 100, 5 becomes 1 and
// -2 becomes 0; with 200, 2.5 becomes 2.0 and 1.7 stays.
TEST_F(ExportedInterfaceTest, StrengthIsClampedToTheProductsRange) {
    const struct {
        float sliderMax, given, bound;
    } cases[] = {{100, 5.0f, 1.0f}, {100, -2.0f, 0.0f}, {200, 1.7f, 1.7f}, {200, 2.5f, 2.0f}, {100, 0.4f, 0.4f}};
    for (const auto& c : cases) {
        auto run = makeRun();
        // The slider maximum is set on the live run after creation and before the call that is
        // clamped.
        run->sliderMax = c.sliderMax;
        std::vector<float> buffer = rgbaRamp(2, 2);
        EXPECT_EQ(ProcessImageFromArray(run.get(), buffer.data(), 2, 2, 1, false, c.given, 0.0f, nullptr), 0);
        EXPECT_FLOAT_EQ(gLog.alpha, c.bound) << c.given << " with slider maximum " << c.sliderMax;
    }
}

// Waits a little at every step, so that a second thread's call would run
// into this one were calls not taking turns.
void slowSteps(void*, float) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// Two threads make six calls each on one instance, with different sizes (7x5 and 8x5) and scaled
// pictures, and slowSteps sleeps at each of the 20 steps. Every call must succeed and return the
// inverse of its own thread's picture, so calls that ran into each other would give a wrong status
// or mixed pixels.
TEST_F(ExportedInterfaceTest, CallsFromTwoThreadsOnOneInstanceTakeTurns) {
    gScript.progressSteps = 20;
    auto run = makeRun();
    constexpr int kThreads = 2, kCalls = 6;
    std::vector<std::vector<float>> originals, buffers;
    // Slots start at -1, so a call that never stored its status fails the check below.
    std::vector<int> statuses(kThreads * kCalls, -1);
    for (int t = 0; t < kThreads; ++t) {
        originals.push_back(rgbaRamp(7 + t, 5));
        // Thread 0 scales its ramp by 0.5 and thread 1 by 0.75.
        for (float& v : originals.back()) v *= 0.5f + 0.25f * t;  // each thread's picture differs
    }
    std::vector<std::thread> threads;
    // Each thread writes only results[t] and its own statuses slots, so these vectors need no
    // lock.
    std::vector<std::vector<std::vector<float>>> results(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kCalls; ++k) {
                std::vector<float> buffer = originals[t];
                statuses[t * kCalls + k] = process(run.get(), buffer, 7 + t, 5, slowSteps);
                results[t].push_back(buffer);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kCalls; ++k) {
            ASSERT_EQ(statuses[t * kCalls + k], 0) << "thread " << t << " call " << k;
            const std::vector<float>& out = results[t][k];
            // Only the colour channels are checked: out.size() / 4 pixels, three channels each.
            for (size_t p = 0; p < out.size() / 4; ++p)
                for (int c = 0; c < 3; ++c)
                    ASSERT_FLOAT_EQ(out[p * 4 + c], 1.0f - originals[t][p * 4 + c]) << "thread " << t << " call " << k;
        }
    }
}

// The callback of the outer call: processes another buffer and tries to
// destroy the instance, both from inside the running call.
PhotoEngine* gReentered = nullptr;
// The inner call's status stays at -1 unless reenter ran.
int gInnerStatus = -1;
std::vector<float> gInnerBuffer;
// The callback acts only when progress reports exactly 50, so it runs once in a pass; the
// expectations below rely on the pass reporting 50.
void reenter(void*, float percent) {
    if (percent != 50.0f) return;
    gInnerStatus = ProcessImageFromArray(gReentered, gInnerBuffer.data(), 2, 2, 0, false, 1.0f, 0.0f, nullptr);
    ClearRun(gReentered);
}

// The inner call from inside the callback must be refused with status 20 and the exception
// message, leave its buffer alone and never reach the run. The ClearRun made from inside must not
// end the instance, and the outer call still succeeds with inverted colours.
TEST_F(ExportedInterfaceTest, ACallFromInsideARunningCallIsRefusedAndChangesNothing) {
    auto run = makeRun();
    gReentered = run.get();
    gInnerBuffer = rgbaRamp(2, 2);
    const std::vector<float> inner = gInnerBuffer;
    std::vector<float> buffer = rgbaRamp(5, 3);
    const std::vector<float> original = buffer;
    testing::internal::CaptureStdout();
    EXPECT_EQ(process(run.get(), buffer, 5, 3, reenter), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception during plug-in processing\n");
    // 20 is the same status that a thrown exception gives in the failures table.
    EXPECT_EQ(gInnerStatus, 20);
    EXPECT_EQ(gInnerBuffer, inner);
    for (size_t i = 0; i < buffer.size(); ++i)
        ASSERT_FLOAT_EQ(buffer[i], i % 4 == 3 ? 1.0f : 1.0f - original[i]);
    // The instance is still there and still works.
    EXPECT_EQ(gLog.calls, (std::vector<std::string>{"ClearImageData", "LoadTexture", "GetOutputImage",
                                                    "ClearImageData"}));
    // The instance survived the ClearRun made inside the callback, so a later call still works.
    EXPECT_EQ(process(run.get(), buffer, 5, 3), 0);
}

// One run was never made by CreateLoadedRun, and the other was made and cleared. Both must be
// refused by the array and file calls and by ClearRun, with nothing printed and nothing logged.
TEST_F(ExportedInterfaceTest, APointerThatIsNoLiveInstanceIsRefusedAndNeverTouched) {
    // A run the interface never made, and one it made and has cleared.
    std::unique_ptr<PhotoEngine> foreign(MakeScriptedRun());
    // After ClearRun this pointer is only passed to the interface and never dereferenced by the
    // test.
    PhotoEngine* cleared = CreateLoadedRun(MakeScriptedRun);
    ASSERT_NE(cleared, nullptr);
    ClearRun(cleared);
    // The creation and clear of the second run logged calls of their own, so the log is emptied
    // before the checks.
    gLog.calls.clear();
    for (PhotoEngine* run : {foreign.get(), cleared}) {
        const std::vector<float> original = rgbaRamp(3, 2);
        std::vector<float> buffer = original;
        testing::internal::CaptureStdout();
        EXPECT_EQ(process(run, buffer, 3, 2), 1);
        EXPECT_EQ(ProcessImageFromFile(run, L"/in.png", L"/out.png", 0, true, nullptr, 1.0f, 0.0f), 2);
        // The foreign run stays owned by its unique_ptr, which deletes it when the test ends;
        // ClearRun must leave it alone.
        ClearRun(run);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(buffer, original);
        EXPECT_TRUE(gLog.calls.empty());
    }
}

// Three threads call in a loop while the main thread clears the instance after at least six calls
// in all. Each thread's statuses must be all 0 up to the first 1 and all 1 after it.
TEST_F(ExportedInterfaceTest, AClearRacingCallsFromOtherThreadsEndsThemCleanly) {
    gScript.progressSteps = 4;
    PhotoEngine* run = CreateLoadedRun(MakeScriptedRun);
    ASSERT_NE(run, nullptr);
    // kMostCalls only bounds the loop if a thread never sees the clear.
    constexpr int kThreads = 3, kMostCalls = 100000;
    std::vector<std::vector<int>> statuses(kThreads);
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Calls until one finds the instance gone, then one more.
            std::vector<float> buffer = rgbaRamp(4, 3);
            // The loop stops after the first refusal, and one more call then checks that the
            // refusal lasts.
            for (int k = 0; k < kMostCalls && (statuses[t].empty() || statuses[t].back() != 1); ++k) {
                statuses[t].push_back(process(run, buffer, 4, 3));
                ++calls;
            }
            statuses[t].push_back(process(run, buffer, 4, 3));
        });
    }
    while (calls.load() < 2 * kThreads) std::this_thread::yield();
    ClearRun(run);
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        // Done while the instance lived, refused once it was gone.
        const std::vector<int>& s = statuses[t];
        // done is the index of the first 1; for {0, 0, 1, 1} it is 2.
        const size_t done = std::find(s.begin(), s.end(), 1) - s.begin();
        ASSERT_LT(done, s.size()) << "thread " << t << " never saw the instance cleared";
        EXPECT_EQ(std::vector<int>(s.begin(), s.begin() + done), std::vector<int>(done, 0)) << "thread " << t;
        EXPECT_EQ(std::vector<int>(s.begin() + done, s.end()), std::vector<int>(s.size() - done, 1)) << "thread " << t;
    }
}

// The caller's callback: cancels the first call it sees.
int gCallbackCalls = 0;
// Only the first callback call cancels, by setting the run state; gCallbackCalls counts every call
// across both passes.
void cancelOnce(void* run, float) {
    if (gCallbackCalls++ == 0) static_cast<PhotoEngine*>(run)->runState = kRunCancelledWhileBusy;
}

// The cancelled pass uses one callback call and returns 21, and the second pass runs to the end,
// which leaves the count at 12.
TEST_F(ExportedInterfaceTest, ACancelledCallDoesNotSpoilTheNextOne) {
    auto run = makeRun();
    gCallbackCalls = 0;
    std::vector<float> buffer = rgbaRamp(4, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(process(run.get(), buffer, 4, 2, cancelOnce), 21);
    // The captured text is read only to end the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gCallbackCalls, 1);

    std::vector<float> second = rgbaRamp(4, 2);
    EXPECT_EQ(process(run.get(), second, 4, 2, cancelOnce), 0);
    EXPECT_EQ(gCallbackCalls, 12);  // 11 steps of the pass, none cancelled
    EXPECT_EQ(run->runState, kRunOpen);
}

// Code points above U+FFFF, such as the emoji, become four UTF-8 bytes, an unpaired high surrogate
// becomes the replacement character, and an empty path stays empty.
TEST_F(ExportedInterfaceTest, WidePathsAreUTF8) {
    const struct {
        std::wstring in;
        std::string out;
    } cases[] = {
        {L"/photos/a.png", "/photos/a.png"},
        {L"Fot\u00f3_\u20ac.tif", "Fot\xc3\xb3_\xe2\x82\xac.tif"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::wstring(1, wchar_t(0xD800)), "\xef\xbf\xbd"},
        {L"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(wstring_to_string(c.in), c.out);
}

// File loading is switched on for every test here; processFile uses resolution 2, mask on, no
// callback and strength 0.5.
class FileInterfaceTest : public ExportedInterfaceTest {
protected:
    void SetUp() override {
        ExportedInterfaceTest::SetUp();
        gScript.loadFile = true;
    }
    int processFile(PhotoEngine* run, const std::string& in, const std::string& out) {
        // Each char is widened on its own, so the test paths must be plain ASCII.
        const std::wstring win(in.begin(), in.end()), wout(out.begin(), out.end());
        return ProcessImageFromFile(run, win.c_str(), wout.c_str(), 2, true, nullptr, 0.5f, 0.0f);
    }
    bool isFolder(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    ScratchDir dir;
};

// A failed load gives status 2 and the load message with the path, and nothing is saved.
TEST_F(FileInterfaceTest, AFileTheRunCannotLoadIsANonZeroStatus) {
    gScript.loadFile = false;
    auto run = makeRun();
    testing::internal::CaptureStdout();
    EXPECT_EQ(processFile(run.get(), dir.path() + "/in.png", dir.path() + "/out.png"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error loading the image " + dir.path() + "/in.png\n");
    EXPECT_FALSE(gLog.called("Save:" + dir.path() + "/out.png"));
}

// With an empty output, the file is saved in a Retouched folder next to the input as
// name_retouched plus the extension, which is taken from the file name only (a.b is a folder). An
// output without an extension is taken as a folder and gives 5, and is created if needed. One
// missing parent of an output file is created, but two give 3, as does a missing input folder.
TEST_F(FileInterfaceTest, OutputPathsAreWorkedOutFromInputAndOutput) {
    const std::string d = dir.path();
    ASSERT_EQ(mkdir((d + "/a.b").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((d + "/existing").c_str(), 0700), 0);
    struct Case {
        std::string in, out;
        int status;
        std::string saved;  // empty: nothing saved
        std::string printed;
    } cases[] = {
        {d + "/img.jpeg", d + "/o.png", 0, d + "/o.png", ""},
        {d + "/a.b/img.jpeg", "", 0, d + "/a.b/Retouched/img_retouched.jpeg", ""},
        {d + "/a.b/img", "", 0, d + "/a.b/Retouched/img_retouched", ""},
        {d + "/my.trip.jpg", "", 0, d + "/Retouched/my.trip_retouched.jpg", ""},
        {d + "/img.jpeg", d + "/existing", 5, "", ""},
        {d + "/img.jpeg", d + "/fresh", 5, "",
         "Output path doesn't exists, creating output path " + d + "/fresh\n"},
        {d + "/img.jpeg", d + "/new/o.png", 0, d + "/new/o.png",
         "Output path doesn't exists, creating output path " + d + "/new\n"},
        {d + "/img.jpeg", d + "/no/such/o.png", 3, "",
         "Error creating output path " + d + "/no/such\n"},
        {d + "/missing/img.png", "", 3, "",
         "Error creating newPath " + d + "/missing/Retouched\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        auto run = makeRun();
        testing::internal::CaptureStdout();
        EXPECT_EQ(processFile(run.get(), c.in, c.out), c.status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // The load of the input is always the first logged call; when nothing is saved, it is the
        // only one.
        EXPECT_EQ(gLog.calls.front(), "Load:" + c.in);
        if (c.saved.empty()) {
            EXPECT_EQ(gLog.calls.size(), 1u);
        } else {
            EXPECT_EQ(gLog.calls.back(), "Save:" + c.saved);
            // The folder that received the file exists afterwards, including one created by the
            // call.
            EXPECT_TRUE(isFolder(c.saved.substr(0, c.saved.find_last_of('/'))));
        }
        // The bindings are restored whatever path the call took.
        EXPECT_EQ(run->alphaRef, &run->ownAlpha);
    }
}

}  // namespace
