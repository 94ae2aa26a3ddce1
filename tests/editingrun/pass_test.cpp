// One pass of the shared product pipeline against a fake facade: when the
// network runs, when its result is accepted, and what the result writers
// hand out.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "display_env.h"
#include "fake_product.h"
#include "image_reduction.h"
#include "settings_home.h"
#include "settings_keys.h"
#include "toasts.h"
#include "utils_registry_mac.h"

namespace {

class PassTest : public ::testing::Test {
protected:
    // A loaded run on a width x height photo; its product network inverts.
    void load(FakeProduct& run, int width, int height, int outChannels = 4) {
        // With four channels the network is invertWithMask. Otherwise it is a lambda that writes
        // only out[0..2], each as 1 minus the input.
        network = run.installNetworks(outChannels, outChannels == 4 ? FakeNetwork::PixelFunction(invertWithMask)
                                                                    : FakeNetwork::PixelFunction([](const float* in,
                                                                                                    float* out) {
                                                                          for (int k = 0; k < 3; ++k)
                                                                              out[k] = 1.0f - in[k];
                                                                      }));
        // Every test photo has three channels; LoadTextureRefusesAnImageThatIsNotRgb shows that
        // four channels are refused.
        ASSERT_TRUE(run.LoadTexture(makeTestPhoto(width, height), width, height, 3));
    }
    SettingsHome settings;
    FakeNetwork* network = nullptr;
};

TEST_F(PassTest, NetworkRunsOnceWhileItsResultIsValid) {
    FakeProduct run;
    load(run, 100, 70);
    run.UpdateImage(true, nullptr, false);
    ASSERT_TRUE(run.netResultValid);
    EXPECT_FALSE(run.processing);
    const int runs = network->runs;
    // Each side needs ceil(size / 48) tiles: ceil(100/48) = 3 and ceil(70/48) = 2.
    EXPECT_EQ(runs, 6);  // 100 x 70 in cores of 48: 3 x 2 tiles
    float strength = 0.5f;
    // SetAlpha binds strength by reference, so changing the blend only re-blends the kept result
    // and does not run the network again.
    run.SetAlpha(strength);
    run.UpdateImage(true, nullptr, false);
    run.UpdateImage(false, nullptr, false);
    EXPECT_EQ(network->runs, runs);
    // Clearing netResultValid forces a full new pass, so the count doubles from 6 to 12.
    run.netResultValid = false;
    run.UpdateImage(false, nullptr, false);
    EXPECT_EQ(network->runs, 2 * runs);
}

// Only states 0 and 6 accept a result. Failed, closed and applied raise "Failed to process image";
// cancelled-while-busy and reloading end the pass silently.
TEST_F(PassTest, ResultIsRefusedOutsideRunStatesZeroAndSix) {
    struct Case {
        int32_t state;
        bool errorShown;
    } cases[] = {{kRunFailed, true}, {kRunClosed, true}, {kRunCancelledWhileBusy, false},
                 {kRunApplied, true}, {kRunReloading, false}};
    for (const Case& c : cases) {
        FakeProduct run;
        load(run, 60, 60);
        run.runState = c.state;
        run.UpdateImage(true, nullptr, false);
        EXPECT_FALSE(run.netResultValid) << c.state;
        EXPECT_EQ(run.networkOutput, nullptr) << c.state;
        EXPECT_FALSE(run.processing) << c.state;
        EXPECT_EQ(run.pendingError.IsPending(), c.errorShown) << c.state;
        if (c.errorShown) {
            EXPECT_EQ(run.pendingError.Text(), "Failed to process image") << c.state;
        }
    }
}

// An Apply requested during the pass waits for exactly this result.
TEST_F(PassTest, RunStateSixLetsThePassFinishAndKeepsItsResult) {
    FakeProduct run;
    load(run, 100, 100);
    run.runState = kRunApplyRequested;
    run.UpdateImage(true, nullptr, false);
    // 100 x 100 gives ceil(100/48) = 3 tiles per side, so 9 runs.
    EXPECT_EQ(network->runs, 9) << "6 does not stop the tiles";
    EXPECT_TRUE(run.netResultValid);
    EXPECT_NE(run.networkOutput, nullptr);
    EXPECT_FALSE(run.pendingError.IsPending());
}

TEST_F(PassTest, CancelStopsAtTheNextProgressReport) {
    FakeProduct run;
    load(run, 100, 100);
    // Static, because the callback is a lambda with no captures and so cannot capture run.
    static FakeProduct* target = nullptr;
    target = &run;
    // The host's abort answer after the second report.
    run.UpdateImage(false, [](void*, float percent) {
        // The first report carries 0 and lets the pass start. The next report, after one tile,
        // sets the cancel state, so runs stays 1 and no error is raised.
        if (percent > 0.0f) target->runState = kRunCancelledWhileBusy;
    }, false);
    EXPECT_EQ(network->runs, 1);
    EXPECT_FALSE(run.netResultValid);
    EXPECT_FALSE(run.pendingError.IsPending());
}

TEST_F(PassTest, BusyFacadeEndsThePassWithRunStateOne) {
    // Another run of the plug-in is inside its tiled prediction.
    NetworkGate gate;
    // The closed gate holds the other facade inside its network. waitForArrivals makes sure it has
    // arrived there before this run starts its pass.
    gate.close();
    FakeFacade other = makeFakeFacade(3, [](const float* in, float* out) { std::copy(in, in + 3, out); });
    other.network->gate = &gate;
    float* otherPhoto = makeTestPhoto(32, 32);
    std::thread busy([&] { other.facade->predictByTilesFloat(otherPhoto, 32, 32, 3, 64, 48, 1, nullptr, nullptr); });
    gate.waitForArrivals(1);

    FakeProduct run;
    load(run, 60, 60);
    run.UpdateImage(true, nullptr, false);
    // The pass finds the facade busy and ends with kRunFailed before this run's network has run at
    // all.
    EXPECT_EQ(run.runState, kRunFailed);
    EXPECT_FALSE(run.netResultValid);
    EXPECT_EQ(network->runs, 0);

    // The gate is opened before join; the busy thread stays held at the closed gate until then.
    gate.open();
    busy.join();
    delete other.facade;
    delete[] otherPhoto;
}

TEST_F(PassTest, ThrowingNetworkIsReportedNotThrown) {
    // fakeTraits(3) makes the product expect three channels, so the channel check passes and the
    // thrown exception is what gets tested.
    FakeProduct run(fakeTraits(3));
    load(run, 60, 60, 3);
    network->throwOnRun = true;
    network->engineText = "device lost";
    run.UpdateImage(true, nullptr, false);
    EXPECT_EQ(run.runState, kRunOpen) << "the facade turns an engine exception into a failed prediction";
    ASSERT_TRUE(run.pendingError.IsPending());
    EXPECT_EQ(run.pendingError.Text().rfind("Failed to process image: ", 0), 0u) << run.pendingError.Text();
    // The pending error holds the fake network's own failure message, not the engineText set
    // above.
    EXPECT_NE(run.pendingError.Text().find("fake network failure"), std::string::npos) << run.pendingError.Text();
}

TEST_F(PassTest, WrongChannelCountIsRefusedWithAPendingError) {
    FakeProduct run;  // expects 4 channels
    network = run.installNetworks(3, [](const float* in, float* out) { std::copy(in, in + 3, out); });
    ASSERT_TRUE(run.LoadTexture(makeTestPhoto(50, 50), 50, 50, 3));
    run.UpdateImage(true, nullptr, false);
    EXPECT_FALSE(run.netResultValid);
    EXPECT_EQ(run.networkOutput, nullptr);
    ASSERT_TRUE(run.pendingError.IsPending());
    EXPECT_NE(run.pendingError.Text().find("3 channels"), std::string::npos) << run.pendingError.Text();

    // The pointer starts as non-null 1 so the test can see GetOutputImage reset it. The call still
    // returns true even though there is no result.
    float* out = reinterpret_cast<float*>(1);
    EXPECT_TRUE(run.GetOutputImage(out, nullptr, false));
    EXPECT_EQ(out, nullptr) << "no result, no buffer";
}

TEST_F(PassTest, SmallPhotoAfterALargeOneReadsNoFreedResult) {
    FakeProduct run;
    load(run, 300, 200);
    run.UpdateImage(true, nullptr, false);
    ASSERT_NE(run.networkOutput, nullptr);

    // The facade's result is freed with the image data; a photo too small
    // for the network must not fall back on it.
    run.ClearImageData();
    // ClearImageData nulls networkOutput, so the later pass on a 4 x 4 photo cannot reuse the
    // freed buffer.
    EXPECT_EQ(run.networkOutput, nullptr);
    ASSERT_TRUE(run.LoadTexture(makeTestPhoto(4, 4), 4, 4, 3));
    run.UpdateImage(true, nullptr, false);
    EXPECT_FALSE(run.netResultValid);
    EXPECT_EQ(run.pendingError.Text(), "Failed to process image");

    // Also without clearing in between.
    ASSERT_TRUE(run.LoadTexture(makeTestPhoto(300, 200), 300, 200, 3));
    run.UpdateImage(true, nullptr, false);
    ASSERT_TRUE(run.netResultValid);
    // A 3 x 50 photo directly after a valid 300 x 200 result must also fail and leave
    // networkOutput null.
    ASSERT_TRUE(run.LoadTexture(makeTestPhoto(3, 50), 3, 50, 3));
    run.UpdateImage(true, nullptr, false);
    EXPECT_FALSE(run.netResultValid);
    EXPECT_EQ(run.networkOutput, nullptr);
}

TEST_F(PassTest, GetOutputImageTwiceRaisesReluindexByTwo) {
    // Each GetOutputImage call raises the stored value by one: 5 becomes 6, then 7.
    setToReg("Marolventa Testprodukt", settings::kReluIndex, "5");
    FakeProduct run;
    load(run, 40, 30);
    float* first = nullptr;
    float* second = nullptr;
    // The first call runs the pass because no UpdateImage came before it. The second call returns
    // a new array with the same values.
    ASSERT_TRUE(run.GetOutputImage(first, nullptr, false));
    ASSERT_TRUE(run.GetOutputImage(second, nullptr, false));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(getFromReg("Marolventa Testprodukt", settings::kReluIndex, "0"), "7");
    for (int i = 0; i < 40 * 30 * 4; ++i) ASSERT_EQ(first[i], second[i]) << i;
    EXPECT_EQ(network->runs, 1) << "the second call re-blends the kept result";
    delete[] first;
    delete[] second;
}

TEST_F(PassTest, GetOutputImageWritesIntoTheTargetWhenOneIsSet) {
    FakeProduct run;
    load(run, 40, 30);
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "not masked");
        bool mask = masked;
        run.SetMask(mask);
        float* fresh = nullptr;
        ASSERT_TRUE(run.GetOutputImage(fresh, nullptr, false));
        ASSERT_NE(fresh, nullptr);
        // Filled with -7 so that any element the writer skips would show in the comparison.
        std::vector<float> target(40 * 30 * 4, -7.0f);
        // With outputTarget set, the result is written into that buffer and its address is
        // returned instead of a new array.
        run.outputTarget = target.data();
        float* out = nullptr;
        ASSERT_TRUE(run.GetOutputImage(out, nullptr, false));
        EXPECT_EQ(out, target.data()) << "the result went into the target, not a new array";
        for (int i = 0; i < 40 * 30 * 4; ++i) ASSERT_EQ(target[i], fresh[i]) << i;
        delete[] fresh;
        run.outputTarget = nullptr;
    }

    // A pass that leaves no result leaves the target as it was.
    run.netResultValid = false;
    // Cancelled-while-busy leaves no result, so out becomes null and every element of the target
    // keeps -7.
    run.runState = kRunCancelledWhileBusy;
    std::vector<float> target(40 * 30 * 4, -7.0f);
    run.outputTarget = target.data();
    float* out = reinterpret_cast<float*>(1);
    EXPECT_TRUE(run.GetOutputImage(out, nullptr, false));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(target, std::vector<float>(40 * 30 * 4, -7.0f));
}

TEST_F(PassTest, GetOutputImageWithoutWorkImageFails) {
    FakeProduct run;
    float* out = nullptr;
    // No LoadTexture means no work image, so the call fails and out stays null.
    EXPECT_FALSE(run.GetOutputImage(out, nullptr, false));
    EXPECT_EQ(out, nullptr);
}

TEST_F(PassTest, NonMaskedWriterLimitsOnlyBelowZero) {
    FakeProduct run;
    load(run, 2, 1);
    const float work[] = {-0.2f, 1.3f, 0.5f, 0.25f, -1.0f, 2.0f};
    // A 2 x 1 RGB work image: pixel 0 is (-0.2, 1.3, 0.5) and pixel 1 is (0.25, -1.0, 2.0).
    std::copy(work, work + 6, run.workImage.data);
    float out[8];
    ASSERT_TRUE(run.GetOutputImageNonMasked(out, false));
    // The output is RGBA with alpha 1. Negatives become 0 while values above 1 stay: -0.2 becomes
    // 0, 1.3 stays, -1.0 becomes 0, 2.0 stays.
    const float expected[] = {0.0f, 1.3f, 0.5f, 1.0f, 0.25f, 0.0f, 2.0f, 1.0f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    // With the flag set, the test expects the first channel of both pixels to read 1.0.
    ASSERT_TRUE(run.GetOutputImageNonMasked(out, true));
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[4], 1.0f);
}

TEST_F(PassTest, LoadTextureRefusesAnImageThatIsNotRgb) {
    FakeProduct run;
    run.installNetworks(4, invertWithMask);
    // A four-channel image is refused with a pending error. Later passes then produce no result
    // and GetOutputImage fails.
    EXPECT_FALSE(run.LoadTexture(new float[10 * 10 * 4], 10, 10, 4));
    EXPECT_TRUE(run.pendingError.IsPending());
    EXPECT_FALSE(run.processing);
    run.UpdateImage(true, nullptr, false);
    EXPECT_FALSE(run.netResultValid);
    float* out = nullptr;
    EXPECT_FALSE(run.GetOutputImage(out, nullptr, false));
}

TEST_F(PassTest, LoadTexturePreparesDisplayAndFaceSize) {
    FakeProduct run;
    run.installNetworks(4, invertWithMask, 0.2f);
    float* photo = makeTestPhoto(4000, 30);
    ASSERT_TRUE(run.LoadTexture(photo, 4000, 30, 3));
    // 4000 x 0.75 = 3000 and 30 x 0.75 = 22.5, which is stored as 22.
    EXPECT_EQ(run.displayWidth, 3000);
    EXPECT_EQ(run.displayHeight, 22);
    EXPECT_FLOAT_EQ(run.displayScale, 0.75f);
    EXPECT_TRUE(run.processing);
    // 0.2 is the value given to installNetworks for the fake face network to report.
    EXPECT_FLOAT_EQ(run.faceSize, 0.2f);
    EXPECT_EQ(run.faceInputWidth, 256);
    // The face-size network saw the 256 x 256 box average of the photo.
    ASSERT_EQ(run.faceNetwork->lastInput.size(), 256u * 256u * 3u);
    // BoxCell gives the source rows for output row 200 and the source columns for output column
    // 17. The green channel is summed over them to get the expected average.
    const BoxSpan rows = BoxCell(30, 256, 200), cols = BoxCell(4000, 256, 17);
    float sum = 0;
    for (int64_t y = rows.begin; y < rows.end; ++y)
        for (int64_t x = cols.begin; x < cols.end; ++x) sum += photo[(y * 4000 + x) * 3 + 1];
    EXPECT_NEAR(run.faceNetwork->lastInput[(200 * 256 + 17) * 3 + 1],
                sum / float((rows.end - rows.begin) * (cols.end - cols.begin)), 1e-5f);
}

TEST_F(PassTest, FaceSizeSettingZeroSwitchesTheEstimateOff) {
    struct Case {
        const char* stored;
        float expected;
    } cases[] = {{"0", 0.0f}, {"", 0.4f}, {"1", 0.4f}, {"10", 0.4f}};
    for (const Case& c : cases) {
        setToReg("Marolventa Testprodukt", settings::kFaceSize, c.stored);
        FakeProduct run;
        run.installNetworks(4, invertWithMask, 0.4f);
        ASSERT_TRUE(run.LoadTexture(makeTestPhoto(20, 20), 20, 20, 3));
        EXPECT_FLOAT_EQ(run.faceSize, c.expected) << '"' << c.stored << '"';
    }
}

TEST_F(PassTest, FailingFaceSizeNetworkLeavesAPendingError) {
    FakeProduct run;
    run.installNetworks(4, invertWithMask);
    // With zero output channels the estimate fails. faceSize keeps its constructor value of -1,
    // but LoadTexture still succeeds.
    run.faceNetwork->outChannels = 0;
    ASSERT_TRUE(run.LoadTexture(makeTestPhoto(20, 20), 20, 20, 3));
    EXPECT_EQ(run.faceSize, -1.0f);
    ASSERT_TRUE(run.pendingError.IsPending());
    EXPECT_EQ(run.pendingError.Text().rfind("Failed to process image for face size\n", 0), 0u);
}

TEST(ProgressAnswer, StopsInEveryStateButZeroAndSix) {
    FakeProduct run;
    // With a null run the answer is false, which means do not stop.
    EXPECT_FALSE(pluginProgressCallback(nullptr, 50.0f));
    static int calls = 0;
    static float lastPercent = 0;
    // The host callback is called in every state, including the stopping ones, which is why calls
    // reaches 7.
    run.progressCallback = [](void*, float percent) {
        ++calls;
        lastPercent = percent;
    };
    const std::pair<int32_t, bool> cases[] = {{0, false}, {1, true}, {2, true}, {3, true},
                                              {4, true},  {5, true}, {6, false}};
    for (auto [state, stop] : cases) {
        run.runState = state;
        EXPECT_EQ(pluginProgressCallback(static_cast<PhotoEngine*>(&run), 25.0f), stop) << state;
    }
    EXPECT_EQ(calls, 7);
    EXPECT_EQ(lastPercent, 25.0f);
    // The host receives the raw 25, while the run stores 25 / 100 = 0.25.
    EXPECT_FLOAT_EQ(run.progress, 0.25f);
}

TEST(RunLifecycle, CloseCancelsOnlyAnOpenRun) {
    FakeProduct open;
    // A fresh run becomes closed; a run already applied keeps kRunApplied.
    open.Close();
    EXPECT_EQ(open.runState, kRunClosed);
    FakeProduct applied;
    applied.runState = kRunApplied;
    applied.Close();
    EXPECT_EQ(applied.runState, kRunApplied);
}

TEST(RunLifecycle, ConstructionDefaults) {
    FakeProduct run;
    EXPECT_EQ(run.versionText, " v.1.019");
    EXPECT_EQ(*run.alphaRef, 1.0f);
    EXPECT_EQ(*run.secondAlphaRef, 0.0f);
    EXPECT_EQ(*run.skinTypeRef, 2);
    EXPECT_EQ(*run.resolutionRef, -1);
    EXPECT_FALSE(*run.maskRef);
    EXPECT_FALSE(*run.autoMaskRef);
    EXPECT_EQ(run.faceSize, -1.0f);
    EXPECT_EQ(run.downscaleK, -1);
    EXPECT_EQ(run.reloadMarker, -1);
    EXPECT_EQ(run.netBaseSize, 200);
    EXPECT_EQ(run.progressTitle, "Progress");
    EXPECT_EQ(run.notHappyLabel, " Not happy? ");
    EXPECT_EQ(run.maskCheckboxLabel, "Make Mask");
    EXPECT_EQ(run.sliderLabel, "Blend");
    EXPECT_EQ(run.modelNames, (std::vector<std::string>{"test_network", "regression_facesize"}));
    float strength = 0.4f;
    // After SetAlpha, alphaRef points at strength, so the write through alphaRef changes the
    // caller's variable.
    run.SetAlpha(strength);
    *run.alphaRef = 0.7f;
    EXPECT_EQ(strength, 0.7f) << "bindings edit the caller's value in place";
}

TEST(RunLifecycle, ShowWithoutADisplayFailsTheRunSaysWhyAndEmptiesTheToasts) {
    SettingsHome settings;
    // While noDisplay exists, Show cannot open its window. It returns kRunFailed, prints the
    // reason to stdout and drops both queued toasts.
    DisplayEnvironment noDisplay;
    FakeProduct run;
    run.SetToast(1000, "one", "");
    run.SetToast(1000, "two", "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.Show(false, true), kRunFailed);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Marolventa Testprodukt: the editor window cannot open"), std::string::npos) << out;
    EXPECT_TRUE(ImGui::notifications.empty());
    EXPECT_EQ(run.metalDevice, nullptr);
}

}  // namespace
