/*
 * Checks and runs one neural-network pass of an editing run. PassBuffersReady requires a non-empty
 * 3-channel source, a 3-channel work image of the same size, a brush mask and a 4-channel display
 * image. RunNetworkPass tiles the source through the run's first net and accepts the result only
 * while the run is open or has an Apply waiting, and only if the output shape matches. Otherwise
 * FailPass clears processing, and it raises the error unless the run was cancelled while busy or
 * is reloading.
 */
#include "pass_steps.h"

namespace {

constexpr unsigned kFacadeErrorSize = 2048;

// Null data or a side of zero or less counts as empty.
bool hasData(const image_template<float>& image) { return image.data && image.width > 0 && image.height > 0; }

}  // namespace

bool PassBuffersReady(const PhotoEngine& run) {
    const image_template<float>& source = run.imageHandler.mainImage;
    return hasData(source) && source.numChannels == 3 && hasData(run.workImage) && run.workImage.numChannels == 3 &&
           run.workImage.width == source.width && run.workImage.height == source.height && run.brushMask &&
           hasData(run.displayImage) && run.displayImage.numChannels == 4;
}

std::string NetworkFailureText(bool withDetail, const std::string& detail) {
    if (withDetail) return "Failed to process image: " + detail;
    return "Failed to process image";
}

void FailPass(PhotoEngine& run, const std::string& text) {
    const int32_t state = run.runState.load();
    if (state != kRunCancelledWhileBusy && state != kRunReloading) run.pendingError.Raise(text);
    run.processing = false;
}

float* RunNetworkPass(PhotoEngine& run, const NetworkPass& pass, ProcessingCallback progress) {
    const image_template<float>& source = run.imageHandler.mainImage;
    run.progressCallback = progress;
    // A result is only ever the one of this run's latest accepted prediction.
    run.networkOutput = nullptr;
    Tessaron* net = run.nets.empty() ? nullptr : run.nets[0];
    float* result = nullptr;
    try {
        // Both sides must exceed minimumSide; for example, with 64 a 64x500 image is not
        // predicted. A smaller image, or no net, leaves result null and takes the failure path
        // below.
        if (net && source.width > pass.minimumSide && source.height > pass.minimumSide) {
            result = net->predictByTilesFloat(source.data, static_cast<unsigned>(source.width),
                                              static_cast<unsigned>(source.height), 3, pass.tile, pass.step,
                                              pass.downscale, pluginProgressCallback, static_cast<void*>(&run));
        }
    } catch (...) {
        // Returns without FailPass, so no error text is raised here and processing is left as it
        // was.
        run.runState = kRunFailed;
        return nullptr;
    }
    // An Apply requested meanwhile waits for this result; any other state
    // than open refuses it.
    const int32_t state = run.runState.load();
    if ((state != kRunOpen && state != kRunApplyRequested) || !result) {
        // Without a net the failure detail is an empty string.
        run.engineFailure = net ? net->getErrorText(kFacadeErrorSize) : std::string();
        FailPass(run, NetworkFailureText(pass.failureTextWithDetail, run.engineFailure));
        return nullptr;
    }
    const image_template<float>& shape = net->floatResult;
    if (shape.numChannels != pass.outputChannels || shape.width != source.width || shape.height != source.height) {
        const std::string reason = "The network returned " + std::to_string(shape.numChannels) + " channels at " +
                                   std::to_string(shape.width) + "x" + std::to_string(shape.height) + " where " +
                                   std::to_string(pass.outputChannels) + " channels at " +
                                   std::to_string(source.width) + "x" + std::to_string(source.height) +
                                   " are expected.";
        // When the reason is not in the main text, it is appended on its own line, so it appears
        // exactly once either way.
        FailPass(run, NetworkFailureText(pass.failureTextWithDetail, reason) + (pass.failureTextWithDetail ? std::string() : "\n" + reason));
        return nullptr;
    }
    return result;
}
