// The editor frame: the renderer's per-frame entry, the full-window frame
// with its popups, the editor screen, the portrait-scale selector, the
// model-revision keys and the queries the window shell asks.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <string>

#include "editor_keys.h"
#include "photo_engine.h"
#include "settings_keys.h"
#include "theme.h"
#include "toasts.h"
#include "utils_registry_mac.h"
#include "widgets.h"

namespace {

constexpr ImGuiWindowFlags kFrameFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr ImGuiWindowFlags kProgressFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                            ImGuiWindowFlags_AlwaysAutoResize;
constexpr ImGuiWindowFlags kQuestionFlags = kProgressFlags | ImGuiWindowFlags_NoScrollWithMouse;
constexpr ImGuiWindowFlags kApplyWaitFlags = kProgressFlags | ImGuiWindowFlags_NoTitleBar;
// Pins the numeric values of the four flag sets, so any change to them fails to compile until this
// check is updated.
static_assert(kFrameFlags == 8359 && kProgressFlags == 110 && kQuestionFlags == 126 && kApplyWaitFlags == 111,
              "window flags of the editor frame");

// The full-window frame. resolutionQuestionOpen hashes the batch question's ID with this name as
// its seed.
const char* const kFrameWindow = "##";
// With "###", ImGui takes the popup's ID from this suffix alone. OpenPopup(kProgressPopupId)
// therefore matches BeginPopupModal(progressTitle + kProgressPopupId) whatever progressTitle
// holds.
const char* const kProgressPopupId = "###progress";
const char* const kApplyWaitPopup = "ProgressApply";
const char* const kResolutionQuestion = "Resolution Was Changed";
const char* const kNotHappyPopup = "Not happy?";

const ImVec4 kHeldText(0.9f, 0.9f, 0.9f, 0.65f);
const ImVec4 kHeldActive(0.023f, 0.388f, 0.858f, 0.95f);
const ImVec4 kToastBackground(43.0f / 255.0f, 43.0f / 255.0f, 43.0f / 255.0f, 100.0f / 255.0f);

constexpr float kToastRounding = 5.0f;
constexpr int kSwitchModelToastMs = 10000;
// LoadWindow starts save steps only when saveFrameCounter is a multiple of this period.
constexpr int kSaveStepPeriod = 60;

constexpr float kFaceIconSide = 24.0f;
constexpr int kFaceButtonPadding = 2;
// Indexed by scale - 1 for portrait scales 1 to 3.
const char* const kPortraitTooltips[3] = {"Close-up portrait", "Half-length portrait", "Full-length portrait"};

// Lowest and highest portrait scale factor the "scaleFactor" setting may give.
constexpr int kScaleFactorLow = 5;
// RadioFaceSize clamps the stored value. Below 6 gives 5 and 400 or more gives 400, so 3 becomes
// 5, 6 stays 6 and 450 becomes 400.
constexpr int kScaleFactorHigh = 400;


float textWidth(const std::string& text) {
    // An empty text measures 0 without a call into ImGui.
    return text.empty() ? 0.0f : ImGui::CalcTextSize(text.c_str()).x;
}

// Turns one run state into another only from the state given, so a state set
// meanwhile by the preview pass (a failure) is never overwritten.
bool changeRunState(std::atomic<int32_t>& state, int32_t from, int32_t to) {
    // from is a copy, so the value that compare_exchange writes back into it on failure is
    // discarded. The result is false when the state was no longer from.
    return state.compare_exchange_strong(from, to);
}

// The batch question is up; it belongs to the full-window frame, whichever
// window asks.
bool resolutionQuestionOpen() {
    // The popup's ID is the hash of its name seeded with the frame window's ID. The query
    // therefore finds it from inside any window.
    return ImGui::IsPopupOpen(ImHashStr(kResolutionQuestion, 0, ImHashStr(kFrameWindow)), ImGuiPopupFlags_None);
}

// The apply wait: a text that stays up until the preview pass has ended.
void drawApplyWait() {
    // Draws only while something has opened it, either the editor screen or the progress popup.
    if (ImGui::BeginPopupModal(kApplyWaitPopup, nullptr, kApplyWaitFlags)) {
        ImGui::TextUnformatted("Processing in progress...");
        ImGui::EndPopup();
    }
}

}  // namespace

// ---- per-frame entry ----

bool PhotoEngine::LoadWindow(int width, int height) {
    // The counter does not advance on a frame that runs a step. Example: a save starting at 37
    // counts up for 23 frames to 60, then calls UpdateSave every frame until saving ends.
    if (saving && saveFrameCounter % kSaveStepPeriod == 0) {
        UpdateSave(false);
    } else {
        ++saveFrameCounter;
    }
    // A batch moves one step per frame, before the frame is drawn.
    UpdateBatch();
    LoadMainWindow(width, height);

    const int32_t state = runState.load();
    // An Apply waits for the running preview pass with the window open; the
    // editor screen turns it into 4 once the pass has ended.
    if (state == kRunOpen || (state == kRunApplyRequested && runningPreviewThreads.load() > 0)) return true;
    // Cleared so nothing reopens the progress popup once the window closes.
    processing = false;
    StopNetProcessing();
    return false;
}

// ---- full-window frame ----

void PhotoEngine::LoadMainWindow(int width, int height) {
    // Reread from the bound value each frame, so a change made elsewhere shows. Example: 0.35 is
    // shown as 35.
    sliderValue = *alphaRef * 100.0f;

    // While a batch runs (3) errors stay pending, and they show as toasts once the state changes.
    if (batchState != 3) {
        std::string text, title;
        if (pendingError.Take(text, title)) SetToast(kErrorToastMs, text.c_str(), title.c_str());
    }

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(float(width), float(height)));
    ImGui::Begin(kFrameWindow, nullptr, kFrameFlags);

    // Read once per frame and used by Apply further down.
    enterPressed = IsEditorKeyPressed(EditorKey::Enter, true);
    ShowNotHappyWindow();

    // ShowResolutionWasChangedQuestion calls EndPopup itself. The progress popup below likewise
    // ends inside ShowProgressWindow.
    if (ImGui::BeginPopupModal(kResolutionQuestion, nullptr, kQuestionFlags)) ShowResolutionWasChangedQuestion();

    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    const std::string progressName = progressTitle + kProgressPopupId;
    if (ImGui::BeginPopupModal(progressName.c_str(), nullptr, kProgressFlags)) ShowProgressWindow();

    // Raised by the progress popup after it closed itself. The question opens now, after its
    // BeginPopupModal, so it first draws next frame.
    if (resolutionChangedInBatch) {
        resolutionChangedInBatch = false;
        batchState = 4;
        ImGui::OpenPopup(kResolutionQuestion);
    }
    // These are modal popups of this window: opening one would close the
    // other, so the progress popup waits while the apply wait or the batch
    // question is up.
    if (processing && !ImGui::IsPopupOpen(kApplyWaitPopup) && !ImGui::IsPopupOpen(kResolutionQuestion))
        ImGui::OpenPopup(kProgressPopupId);

    // Editor screen while a photo is loaded, file screen otherwise.
    if (imageHandler.mainImage.data) {
        ShowMainImageEditor(width, height);
    } else {
        ShowFileScreen(width, height);
    }
    // The batch row shows in batch states 2, 4 and 6.
    if (batchState == 2 || batchState == 4 || batchState == 6) ShowBatchRow(width, height);
    ShowBatchImages(width, height);

    // Style pushed just for the toasts and popped before the frame window ends.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kToastRounding);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, kToastBackground);
    ImGui::RenderNotifications(int(ImGui::GetWindowWidth()), int(ImGui::GetWindowHeight()));
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::End();
}

// ---- editor screen ----

void PhotoEngine::ShowMainImageEditor(int width, int height) {
    const float windowWidth = ImGui::GetWindowWidth();

    // Header row.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Spacing();
    if (showOriginalButton) {
        // The state is captured before the button updates showOriginal, so the two pops always
        // match the pushes.
        const bool styled = showOriginal;
        if (styled) {
            ImGui::PushStyleColor(ImGuiCol_Text, kHeldText);
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, kHeldActive);
        }
        const bool clicked = ImGui::Button("Original");
        const bool held = ImGui::IsItemActive();
        // The original shows only while the button is clicked or held, or Space is down, and
        // reverts the next frame after release.
        showOriginal = clicked || held || IsEditorKeyDown(EditorKey::Space);
        if (ImGui::IsItemHovered() && !held) ImGui::SetTooltip("Hold to view original photo");
        if (styled) ImGui::PopStyleColor(2);
        ImGui::SameLine();
    }

    const float maskLabelWidth = textWidth(maskCheckboxLabel);
    // When a product's header drew nothing, the slider is placed at (windowWidth/2 + label width +
    // 45)/2. Example: a 1200 wide window with a 100 wide label gives 372.5.
    if (PutToHeader()) {
        ImGui::SameLine();
    } else {
        ImGui::SameLine((windowWidth / 2.0f + maskLabelWidth + 45.0f) / 2.0f);
    }
    // Example: a 1200 wide window with no mask label gives (1200 - 160)/2 - 45 = 475.
    ImGui::PushItemWidth((windowWidth - 160.0f) / 2.0f - (maskCheckboxLabel.empty() ? 45.0f : maskLabelWidth));
    if (!sliderLabel.empty()) {
        // The label becomes part of the slider's format string, so it goes through LiteralInFormat
        // first.
        const std::string format = LiteralInFormat(sliderLabel) + ": %.0f";
        ImGui::SliderFloat("##alpha", &sliderValue, 0.0f, sliderMax, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
        DisableTranslate();
        // During a drag the bound strength and a preview pass change only when the value moved or
        // the drag just began. Example: 42 on the slider stores 0.42.
        if (ImGui::IsItemActive()) {
            if (sliderValue / 100.0f != *alphaRef || !sliderDragging) {
                sliderDragging = true;
                *alphaRef = sliderValue / 100.0f;
                needsUpdate = true;
            }
        } else if (sliderDragging) {
            sliderDragging = false;
            needsUpdate = true;
        }
    }
    // The mask checkbox exists only for a run inside the host, not in standalone mode.
    if (!standalone && showMaskCheckbox && !maskCheckboxLabel.empty()) {
        ImGui::SameLine(windowWidth - maskLabelWidth - 40.0f);
        ImGui::Checkbox(maskCheckboxLabel.c_str(), maskRef);
    } else {
        ImGui::Spacing();
    }
    ImGui::PopItemWidth();

    // Image row: tool column, product controls, image view.
    const ImVec2 rowStart = ImGui::GetCursorPos();
    ToolsButtons();
    ImGui::SameLine();
    ImGui::SetCursorPosY(rowStart.y);
    RightButtons();
    ImGui::SetCursorPos(ImVec2(rowStart.x + 45.0f, rowStart.y));
    // Width leaves out the product panel and 90 points. Height loses 300 while any batch state
    // other than 0 is set.
    ShowImages(width - rightPanelWidth - 90, batchState != 0 ? height - 300 : height);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5.0f);
    // At most one UpdateImage per frame, however many controls asked for one.
    if (needsUpdate) {
        needsUpdate = false;
        UpdateImage(true, nullptr, false);
    }

    // Bottom row.
    if (showResolutionSelector) {
        ImGui::SameLine();
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 2.0f);
        // A scale change invalidates the result, stops the running pass, reloads the network and
        // starts a new pass.
        if (ShowResolutionSelector()) {
            netResultValid = false;
            StopNetProcessing();
            LoadModel(ModelSystemOpenCL, true);
            StartNetProcessingInThread();
        }
    }

    // Example: zoomTarget 1.0 reads as 100%. The buttons step it by 0.5 with no limit here.
    const std::string zoomLabel = std::to_string(int(zoomTarget / 0.01f)) + "%";
    float zoomX = windowWidth / 2.0f - 45.0f;
    // While a batch is set but not running, the zoom controls move 180 points left.
    if (batchState != 0 && batchState != 3) zoomX -= 180.0f;
    ImGui::SameLine(zoomX);
    if (ImGui::Button("  -  ")) zoomTarget -= 0.5f;
    ImGui::SameLine();
    ImGui::TextUnformatted(zoomLabel.c_str());
    ImGui::SameLine();
    if (ImGui::Button("  +  ")) zoomTarget += 0.5f;

    if (standalone) {
        ShowBatchInterface();
    } else {
        ImGui::SameLine(windowWidth - textWidth(notHappyLabel) - 180.0f);
        if (showNotHappyButton && ImGui::Button(" Not happy? ")) ImGui::OpenPopup(kNotHappyPopup);
        ImGui::SameLine(windowWidth - 160.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, kAccentText);
        ImGui::PushStyleColor(ImGuiCol_Button, kAccentButton);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kAccentHovered);
        drawApplyWait();
        // Enter acts like Apply. Only an open run becomes 6, and applyConfirmed is set only when
        // that change happened.
        if (ImGui::Button(" Apply ") || enterPressed) {
            changeRunState(runState, kRunOpen, kRunApplyRequested);
            if (runState.load() == kRunApplyRequested) applyConfirmed = true;
        }
        ImGui::PopStyleColor(3);
    }

    // Apply consumer: 6 becomes 4 once no preview pass runs; until then the
    // apply wait shows (inside the progress popup while that is up).
    if (runState.load() == kRunApplyRequested) {
        ImGui::SetCursorPosX((ImGui::GetWindowWidth() - textWidth(progressText)) / 2.0f);
        if (!ImGui::IsPopupOpen(kProgressPopupId)) ImGui::OpenPopup(kApplyWaitPopup);
        // The wait ends only when no preview pass runs. State 4 then makes LoadWindow close the
        // window this frame.
        if (runningPreviewThreads.load() == 0 && applyConfirmed)
            changeRunState(runState, kRunApplyRequested, kRunApplied);
    }

    ImGui::SameLine(float(width) - 84.0f);
    if (ImGui::Button(" Cancel ")) {
        ImGui::notifications.clear();
        // Standalone Cancel unloads the photo and passes the bound values through the virtual
        // setters again. Inside the host it closes the run, unless another state was set first.
        if (standalone) {
            ClearImageData();
            SetAlpha(*alphaRef);
            SetSecondAlpha(*secondAlphaRef);
        } else {
            changeRunState(runState, kRunOpen, kRunClosed);
        }
    }
}

// ---- progress popup ----

void PhotoEngine::ShowProgressWindow() {
    ImGui::SetWindowFontScale(0.85f);
    // The product hook is skipped during a save.
    if (!saving) PutToProgress();
    if (!progressText.empty()) ImGui::TextUnformatted(progressText.c_str());
    ImGui::ProgressBar(progress.load(), ImVec2(400.0f, 25.0f), "");
    // Closing only takes effect after this frame, so the rest of the popup is still drawn.
    if (!processing) ImGui::CloseCurrentPopup();

    // Batch state 1 shows neither the scale selector nor Cancel.
    if (batchState != 1) {
        ImGui::SameLine();
        ImGui::Spacing();
        ImGui::SameLine();
        if (showResolutionSelector && (batchState == 0 || batchState == 3) && !saving && ShowResolutionSelector()) {
            // During a running batch the popup closes and the flag lets the frame ask the batch
            // question next frame. Otherwise the network reloads at once.
            if (batchState == 3) {
                ImGui::CloseCurrentPopup();
                resolutionChangedInBatch = true;
            } else {
                ReUpdateImage(true);
            }
        }
        if (ImGui::Button(" Cancel ")) {
            std::fputs("Cancel\n", stdout);
            std::fflush(stdout);
            // State 3 makes the running pass's progress callback stop it. The previous state is
            // kept to decide the result.
            const int32_t before = runState.exchange(kRunCancelledWhileBusy);
            // A save stops before its file is written.
            if (saving) StopSave();
            ImGui::notifications.clear();
            // A running batch pauses at 4 with the run open again.
            if (batchState == 3) {
                runState = kRunOpen;
                batchState = 4;
            } else if (standalone) {
                StopNetProcessing();
                runState = kRunOpen;
                ClearImageData();
                if (batchState == 0) {
                    SetAlpha(*alphaRef);
                    SetSecondAlpha(*secondAlphaRef);
                }
            } else {
                // A failure the pass reported meanwhile stays the result.
                changeRunState(runState, kRunCancelledWhileBusy, before == kRunFailed ? kRunFailed : kRunClosed);
            }
        }
    }

    // An Apply made while this popup is up waits on top of it.
    if (processing && runState.load() == kRunApplyRequested && !ImGui::IsPopupOpen(kApplyWaitPopup))
        ImGui::OpenPopup(kApplyWaitPopup);
    drawApplyWait();
    // Pairs with the BeginPopupModal in LoadMainWindow.
    ImGui::EndPopup();
}

void PhotoEngine::ReUpdateImage(bool invalidate) {
    // Only an open run reloads; any other state ends the window this frame.
    if (!changeRunState(runState, kRunOpen, kRunReloading)) return;
    StopNetProcessing();
    LoadModel(ModelSystemOpenCL, true);
    // The run reopens before the pass restarts, so the pass does not see state 5 and stop.
    runState = kRunOpen;
    // Without a photo the reload is all there is to do.
    if (!imageHandler.mainImage.data) return;
    if (invalidate) netResultValid = false;
    StartNetProcessingInThread();
}

void PhotoEngine::ShowResolutionWasChangedQuestion() {
    // Every entry goes back to waiting, under batchLock, because the thumbnail loader reads the
    // list too.
    if (ImGui::Button(" Start over again ")) {
        {
            std::lock_guard<std::mutex> guard(batchLock);
            for (BatchImage& entry : batchList) entry.state = 0;
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(" Resume ")) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    // Restores the scale saved before the change, which RadioFaceSize stops updating while this
    // question is up.
    if (ImGui::Button(" Cancel the change ")) {
        *resolutionRef = resolutionCopy;
        ImGui::CloseCurrentPopup();
    }
    // Pairs with the BeginPopupModal in LoadMainWindow.
    ImGui::EndPopup();
}

// ---- portrait scale and model revision ----

bool PhotoEngine::ShowResolutionSelector() {
    ImGui::SameLine();
    ImGui::Spacing();
    return RadioFaceSize();
}

bool PhotoEngine::RadioFaceSize() {
    static const ImVec4 selected(1.0f, 1.0f, 1.0f, 0.3f);
    static const ImVec4 notSelected(0.2f, 0.2f, 0.2f, 0.6f);
    const ImVec4 white(1.0f, 1.0f, 1.0f, 1.0f);
    const ImVec2 iconSize(kFaceIconSide, kFaceIconSide);

    // While the batch question is up the copy keeps the scale from before
    // the change, for " Cancel the change ".
    if (!resolutionQuestionOpen()) resolutionCopy = *resolutionRef;
    ImGui::SameLine();

    // The Auto icon follows faceSize: above 0.25 close-up, above 0.14 half-length, above 0.001
    // full-length. Anything else, including the initial -1, shows the no-face icon. Example: 0.2
    // gives faceIcons[1].
    void* autoIcon = noFaceIcon;
    if (faceSize > 0.25f) {
        autoIcon = faceIcons[0];
    } else if (double(faceSize) > 0.14) {
        autoIcon = faceIcons[1];
    } else if (double(faceSize) > 0.001) {
        autoIcon = faceIcons[2];
    }

    bool changed = false;
    if (ImGui::ImageButtonWithText(autoIcon, " Auto ", iconSize, ImVec2(0.0f, 0.0f), ImVec2(0.0f, 0.0f),
                                   ImVec2(1.0f, 1.0f), kFaceButtonPadding,
                                   *resolutionRef == 0 ? selected : notSelected, white)) {
        // Runs before the scale is set, so a digit held while clicking also switches the model
        // revision.
        SwitchModelRevision();
        *resolutionRef = 0;
        changed = true;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Automatic human scale detection");

    for (int scale = 1; scale <= 3; ++scale) {
        ImGui::SameLine();
        // The ID comes from the texture: two equal or missing icons would clash.
        ImGui::PushID(scale);
        const bool clicked =
            ImGui::ImageButton(faceIcons[scale - 1], iconSize, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                               kFaceButtonPadding, *resolutionRef == scale ? selected : notSelected, white);
        ImGui::PopID();
        if (clicked) {
            SwitchModelRevision();
            *resolutionRef = scale;
            changed = true;
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kPortraitTooltips[scale - 1]);
    }
    ImGui::SameLine();
    ImGui::SameLine();

    // Read from the settings every frame, so a change there counts as a new scale below.
    int stored = getFromRegInt(settingsDomain, settings::kScaleFactor, 100);
    if (stored < kScaleFactorLow + 1) {
        stored = kScaleFactorLow;
    } else if (stored >= kScaleFactorHigh) {
        stored = kScaleFactorHigh;
    }
    scaleFactor = float(stored);

    const int factor = CalcNetDownscaleK(netBaseSize);
    // A click on a scale asks for a reload only when the downscale factor or the model revision
    // differs. Example: re-clicking the current scale with both unchanged gives false, unless the
    // scale factor setting changed.
    const bool redo = changed && (factor != downscaleK || reloadMarker != modelRevision);
    const bool answer = redo || scaleFactor != previousScaleFactor;
    previousScaleFactor = scaleFactor;
    // Updated on every call, clicked or not.
    downscaleK = factor;
    return answer;
}

void PhotoEngine::SwitchModelRevision() {
    const int32_t before = modelRevision;
    // The highest held digit wins. Example: holding 1 and 3 selects 3.
    for (int digit = 0; digit <= 4; ++digit)
        if (IsEditorKeyDown(DigitKey(digit))) modelRevision = digit;
    // Nothing is toasted or stored when no digit changed the revision.
    if (modelRevision == before) return;
    const std::string revision = std::to_string(modelRevision);
    SetToast(kSwitchModelToastMs, ("Switch model to " + revision).c_str(), "");
    setToReg(settingsDomain, settings::kModelRevision, revision);
}

// ---- product hooks of the base run ----

void PhotoEngine::LiveIcons() {}
void PhotoEngine::PutToProgress() {}
bool PhotoEngine::PutToHeader() { return false; }
void PhotoEngine::PutSecondSlider() {}
void PhotoEngine::RightButtons() {}

// ---- queries of the window shell ----

std::string PhotoEngine::GetTitle() { return displayName + versionText + " " + currentFile; }

std::string PhotoEngine::GetAboutMessage() {
    Tessaron* first = nets.empty() ? nullptr : nets[0];
    char engine[1024] = "No data";
    if (first) {
        first->getNNEngineInformation(settingsDomain.c_str(), engine, nullptr);
        // The buffer is terminated again in case the facade filled it to the end.
        engine[sizeof(engine) - 1] = '\0';
    }
    // Size of the first model's bytes, or 0 when none are loaded.
    const size_t modelSize = modelBytes.empty() ? 0 : modelBytes[0].size();
    std::string text = std::string(engine) + "\n\n";
    text += "Model memory: <" + std::to_string(modelSize) + "> (" +
            (first ? first->getModelInformation("", 0) : std::string("No data")) + ")\n";
    text += "GUI GPU disable <" + getFromReg(settingsDomain, settings::kDisableGpu, "") + ">\n";
    text += "GPU device index <" + getFromReg(settingsDomain, settings::kTessaronFlags, "") + ">\n";
    return text;
}

// A colour profile change is reported only while no batch is set.
bool PhotoEngine::IsICCChanged() { return batchState == 0 && imageHandler.iccChanged; }

bool PhotoEngine::IsDragDropEnabled() {
    // Drops are taken with no photo loaded, or in batch states 2 and 4.
    return !imageHandler.mainImage.data || batchState == 2 || batchState == 4;
}
