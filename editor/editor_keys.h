#pragma once
// The editor's keys. The window's ImGui numbers keys by GLFW key codes in
// io.KeysDown (ImGuiKey_ values are only indices into io.KeyMap there), so
// every key test of the editor goes through these functions.
enum class EditorKey {
    Space,
    Enter,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    B,
    C,
    E,
    P,
    Z,
    LeftBracket,
    RightBracket,
    KeypadMultiply,
    KeypadSubtract,
    Menu,  // F10: the window's menu (GLFW windows have no menu bar)
};

// The GLFW key code of a key.
int GlfwKeyCode(EditorKey key);

// The main-row digit key 0..4; other digits give Digit0.
EditorKey DigitKey(int digit);

// Held in this frame.
bool IsEditorKeyDown(EditorKey key);

// Went down in this frame, or (with repeat) repeats while held.
bool IsEditorKeyPressed(EditorKey key, bool repeat = true);

// Either Ctrl key is held.
bool IsCtrlDown();
