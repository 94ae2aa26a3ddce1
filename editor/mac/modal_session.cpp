#include "modal_session.h"

#include <GLFW/glfw3.h>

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

}  // namespace

void BeginModalSession(WindowController* window) { session() = Session{window, false, kModalSessionContinue}; }

int RunModalSession() {
    if (!session().stopped) glfwWaitEventsTimeout(kModalSessionWait);
    return session().stopped ? session().code : kModalSessionContinue;
}

void StopModalWithCode(int code) {
    session().stopped = true;
    session().code = code;
}

void EndModalSession() { session() = Session{}; }

WindowController* MainWindow() { return session().window; }

}  // namespace app
