// The screens of the file and batch mode, drawn by the full-window frame:
// the file screen, the batch row, the file-mode buttons of the editor screen
// and the thumbnail strip. W and H are the current window's size.
#include <imgui.h>

#include <string>

#include "file_mode.h"
#include "photo_engine.h"
#include "theme.h"
#include "widgets.h"

namespace {

// Button colours pushed for the strip's entries and popped together after the loop.
const ImVec4 kStripButton(0.1f, 0.1f, 0.1f, 1.0f);
const ImVec4 kStripButtonHovered(0.1f, 0.1f, 0.1f, 9.0f);
const ImVec4 kStripButtonActive(0.1f, 0.1f, 0.1f, 5.0f);
// Waiting entries are drawn at full strength and completed ones at 0.3 alpha, so finished work
// looks dimmed.
const ImVec4 kWaitingTint(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kCompletedTint(1.0f, 1.0f, 1.0f, 0.3f);

// The strip scrolls only through code: mouse-wheel scrolling is off, and ShowBatchImages turns the
// wheel into horizontal scrolling itself.
constexpr ImGuiWindowFlags kStripFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_AlwaysHorizontalScrollbar;
// Height of the child window. The row height is the band that thumbnails are centred in
// vertically.
constexpr float kStripHeight = 290.0f;
constexpr float kStripRowHeight = 270.0f;
constexpr float kStripFontScale = 0.65f;
constexpr float kDeleteIconSide = 20.0f;

// Pushes three colours and pops the same three, so the style stack is left as it was whether or
// not the button is clicked.
bool AccentButton(const char* label) {
    ImGui::PushStyleColor(ImGuiCol_Text, kAccentText);
    ImGui::PushStyleColor(ImGuiCol_Button, kAccentButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kAccentHovered);
    const bool clicked = ImGui::Button(label);
    ImGui::PopStyleColor(3);
    return clicked;
}

// The button that starts (state 2) or resumes (state 4) the batch.
const char* BatchStartLabel(int32_t state) { return state == 2 ? " Start Processing " : " Resume Batching "; }

}  // namespace

// In states 2 and 4 this shows the prompt with the start or resume button, and in state 6 it shows
// nothing. Any other state shows Select Image, moved 50 pixels left unless the state is 0. W and H
// are read from the current window.
void PhotoEngine::ShowFileScreen(int, int) {
    const float W = ImGui::GetWindowWidth();
    const float H = ImGui::GetWindowHeight();
    const int32_t state = batchState.load();
    if (state == 2 || state == 4) {
        ImGui::SetCursorPos(ImVec2(W / 2 - 260, H / 2 - 150));
        ImGui::TextUnformatted("Choose a photo to adjust the settings or ");
        ImGui::SameLine();
        // The conditional expression only chooses which of the two calls runs.
        if (AccentButton(BatchStartLabel(state))) state == 2 ? StartBatchProcessing() : ResumeBatching();
    } else if (state != 6) {
        ImGui::SetCursorPos(ImVec2((W - 135) / 2 - (state != 0 ? 50.0f : 0.0f), H / 2));
        if (ImGui::Button("  Select Image  "))
            LoadMainImage(SelectImageFile(file_mode::kOpenFilterName, file_mode::kOpenFilterSpec));
    }
}

// The slider and the resolution selector show only while no image is loaded. In that case the
// buttons start at W - 240 instead of W - 490.
void PhotoEngine::ShowBatchRow(int, int) {
    const float W = ImGui::GetWindowWidth();
    const float H = ImGui::GetWindowHeight();
    const bool imageLoaded = imageHandler.mainImage.data != nullptr;
    ImGui::SetCursorPosY(H - 337);
    if (!imageLoaded) {
        ImGui::PushItemWidth(325);
        PutSecondSlider();
        // The label goes through LiteralInFormat before the ": %.0f" suffix is appended, because
        // the result is used as the slider's printf-style format.
        const std::string format = LiteralInFormat(sliderLabel) + ": %.0f";
        ImGui::SliderFloat("##alpha", &sliderValue, 0.0f, sliderMax, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
        // alphaRef is written only while the slider is dragged, as a fraction: 50 on the slider
        // gives 0.5.
        if (ImGui::IsItemActive()) *alphaRef = sliderValue / 100.0f;
        ImGui::PopItemWidth();
        ImGui::SameLine();
        if (showResolutionSelector) ShowResolutionSelector();
    }
    ImGui::SameLine(imageLoaded ? W - 490 : W - 240);
    // Add Images uses the same file filter and the same LoadMainImage path as Select Image.
    if (ImGui::Button("  Add Images  "))
        LoadMainImage(SelectImageFile(file_mode::kOpenFilterName, file_mode::kOpenFilterSpec));
    ImGui::SameLine();
    // Clear List empties the list and returns to state 0, the single-file layout.
    if (ImGui::Button(" Clear List ")) {
        ClearBatching();
        batchState = 0;
    }
}

// State 0 shows Not happy?, Save and Save As, placed from the right edge, and states 2 and 4 show
// the start or resume button. Save writes beside the open file under a free numbered name, while
// Save As replaces the file the user chose.
void PhotoEngine::ShowBatchInterface() {
    const float W = ImGui::GetWindowWidth();
    const int32_t state = batchState.load();
    if (state == 0) {
        ImGui::SameLine(W - ImGui::CalcTextSize(notHappyLabel.c_str()).x - 256);
        if (showNotHappyButton && ImGui::Button(" Not happy? ")) ImGui::OpenPopup("Not happy?");
        ImGui::SameLine(W - 241);
        if (ImGui::Button(" Save ")) SaveBesideOpenFile();
        ImGui::SameLine(W - 175);
        if (ImGui::Button(" Save As ")) SaveAs();
    } else if (state == 2 || state == 4) {
        ImGui::SameLine(state == 2 ? W - 243 : W - 255);
        if (AccentButton(BatchStartLabel(state))) state == 2 ? StartBatchProcessing() : ResumeBatching();
    }
}

// Draws the batch thumbnail strip while holding batchLock and returns 270, or 0 when no strip is
// drawn. An empty list resets batchState to 0. Clicks are collected only in states 2 and 4 and
// acted on after the lock is released.
int PhotoEngine::ShowBatchImages(int width, int height) {
    const int32_t state = batchState.load();
    if (state == 0) return 0;
    const bool editable = state == 2 || state == 4;
    std::string opened;
    std::string deleted;
    {
        std::lock_guard<std::mutex> guard(batchLock);
        if (batchList.empty()) {
            batchState = 0;
            return 0;
        }
        ImGui::SetNextWindowPos(ImVec2(0, float(height) - 298));
        if (ImGui::BeginChild("##", ImVec2(float(width) - 5, kStripHeight), true, kStripFlags)) {
            // The wheel is read only while the strip is hovered, so scrolling elsewhere leaves the
            // strip alone.
            const int wheel = ImGui::IsWindowHovered() ? static_cast<int>(ImGui::GetIO().MouseWheel) : 0;
            ImGui::SetWindowFontScale(kStripFontScale);
            ImGui::PushStyleColor(ImGuiCol_Button, kStripButton);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kStripButtonHovered);
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, kStripButtonActive);
            bool loading = false;
            bool afterCompleted = false;
            float x = 10;
            float scrollTarget = -1;
            for (size_t i = 0; i < batchList.size(); ++i) {
                const BatchImage& entry = batchList[i];
                // An entry without a texture yet is skipped, and a single Loading... note is
                // placed after the strip.
                if (!entry.texture) {
                    loading = true;
                    continue;
                }
                const bool completed = entry.state == 3;
                // Using the index as the ID keeps each entry's widgets distinct, even when two
                // entries share a name.
                ImGui::PushID(static_cast<int>(i));
                ImGui::SetCursorPos(ImVec2(x, 5));
                ImGui::TextUnformatted(entry.name.c_str());
                // Centres the thumbnail in the row height, 15 pixels below the name.
                ImGui::SetCursorPos(ImVec2(x, (kStripRowHeight - float(entry.height)) / 2 + 15));
                ImGui::Image(entry.texture, ImVec2(float(entry.width), float(entry.height)), ImVec2(0, 0),
                             ImVec2(1, 1), completed ? kCompletedTint : kWaitingTint);
                if (editable && ImGui::IsItemClicked()) opened = entry.path;
                ImGui::SameLine();
                // x is now the cursor after the image. Completed and the delete icon are placed
                // back from it, and the next entry starts there.
                x = ImGui::GetCursorPosX();
                if (completed) {
                    ImGui::SetWindowFontScale(1.0f);
                    ImGui::SetCursorPos(ImVec2(x - float(entry.width) / 2 - 50, 130));
                    ImGui::TextUnformatted("Completed");
                    ImGui::SetWindowFontScale(kStripFontScale);
                }
                if (editable) {
                    ImGui::SetCursorPos(ImVec2(x - 25, 4));
                    ImGui::Image(deleteIcon, ImVec2(kDeleteIconSide, kDeleteIconSide));
                    if (ImGui::IsItemClicked()) deleted = entry.path;
                }
                ImGui::PopID();
                // A waiting entry directly after a completed one makes the position near its left
                // edge the scroll target. When there are several, the last one in the list wins.
                if (!completed && afterCompleted) scrollTarget = x - float(entry.width);
                afterCompleted = completed;
            }
            ImGui::PopStyleColor(3);
            ImGui::SetWindowFontScale(1.0f);
            if (loading) {
                ImGui::SameLine();
                ImGui::SetCursorPosY(130);
                ImGui::TextUnformatted("     Loading...     ");
            }
            // The wheel moves the strip as it moves a list: down shows what follows.
            if (wheel != 0) ImGui::SetScrollX(ImGui::GetScrollX() - 100.0f * float(wheel));
            // While the batch runs (state 3), this pins the strip to that target every frame,
            // overriding the wheel.
            if (state == 3 && scrollTarget >= 0) ImGui::SetScrollX(scrollTarget);
        }
        ImGui::EndChild();
    }
    // Acted on after the list is let go: opening reads the file, deleting
    // may wake the loader.
    if (!deleted.empty()) RemoveBatchEntry(deleted);
    // An entry deleted in the same frame is not opened.
    if (!opened.empty() && opened != deleted) OpenSingleFile(opened);
    return 270;
}
