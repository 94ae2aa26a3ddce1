// The tool column left of the image view: pan, brush and eraser (each also
// on a held key), the brush size, and inverting the mask.
#include <imgui.h>

#include "brush.h"
#include "editor_keys.h"
#include "photo_engine.h"

namespace {

constexpr float kIconSide = 24.0f;
constexpr int kIconPadding = 2;
constexpr float kColumnTop = 10.0f;
constexpr int kSmallestBrush = 1;
constexpr int kLargestBrush = 100;
const ImVec2 kBrushSliderSize(28.0f, 100.0f);

const ImVec4 kActive(1.0f, 1.0f, 1.0f, 0.3f);
const ImVec4 kInactive(0.0f, 0.0f, 0.0f, 0.0f);
const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);

// One icon button with its tooltip; true when clicked. The ID scope keeps
// two buttons apart when their icons are missing or equal.
bool toolButton(const char* id, void* icon, bool active, const char* tooltip) {
    ImGui::PushID(id);
    const bool clicked = ImGui::ImageButton(icon, ImVec2(kIconSide, kIconSide), ImVec2(0.0f, 0.0f),
                                            ImVec2(1.0f, 1.0f), kIconPadding, active ? kActive : kInactive, kWhite);
    ImGui::PopID();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
    return clicked;
}

// "]" and "[" held: one size up or down per frame, kept within 1..100.
void stepBrushSize(int32_t& size) {
    if (IsEditorKeyDown(EditorKey::RightBracket)) {
        const int32_t value = size < 0 ? 0 : size;
        size = value < kLargestBrush - 1 ? value + 1 : kLargestBrush;
    } else if (IsEditorKeyDown(EditorKey::LeftBracket)) {
        const int32_t value = size < kSmallestBrush + 1 ? kSmallestBrush + 1 : size;
        size = value < kLargestBrush + 1 ? value - 1 : kLargestBrush;
    }
}

}  // namespace

void PhotoEngine::ToolsButtons() {
    if (hideTools) return;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + kColumnTop);

    if (toolButton("pan", zoomIcon, tool == kPanTool, "Pan & Zoom") || IsEditorKeyDown(EditorKey::Z)) {
        tool = kPanTool;
        UpdateImage(true, nullptr, false);
    }
    if (batchState != 0 || !showMaskTools) return;

    if (toolButton("brush", brushIcon, tool == kBrushTool, "Brush (Ctrl + click to fill mask)") ||
        IsEditorKeyDown(EditorKey::B)) {
        tool = kBrushTool;
        if (IsCtrlDown()) FillBrushMask(*this, 255);
        UpdateImage(true, nullptr, false);
    }
    if (toolButton("eraser", eraserIcon, tool == kEraserTool, "Eraser (Ctrl + click to erase mask)") ||
        IsEditorKeyDown(EditorKey::E)) {
        tool = kEraserTool;
        if (IsCtrlDown()) FillBrushMask(*this, 0);
        UpdateImage(true, nullptr, false);
    }
    if (tool == kBrushTool || tool == kEraserTool) {
        ImGui::VSliderInt("##BrushSize", kBrushSliderSize, &brushSize, kSmallestBrush, kLargestBrush, "%d", 0);
        stepBrushSize(brushSize);
    }
    if (toolButton("invert", swapIcon, false, "Invert mask")) {
        InvertBrushMask(*this);
        UpdateImage(true, nullptr, false);
    }
}
