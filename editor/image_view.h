#pragma once
// The image view: what it keeps between frames, and where its cursor
// requests go.
#include <imgui.h>

// Cursor codes the image view asks for.
enum ImageViewCursor : int {
    kCursorArrow = 2,
    kCursorHandOpen = 3,
    kCursorHandClosed = 4,
    kCursorBrush = 5,
    kCursorEraser = 6,
};

// The source position (in source pixels, not rounded) held under the mouse
// while the zoom eases, and the mouse position it was taken at. Held from
// frame to frame, so the whole-point scroll offsets do not add up to a drift.
struct ZoomAnchor {
    bool held = false;
    ImVec2 mouse{0.0f, 0.0f};
    double x = 0.0;
    double y = 0.0;
};

// What the view remembers from frame to frame, for the whole process.
struct ImageViewMemory {
    // A stroke is under way: the next segment joins the last painted point.
    bool stroking = false;
    // Mouse position in the previous hovered frame, for panning.
    ImVec2 lastMouse{0.0f, 0.0f};
    ZoomAnchor zoomAnchor;
};
ImageViewMemory& TheImageViewMemory();

// Receives the view's cursor requests (code, brush size in points for the
// circles, 0 otherwise). SetCursorMac unless replaced; null restores it.
using CursorRequest = void (*)(int cursor, float size);
void SetImageViewCursorSink(CursorRequest sink);
