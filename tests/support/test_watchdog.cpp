#include "test_watchdog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// The limit the running test's own waits are measured against, and when that
// test started.
struct TestClock {
    std::mutex lock;
    std::chrono::seconds limit{60};
    bool running = false;
    Clock::time_point started;
};

TestClock& testClock() {
    static TestClock clock;
    return clock;
}

// Records each test's start for waitDeadline(). Listed before the watchdog,
// so a test's waits always count from no later than the watchdog does.
class TestStartRecorder : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        TestClock& clock = testClock();
        std::lock_guard<std::mutex> guard(clock.lock);
        clock.started = Clock::now();
        clock.running = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        TestClock& clock = testClock();
        std::lock_guard<std::mutex> guard(clock.lock);
        clock.running = false;
    }
};

// Time kept back from a test's waits: an eighth of its limit and at least
// 5 s (killing and reaping a child, closing a window, the remaining checks,
// the tear-down), half of a limit under 10 s.
Clock::duration marginOf(std::chrono::seconds limit) {
    const Clock::duration whole = limit;
    if (limit < std::chrono::seconds(10)) return whole / 2;
    return std::max<Clock::duration>(std::chrono::seconds(5), whole / 8);
}

// One thread per program watches the running test's deadline; the listener
// arms it at each test's start and disarms it at its end.
class Watchdog : public ::testing::EmptyTestEventListener {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : limit_(limit), owner_(getpid()), errorFd_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {}

    ~Watchdog() override {
        stop();
        // A forked child that exits normally has no watchdog thread of its own.
        if (thread_ && getpid() != owner_) thread_.release();
        if (errorFd_ >= 0 && getpid() == owner_) close(errorFd_);
    }

    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!thread_) thread_ = std::make_unique<std::thread>([this] { watch(); });
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        deadline_ = Clock::now() + limit_;
        armed_ = true;
        changed_.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> guard(lock_);
        armed_ = false;
        changed_.notify_all();
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override { stop(); }

private:
    void stop() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
            changed_.notify_all();
        }
        if (thread_ && thread_->joinable() && getpid() == owner_) thread_->join();
    }

    void watch() {
        std::unique_lock<std::mutex> guard(lock_);
        while (!stopping_) {
            if (!armed_) {
                changed_.wait(guard);
            } else if (changed_.wait_until(guard, deadline_) == std::cv_status::timeout && armed_ &&
                       Clock::now() >= deadline_) {
                hung();
            }
        }
    }

    // Straight to the saved standard error: the test may be capturing stderr.
    [[noreturn]] void hung() {
        const std::string text = "\n[ WATCHDOG ] " + name_ + " still running after " +
                                 std::to_string(limit_.count()) + " s: stopped as hung\n";
        const int fd = errorFd_ >= 0 ? errorFd_ : STDERR_FILENO;
        if (write(fd, text.data(), text.size()) < 0) {
            // Nothing left to tell it to.
        }
        std::abort();
    }

    const std::chrono::seconds limit_;
    const pid_t owner_;
    const int errorFd_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::unique_ptr<std::thread> thread_;
    std::string name_;
    Clock::time_point deadline_;
    bool armed_ = false;
    bool stopping_ = false;
};

}  // namespace

void installWatchdog(std::chrono::seconds limit) {
    const char* text = std::getenv("MAROLVENTA_TEST_WATCHDOG");
    const std::chrono::seconds watched = text ? std::chrono::seconds(std::atol(text)) : limit;
    // Off (0): nothing stops a hung test, and its own waits keep the program's limit.
    testClock().limit = watched.count() > 0 ? watched : limit;
    // gtest owns and deletes its listeners.
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new TestStartRecorder);
    if (watched.count() > 0) listeners.Append(new Watchdog(watched));
}

std::chrono::seconds testTimeLimit() {
    TestClock& clock = testClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    return clock.limit;
}

Clock::time_point waitDeadline() {
    TestClock& clock = testClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    const Clock::time_point start = clock.running ? clock.started : Clock::now();
    return start + clock.limit - marginOf(clock.limit);
}

Clock::duration waitTimeLeft() {
    return std::max<Clock::duration>(Clock::duration::zero(), waitDeadline() - Clock::now());
}

}  // namespace test_support
