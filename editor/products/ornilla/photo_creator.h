#pragma once
// The editing run of "Marolventa Ornilla": retouches the vessels in the
// whites of the eyes. Its network returns the corrected RGB image; the
// pixels it changed form the mask.
#include "photo_engine.h"

class PhotoCreator : public PhotoEngine {
public:
    explicit PhotoCreator(bool standalone);
    ~PhotoCreator() override;

    bool GetOutputImageMasked(float* rgba, bool firstChannelOne) override;
    void UpdateImage(bool forDisplay, ProcessingCallback progress, bool force) override;
    bool AllocateArrays() override;
};
