#include "photo_creator.h"

#include "product_pipeline.h"
#include "settings_keys.h"

namespace {

const ProductTraits kOrnilla{
    settings::kOrnillaDisplayName,
    "segmentationOrnilla",
    100.0f,
    480,
    384,
    0,  // any size goes to the network
    3,  // corrected R, G, B
    ProductTraits::PostProcess::Clamp,
    true,
    ProductTraits::MaskView::SliderDragging,
    ProductTraits::MaskedAlpha::ChangedPixels,
};

}  // namespace

PhotoCreator::PhotoCreator(bool standalone) { SetUpProduct(*this, kOrnilla, standalone); }

// The preview pass and the thumbnail loader call into this class: both end
// before this part goes.
PhotoCreator::~PhotoCreator() {
    StopNetProcessing();
    StopBatchLoader();
}

bool PhotoCreator::GetOutputImageMasked(float* rgba, bool firstChannelOne) {
    return WriteProductMaskedOutput(*this, kOrnilla, rgba, firstChannelOne);
}

void PhotoCreator::UpdateImage(bool forDisplay, ProcessingCallback progress, bool force) {
    RunProductPass(*this, kOrnilla, forDisplay, progress, force);
}

bool PhotoCreator::AllocateArrays() { return AllocateProductArrays(*this); }
