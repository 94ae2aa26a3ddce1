#pragma once
// On-screen notifications of the editor. Any part of an editing run appends a
// toast to the one process-wide list; the editor frame draws the live ones
// once per frame near the bottom centre of its window and drops each one when
// its time is over or the user clicks it.
#include <chrono>
#include <cstdint>
#include <vector>

struct ImGuiToast {
    using Clock = std::chrono::steady_clock;
    static constexpr int kTextCapacity = 4096;

    int32_t type = 0;  // 0 plain, 1 success, 2 warning, 3 error, 4 info: only picks the icon
    char title[kTextCapacity] = {};
    char content[kTextCapacity] = {};
    int32_t dismissTime = 0;  // ms at full opacity, between fade-in and fade-out
    Clock::time_point creationTime{};

    // Copy text in as plain text, cut at 4095 bytes; null leaves the field as is.
    void set_title(const char* text);
    void set_content(const char* text);
};

namespace ImGui {

// Every toast of the process, oldest first.
extern std::vector<ImGuiToast> notifications;

// Draws and expires the toasts for a window of width x height, at the time of
// the steady clock.
void RenderNotifications(int width, int height);

// The same at a given time point; the editor passes the steady clock's now,
// tests a time of their own.
void RenderNotifications(int width, int height, ImGuiToast::Clock::time_point now);

}  // namespace ImGui

namespace toast_timing {

constexpr int64_t kFadeMs = 150;
constexpr int64_t kExtraLifetimeMs = 300;  // a toast lives dismissTime + 300 ms
constexpr float kFullOpacity = 0.8f;

// True once a toast of this dismiss time is past its lifetime.
bool expired(int64_t elapsedMs, int32_t dismissTime);

// Opacity of a live toast: fading in, full, or fading out.
float opacity(int64_t elapsedMs, int32_t dismissTime);

}  // namespace toast_timing
