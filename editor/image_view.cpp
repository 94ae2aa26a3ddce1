// The image view: the photo fitted into the space beside the tool column,
// zoomed (the zoom enters squared) and eased toward its target with the
// source pixel under the mouse kept in place, panned with the pan tool or
// the middle button, and painted with the brush or the eraser.
#include "image_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "brush.h"
#include "cursors.h"
#include "editor_keys.h"
#include "photo_engine.h"

namespace {

constexpr ImGuiWindowFlags kViewFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;
static_assert(kViewFlags == 8255, "window flags of the image view");

constexpr float kBottomMargin = 55.0f;
constexpr float kTopMargin = 10.0f;
constexpr float kColumnOffset = 45.0f;
constexpr float kZoomLowest = 1.0f;
constexpr float kZoomHighest = 3.0f;
constexpr float kWheelPerZoom = 30.0f;
constexpr float kKeyZoomWheel = 0.5f;  // wheel units per frame of Ctrl + keypad * or -
constexpr float kEaseRate = 0.3f;
constexpr float kEaseSnap = 0.31f;


// Cursors and strokes of the mouse buttons by tool; the left button of the
// pan tool pans, as the middle button does with any tool.
struct ToolMouse {
    ImageViewCursor left;
    ImageViewCursor right;
    ImageViewCursor idle;
};
const ToolMouse kToolMouse[] = {
    {kCursorHandClosed, kCursorEraser, kCursorHandOpen},  // pan
    {kCursorBrush, kCursorEraser, kCursorBrush},          // brush
    {kCursorEraser, kCursorBrush, kCursorEraser},         // eraser
};

CursorRequest gCursorSink = nullptr;

void requestCursor(int cursor, float size = 0.0f) {
    (gCursorSink ? gCursorSink : SetCursorMac)(cursor, size);
}

// Integer part of a value, saturated to the int range (a mouse far outside
// the window, or none at all, gives no undefined conversion).
int integerPart(double value) {
    if (!(value > double(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return int(value);
}

// View points per source pixel.
double magnification(const PhotoEngine& run) {
    return double(run.displayScale) * run.fitScale * run.zoom * run.zoom;
}

// One easing step of the zoom toward its target, with the scroll offsets
// that keep the anchored source position under the mouse (under the view's
// centre when there is no mouse). Inside the view's child window.
void easeZoom(PhotoEngine& run, ZoomAnchor& anchor, float& scrollX, float& scrollY) {
    const ImGuiIO& io = ImGui::GetIO();
    ImVec2 point = io.MousePos;
    if (!ImGui::IsMousePosValid(&point)) {
        const ImVec2 position = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        point = ImVec2(position.x + size.x / 2.0f, position.y + size.y / 2.0f);
    }
    const double rx = double(point.x) - run.imageOriginX;
    const double ry = double(point.y) - run.imageOriginY;
    if (!anchor.held || anchor.mouse.x != point.x || anchor.mouse.y != point.y) {
        const double m = magnification(run);
        anchor = ZoomAnchor{true, point, (rx + scrollX) / m, (ry + scrollY) / m};
    }

    const float step = io.DeltaTime > 1.0f / 60.0f ? 5.0f * io.DeltaTime : 1.0f / 12.0f;
    if (std::fabs(run.zoom - run.zoomTarget) < kEaseSnap * step) {
        run.zoom = run.zoomTarget;
    } else {
        run.zoom += run.zoom < run.zoomTarget ? kEaseRate * step : -kEaseRate * step;
    }
    const double m = magnification(run);
    scrollX = float(anchor.x * m - rx);
    scrollY = float(anchor.y * m - ry);
}

}  // namespace

ImageViewMemory& TheImageViewMemory() {
    static ImageViewMemory memory;
    return memory;
}

void SetImageViewCursorSink(CursorRequest sink) { gCursorSink = sink; }

std::pair<int, int> PhotoEngine::WindowToImage(int x, int y, int, int) {
    const double m = magnification(*this);
    return {integerPart((x + double(ImGui::GetScrollX())) / m), integerPart((y + double(ImGui::GetScrollY())) / m)};
}

float PhotoEngine::CalcScrollX(int x, int, int ix, int, int, int) {
    return float(ix) * displayScale * fitScale * zoom * zoom - float(x);
}

float PhotoEngine::CalcScrollY(int, int y, int, int iy, int, int) {
    return float(iy) * displayScale * fitScale * zoom * zoom - float(y);
}

void PhotoEngine::ShowImages(int width, int height) {
    const float cursorY = ImGui::GetCursorPosY();
    const float available = float(height) - cursorY - kBottomMargin;
    const float fit = std::min(available / float(displayHeight), float(width) / float(displayWidth));
    // A window too small for the view (or no image) shows none and takes no
    // input from it.
    if (!(available > 0.0f) || displayWidth < 1 || displayHeight < 1 || !std::isfinite(fit) || !(fit > 0.0f)) {
        requestCursor(kCursorArrow);
        return;
    }
    fitScale = fit;
    shownWidth = integerPart(float(displayWidth) * fitScale * zoom);
    shownHeight = integerPart(float(displayHeight) * fitScale * zoom);

    // Vertical centring, and the drawn size: the display size x fitScale x
    // zoom squared.
    int top = integerPart(available - float(shownHeight) * zoom) / 2;
    if (top < 1) top = 0;
    const int drawnWidth = integerPart(float(shownWidth) * zoom);
    const int drawnHeight = integerPart(float(shownHeight) * zoom);

    // Centred in the area (the frame window's own coordinates, on screen).
    // The content size is given for this frame, so the scroll offsets are
    // kept within this frame's image, not the previous one's.
    const float childWidth = std::min(float(shownWidth) * zoom, float(width));
    const ImVec2 frameOrigin(ImGui::GetWindowPos().x, ImGui::GetCursorScreenPos().y - cursorY);
    ImGui::SetNextWindowPos(ImVec2(frameOrigin.x + float(width) / 2.0f - childWidth / 2.0f + kColumnOffset,
                                   frameOrigin.y + cursorY + kTopMargin));
    ImGui::SetNextWindowContentSize(ImVec2(float(drawnWidth), float(top + drawnHeight)));
    ImGui::BeginChild("Images", ImVec2(childWidth, available), false, kViewFlags);

    // Zoom from the wheel and Ctrl + keypad * or -, back to 1 with Ctrl + C.
    const ImGuiIO& io = ImGui::GetIO();
    float wheel = ImGui::IsWindowHovered() ? io.MouseWheel : 0.0f;
    if (IsCtrlDown()) {
        if (IsEditorKeyDown(EditorKey::KeypadMultiply)) {
            wheel += kKeyZoomWheel;
        } else if (IsEditorKeyDown(EditorKey::KeypadSubtract)) {
            wheel -= kKeyZoomWheel;
        }
    }
    zoomTarget += wheel / kWheelPerZoom;
    if (zoomTarget > kZoomHighest) zoomTarget = kZoomHighest;
    if (zoomTarget < kZoomLowest) zoomTarget = kZoomLowest;
    if (IsCtrlDown() && IsEditorKeyDown(EditorKey::C)) zoomTarget = kZoomLowest;

    ImGui::SetCursorPosY(float(top));
    const ImVec2 childPosition = ImGui::GetWindowPos();
    imageOriginX = childPosition.x;
    imageOriginY = childPosition.y + float(top);
    shownWidth = drawnWidth;
    shownHeight = drawnHeight;

    void* texture = nullptr;
    bool anyTexture = false;
    {
        std::lock_guard<std::mutex> guard(TextureLock());
        anyTexture = imageTexture || originalTexture;
        texture = showOriginal ? originalTexture : imageTexture;
    }
    bool hovered = false;
    if (anyTexture) {
        const ImVec2 size{float(shownWidth), float(shownHeight)};
        // The space stays taken (and hoverable) while the chosen texture is
        // still missing; only a texture that exists is drawn.
        if (texture) {
            ImGui::Image(texture, size, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), ImVec4(1.0f, 1.0f, 1.0f, 1.0f),
                         ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
        } else {
            ImGui::Dummy(size);
        }
        hovered = ImGui::IsItemHovered();
    }

    ImageViewMemory& memory = TheImageViewMemory();
    const ImVec2 mouse = io.MousePos;
    // The source pixel under the mouse in the image as drawn, before the
    // zoom takes its next step.
    const std::pair<int, int> pointed =
        hovered ? WindowToImage(integerPart(double(mouse.x) - imageOriginX), integerPart(double(mouse.y) - imageOriginY),
                                width, height)
                : std::pair<int, int>(0, 0);
    float scrollX = ImGui::GetScrollX();
    float scrollY = ImGui::GetScrollY();
    if (zoom != zoomTarget) {
        easeZoom(*this, memory.zoomAnchor, scrollX, scrollY);
    } else {
        memory.zoomAnchor.held = false;
    }
    ImGui::SetScrollX(scrollX);
    ImGui::SetScrollY(scrollY);

    if (hovered) {
        const bool left = ImGui::IsMouseDown(ImGuiMouseButton_Left);
        const bool right = ImGui::IsMouseDown(ImGuiMouseButton_Right);
        const bool middle = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
        const int32_t activeTool = tool >= kPanTool && tool <= kEraserTool ? tool : int32_t(kPanTool);
        if ((left && activeTool == kPanTool) || middle) {
            scrollX += memory.lastMouse.x - mouse.x;
            scrollY += memory.lastMouse.y - mouse.y;
            memory.stroking = false;
            requestCursor(kCursorHandClosed);
        } else {
            const ToolMouse& buttons = kToolMouse[activeTool];
            const ImageViewCursor cursor = left ? buttons.left : right ? buttons.right : buttons.idle;
            if (left || right) {
                UpdateBrush(pointed.first, pointed.second, memory.stroking);
                memory.stroking = true;
            } else {
                memory.stroking = false;
            }
            const bool circle = cursor == kCursorBrush || cursor == kCursorEraser;
            requestCursor(cursor, circle ? float(brushSize) * fitScale * zoom * zoom * displayScale : 0.0f);
        }
        memory.lastMouse = mouse;
        ImGui::SetScrollX(scrollX);
        ImGui::SetScrollY(scrollY);
    } else {
        requestCursor(kCursorArrow);
    }
    ImGui::EndChild();
    // The editor screen continues its bottom row on the same line as the
    // last item: an empty item at the view's lower edge puts that row below
    // the photo instead of over its top.
    ImGui::SetCursorPosY(cursorY + kTopMargin + available);
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}
