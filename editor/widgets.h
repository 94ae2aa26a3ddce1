#pragma once
// Small widgets of the editor screens, and opening a path or web address
// with the system.
#include <imgui.h>

#include <string>

namespace ImGui {

// A button showing an image followed by a text label (text after "##" is
// hidden and only makes the ID). True on the frame it is clicked.
// imageSize: (0, 0) is a square of the line height; one component <= 0
// takes the other's value. framePadding < 0 uses the style's padding.
// A backgroundColour with alpha 0 takes the style's button colours; a
// tintColour with alpha 0 draws no image.
bool ImageButtonWithText(ImTextureID textureId, const char* label, const ImVec2& imageSize, const ImVec2& labelSize,
                         const ImVec2& uv0, const ImVec2& uv1, int framePadding, const ImVec4& backgroundColour,
                         const ImVec4& tintColour);

// A ring of dots brightening in turn, 2 x radius square.
void Spinner(const char* label, float radius, const ImVec4& colour1, const ImVec4& colour2, int dots, float speed);

// A one-pixel line in the border colour, width long, 4 px below the cursor;
// the layout does not advance.
void CenteredSeparator(float width);

}  // namespace ImGui

// Text to show as it is inside a printf-style display format ("%" doubled),
// as a slider's label made from data.
std::string LiteralInFormat(const std::string& text);

// The density the editor font is rasterised at (its glyphs are made at
// size x density and drawn at 1 / density). Image sizes of the widgets
// follow the user's font scale, not this density.
void SetFontDensity(float density);
float FontDensity();

// Opens a file, folder or web address with the desktop's opener
// ("xdg-open"), the path handed over as one argument and no shell between.
// False when no path is given or the opener cannot be started.
bool OsOpenInShell(const char* path);
