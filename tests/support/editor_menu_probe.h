#pragma once
// Where the window's F10 menu is, read from the current ImGui context after a
// frame: the popup's window and the middle of each of its entries.
#include <imgui.h>
#include <imgui_internal.h>

// The open menu popup (a popup that is not modal), or null.
inline ImGuiWindow* OpenEditorMenu() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (const ImGuiPopupData& p : g.OpenPopupStack)
        if (p.Window && !(p.Window->Flags & ImGuiWindowFlags_Modal)) return p.Window;
    return nullptr;
}

// The middle of entry i of the open menu, in window points.
inline ImVec2 EditorMenuEntry(int i) {
    ImGuiWindow* w = OpenEditorMenu();
    if (!w) return ImVec2(-1.0f, -1.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float line = w->CalcFontSize() + style.ItemSpacing.y;
    return ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + style.WindowPadding.y + line * i + w->CalcFontSize() / 2);
}
