/*
 * Draws the editor's F10 popup menu in the current ImGui frame and maps the chosen entry to a call
 * on the run. DrawEditorMenu only reports the choice and PerformMenuAction acts on it, so a caller
 * draws first and performs after.
 */
#include "editor_menu.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "editor_keys.h"
#include "photo_engine.h"

const MenuEntry kEditorMenu[kMenuEntryCount] = {
    {"Check for Updates", MenuAction::CheckVersion},
    {"Use OpenCL Device 0", MenuAction::SwitchToGPU},
    {"Use OpenCL Device 1", MenuAction::SwitchToGPU1},
    {"Use OpenCL Device 2", MenuAction::SwitchToGPU2},
    {"Disable GPU", MenuAction::DisableGPU},
};

namespace {

const char* const kMenuId = "##editor-menu";

// Any open popup flagged modal blocks opening the menu, whether or not it is the editor's.
bool modalPopupOpen() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
        if (popup.Window && (popup.Window->Flags & ImGuiWindowFlags_Modal)) return true;
    return false;
}

}  // namespace

MenuAction DrawEditorMenu() {
    const bool open = ImGui::IsPopupOpen(kMenuId);
    if (IsEditorKeyPressed(EditorKey::Menu, false)) {
        if (open) {
            // Closes every open popup: the menu and anything above it.
            ImGui::ClosePopupToLevel(0, true);
        } else if (!modalPopupOpen()) {
            ImGui::OpenPopup(kMenuId);
            // Applies to the window that BeginPopup creates below, pinning the menu to the top
            // left.
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        }
    }
    MenuAction chosen = MenuAction::None;
    if (ImGui::BeginPopup(kMenuId)) {
        for (const MenuEntry& entry : kEditorMenu)
            if (ImGui::MenuItem(entry.title)) chosen = entry.action;
        ImGui::EndPopup();
    }
    return chosen;
}

void PerformMenuAction(PhotoEngine& run, MenuAction action) {
    switch (action) {
        case MenuAction::None: break;
        case MenuAction::CheckVersion: run.CheckVersion(true); break;
        case MenuAction::SwitchToGPU: run.switchGPU(0); break;
        case MenuAction::SwitchToGPU1: run.switchGPU(1); break;
        case MenuAction::SwitchToGPU2: run.switchGPU(2); break;
        case MenuAction::DisableGPU: run.disableGPU(-1); break;
    }
}
