#include "photo_creator.h"

#include <imgui.h>

#include "editor_keys.h"
#include "product_pipeline.h"
#include "settings_keys.h"

namespace {

const ProductTraits kPellaro{
    settings::kPellaroDisplayName,
    "Pellaro",
    200.0f,  // strength up to 2.0
    640,
    512,
    4,  // too small for the network at 4 pixels or less on a side
    4,  // corrected R, G, B and the mask
    ProductTraits::PostProcess::MaskThreshold,
    false,
    ProductTraits::MaskView::PreviewHeld,
    ProductTraits::MaskedAlpha::NetworkMask,
};

}  // namespace

PhotoCreator::PhotoCreator(bool standalone) { SetUpProduct(*this, kPellaro, standalone); }

// The preview pass and the thumbnail loader call into this class: both end
// before this part goes.
PhotoCreator::~PhotoCreator() {
    StopNetProcessing();
    StopBatchLoader();
}

bool PhotoCreator::GetOutputImageMasked(float* rgba, bool firstChannelOne) {
    return WriteProductMaskedOutput(*this, kPellaro, rgba, firstChannelOne);
}

void PhotoCreator::UpdateImage(bool forDisplay, ProcessingCallback progress, bool force) {
    RunProductPass(*this, kPellaro, forDisplay, progress, force);
}

bool PhotoCreator::AllocateArrays() { return AllocateProductArrays(*this); }

bool PhotoCreator::PutToHeader() {
    if (!ImGui::GetCurrentContext()) return false;
    ImGui::SameLine();
    const bool styled = previewMaskHeld;
    if (styled) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.9f, 0.9f, 0.9f, 0.65f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.023f, 0.388f, 0.858f, 0.95f));
    }
    const bool clicked = ImGui::Button("Preview");
    const bool held = clicked || ImGui::IsItemActive() || IsEditorKeyDown(EditorKey::P);
    // Where the next item of the header row would start, right of the button.
    ImGui::SameLine();
    const float nextX = ImGui::GetCursorPosX();
    if (held != previewMaskHeld) {
        previewMaskHeld = held;
        UpdateImage(true, nullptr, false);
    }
    if (ImGui::IsItemHovered() && !held) ImGui::SetTooltip("Hold to view mask");
    if (styled) ImGui::PopStyleColor(2);
    return nextX > ImGui::GetWindowWidth() / 4.5f;
}
