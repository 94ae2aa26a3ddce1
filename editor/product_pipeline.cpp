/*
 * Runs one pass for a product described by ProductTraits. The network runs only when its cached
 * result is stale, and its output is post-processed in place. Then the output is either blended
 * into the work image or drawn as the mask view, and the display image is uploaded as a texture.
 * The file also builds the masked RGBA result, with an edge ring, and the product's setup and
 * failure text.
 */
#include "product_pipeline.h"

#include <algorithm>
#include <cmath>

#include "image_reduction.h"
#include "parallel_for.h"
#include "pass_steps.h"
#include "pixel_jobs.h"

namespace {

constexpr int kProductBaseSize = 200;

void postProcess(const ProductTraits& product, float* output, int64_t pixels) {
    if (product.postProcess == ProductTraits::PostProcess::MaskThreshold) {
        parallelFor(pixels, 1 << 16, [output](int64_t begin, int64_t end) {
            for (int64_t p = begin; p < end; ++p) {
                float& mask = output[p * 4 + 3];
                mask = mask > 0.5f ? 1.0f : 0.0f;
            }
        });
    } else {
        parallelFor(pixels * 3, 1 << 16, [output](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) output[i] = std::clamp(output[i], 0.0f, 1.0f);
        });
    }
}

NetworkPass networkPass(const ProductTraits& product, const PassSettings& settings) {
    return NetworkPass{product.tile,           product.step, product.minimumSide, -settings.downscaleK,
                       product.outputChannels, product.failureTextWithFacadeError};
}

// Runs facade 0 over the source. True with run.networkOutput set when the
// pass may go on; false when it has ended (failure handled there).
bool runNetwork(PhotoEngine& run, const ProductTraits& product, const PassSettings& settings,
                ProcessingCallback progress) {
    float* result = RunNetworkPass(run, networkPass(product, settings), progress);
    if (!result) return false;
    const image_template<float>& source = run.imageHandler.mainImage;
    // Post-processing runs once, on a fresh result only, before it is stored. Passes that reuse
    // networkOutput therefore never threshold or clamp it again.
    postProcess(product, result, int64_t(source.width) * source.height);
    run.networkOutput = result;
    return true;
}

// Only a display pass shows the mask view: a full-size pass always blends,
// so the result never comes from a work image the mask view left behind.
bool maskViewShown(const ProductTraits& product, const PassSettings& settings, bool forDisplay) {
    if (!forDisplay) return false;
    // PreviewHeld products show the view while Preview is held, the others while the slider is
    // dragged. An active brush tool shows it for either kind.
    const bool productFlag = product.maskView == ProductTraits::MaskView::PreviewHeld ? settings.previewMaskHeld
                                                                                      : settings.sliderDragging;
    return productFlag || settings.brushToolActive;
}

}  // namespace

std::string ProductFailureText(const ProductTraits& product, const std::string& detail) {
    return NetworkFailureText(product.failureTextWithFacadeError, detail);
}

void SetUpProduct(PhotoEngine& run, const ProductTraits& product, bool standalone) {
    run.modelNames = {product.networkName, "regression_facesize"};
    run.standalone = standalone;
    run.maskCheckboxLabel = "Make Mask";
    run.sliderLabel = "Blend";
    run.displayName = product.displayName;
    run.productTitle = product.displayName;
    run.settingsDomain = product.displayName;
    run.netBaseSize = kProductBaseSize;
    run.sliderMax = product.sliderMax;
}

bool AllocateProductArrays(PhotoEngine& run) {
    if (run.AllocateImageBuffers()) return true;
    run.pendingError.Raise("Not enough memory RAM!");
    return false;
}

void RunProductPass(PhotoEngine& run, const ProductTraits& product, bool forDisplay, ProcessingCallback progress,
                    bool force) {
    // A pass is skipped while a preview thread is running, unless it is forced.
    if (run.runningPreviewThreads.load() >= 1 && !force) return;
    if (!PassBuffersReady(run)) return;
    const image_template<float>& source = run.imageHandler.mainImage;
    const PassSettings settings = run.CurrentPassSettings();

    // The network runs again when its result was marked stale or was never produced; otherwise the
    // cached output is only blended again.
    const bool networkDue = !run.netResultValid.load() || !run.networkOutput;
    if (networkDue && !runNetwork(run, product, settings, progress)) return;

    bool drawn = false;
    {
        // The brush mask is read under a shared lock for the whole draw.
        std::shared_lock<std::shared_mutex> maskGuard(run.brushMaskLock);
        if (maskViewShown(product, settings, forDisplay)) {
            drawn = ElementThreadBrushBlendResizeRun(source, run.networkOutput, product.outputChannels,
                                                     run.brushMask, settings.strength, run.displayImage);
        } else {
            // The blend writes every pixel of the work image from the source,
            // so the work image needs no copy of the source first.
            const image_template<float> network{source.width, source.height, product.outputChannels,
                                                run.networkOutput};
            drawn = ElementThreadLinearBlendRun(network, source, run.workImage, run.brushMask, settings.strength);
            // A full-size pass keeps its result in the work image; only a display pass shrinks it
            // into the display image.
            if (drawn && forDisplay) ResizeImageForDisplay34(run.workImage, run.displayImage);
        }
    }
    if (!drawn) {
        // The work image may be half blended: it is no result any more.
        run.netResultValid = false;
        FailPass(run, ProductFailureText(product, "the image could not be blended"));
        return;
    }
    run.LoadTextureFromBytesLocal(run.displayImage.data, &run.imageTexture, run.displayWidth, run.displayHeight);
    // Only a pass that ran the network ends processing and marks the result valid. A failed blend
    // above leaves the result invalid, so the next pass runs the network again.
    if (networkDue) {
        run.processing = false;
        run.netResultValid = true;
    }
}

void ApplyEdgeRing(float* rgba, int64_t width, int64_t height) {
    if (height < 3 || width < 1) return;
    const int64_t n = width * height;
    auto alpha = [rgba](int64_t p) -> float& { return rgba[p * 4 + 3]; };
    // These bounds keep p - width and p + width inside the image. For example, with width 4 and
    // height 3, n is 12 and only pixels 5 and 6 are visited. A written pixel becomes 0.99, which
    // is neither 0 nor 1, so the ring stays one pixel wide as the scan moves on.
    for (int64_t p = width + 1; p <= n - width - 2; ++p) {
        if (alpha(p) != 0.0f) continue;
        if (alpha(p - 1) == 1.0f || alpha(p + 1) == 1.0f || alpha(p - width) == 1.0f || alpha(p + width) == 1.0f)
            alpha(p) = kEdgeRingAlpha;
    }
}

bool WriteProductMaskedOutput(PhotoEngine& run, const ProductTraits& product, float* rgba, bool firstChannelOne) {
    const image_template<float>& work = run.workImage;
    const image_template<float>& source = run.imageHandler.mainImage;
    if (!rgba || !work.data || work.width < 1 || work.height < 1 || work.numChannels < 3) return false;
    if (!source.data || source.numChannels != 3 || work.width != source.width || work.height != source.height)
        return false;
    const bool networkMask = product.maskedAlpha == ProductTraits::MaskedAlpha::NetworkMask;
    if (networkMask && !run.networkOutput) return false;

    const int64_t pixels = int64_t(source.width) * source.height;
    const int64_t stride = work.numChannels, networkStride = product.outputChannels;
    const float* network = run.networkOutput;
    parallelFor(pixels, 1 << 16, [&](int64_t begin, int64_t end) {
        for (int64_t p = begin; p < end; ++p) {
            const float* in = work.data + p * stride;
            float* out = rgba + p * 4;
            // firstChannelOne replaces channel 0 with 1 and keeps the work image's green and blue.
            out[0] = firstChannelOne ? 1.0f : in[0];
            out[1] = in[1];
            out[2] = in[2];
            if (networkMask) {
                // The network mask is channel 3 of its output; after the MaskThreshold
                // post-process it is already 0 or 1.
                out[3] = network[p * networkStride + 3];
            } else {
                const float* original = source.data + p * 3;
                const float change = std::fabs(in[0] - original[0]) + std::fabs(in[1] - original[1]) +
                                     std::fabs(in[2] - original[2]);
                // For example, a work pixel (0.5, 0.52, 0.5) over a source pixel (0.5, 0.5, 0.5)
                // changes by 0.02 and gets alpha 1; a change of 0.005 gets 0.
                out[3] = change > kChangedPixelThreshold ? 1.0f : 0.0f;
            }
        }
    });
    // The ring is added after the whole alpha plane is written, because it reads the neighbours'
    // final values.
    ApplyEdgeRing(rgba, source.width, source.height);
    return true;
}
