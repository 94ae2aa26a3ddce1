#pragma once
// The application side of the editor's modal session: the window the session
// runs for (the application's main window while it runs), its passes paced to
// the frame rate, and its stop request.
#include <functional>

class WindowController;

namespace app {

inline constexpr int kModalSessionStop = -1001;
inline constexpr int kModalSessionContinue = -1002;
// How long a pass waits for events while the window is hidden.
inline constexpr double kModalSessionWait = 1.0 / 60.0;

// The time the session paces its frames by and its wait for window events.
class SessionClock {
public:
    virtual ~SessionClock() = default;
    // Seconds on a steady clock.
    virtual double Now() = 0;
    // Handles the window's events until deadline, returning early once some
    // were handled; with the deadline passed, only the pending ones.
    virtual void WaitEventsUntil(double deadline) = 0;
};
// The steady clock and GLFW's event wait.
SessionClock& WindowEventClock();

void BeginModalSession(WindowController* window);
// One pass: handles the window's events up to deadline; the stop code when
// the session was stopped, else kModalSessionContinue.
int RunModalSession(SessionClock& clock, double deadline);
// Runs passes until the session is stopped. While visible() holds, a frame is
// drawn (drawFrame, which answers the frame time it declared in seconds) once
// the previous frame's time has passed since it began, and the passes in
// between wait for events until then: events do not bring frames sooner.
void RunModalLoop(SessionClock& clock, const std::function<bool()>& visible,
                  const std::function<double()>& drawFrame);
// The next pass (or the one under way) answers code.
void StopModalWithCode(int code);
void EndModalSession();
// The editor window while its modal session runs; null otherwise.
WindowController* MainWindow();

}  // namespace app
