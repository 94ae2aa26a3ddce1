#pragma once
// The display a test's windows go to: none (DISPLAY and WAYLAND_DISPLAY
// unset) or a given X display, restored when the test ends.
#include <cstdlib>
#include <string>

class DisplayEnvironment {
public:
    // No display at all.
    DisplayEnvironment() : DisplayEnvironment(std::string()) {}
    // The X display name (":3"); empty for none.
    explicit DisplayEnvironment(const std::string& display) {
        save("DISPLAY", display_);
        save("WAYLAND_DISPLAY", wayland_);
        unsetenv("WAYLAND_DISPLAY");
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayEnvironment() {
        restore("DISPLAY", display_);
        restore("WAYLAND_DISPLAY", wayland_);
    }
    DisplayEnvironment(const DisplayEnvironment&) = delete;
    DisplayEnvironment& operator=(const DisplayEnvironment&) = delete;

private:
    struct Saved {
        bool set = false;
        std::string value;
    };
    static void save(const char* name, Saved& saved) {
        const char* value = std::getenv(name);
        saved.set = value != nullptr;
        if (value) saved.value = value;
    }
    static void restore(const char* name, const Saved& saved) {
        if (saved.set)
            setenv(name, saved.value.c_str(), 1);
        else
            unsetenv(name);
    }
    Saved display_, wayland_;
};
