#pragma once
// The editor's fixed five-colour theme, written into the current ImGui style.

// An RGB colour, each component 0..1.
struct ImVec3 {
    float x, y, z;
};

// Applies the editor palette to the current context's style.
void SetupThemes();

// Writes the style colours and roundings derived from the base colours; the
// popups colour is accepted and not used.
void imgui_easy_theming(ImVec3 text, ImVec3 head, ImVec3 area, ImVec3 body, ImVec3 popups);
