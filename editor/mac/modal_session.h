#pragma once
// The application side of the editor's modal session: the window the session
// runs for (the application's main window while it runs), one pass of the
// session and its stop request.
class WindowController;

namespace app {

inline constexpr int kModalSessionStop = -1001;
inline constexpr int kModalSessionContinue = -1002;
// The longest a pass waits for events, so frames keep coming while idle.
inline constexpr double kModalSessionWait = 1.0 / 60.0;

void BeginModalSession(WindowController* window);
// One pass: waits up to kModalSessionWait for events and handles them; the
// stop code when the session was stopped, else kModalSessionContinue.
int RunModalSession();
// The next pass (or the one under way) answers code.
void StopModalWithCode(int code);
void EndModalSession();
// The editor window while its modal session runs; null otherwise.
WindowController* MainWindow();

}  // namespace app
