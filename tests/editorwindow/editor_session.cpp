/*
 * Lets a driver thread work with the editor's frames while the editor's modal session runs on the
 * main thread. FrameHook installs a frame-capture callback, frameDrawn, which runs after each
 * drawn frame. That callback runs the queued work, reads the pixels if a picture was asked for,
 * counts the frame and wakes the waiters. onMainThread and nextFrame both queue or flag under
 * lock_ and wait on changed_ until frameDrawn answers or the deadline passes. RunEditor runs Show
 * on the calling thread while a driver thread finds the window and runs the script. WaitForPassEnd
 * polls the run every 10 ms.
 */
#include "editor_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "glfw_backend.h"
#include "x_session.h"

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

FrameHook::FrameHook() {
    SetFrameCapture([this](int width, int height) { frameDrawn(width, height); });
}

FrameHook::~FrameHook() { SetFrameCapture(nullptr); }

void FrameHook::frameDrawn(int width, int height) {
    // The queue is swapped out under the lock and run without it, because each queued wrapper
    // takes lock_ itself to set its done flag and would deadlock if the lock were still held.
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> guard(lock_);
        work.swap(work_);
    }
    for (auto& w : work) w();
    std::lock_guard<std::mutex> guard(lock_);
    if (wantPicture_ && width > 0 && height > 0) {
        picture_ = Picture{width, height, ReadFramePixels(width, height)};
        wantPicture_ = false;
    }
    ++frames_;
    changed_.notify_all();
}

bool FrameHook::nextFrame(Picture& picture, Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    wantPicture_ = true;
    // Waits until a frame has cleared wantPicture_. The flag is reset afterwards, so a timed-out
    // request does not make a later frame read pixels.
    const bool drawn = changed_.wait_until(guard, deadline, [this] { return !wantPicture_; });
    if (drawn) picture = picture_;
    wantPicture_ = false;
    return drawn;
}

bool FrameHook::onMainThread(const std::function<void()>& work, Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    auto done = std::make_shared<bool>(false);
    // The flag is shared, so it outlives this call if the deadline passes before the frame runs
    // the work.
    work_.push_back([this, work, done] {
        work();
        std::lock_guard<std::mutex> g(lock_);
        *done = true;
    });
    // frameDrawn notifies after it ran the work.
    return changed_.wait_until(guard, deadline, [&] { return *done; });
}

bool WaitForPassEnd(PhotoEngine& run, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        // A pass has ended only when all three hold at once: no processing, no preview threads
        // running and a valid network result.
        if (!run.processing && run.runningPreviewThreads == 0 && run.netResultValid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int RunEditor(PhotoEngine& run, const std::string& titlePattern, const std::function<void(unsigned long)>& script) {
    std::atomic<bool> closed{false};
    std::thread driver([&] {
        const std::string& display = XvfbServer::Shared().display();
        unsigned long window = 0;
        const Clock::time_point started = Clock::now(), deadline = test_support::waitDeadline();
        // FindWindow is retried every 50 ms until it finds the window, the session has closed or
        // the deadline passes.
        while (!window && !closed && Clock::now() < deadline) {
            window = FindWindow(display, titlePattern, deadline);
            if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (window)
            script(window);
        else
            ADD_FAILURE() << "no window named " << titlePattern << " after "
                          << std::chrono::duration<double>(Clock::now() - started).count() << " s";
        while (!closed && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!closed) {
            ADD_FAILURE() << "the editor window did not close";
            // The compare-exchange only turns an open run into a closed one. A state the script
            // already set, such as applied or failed, is kept and returned by Show.
            int32_t open = kRunOpen;
            run.runState.compare_exchange_strong(open, kRunClosed);
        }
    });
    const int state = run.Show(false, true);
    closed = true;
    driver.join();
    return state;
}
