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

}  // namespace

ImageViewMemory& TheImageViewMemory() {
    static ImageViewMemory memory;
    return memory;
}

void SetImageViewCursorSink(CursorRequest sink) { gCursorSink = sink; }

std::pair<int, int> PhotoEngine::WindowToImage(int x, int y, int, int) {
    const double scale = double(displayScale) * fitScale * zoom * zoom;
    return {integerPart((x + double(ImGui::GetScrollX())) / scale), integerPart((y + double(ImGui::GetScrollY())) / scale)};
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
    shownWidth = integerPart(double(displayWidth) * fitScale * zoom);
    shownHeight = integerPart(double(displayHeight) * fitScale * zoom);

    // Centred in the area (the frame window's own coordinates, on screen).
    const float childWidth = std::min(float(shownWidth) * zoom, float(width));
    const ImVec2 frameOrigin(ImGui::GetWindowPos().x, ImGui::GetCursorScreenPos().y - cursorY);
    ImGui::SetNextWindowPos(ImVec2(frameOrigin.x + float(width) / 2.0f - childWidth / 2.0f + kColumnOffset,
                                   frameOrigin.y + cursorY + kTopMargin));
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

    // Vertical centring.
    int top = integerPart(double(available) - double(shownHeight) * zoom) / 2;
    if (top < 1) top = 0;
    ImGui::SetCursorPosY(float(top));
    const ImVec2 childPosition = ImGui::GetWindowPos();
    imageOriginX = childPosition.x;
    imageOriginY = childPosition.y + float(top);

    shownWidth = integerPart(double(shownWidth) * zoom);
    shownHeight = integerPart(double(shownHeight) * zoom);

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

    // Ease the zoom toward its target, keeping the source pixel under the
    // mouse where it is.
    const ImVec2 mouse = io.MousePos;
    float scrollX = ImGui::GetScrollX();
    float scrollY = ImGui::GetScrollY();
    if (zoom != zoomTarget) {
        const int rx = integerPart(double(mouse.x) - imageOriginX);
        const int ry = integerPart(double(mouse.y) - imageOriginY);
        const std::pair<int, int> pixel = WindowToImage(rx, ry, width, height);
        const float step = io.DeltaTime > 1.0f / 60.0f ? 5.0f * io.DeltaTime : 1.0f / 12.0f;
        if (std::fabs(zoom - zoomTarget) < kEaseSnap * step) {
            zoom = zoomTarget;
        } else {
            zoom += zoom < zoomTarget ? kEaseRate * step : -kEaseRate * step;
        }
        scrollX = CalcScrollX(rx, ry, pixel.first, pixel.second, width, height);
        scrollY = CalcScrollY(rx, ry, pixel.first, pixel.second, width, height);
    }
    ImGui::SetScrollX(scrollX);
    ImGui::SetScrollY(scrollY);

    ImageViewMemory& memory = TheImageViewMemory();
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
                const std::pair<int, int> pixel =
                    WindowToImage(integerPart(double(mouse.x) - imageOriginX),
                                  integerPart(double(mouse.y) - imageOriginY), width, height);
                UpdateBrush(pixel.first, pixel.second, memory.stroking);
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
}
