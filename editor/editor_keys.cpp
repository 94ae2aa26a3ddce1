/*
 * Translates the editor's own key names to GLFW key codes and asks ImGui for their state. Every
 * query answers false when no ImGui context exists.
 */
#include "editor_keys.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

int GlfwKeyCode(EditorKey key) {
    switch (key) {
        case EditorKey::Space: return GLFW_KEY_SPACE;
        case EditorKey::Enter: return GLFW_KEY_ENTER;
        case EditorKey::Digit0: return GLFW_KEY_0;
        case EditorKey::Digit1: return GLFW_KEY_1;
        case EditorKey::Digit2: return GLFW_KEY_2;
        case EditorKey::Digit3: return GLFW_KEY_3;
        case EditorKey::Digit4: return GLFW_KEY_4;
        case EditorKey::B: return GLFW_KEY_B;
        case EditorKey::C: return GLFW_KEY_C;
        case EditorKey::E: return GLFW_KEY_E;
        case EditorKey::P: return GLFW_KEY_P;
        case EditorKey::Z: return GLFW_KEY_Z;
        case EditorKey::LeftBracket: return GLFW_KEY_LEFT_BRACKET;
        case EditorKey::RightBracket: return GLFW_KEY_RIGHT_BRACKET;
        case EditorKey::KeypadMultiply: return GLFW_KEY_KP_MULTIPLY;
        case EditorKey::KeypadSubtract: return GLFW_KEY_KP_SUBTRACT;
        case EditorKey::Menu: return GLFW_KEY_F10;
    }
    // Every enumerator returns inside the switch; only a value outside the enum reaches
    // GLFW_KEY_UNKNOWN.
    return GLFW_KEY_UNKNOWN;
}

EditorKey DigitKey(int digit) {
    static const EditorKey kDigits[] = {EditorKey::Digit0, EditorKey::Digit1, EditorKey::Digit2, EditorKey::Digit3,
                                        EditorKey::Digit4};
    // Digits outside 0..4 fall back to Digit0 rather than indexing past the five-entry table.
    return digit >= 0 && digit <= 4 ? kDigits[digit] : EditorKey::Digit0;
}

bool IsEditorKeyDown(EditorKey key) {
    if (!ImGui::GetCurrentContext()) return false;
    return ImGui::IsKeyDown(GlfwKeyCode(key));
}

bool IsEditorKeyPressed(EditorKey key, bool repeat) {
    if (!ImGui::GetCurrentContext()) return false;
    return ImGui::IsKeyPressed(GlfwKeyCode(key), repeat);
}

bool IsCtrlDown() { return ImGui::GetCurrentContext() && ImGui::GetIO().KeyCtrl; }
