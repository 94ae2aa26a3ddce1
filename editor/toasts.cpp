/*
 * Keeps the process-wide toast list and draws it once per frame with Dear ImGui. A toast's age is
 * its creationTime measured against the given time point. Through toast_timing, that age decides
 * whether the toast is dropped and how opaque its background is. Live toasts stack upward from a
 * point near the bottom centre, oldest lowest, and a left click on a toast's text removes it, so
 * callers only append toasts and call RenderNotifications each frame.
 */
#include "toasts.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

void copyPlainText(char (&field)[ImGuiToast::kTextCapacity], const char* text) {
    if (!text) return;
    // strnlen stops at capacity - 1, so at most 4095 bytes are read even from an unterminated
    // source, leaving room for the terminator.
    const size_t length = strnlen(text, ImGuiToast::kTextCapacity - 1);
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// UTF-8 of the icon in front of the title, or null for no icon.
const char* iconFor(int32_t type) {
    switch (type) {
        case 1: return "\xEF\x81\x98";  // U+F058 success
        case 2: return "\xEF\x81\xB1";  // U+F071 warning
        case 3: return "\xEF\x81\x97";  // U+F057 error
        case 4: return "\xEF\x81\x9A";  // U+F05A info
        default: return nullptr;
    }
}

// Anchor of the stack: 20 px right of the window's centre and 49 px above its bottom; each further
// toast sits 10 px above the previous one.
constexpr float kAnchorRightShift = 20.0f;
constexpr float kAnchorAboveBottom = 49.0f;
constexpr float kStackGap = 10.0f;
constexpr float kWrapWidth = 600.0f;
constexpr float kGapAboveSeparator = 5.0f;

constexpr ImGuiWindowFlags kToastWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

}  // namespace

void ImGuiToast::set_title(const char* text) { copyPlainText(title, text); }
void ImGuiToast::set_content(const char* text) { copyPlainText(content, text); }

namespace toast_timing {

bool expired(int64_t elapsedMs, int32_t dismissTime) {
    return elapsedMs > static_cast<int64_t>(dismissTime) + kExtraLifetimeMs;
}

// With dismissTime 3000 the first 150 ms fade in (75 ms gives 0.4), 0.8 holds until 3150, then the
// toast fades to 0 at 3300, the last age that expired still lets it draw. The clamp keeps any
// other age, such as a negative one, within 0..0.8.
float opacity(int64_t elapsedMs, int32_t dismissTime) {
    const int64_t fadeOutStart = static_cast<int64_t>(dismissTime) + kFadeMs;
    float value = kFullOpacity;
    if (elapsedMs > fadeOutStart) {
        value = (1.0f - static_cast<float>(elapsedMs - fadeOutStart) / kFadeMs) * kFullOpacity;
    } else if (elapsedMs <= kFadeMs) {
        value = static_cast<float>(elapsedMs) / kFadeMs * kFullOpacity;
    }
    return std::clamp(value, 0.0f, kFullOpacity);
}

}  // namespace toast_timing

namespace ImGui {

std::vector<ImGuiToast> notifications;

void RenderNotifications(int width, int height) {
    RenderNotifications(width, height, ImGuiToast::Clock::now());
}

void RenderNotifications(int width, int height, ImGuiToast::Clock::time_point now) {
    if (notifications.empty()) return;
    const float x = width * 0.5f + kAnchorRightShift;
    const float bottom = height - kAnchorAboveBottom;
    float offset = 0.0f;

    for (size_t i = 0; i < notifications.size();) {
        const ImGuiToast& toast = notifications[i];
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - toast.creationTime).count();
        if (toast_timing::expired(elapsed, toast.dismissTime)) {
            notifications.erase(notifications.begin() + static_cast<std::ptrdiff_t>(i));
            continue;  // the next toast now stands at i and is drawn in this pass
        }
        const float opacity = toast_timing::opacity(elapsed, toast.dismissTime);

        char windowName[32];
        std::snprintf(windowName, sizeof(windowName), "##TOAST%zu", i);
        SetNextWindowBgAlpha(opacity);
        // Pivot (0.5, 1) puts the window's bottom centre on (x, bottom - offset).
        SetNextWindowPos(ImVec2(x, bottom - offset), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
        Begin(windowName, nullptr, kToastWindowFlags);
        PushTextWrapPos(kWrapWidth);

        bool clicked = false;
        bool titleLine = false;
        if (const char* icon = iconFor(toast.type)) {
            PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, opacity));
            TextUnformatted(icon);
            PopStyleColor();
            titleLine = true;
        }
        if (toast.title[0] != '\0') {
            if (titleLine) SameLine();
            TextUnformatted(toast.title);
            titleLine = true;
        }
        // IsItemClicked looks at the last item only, so on the title line the title responds, or
        // the icon when there is no title.
        if (titleLine && IsItemClicked(ImGuiMouseButton_Left)) clicked = true;

        // After a click on the title line the content is skipped, as the toast is erased after
        // this pass anyway.
        if (!clicked && toast.content[0] != '\0') {
            if (titleLine) {
                SetCursorPosY(GetCursorPosY() + kGapAboveSeparator);
                Separator();
            }
            TextUnformatted(toast.content);
            if (IsItemClicked(ImGuiMouseButton_Left)) clicked = true;
        }

        PopTextWrapPos();
        // The height is read before End, while this toast's window is still the current one.
        offset += GetWindowHeight() + kStackGap;
        End();

        // Erasing only after End keeps the reference toast valid while its window is drawn.
        if (clicked) {
            notifications.erase(notifications.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

}  // namespace ImGui
