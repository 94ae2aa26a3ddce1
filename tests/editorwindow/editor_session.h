#pragma once
// An editor session under Xvfb inside the test process: the editor runs its
// modal session on the test's main thread (as in the host) while a driver
// thread acts on the window like a user, through xdotool and the X server,
// and reads frames back with glReadPixels. Every wait ends by a deadline, by
// default when the running test's own waits give up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "photo_engine.h"
#include "test_watchdog.h"

// A frame as drawn: RGBA bytes, rows top-down.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Reaches into the editor's frames: reads pixels back and runs code on the
// main thread, once the frame is drawn and before it is shown.
class FrameHook {
public:
    FrameHook();
    ~FrameHook();
    FrameHook(const FrameHook&) = delete;
    FrameHook& operator=(const FrameHook&) = delete;

    // The next frame drawn after the call; false when none came by deadline.
    bool nextFrame(Picture& picture, std::chrono::steady_clock::time_point deadline = test_support::waitDeadline());
    // Runs work on the main thread in the next frame and waits for it.
    bool onMainThread(const std::function<void()>& work,
                      std::chrono::steady_clock::time_point deadline = test_support::waitDeadline());

private:
    void frameDrawn(int width, int height);

    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t frames_ = 0;
    bool wantPicture_ = false;
    Picture picture_;
    std::vector<std::function<void()>> work_;
};

// Waits (on a driver thread) until the preview pass has ended with a result.
bool WaitForPassEnd(PhotoEngine& run, std::chrono::steady_clock::time_point deadline = test_support::waitDeadline());

// Runs the editor for run until it closes and returns Show's answer. The
// script gets the window id on a driver thread once the window is visible.
// When the window has not appeared, or has not closed after the script
// returned, by the time the test's own waits give up, the test fails and the
// run is closed, so Show always returns.
int RunEditor(PhotoEngine& run, const std::string& titlePattern, const std::function<void(unsigned long)>& script);
