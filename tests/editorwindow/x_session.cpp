/*
 * Implements the X helpers. Shared() starts one Xvfb lazily and learns its display number over a
 * pipe through -displayfd. RunWithDisplay launches each helper program with posix_spawnp, a
 * rebuilt environment and a pipe on standard output, reads that pipe until end of file or the
 * deadline, and then reaps the child with the same deadline. Xdotool, FindWindow and WaitForWindow
 * are layered on RunWithDisplay. The remaining functions open a short Xlib connection of their own
 * to send a close request, set root resources or read the cursor.
 */
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "child_wait.h"

// The process environment, copied and edited for each spawned child.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The environment with DISPLAY replaced (left out when display is empty).
std::vector<std::string> environmentWith(const std::string& display) {
    std::vector<std::string> env;
    // Both variables are dropped, so with a display the child has only DISPLAY, pointing at the
    // given X server, and with none it has no display at all; 8 and 16 are the prefix lengths
    // including '='.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0) env.emplace_back(*e);
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

// The pointers point into strings, which must stay alive and unchanged until the spawn; the
// trailing nullptr ends the argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Waits for the child up to a deadline, killing it when the time is up.
int reap(pid_t pid, Clock::time_point deadline) {
    int raw = 0;
    // -1 when waitForChildUntil says the child did not end by the deadline; a child ended by a
    // signal also gives -1.
    if (!test_support::waitForChildUntil(pid, raw, deadline)) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

XvfbServer::XvfbServer() {
    // Called before any other Xlib call so that Xlib may be used from more than one thread of the
    // tests.
    XInitThreads();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "no pipe";
        return;
    }
    // The write end stays open in the server, which writes its display number there.
    const int writeEnd = fcntl(fds[1], F_DUPFD, 10);
    close(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Xvfb's standard output and error go to /dev/null, so its messages do not show in the test
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(writeEnd), "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-terminate"};
    std::vector<char*> argv = pointers(args);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the write end, so read returns 0 if Xvfb exits without writing.
    close(writeEnd);
    if (spawned != 0) {
        close(fds[0]);
        error_ = "Xvfb did not start";
        return;
    }
    std::string number;
    const Clock::time_point deadline = test_support::waitDeadline();
    // Xvfb ends the number with a newline; the 200 ms poll lets the loop check the deadline while
    // it waits.
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    const size_t end = number.find('\n');
    // end == 0 means a newline came with no number before it.
    if (end == std::string::npos || end == 0) {
        error_ = "Xvfb gave no display number";
        return;
    }
    // For example, "1\n" read from the pipe gives ":1".
    display_ = ":" + number.substr(0, end);
    // This connection stays open until the process ends, so the server
    // outlives every window and xdotool run of the tests.
    connection_ = XOpenDisplay(display_.c_str());
    if (connection_ == nullptr) {
        error_ = "cannot connect to Xvfb on " + display_;
        display_.clear();
    }
}

const XvfbServer& XvfbServer::Shared() {
    // Allocated on the heap and never deleted, so no destructor runs and connection_ stays open
    // until the process ends.
    static const XvfbServer* server = new XvfbServer();
    return *server;
}

CommandResult RunWithDisplay(const std::string& display, const std::vector<std::string>& command,
                             Clock::time_point deadline) {
    CommandResult result;
    int fds[2];
    // Gives status -1 and empty output when there is no command or no pipe.
    if (command.empty() || pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes into the pipe; its standard input is /dev/null, and its
    // standard error is not collected.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = command, env = environmentWith(display);
    std::vector<char*> argv = pointers(args), envp = pointers(env);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent's write end is closed, read sees end of file when the child closes its
    // standard output.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return result;
    }
    // Ends at end of file, a read error or the deadline; the 50 ms poll keeps the deadline check
    // frequent.
    while (Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Uses the same deadline, so a child still running when the read loop stopped for time is
    // handled by reap.
    result.status = reap(pid, deadline);
    return result;
}

CommandResult Xdotool(const std::string& display, const std::vector<std::string>& args, Clock::time_point deadline) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    return RunWithDisplay(display, command, deadline);
}

unsigned long FindWindow(const std::string& display, const std::string& pattern, Clock::time_point deadline) {
    const CommandResult found = Xdotool(display, {"search", "--onlyvisible", "--name", pattern}, deadline);
    // strtoul stops at the first newline, so the first listed id is taken; 0 when xdotool exits
    // nonzero or prints nothing.
    return found.status == 0 && !found.output.empty() ? std::strtoul(found.output.c_str(), nullptr, 10) : 0;
}

unsigned long WaitForWindow(const std::string& display, const std::string& pattern, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        // Each search gets the same deadline, so a single xdotool run cannot outlast the wait; 50
        // ms pass between searches.
        if (const unsigned long window = FindWindow(display, pattern, deadline)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

bool PressCloseButton(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // The ICCCM form of a close request: a 32-bit WM_PROTOCOLS client message whose first word is
    // the WM_DELETE_WINDOW atom.
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, X delivers the event to the client that created the window; XSync
    // makes sure it is sent before the connection closes.
    XSendEvent(d, window, False, NoEventMask, &event);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool SetDesktopResources(const std::string& display, const std::string& resources) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    // Replaces the root window's RESOURCE_MANAGER string; only clients that connect afterwards
    // read the new value.
    XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool CurrentCursor(const std::string& display, ShownCursor& cursor) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    int eventBase = 0, errorBase = 0;
    bool ok = false;
    // False when the server lacks XFixes or returns no cursor image.
    if (XFixesQueryExtension(d, &eventBase, &errorBase)) {
        if (XFixesCursorImage* image = XFixesGetCursorImage(d)) {
            cursor = ShownCursor{image->width, image->height, image->xhot, image->yhot};
            // The four fields are copied out before the image is freed.
            XFree(image);
            ok = true;
        }
    }
    XCloseDisplay(d);
    return ok;
}
