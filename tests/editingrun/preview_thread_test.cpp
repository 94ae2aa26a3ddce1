// A headless editor session: the preview pass on its worker thread while the
// main thread re-blends, paints, cancels, closes or deletes the run. Built
// with -DMAROLVENTA_TSAN=ON this is the race check of the editing run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "fake_product.h"
#include "settings_home.h"

namespace {

using namespace std::chrono_literals;

class PreviewThread : public ::testing::Test {
protected:
    // A 200 x 150 photo: 5 x 4 tiles, each held at the gate while it is closed.
    std::unique_ptr<FakeProduct> makeRun() {
        auto run = std::make_unique<FakeProduct>();
        network = run->installNetworks(4, invertWithMask);
        network->gate = &gate;
        run->SetAlpha(strength);
        EXPECT_TRUE(run->LoadTexture(makeTestPhoto(200, 150), 200, 150, 3));
        return run;
    }
    // Starts the preview pass and waits until it is inside the network.
    void startHeld(FakeProduct& run) {
        gate.close();
        run.PrepareImage();
        gate.waitForArrivals(1);
    }
    // Opens the gate from another thread a little later, for calls that wait.
    std::thread openLater() {
        return std::thread([this] {
            std::this_thread::sleep_for(20ms);
            gate.open();
        });
    }

    static constexpr int kTiles = 20;
    SettingsHome settings;
    NetworkGate gate;
    FakeNetwork* network = nullptr;
    float strength = 1.0f;
};

TEST_F(PreviewThread, PassRunsOnTheWorkerAndLeavesAValidResult) {
    auto run = makeRun();
    EXPECT_TRUE(run->processing);
    run->PrepareImage();
    run->StopNetProcessing();
    EXPECT_TRUE(run->netResultValid);
    EXPECT_FALSE(run->processing);
    EXPECT_EQ(run->runningPreviewThreads, 0);
    EXPECT_EQ(network->runs, kTiles);
    EXPECT_FLOAT_EQ(run->progress, 1.0f);
}

TEST_F(PreviewThread, StartingTwiceRunsOnePass) {
    auto run = makeRun();
    startHeld(*run);
    run->StartNetProcessingInThread();
    run->StartNetProcessingInThread();
    gate.open();
    run->StopNetProcessing();
    EXPECT_EQ(network->runs, kTiles);
    EXPECT_TRUE(run->netResultValid);
}

// The race probe: the main thread re-blends, paints and polls while the pass
// runs its tiles. The gate opens from another thread, so nothing but the
// run's own synchronisation orders these actions against the pass; under
// ThreadSanitizer an unguarded shared field shows as a report.
TEST_F(PreviewThread, MainThreadReblendsPaintsAndPollsDuringAPass) {
    auto run = makeRun();
    // Slowed down, so the main thread's actions overlap many tiles.
    network->function = [](const float* in, float* out) {
        thread_local int pixels = 0;
        if (++pixels % 500 == 0) std::this_thread::sleep_for(100us);
        invertWithMask(in, out);
    };
    startHeld(*run);
    std::thread opener([this] { gate.open(); });
    int during = 0;  // actions begun and ended while the pass ran
    for (int i = 0; run->processing.load() && i < 1000000; ++i) {
        strength = 0.1f * float(i % 5);  // the slider edits the bound value in place
        {
            std::unique_lock<std::shared_mutex> painting(run->brushMaskLock);
            run->brushMask[(i * 201) % (200 * 150)] = 0;
        }
        run->previewMaskHeld = i % 2;
        run->UpdateImage(true, nullptr, false);  // returns at once: a pass runs
        (void)run->progress.load();
        (void)run->pendingError.IsPending();
        (void)run->CalcNetDownscaleK(run->netBaseSize);
        if (run->processing.load() && network->runs.load() > 1) ++during;
        std::this_thread::sleep_for(200us);
    }
    opener.join();
    run->previewMaskHeld = false;
    run->StopNetProcessing();
    EXPECT_GT(during, 0) << "the probe never ran beside the pass";
    ASSERT_TRUE(run->netResultValid);
    EXPECT_EQ(network->runs, kTiles);
    EXPECT_EQ(run->runningPreviewThreads, 0);

    // The re-blend after the pass uses the strength now bound.
    strength = 0.0f;
    run->UpdateImage(true, nullptr, false);
    const float* source = run->imageHandler.mainImage.data;
    for (int64_t i = 0; i < 200 * 150 * 3; ++i) ASSERT_EQ(run->workImage.data[i], source[i]);
}

TEST_F(PreviewThread, CancelStopsThePassWithoutAnError) {
    auto run = makeRun();
    startHeld(*run);
    run->runState = kRunCancelledWhileBusy;
    gate.open();
    run->StopNetProcessing();
    EXPECT_FALSE(run->netResultValid);
    EXPECT_FALSE(run->processing);
    EXPECT_FALSE(run->pendingError.IsPending());
    EXPECT_LT(network->runs, kTiles);
}

TEST_F(PreviewThread, CloseWaitsForThePassThenCloses) {
    auto run = makeRun();
    startHeld(*run);
    std::thread opener = openLater();
    run->Close();
    opener.join();
    EXPECT_EQ(run->runState, kRunClosed);
    EXPECT_EQ(run->runningPreviewThreads, 0);
    EXPECT_TRUE(run->netResultValid) << "the pass finished under state 0";
}

TEST_F(PreviewThread, DeletingTheRunDuringAPassWaitsForIt) {
    auto run = makeRun();
    startHeld(*run);
    std::atomic<bool> opened{false};
    std::thread opener([this, &opened] {
        std::this_thread::sleep_for(50ms);
        opened = true;
        gate.open();
    });
    run.reset();
    EXPECT_TRUE(opened) << "the run was gone while its pass was still inside the network";
    opener.join();
}

TEST_F(PreviewThread, ReloadStopsThePassAndANewOneStarts) {
    auto run = makeRun();
    startHeld(*run);
    run->runState = kRunReloading;
    gate.open();
    run->StopNetProcessing();
    EXPECT_FALSE(run->pendingError.IsPending());
    run->runState = kRunOpen;
    run->netResultValid = false;
    run->StartNetProcessingInThread();
    run->StopNetProcessing();
    EXPECT_TRUE(run->netResultValid);
}

TEST_F(PreviewThread, FailureOnTheWorkerArrivesAsOnePendingError) {
    auto run = makeRun();
    // The product expects 4 channels.
    network->outChannels = 3;
    network->function = [](const float* in, float* out) { std::copy(in, in + 3, out); };
    gate.close();
    run->PrepareImage();
    gate.open();
    std::string text, title;
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = run->pendingError.Take(text, title);
        if (!seen) std::this_thread::sleep_for(1ms);
    }
    run->StopNetProcessing();
    if (!seen) seen = run->pendingError.Take(text, title);
    ASSERT_TRUE(seen);
    EXPECT_EQ(text.rfind("Failed to process image\n", 0), 0u) << text;
    EXPECT_FALSE(run->pendingError.IsPending());
    EXPECT_EQ(run->runState, kRunOpen);
}

TEST_F(PreviewThread, ApplyAfterThePassGivesTheFullSizeResult) {
    auto run = makeRun();
    run->PrepareImage();
    run->StopNetProcessing();  // the pass has ended when Apply is taken
    run->runState = kRunApplyRequested;
    run->runState = kRunApplied;
    float* out = nullptr;
    ASSERT_TRUE(run->GetOutputImage(out, nullptr, false));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(network->runs, kTiles) << "the kept result is only re-blended";
    delete[] out;
}

}  // namespace
