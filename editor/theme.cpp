/*
 * Writes the editor theme into the current ImGui style. Each table entry takes one of four base
 * colours with its own alpha, and six roundings are set; colours not in the table keep their
 * values.
 */
#include "theme.h"

#include <imgui.h>

namespace {

// Which of the four base colours a themed style colour takes.
enum class Base { Text, Head, Area, Body };

struct ThemedColour {
    ImGuiCol colour;
    Base base;
    // The alpha written together with the base colour's RGB.
    float alpha;
};

// Every style colour the theme sets; all others keep their value.
const ThemedColour kThemedColours[] = {
    {ImGuiCol_Text, Base::Text, 1.0f},
    {ImGuiCol_TextDisabled, Base::Text, 0.5f},
    {ImGuiCol_WindowBg, Base::Body, 1.0f},
    {ImGuiCol_PopupBg, Base::Body, 0.95f},
    {ImGuiCol_Border, Base::Body, 1.0f},
    {ImGuiCol_BorderShadow, Base::Body, 1.0f},
    {ImGuiCol_FrameBg, Base::Area, 0.7f},
    {ImGuiCol_FrameBgHovered, Base::Head, 0.5f},
    {ImGuiCol_FrameBgActive, Base::Head, 0.5f},
    {ImGuiCol_TitleBg, Base::Body, 1.0f},
    {ImGuiCol_TitleBgActive, Base::Body, 1.0f},
    {ImGuiCol_TitleBgCollapsed, Base::Area, 0.1f},
    {ImGuiCol_MenuBarBg, Base::Area, 0.1f},
    {ImGuiCol_ScrollbarBg, Base::Area, 0.1f},
    {ImGuiCol_ScrollbarGrab, Base::Head, 0.9f},
    {ImGuiCol_ScrollbarGrabHovered, Base::Head, 0.95f},
    {ImGuiCol_ScrollbarGrabActive, Base::Head, 1.0f},
    {ImGuiCol_CheckMark, Base::Text, 1.0f},
    {ImGuiCol_SliderGrab, Base::Text, 0.7f},
    {ImGuiCol_SliderGrabActive, Base::Text, 0.8f},
    {ImGuiCol_Button, Base::Head, 0.8f},
    {ImGuiCol_ButtonHovered, Base::Head, 0.9f},
    {ImGuiCol_ButtonActive, Base::Head, 0.1f},
    {ImGuiCol_Header, Base::Head, 1.0f},
    {ImGuiCol_HeaderHovered, Base::Head, 1.0f},
    {ImGuiCol_HeaderActive, Base::Head, 1.0f},
    {ImGuiCol_ResizeGrip, Base::Head, 1.0f},
    {ImGuiCol_ResizeGripHovered, Base::Head, 1.0f},
    {ImGuiCol_ResizeGripActive, Base::Head, 1.0f},
    {ImGuiCol_PlotLines, Base::Text, 1.0f},
    {ImGuiCol_PlotLinesHovered, Base::Head, 1.0f},
    {ImGuiCol_PlotHistogram, Base::Text, 1.0f},
    {ImGuiCol_PlotHistogramHovered, Base::Head, 1.0f},
    {ImGuiCol_TextSelectedBg, Base::Text, 0.3f},
};

// The corner radius, in pixels, for windows, child windows, popups, frames, scrollbars and grabs.
constexpr float kRounding = 4.0f;

}  // namespace

void SetupThemes() {
    // These are static, so the palette is built once. popups equals text but is ignored by
    // imgui_easy_theming.
    static const ImVec3 text{0.9f, 0.9f, 0.9f};
    static const ImVec3 head{0.25f, 0.25f, 0.25f};
    static const ImVec3 area{0.2f, 0.2f, 0.2f};
    static const ImVec3 body{0.1f, 0.1f, 0.1f};
    static const ImVec3 popups{0.9f, 0.9f, 0.9f};
    imgui_easy_theming(text, head, area, body, popups);
}

// Needs a current ImGui context, since it writes through ImGui::GetStyle. The fifth colour is
// unnamed and unused.
void imgui_easy_theming(ImVec3 text, ImVec3 head, ImVec3 area, ImVec3 body, ImVec3) {
    ImGuiStyle& style = ImGui::GetStyle();
    for (const ThemedColour& entry : kThemedColours) {
        // A base that the switch does not list keeps the text colour.
        ImVec3 rgb = text;
        switch (entry.base) {
            case Base::Text: rgb = text; break;
            case Base::Head: rgb = head; break;
            case Base::Area: rgb = area; break;
            case Base::Body: rgb = body; break;
        }
        // For example, FrameBg becomes (0.2, 0.2, 0.2, 0.7) with the area colour from SetupThemes.
        style.Colors[entry.colour] = ImVec4(rgb.x, rgb.y, rgb.z, entry.alpha);
    }
    style.WindowRounding = kRounding;
    style.ChildRounding = kRounding;
    style.PopupRounding = kRounding;
    style.FrameRounding = kRounding;
    style.ScrollbarRounding = kRounding;
    style.GrabRounding = kRounding;
}
