// The preview pass on its worker thread, the progress answer handed to the
// facade, and the full-size result.
#include <system_error>

#include "parallel_for.h"
#include "photo_engine.h"
#include "settings_keys.h"
#include "utils_registry_mac.h"

namespace {

// The snapshot of the preview pass running on this thread, and its run.
struct PreviewPassContext {
    const PhotoEngine* run = nullptr;
    const PassSettings* settings = nullptr;
};
thread_local PreviewPassContext previewPass;

const char* const kThreadFailureText = "Failed to start image processing";

}  // namespace

bool pluginProgressCallback(void* run, float percent) {
    if (!run) return false;
    PhotoEngine* engine = static_cast<PhotoEngine*>(run);
    engine->progress = percent / 100.0f;
    if (ProcessingCallback callback = engine->progressCallback.load()) callback(run, percent);
    const int32_t state = engine->runState.load();
    return state != kRunOpen && state != kRunApplyRequested;
}

PassSettings PhotoEngine::CapturePassSettings() {
    PassSettings settings;
    settings.strength = *alphaRef;
    settings.downscaleK = CalcNetDownscaleK(netBaseSize);
    settings.previewMaskHeld = previewMaskHeld;
    settings.sliderDragging = sliderDragging;
    settings.brushToolActive = tool != 0;
    return settings;
}

PassSettings PhotoEngine::CurrentPassSettings() {
    if (previewPass.run == this && previewPass.settings) return *previewPass.settings;
    return CapturePassSettings();
}

void PhotoEngine::StopNetProcessing() {
    if (previewThread.joinable() && previewThread.get_id() != std::this_thread::get_id()) previewThread.join();
}

void PhotoEngine::StartNetProcessingInThread() {
    if (runningPreviewThreads.load() >= 1) return;
    StopNetProcessing();
    const PassSettings settings = CapturePassSettings();
    int32_t idle = 0;
    if (!runningPreviewThreads.compare_exchange_strong(idle, 1)) return;
    processing = true;
    netResultValid = false;
    try {
        previewThread = std::thread([this, settings] { PreviewPassBody(settings); });
    } catch (const std::system_error&) {
        runningPreviewThreads.fetch_sub(1);
        processing = false;
        pendingError.Raise(kThreadFailureText);
    }
}

void PhotoEngine::PreviewPassBody(PassSettings settings) {
    previewPass = PreviewPassContext{this, &settings};
    try {
        UpdateImage(true, nullptr, true);
    } catch (...) {
        runState = kRunFailed;
    }
    previewPass = PreviewPassContext{};
    // The count going to zero tells the main thread this pass has ended, and
    // a save may then start at once and raise `processing` again: so nothing
    // of the pass may be written after it.
    processing = false;
    runningPreviewThreads.fetch_sub(1);
}

bool PhotoEngine::GetOutputImage(float*& out, ProcessingCallback progress, bool) {
    // The result is read only when no preview pass can be writing it.
    StopNetProcessing();
    UpdateImage(false, progress, false);
    incrementRegInt(settingsDomain, settings::kReluIndex);

    const image_template<float>& source = imageHandler.mainImage;
    if (!workImage.data || !source.data) return false;
    if (!netResultValid) {
        // The pass left no result: nothing may be written back.
        out = nullptr;
        return true;
    }
    image_template<float> rgba{0, 0, 0, nullptr};
    float* buffer = outputTarget;
    if (!buffer) {
        if (!rgba.allocate(source.width, source.height, 4)) return false;
        buffer = rgba.data;
    }
    // The writers check everything before they write, so a target they
    // refuse is left as it was.
    const bool written = *maskRef ? GetOutputImageMasked(buffer, false) : GetOutputImageNonMasked(buffer, false);
    if (!written) {
        delete[] rgba.data;
        out = nullptr;
        return true;
    }
    out = buffer;
    return true;
}

bool PhotoEngine::GetOutputImageNonMasked(float* rgba, bool firstChannelOne) {
    if (!rgba || !workImage.data || workImage.numChannels < 3) return false;
    const image_template<float>& source = imageHandler.mainImage;
    if (workImage.width != source.width || workImage.height != source.height) return false;
    const int64_t pixels = int64_t(source.width) * source.height;
    const int64_t stride = workImage.numChannels >= 4 ? 4 : 3;
    const float* work = workImage.data;
    parallelFor(pixels, 1 << 16, [=](int64_t begin, int64_t end) {
        for (int64_t p = begin; p < end; ++p) {
            const float* in = work + p * stride;
            float* out = rgba + p * 4;
            out[0] = firstChannelOne ? 1.0f : in[0];
            out[1] = in[1];
            out[2] = in[2];
            for (int k = 0; k < 3; ++k)
                if (out[k] < 0.0f) out[k] = 0.0f;
            out[3] = 1.0f;
        }
    });
    return true;
}

bool PhotoEngine::GetOutputImageMasked(float* rgba, bool firstChannelOne) {
    if (!rgba || !blemishMap || !workImage.data || workImage.numChannels < 3) return false;
    const image_template<float>& source = imageHandler.mainImage;
    if (workImage.width != source.width || workImage.height != source.height) return false;
    const int64_t pixels = int64_t(source.width) * source.height;
    const int64_t stride = workImage.numChannels;
    for (int64_t p = 0; p < pixels; ++p) {
        const float* in = workImage.data + p * stride;
        float* out = rgba + p * 4;
        out[0] = firstChannelOne ? 1.0f : in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = blemishMap[p] != 0 ? 1.0f : 0.0f;
    }
    return true;
}
