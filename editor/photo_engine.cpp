// Lifecycle of an editing run: construction and destruction, the bindings of
// the plug-in's values, the toasts, the editor run (Show, Prepare, Close) and
// the small settings operations of the window's menu.
#include "photo_engine.h"

#include <FreeImage.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "metal_window.h"
#include "settings_keys.h"
#include "toasts.h"
#include "utils_registry_mac.h"

namespace {

const char* const kVersion = "1.019";
const char* const kMakerWebAddress = "the Marolventa website";
// UpdateMessage shows its notice again only when the time stored in the settings is older than the
// current time minus this many seconds.
constexpr int64_t kUpdateMessagePeriodSeconds = 2592000;  // 30 days

}  // namespace

// ---- pending error ----

void PendingError::Raise(const std::string& text, const std::string& title) {
    std::lock_guard<std::mutex> guard(lock_);
    text_ = text;
    title_ = title;
    pending_ = true;
}

// The fallback is used only when no text is stored. Take leaves the text in place and only Clear
// empties it, so an earlier text can be raised again here.
void PendingError::RaiseKeepingText(const std::string& fallback) {
    std::lock_guard<std::mutex> guard(lock_);
    if (text_.empty()) text_ = fallback;
    pending_ = true;
}

bool PendingError::IsPending() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pending_;
}

std::string PendingError::Text() const {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
}

std::string PendingError::Title() const {
    std::lock_guard<std::mutex> guard(lock_);
    return title_;
}

// Nothing is copied when no error is pending. Clearing the title while keeping the text means a
// later RaiseKeepingText shows that text with an empty title.
bool PendingError::Take(std::string& text, std::string& title) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!pending_) return false;
    text = text_;
    title = title_;
    pending_ = false;
    title_.clear();
    return true;
}

void PendingError::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    pending_ = false;
    text_.clear();
    title_.clear();
}

std::string ErrorTitle(const PhotoEngine& run) { return run.productTitle + " Error"; }

// ---- construction and destruction ----

PhotoEngine::PhotoEngine()
    : secondAlphaRef(&ownSecondAlpha),
      alphaRef(&ownAlpha),
      skinTypeRef(&ownSkinType),
      maskRef(&ownMask),
      autoMaskRef(&ownAutoMask),
      resolutionRef(&ownResolution) {
    // GetTitle puts this text between displayName and currentFile.
    versionText = std::string(" v.") + kVersion;
    // Paired with FreeImage_DeInitialise, the last step of the destructor, after all image data is
    // gone.
    FreeImage_Initialise(FALSE);
}

PhotoEngine::~PhotoEngine() {
    // A product's destructor has joined the preview pass already; this
    // covers runs of the base class.
    if (previewThread.joinable()) previewThread.join();
    // Batching and image data go first, while the facades that may still refer to them exist. The
    // try keeps an exception from leaving the destructor.
    ClearBatching();
    try {
        ClearImageData();
    } catch (...) {
    }
    // Each facade frees its model before it is deleted. A throwing deallocateModel is swallowed so
    // the remaining facades are still freed and nulled.
    for (Tessaron*& net : nets) {
        if (!net) continue;
        try {
            net->deallocateModel();
        } catch (...) {
        }
        delete net;
        net = nullptr;
    }
    // Swapping with an empty vector also gives back the capacity, which clear would keep.
    std::vector<Tessaron*>().swap(nets);
    if (!modelBytes.empty()) std::vector<std::vector<unsigned char>>().swap(modelBytes);
    if (checkThread.joinable()) checkThread.join();
    StopBatchLoader();
    ClearHandles();
    FreeImage_DeInitialise();
}

void PhotoEngine::ClearHandles() {}

// ---- bindings ----

void PhotoEngine::SetAlpha(float& value) { alphaRef = &value; }
// Like SetAlpha, each setter points its ref at a value the caller owns. Until a setter is called,
// the constructor's own* fields are the targets, so the refs are never null.
void PhotoEngine::SetSecondAlpha(float& value) { secondAlphaRef = &value; }
void PhotoEngine::SetSkinType(int& value) { skinTypeRef = &value; }
void PhotoEngine::SetResolution(int& value) { resolutionRef = &value; }
void PhotoEngine::SetMask(bool& value) { maskRef = &value; }
void PhotoEngine::SetAutoMask(bool& value) { autoMaskRef = &value; }

// ---- toasts ----

void PhotoEngine::SetToast(int dismissTime, const char* content, const char* title) {
    ImGuiToast toast;
    toast.type = 0;
    toast.dismissTime = dismissTime;
    toast.creationTime = ImGuiToast::Clock::now();
    toast.set_title(title);
    toast.set_content(content);
    ImGui::notifications.push_back(toast);
}

// ---- editor run ----

int PhotoEngine::Show(bool, bool modal) {
    getFromReg(settingsDomain, settings::kWinMax, "");
    if (standalone) {
        // A stored empty string gives -1. Otherwise the number is read again as an int, with 0
        // when it is missing.
        const std::string stored = getFromReg(settingsDomain, settings::kResolution, "0");
        *resolutionRef = stored.empty() ? -1 : getFromRegInt(settingsDomain, settings::kResolution, 0);
    }
    // The shell gets the address of a local that holds this. The call returns only when the window
    // has closed, so the local outlives it.
    PhotoEngine* self = this;
    StartMetalWindow(reinterpret_cast<void**>(&self), modal);
    ClearBatching();
    // Closing the editor ends a photo upload still under way.
    photoUpload.Abort();
    // Toasts of this run do not carry over into the next Show.
    ImGui::notifications.clear();
    // The state the window ended in, for example 4 after Apply or 2 after Cancel.
    return runState.load();
}

void PhotoEngine::Prepare() {
    PrepareResources();
    PrepareImage();
}

void PhotoEngine::Close() {
    ClearBatching();
    StopNetProcessing();
    if (standalone) setToReg(settingsDomain, settings::kResolution, std::to_string(*resolutionRef));
    // Only an open run becomes closed. A failure (1), an applied run (4) or any other state set
    // earlier stays as the answer.
    int32_t open = kRunOpen;
    runState.compare_exchange_strong(open, kRunClosed);
}

// ---- settings operations of the menu ----

void PhotoEngine::switchGPU(int index) { setToReg(settingsDomain, settings::kTessaronFlags, std::to_string(index)); }

void PhotoEngine::disableGPU(int value) {
    // A negative value toggles the stored flag: a stored 0 becomes 1, and a stored 1 becomes 0.
    if (value < 0) value = getFromRegInt(settingsDomain, settings::kDisableGpu, 0) ^ 1;
    setToReg(settingsDomain, settings::kDisableGpu, std::to_string(value));
}

std::string PhotoEngine::CheckVersion(bool) { return "0"; }

void PhotoEngine::UpdateMessage() {
    const std::string stored = getFromReg(settingsDomain, settings::kUpdateMessageTime, "0");
    long long last = 0;
    // An unreadable stored value counts as 0, so the notice is shown and a fresh time is stored.
    try {
        last = std::stoll(stored);
    } catch (...) {
        last = 0;
    }
    const long long now = static_cast<long long>(std::time(nullptr));
    // Example: a stored time 100 seconds old returns here. A stored "0" is older than the period,
    // so the current time is written and the notice is raised.
    if (last >= now - kUpdateMessagePeriodSeconds) return;
    setToReg(settingsDomain, settings::kUpdateMessageTime, std::to_string(now));
    pendingError.Raise(std::string("New version of plug-in is available! Please visit ") + kMakerWebAddress +
                           " to update.",
                       productTitle + " Notification");
}

bool PhotoEngine::CheckDlls() { return true; }
void PhotoEngine::InitUserData() {}

// True only while a context exists and the last submitted item is hovered.
bool PhotoEngine::DisableTranslate() { return ImGui::GetCurrentContext() && ImGui::IsItemHovered(); }
