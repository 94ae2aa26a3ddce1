/*
 * Keeps one static session record for the editor window. BeginModalSession fills it and
 * StopModalWithCode flags it. RunModalLoop makes passes that wait on the clock until a pass
 * answers kModalSessionStop. EndModalSession clears the record, so MainWindow returns null again.
 */
#include "modal_session.h"

#include <GLFW/glfw3.h>

#include <chrono>

namespace app {
namespace {

struct Session {
    WindowController* window = nullptr;
    bool stopped = false;
    int code = kModalSessionContinue;
};

Session& session() {
    static Session s;
    return s;
}

class GlfwEventClock : public SessionClock {
public:
    double Now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void WaitEventsUntil(double deadline) override {
        // A deadline already passed only polls, so that pass never blocks.
        const double remaining = deadline - Now();
        if (remaining > 0.0)
            glfwWaitEventsTimeout(remaining);
        else
            glfwPollEvents();
    }
};

}  // namespace

SessionClock& WindowEventClock() {
    static GlfwEventClock clock;
    return clock;
}

void BeginModalSession(WindowController* window) { session() = Session{window, false, kModalSessionContinue}; }

int RunModalSession(SessionClock& clock, double deadline) {
    // Once stopped, a pass returns at once without waiting for events.
    if (!session().stopped) clock.WaitEventsUntil(deadline);
    return session().stopped ? session().code : kModalSessionContinue;
}

void RunModalLoop(SessionClock& clock, const std::function<bool()>& visible,
                  const std::function<double()>& drawFrame) {
    double nextFrame = clock.Now();
    int answer = kModalSessionContinue;
    while (answer != kModalSessionStop) {
        const double now = clock.Now();
        // While hidden, a pass draws nothing and waits at most kModalSessionWait.
        double until = now + kModalSessionWait;
        if (visible()) {
            // The next frame is due one declared frame time after this one began. For example, at
            // 60 frames a second, a frame started at 10.0 s makes the next due at about 10.0167 s;
            // passes before then only wait for events.
            if (now >= nextFrame) nextFrame = now + drawFrame();
            until = nextFrame;
        }
        answer = RunModalSession(clock, until);
    }
}

void StopModalWithCode(int code) {
    session().stopped = true;
    session().code = code;
}

void EndModalSession() { session() = Session{}; }

WindowController* MainWindow() { return session().window; }

}  // namespace app
