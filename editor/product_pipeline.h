#pragma once
// What the two product pipelines share: one pass (network, post-processing,
// blend or mask view, display image), the per-image buffers and the masked
// result. Each product describes itself with a ProductTraits record; its
// PhotoCreator forwards its overrides here.
#include <cstdint>
#include <string>

#include "photo_engine.h"

struct ProductTraits {
    enum class PostProcess { MaskThreshold, Clamp };  // channel 3 to 0/1 at 0.5; every sample to 0..1
    enum class MaskView { PreviewHeld, SliderDragging };
    enum class MaskedAlpha { NetworkMask, ChangedPixels };

    const char* displayName;
    const char* networkName;
    float sliderMax;
    int tile;
    int step;
    int minimumSide;  // the network runs only when width and height exceed it
    int outputChannels;
    PostProcess postProcess;
    bool failureTextWithFacadeError;  // "Failed to process image: " + the facade's text
    MaskView maskView;
    MaskedAlpha maskedAlpha;
};

// Pixels whose channels differ from the source by more than this (sum of the
// three absolute differences) belong to the mask of the changed pixels.
inline constexpr float kChangedPixelThreshold = 0.01f;
// Alpha of a pixel beside the mask.
inline constexpr float kEdgeRingAlpha = 0.99f;

// The constructor's settings: names, labels, section, reference size.
void SetUpProduct(PhotoEngine& run, const ProductTraits& product, bool standalone);

// Brush mask (filled with 255), work image and display image.
bool AllocateProductArrays(PhotoEngine& run);

// One pass of the product pipeline.
void RunProductPass(PhotoEngine& run, const ProductTraits& product, bool forDisplay, ProcessingCallback progress,
                    bool force);

// Source-size RGBA with the product's alpha and the edge ring around it.
bool WriteProductMaskedOutput(PhotoEngine& run, const ProductTraits& product, float* rgba, bool firstChannelOne);

// In linear pixel order from W + 1 to N - W - 2: an alpha of exactly 0 next
// to an alpha of exactly 1 (left, right, above, below) becomes 0.99.
void ApplyEdgeRing(float* rgba, int64_t width, int64_t height);

// The text of a pass that gave no result; detail is the facade's text or
// the reason the result was refused.
std::string ProductFailureText(const ProductTraits& product, const std::string& detail);
