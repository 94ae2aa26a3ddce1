// The editing run's own pipeline: blemish healing. The first network answers
// one blemish response per pixel; its high-pass above a threshold set by the
// strength marks the blemishes, which are healed and blended with the photo
// through the brush mask. While the strength slider is held, or a brush tool
// is active, a display pass shows the detection instead.
#include <cstring>
#include <memory>
#include <new>

#include "blur.h"
#include "heal_mask.h"
#include "image_reduction.h"
#include "pass_steps.h"
#include "photo_engine.h"
#include "pixel_jobs.h"
#include "settings_keys.h"
#include "utils_registry_mac.h"

namespace {

constexpr int kBaseTile = 768;
constexpr int kBaseStep = 640;
constexpr int kBaseMinimumSide = 4;  // the network runs from 5 x 5 pixels on
constexpr float kResponseBlurRadius = 50.0f;

const char kNoMemoryText[] = "Not enough RAM to process the image!";
const char kNoBlemishesText[] = "Retouching error: No blemishes found. ";

// The response minus its blur: what stands out from its surroundings.
bool makeHighPass(float* response, int width, int height) {
    const int64_t pixels = int64_t(width) * height;
    std::unique_ptr<float[]> blurred(new (std::nothrow) float[static_cast<size_t>(pixels)]);
    if (!blurred) return false;
    float* destination = blurred.get();
    blurImage(response, destination, kResponseBlurRadius, static_cast<unsigned>(width), static_cast<unsigned>(height),
              1);
    for (int64_t i = 0; i < pixels; ++i) response[i] -= destination[i];
    return true;
}

// A heal stops when the run has failed, is closing, was cancelled or reloads
// its network; it goes on while the editor is open or the result is applied.
bool healStopped(const PhotoEngine& run) {
    const int32_t state = run.runState.load();
    return state == kRunFailed || state == kRunClosed || state == kRunCancelledWhileBusy || state == kRunReloading;
}

// work = work x b / 255 + source x (1 - b / 255) wherever the brush is not full.
void blendBrush(const float* source, float* work, const uint8_t* brush, int64_t pixels) {
    for (int64_t p = 0; p < pixels; ++p) {
        if (brush[p] == 255) continue;
        const float b = static_cast<float>(brush[p]) / 255.0f;
        for (int64_t k = p * 3; k < p * 3 + 3; ++k) work[k] = work[k] * b + source[k] * (1.0f - b);
    }
}

}  // namespace

void PhotoEngine::UpdateImage(bool forDisplay, ProcessingCallback progress, bool force) {
    if (runningPreviewThreads.load() >= 1 && !force) return;
    if (!PassBuffersReady(*this) || !blemishMap) return;
    const image_template<float>& source = imageHandler.mainImage;
    const int64_t pixels = int64_t(source.width) * source.height;
    const PassSettings settings = CurrentPassSettings();

    const bool networkDue = !netResultValid.load() || !networkOutput;
    if (networkDue) {
        const NetworkPass pass{kBaseTile, kBaseStep, kBaseMinimumSide, settings.downscaleK, 1, true};
        float* response = RunNetworkPass(*this, pass, progress);
        if (!response) return;
        if (!makeHighPass(response, source.width, source.height)) {
            FailPass(*this, kNoMemoryText);
            return;
        }
        networkOutput = response;
    }

    const float largest =
        ElementThreadBlemishRun(networkOutput, blemishMap, pixels, BlemishThreshold(settings.strength));
    if (largest < 0.0f) {
        netResultValid = false;
        FailPass(*this, kNoMemoryText);
        return;
    }

    if (forDisplay && (settings.sliderDragging || settings.brushToolActive)) {
        std::shared_lock<std::shared_mutex> maskGuard(brushMaskLock);
        if (!ElementThreadBrushRun(source, brushMask, blemishMap, displayImage)) {
            FailPass(*this, kNoMemoryText);
            return;
        }
    } else {
        std::memcpy(workImage.data, source.data, sizeof(float) * static_cast<size_t>(pixels * 3));
        const int mode = TextureModeFromSetting(getFromReg(settingsDomain, settings::kTextureMode, "1"));
        const HealResult healed = healMask(source.data, workImage.data, blemishMap, source.width, source.height,
                                           settings.strength, mode, [this] { return healStopped(*this); });
        if (healed != HealResult::Done) {
            // The work image is half healed: it is no result any more.
            netResultValid = false;
            if (healed == HealResult::OutOfMemory) FailPass(*this, kNoMemoryText);
            processing = false;
            return;
        }
        {
            std::shared_lock<std::shared_mutex> maskGuard(brushMaskLock);
            blendBrush(source.data, workImage.data, brushMask, pixels);
        }
        if (forDisplay) ResizeImageForDisplay34(workImage, displayImage);
    }

    LoadTextureFromBytesLocal(displayImage.data, &imageTexture, displayWidth, displayHeight);
    if (networkDue) {
        processing = false;
        netResultValid = true;
        if (!(largest > 0.0f)) pendingError.Raise(kNoBlemishesText + std::to_string(largest));
    }
}
