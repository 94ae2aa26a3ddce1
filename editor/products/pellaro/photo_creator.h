#pragma once
// The editing run of "Marolventa Pellaro": brightens the eyes. Its network
// returns the corrected RGB image and a mask of where to apply it.
#include "photo_engine.h"

class PhotoCreator : public PhotoEngine {
public:
    explicit PhotoCreator(bool standalone);
    ~PhotoCreator() override;

    bool GetOutputImageMasked(float* rgba, bool firstChannelOne) override;
    void UpdateImage(bool forDisplay, ProcessingCallback progress, bool force) override;
    // The "Preview" hold button of the header: the mask view while held.
    bool PutToHeader() override;
    bool AllocateArrays() override;
};
