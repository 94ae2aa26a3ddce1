// The modal session's loop on a clock the test moves: frames come at the
// frame time they declare whether or not window events arrive in between,
// the passes wait for events until the next frame is due, and a hidden
// window waits without drawing.
#include <gtest/gtest.h>

#include <vector>

#include "modal_session.h"

namespace {

// Waits end at their deadline, or at the next window event before it (events
// every eventEvery seconds, none when 0). Drawing a frame takes drawCost.
class FakeClock : public app::SessionClock {
public:
    struct Wait {
        double at, deadline;
        size_t framesBefore;
    };

    double Now() override { return now; }
    void WaitEventsUntil(double deadline) override {
        waits.push_back({now, deadline, framesDrawn});
        // A loop that never stops fails the test instead of hanging it.
        if (waits.size() > kMostWaits) app::StopModalWithCode(app::kModalSessionStop);
        while (eventEvery > 0.0 && nextEvent <= now) nextEvent += eventEvery;
        double until = deadline;
        if (eventEvery > 0.0 && nextEvent < until) until = nextEvent;
        if (until > now) now = until;
    }

    static constexpr size_t kMostWaits = 1000000;
    double now = 0.0;
    double eventEvery = 0.0;
    double nextEvent = 0.0;
    size_t framesDrawn = 0;
    std::vector<Wait> waits;
};

struct LoopRun {
    std::vector<double> frameStarts;
    std::vector<FakeClock::Wait> waits;
};

// The loop until `frames` frames were drawn (or, hidden, `waits` passes ran).
LoopRun runLoop(double frameTime, double eventEvery, double drawCost, bool visible, size_t frames,
                size_t waits = 0) {
    FakeClock clock;
    clock.eventEvery = eventEvery;
    LoopRun run;
    app::BeginModalSession(nullptr);
    app::RunModalLoop(
        clock,
        [&] {
            if (!visible && clock.waits.size() >= waits) app::StopModalWithCode(app::kModalSessionStop);
            return visible;
        },
        [&] {
            run.frameStarts.push_back(clock.now);
            ++clock.framesDrawn;
            clock.now += drawCost;
            if (run.frameStarts.size() == frames) app::StopModalWithCode(app::kModalSessionStop);
            return frameTime;
        });
    app::EndModalSession();
    EXPECT_LE(clock.waits.size(), FakeClock::kMostWaits) << "the loop did not stop";
    run.waits = clock.waits;
    return run;
}

TEST(SessionLoop, FramesComeAtTheirFrameTimeWithOrWithoutWindowEvents) {
    const struct {
        const char* name;
        double frameTime;
        double eventEvery;
    } cases[] = {
        {"idle", 1.0 / 60.0, 0.0},
        {"pointer moving", 1.0 / 60.0, 0.002},
        {"pointer moving fast", 1.0 / 60.0, 0.0003},
        {"30 per second, pointer moving", 1.0 / 30.0, 0.002},
    };
    // The zoom's easing from 1 to 3 takes 80 frames.
    constexpr size_t kFrames = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopRun run = runLoop(c.frameTime, c.eventEvery, 0.002, true, kFrames);
        ASSERT_EQ(run.frameStarts.size(), kFrames);
        for (size_t i = 1; i < kFrames; ++i)
            ASSERT_GE(run.frameStarts[i] - run.frameStarts[i - 1], c.frameTime - 1e-9) << "frame " << i;
        EXPECT_NEAR(run.frameStarts.back() - run.frameStarts.front(), (kFrames - 1) * c.frameTime, 1e-6)
            << "the same wall time as when idle";
    }
}

TEST(SessionLoop, PassesWaitUntilTheNextFrameIsDue) {
    const struct {
        double drawCost;
        double interval;  // between frame starts
    } cases[] = {{0.005, 1.0 / 60.0}, {0.0, 1.0 / 60.0}, {0.030, 0.030}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drawCost);
        const LoopRun run = runLoop(1.0 / 60.0, 0.0, c.drawCost, true, 10);
        ASSERT_EQ(run.frameStarts.size(), 10u);
        for (size_t i = 1; i < run.frameStarts.size(); ++i)
            EXPECT_NEAR(run.frameStarts[i] - run.frameStarts[i - 1], c.interval, 1e-9) << "frame " << i;
        // Every wait reaches to the frame time after the last frame's start,
        // however long the frame took to draw.
        for (const FakeClock::Wait& wait : run.waits) {
            ASSERT_GT(wait.framesBefore, 0u);
            EXPECT_NEAR(wait.deadline, run.frameStarts[wait.framesBefore - 1] + 1.0 / 60.0, 1e-9)
                << "wait at " << wait.at;
        }
    }
}

TEST(SessionLoop, AHiddenWindowDrawsNothingAndWaitsForEvents) {
    const LoopRun run = runLoop(1.0 / 60.0, 0.0, 0.0, false, 0, 20);
    EXPECT_TRUE(run.frameStarts.empty());
    ASSERT_GE(run.waits.size(), 20u);
    for (const FakeClock::Wait& wait : run.waits)
        EXPECT_NEAR(wait.deadline - wait.at, app::kModalSessionWait, 1e-9) << "no pass returns at once";
}

}  // namespace
