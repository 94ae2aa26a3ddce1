#pragma once
// The editor's fixed five-colour theme, written into the current ImGui style,
// and the accent colours of its main action buttons.
#include <imgui.h>

// An RGB colour, each component 0..1.
struct ImVec3 {
    float x, y, z;
};

// Applies the editor palette to the current context's style.
void SetupThemes();

// Writes the style colours and roundings derived from the base colours; the
// popups colour is accepted and not used.
void imgui_easy_theming(ImVec3 text, ImVec3 head, ImVec3 area, ImVec3 body, ImVec3 popups);

// Text, face and hovered face of the blue accent buttons (" Apply ",
// " Send photo ", the batch start).
inline const ImVec4 kAccentText(0.9f, 0.9f, 0.9f, 0.97f);
inline const ImVec4 kAccentButton(0.023f, 0.388f, 0.858f, 0.97f);
inline const ImVec4 kAccentHovered(0.023f, 0.388f, 0.858f, 0.65f);
