#pragma once
// A real X server for editor-window tests: an Xvfb the test starts itself
// (it picks a free display number), xdotool run against it with a time
// limit, what a window manager does for a close button, and the pointer's
// cursor as the server shows it. Every wait here ends by a deadline, by
// default when the running test's own waits give up.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_watchdog.h"

struct _XDisplay;  // Xlib's Display

// The process's X server, started on first use. GLFW keeps its connection
// to the first display it opened for the life of the process, so every test
// of a process shares one server. The server ends by itself when the process
// has gone (its last client disconnects).
class XvfbServer {
public:
    static const XvfbServer& Shared();

    // ":N", or empty when the server did not start (error says why).
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    XvfbServer();  // starts "Xvfb -displayfd -terminate" and connects to it
    std::string display_;
    std::string error_;
    // The connection that keeps the server running (-terminate ends it with
    // the last client); open until the process ends.
    _XDisplay* connection_ = nullptr;
};

struct CommandResult {
    int status = -1;  // exit status; -1 when it did not run or ran out of time
    std::string output;
};

// Runs a program (found on PATH) with DISPLAY set to display (no display
// when it is empty) and the other environment kept; its standard output is
// collected. Killed when still running at deadline.
CommandResult RunWithDisplay(const std::string& display, const std::vector<std::string>& argv,
                             std::chrono::steady_clock::time_point deadline = test_support::waitDeadline());

// xdotool with the given arguments.
CommandResult Xdotool(const std::string& display, const std::vector<std::string>& args,
                      std::chrono::steady_clock::time_point deadline = test_support::waitDeadline());

// The id of the first visible window whose name matches pattern (a regular
// expression), looked for once; 0 when there is none.
unsigned long FindWindow(const std::string& display, const std::string& pattern,
                         std::chrono::steady_clock::time_point deadline = test_support::waitDeadline());

// The same, waiting for such a window until deadline; 0 when none appeared.
unsigned long WaitForWindow(const std::string& display, const std::string& pattern,
                            std::chrono::steady_clock::time_point deadline = test_support::waitDeadline());

// What a window manager sends when the close button is pressed
// (WM_DELETE_WINDOW). False when the display cannot be opened.
bool PressCloseButton(const std::string& display, unsigned long window);

// Sets the desktop's resources (as "xrdb" loads them: the root window's
// RESOURCE_MANAGER), read by a client when it connects. False when the
// display cannot be opened.
bool SetDesktopResources(const std::string& display, const std::string& resources);

// The cursor the server shows now: its size and hot spot.
struct ShownCursor {
    int width = 0, height = 0, hotX = 0, hotY = 0;
};
bool CurrentCursor(const std::string& display, ShownCursor& cursor);
