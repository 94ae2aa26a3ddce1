#pragma once
// The editor window's menu. GLFW windows have no menu bar, so the menu's
// actions are a popup that F10 opens in the top left corner of the window.
class PhotoEngine;

enum class MenuAction { None, CheckVersion, SwitchToGPU, SwitchToGPU1, SwitchToGPU2, DisableGPU };

struct MenuEntry {
    const char* title;
    MenuAction action;
};
inline constexpr int kMenuEntryCount = 5;
extern const MenuEntry kEditorMenu[kMenuEntryCount];

// Draws the menu in the current ImGui frame: F10 opens it (not while a modal
// popup of the editor is open) and closes it again. Returns the action
// chosen in this frame.
MenuAction DrawEditorMenu();

// What a menu action does to the run: the update check (its answer is
// dropped), the OpenCL device for the next run, or the GPU switch toggled.
void PerformMenuAction(PhotoEngine& run, MenuAction action);
