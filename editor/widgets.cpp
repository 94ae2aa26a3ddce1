/*
 * Draws a few Dear ImGui widgets by hand through imgui_internal, each on the current window and
 * giving up when that window skips its items: an image button with a label, a spinner of dots, and
 * a line that does not move the cursor. The font density kept here only undoes its share of the
 * global font scale in the image button's size. Also starts the desktop opener as a child process,
 * reaped on a detached thread, and escapes text for printf-style formats.
 */
#include "widgets.h"

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <thread>

extern char** environ;

namespace {

float gFontDensity = 1.0f;

}  // namespace

// A density of zero or below falls back to 1, so the image size it multiplies never collapses or
// flips sign.
void SetFontDensity(float density) { gFontDensity = density > 0.0f ? density : 1.0f; }
float FontDensity() { return gFontDensity; }

namespace ImGui {

bool ImageButtonWithText(ImTextureID textureId, const char* label, const ImVec2& imageSize, const ImVec2& labelSize,
                         const ImVec2& uv0, const ImVec2& uv1, int framePadding, const ImVec4& backgroundColour,
                         const ImVec4& tintColour) {
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems) return false;
    ImGuiContext& g = *GImGui;
    const ImGuiStyle& style = g.Style;

    // Example: (0, 32) becomes 32 x 32 before scaling; at density 2, with a global scale of 0.5
    // and a window scale of 1, the factor is 1.
    ImVec2 size = imageSize;
    if (size.x <= 0.0f && size.y <= 0.0f) {
        size.x = size.y = GetTextLineHeightWithSpacing();
    } else if (size.x <= 0.0f) {
        size.x = size.y;
    } else if (size.y <= 0.0f) {
        size.y = size.x;
    }
    // FontGlobalScale also carries the inverse of the font density, which
    // is no choice of the user's; the density is taken out again.
    size *= window->FontWindowScale * g.IO.FontGlobalScale * FontDensity();

    const ImGuiID id = window->GetID(label);
    // Text after "##" takes no width, so a label of only "##id" gets no gap and no drawn text.
    const ImVec2 textSize = CalcTextSize(label, nullptr, true);
    const ImVec2 labelArea = labelSize.x > 0.0f && labelSize.x > textSize.x ? labelSize : textSize;

    ImVec2 padding;
    float gap = 0.0f;
    if (framePadding >= 0) {
        padding = ImVec2(float(framePadding), float(framePadding));
        if (labelArea.x > 0.0f) gap = float(framePadding);
    } else {
        padding = style.FramePadding;
        if (labelArea.x > 0.0f) gap = style.ItemInnerSpacing.x;
    }

    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 inner(size.x + gap + labelArea.x, ImMax(size.y, labelArea.y));
    const ImRect bb(pos, pos + inner + padding * 2.0f);
    ImVec2 imageStart = pos + padding;
    // The shorter of image and label is centred: a 32 px image beside a 16 px label starts the
    // label 8 px lower.
    if (labelArea.y > size.y) imageStart.y += (labelArea.y - size.y) * 0.5f;
    ImVec2 labelStart = pos + padding + ImVec2(size.x + gap, 0.0f);
    if (size.y > labelArea.y) labelStart.y += (size.y - labelArea.y) * 0.5f;

    ItemSize(bb);
    if (!ItemAdd(bb, id)) return false;
    bool hovered = false;
    bool held = false;
    const bool pressed = ButtonBehavior(bb, id, &hovered, &held);

    ImU32 frame;
    if (backgroundColour.w > 0.0f) {
        frame = GetColorU32(backgroundColour);
    } else {
        frame = GetColorU32(hovered && held ? ImGuiCol_ButtonActive
                                            : hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button);
    }
    RenderNavHighlight(bb, id);
    // Rounding is capped by the smaller padding, so the rounded corners stay within the padding
    // around the image.
    RenderFrame(bb.Min, bb.Max, frame, true, ImClamp(ImMin(padding.x, padding.y), 0.0f, style.FrameRounding));
    if (tintColour.w > 0.0f)
        window->DrawList->AddImage(textureId, imageStart, imageStart + size, uv0, uv1, GetColorU32(tintColour));
    if (labelArea.x > 0.0f) RenderText(labelStart, label);
    return pressed;
}

void Spinner(const char* label, float radius, const ImVec4& colour1, const ImVec4& colour2, int dots, float speed) {
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems) return;
    ImGuiContext& g = *GImGui;
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, pos + ImVec2(radius * 2.0f, radius * 2.0f));
    ItemSize(bb, g.Style.FramePadding.y);
    // Space is reserved before the dots check, so 0 dots still hold their place, and step below
    // never divides by zero.
    if (!ItemAdd(bb, id) || dots <= 0) return;

    const float dotRadius = radius / 10.0f;
    const float step = 2.0f * IM_PI / float(dots);
    const ImVec2 centre = pos + ImVec2(radius, radius);
    const float t0 = float(g.Time) * speed;
    for (int i = 0; i < dots; ++i) {
        const float a = float(i) * step;
        const ImVec2 dot(centre.x + std::sin(a) * radius, centre.y - std::cos(a) * radius);
        // Angle 0 is the top dot and angles grow clockwise on screen. With 8 dots at t0 = pi/2,
        // dot 0 gets w 1, drawn in colour1 at twice the radius, and dot 2 gets w 0, drawn in
        // colour2.
        const float w = ImMax(std::sin(t0 - a), 0.0f);
        const ImVec4 colour(colour1.x * w + colour2.x * (1.0f - w), colour1.y * w + colour2.y * (1.0f - w),
                            colour1.z * w + colour2.z * (1.0f - w), 1.0f);
        window->DrawList->AddCircleFilled(dot, dotRadius * (1.0f + w), GetColorU32(colour));
    }
}

void CenteredSeparator(float width) {
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems) return;
    float x1 = window->DC.CursorPos.x;
    if (window->DC.ItemWidthStack.Size > 0) x1 += window->DC.Indent.x;
    const float x2 = window->DC.CursorPos.x + width;
    const float y = window->DC.CursorPos.y + 4.0f;
    const ImRect bb(ImVec2(x1, y), ImVec2(x2, y + 5.0f));
    // Registered without ItemSize, so the cursor stays where it was.
    if (!ItemAdd(bb, 0)) return;
    window->DrawList->AddLine(ImVec2(x1, y), ImVec2(x2, y), GetColorU32(ImGuiCol_Border));
}

}  // namespace ImGui

bool OsOpenInShell(const char* path) {
    if (!path || !*path) return false;
    // posix_spawnp takes non-const argument strings, hence the writable array and the copy of
    // path.
    char opener[] = "xdg-open";
    std::string argument(path);
    char* argv[] = {opener, argument.data(), nullptr};
    pid_t pid = 0;
    // The opener is looked up on PATH and inherits the process's environment; on failure no child
    // exists to reap.
    if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) return false;
    // The opener hands the path on and ends; reap it without holding the caller.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // True means only that the opener started, not that it could open the path.
    return true;
}

std::string LiteralInFormat(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}
