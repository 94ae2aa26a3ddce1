// The "Not happy?" popup and the photo upload it starts. The upload encodes
// and sends on a thread of its own; each frame collects its reply and shows
// it as a toast, so the editor keeps drawing meanwhile.
#include "photo_submission.h"

#include <imgui.h>

#include <string>

#include "photo_engine.h"
#include "photo_png.h"
#include "photo_upload.h"
#include "theme.h"
#include "widgets.h"

// Toasted by SendPhoto when this build has no submission endpoint; the next text is toasted when
// it has no licence page address.
const char* const kSubmissionUnavailableText = "Photo submission is not available in this build.";
const char* const kLicencePageUnavailableText = "The licence agreement page is not available in this build.";

namespace {

// How long each toast stays, in the milliseconds SetToast takes. An upload error stays six times
// as long as the thanks.
constexpr int kThanksToastMs = 5000;
constexpr int kUploadErrorToastMs = 30000;

constexpr ImGuiWindowFlags kNotHappyFlags =
    ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_AlwaysAutoResize;

// Dummy also holds this space when there is no header icon, so the text sits at the same height
// either way.
const ImVec2 kHeaderSize(757.0f, 185.0f);
const ImVec4 kLinkColour(0.1f, 0.1f, 0.1f, 1.0f);
const ImVec4 kLinkHoveredColour(0.1f, 0.1f, 0.1f, 9.0f);  // alpha clamps: the same opaque grey
const ImVec2 kUploadProgressSize(200.0f, 0.0f);

// Every error toast in this file goes through here, with the same title from ErrorTitle and the
// longer duration.
void ToastError(PhotoEngine& run, const char* text) {
    run.SetToast(kUploadErrorToastMs, text, ErrorTitle(run).c_str());
}

void OpenLicencePage(PhotoEngine& run) {
    const std::string& page = run.photoUpload.addresses.licencePage;
    if (page.empty()) {
        ToastError(run, kLicencePageUnavailableText);
        return;
    }
    OsOpenInShell(page.c_str());
}

}  // namespace

// Only the exact reply "ok" gets the thanks. "Failed", the size refusals and exception texts are
// all shown as they stand.
void ToastUploadReply(PhotoEngine& run, const std::string& reply) {
    if (reply == "ok") run.SetToast(kThanksToastMs, "Thank you!", "Your photo has been uploaded");
    else ToastError(run, reply.c_str());
}

// The checks run cheapest first. The pixel count is tested before any conversion, so a huge photo
// never gets its byte copy: 8000 x 5000 is 40,000,000 pixels, over the 36,000,000 limit, and gets
// the too-big reply.
void SendPhoto(PhotoEngine& run) {
    PhotoUpload& upload = run.photoUpload;
    if (upload.Busy()) return;
    const SubmissionAddresses& to = upload.addresses;
    if (to.endpoint.empty()) {
        ToastError(run, kSubmissionUnavailableText);
        return;
    }
    const image_template<float>& photo = run.imageHandler.mainImage;
    if (PhotoTooLargeToSend(photo.width, photo.height)) {
        ToastUploadReply(run, ImageTooBigReply(to.supportEmail));
        return;
    }
    std::unique_ptr<unsigned char[]> rgb = photo_png::PhotoToRgbBytes(photo);
    if (!rgb) {
        ToastUploadReply(run, kEncodingFailedReply);
        return;
    }
    // The bytes move into the job, whose thread owns them from here. The product part reads as the
    // settings domain plus " MacOS".
    upload.Start(std::move(rgb), photo.width, photo.height,
                 UploadRequest{to.endpoint, run.settingsDomain + " MacOS", to.supportEmail});
}

bool ReportFinishedUpload(PhotoEngine& run) {
    std::string reply;
    if (!run.photoUpload.TakeReply(reply)) return false;
    ToastUploadReply(run, reply);
    return true;
}

void PhotoEngine::ShowNotHappyWindow() {
    // Collected before the popup test, so a finished upload is toasted and its job freed even when
    // the popup is not open.
    const bool uploadEnded = ReportFinishedUpload(*this);
    if (!ImGui::BeginPopupModal("Not happy?", nullptr, kNotHappyFlags)) return;
    const float width = ImGui::GetWindowWidth();

    if (headerIcon) ImGui::Image(headerIcon, kHeaderSize, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    else ImGui::Dummy(kHeaderSize);

    ImGui::SetWindowFontScale(0.82f);
    ImGui::TextUnformatted("For better result, you can change the portrait scale at the bottom left of the window.");
    ImGui::TextUnformatted(
        "If you are still unhappy with the result, please send us the photo so we could improve our neural net.");
    ImGui::TextUnformatted("By submitting the photo you are agreeing to our ");

    // The licence link sits at the end of the last line.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 24.0f);
    ImGui::Spacing();
    ImGui::SameLine(width - 440.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, kLinkColour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kLinkHoveredColour);
    if (ImGui::Button("End-User License Agreement.")) OpenLicencePage(*this);
    DisableTranslate();
    ImGui::PopStyleColor(2);

    ImGui::Spacing();
    ImGui::Spacing();
    // Read once, so the progress bar and the disabled Send button agree for the whole frame.
    const bool sending = photoUpload.Busy();
    if (sending) ImGui::ProgressBar(photoUpload.Progress(), kUploadProgressSize, "");
    ImGui::SameLine(width - ImGui::CalcTextSize(" Send photo ").x - 95.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, kAccentButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kAccentHovered);
    // Every upload attempt ends the popup: a refused photo at once, a sent
    // one when its reply has arrived.
    bool close = uploadEnded;
    ImGui::BeginDisabled(sending);
    if (ImGui::Button(" Send photo ")) {
        SendPhoto(*this);
        // Busy stays true after a started upload until TakeReply collects it. So not Busy here
        // means SendPhoto refused the photo and has already toasted why.
        close = close || !photoUpload.Busy();
    }
    ImGui::EndDisabled();
    ImGui::SameLine(width - 80.0f);
    // Popped before Close, so only Send photo wears the accent colours.
    ImGui::PopStyleColor(2);
    if (ImGui::Button("  Close  ")) close = true;
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
