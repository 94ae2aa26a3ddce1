#pragma once
// A product made only for tests: the shared pipeline with a small tile, a
// network name of the test's choosing and fake facades put in by hand.
#include <memory>
#include <string>

#include "fake_network.h"
#include "photo_engine.h"
#include "product_pipeline.h"
#include "test_photos.h"

inline ProductTraits fakeTraits(int outputChannels = 4) {
    return ProductTraits{
        "Marolventa Testprodukt",
        "test_network",
        100.0f,
        64,
        48,
        4,
        outputChannels,
        outputChannels == 4 ? ProductTraits::PostProcess::MaskThreshold : ProductTraits::PostProcess::Clamp,
        outputChannels != 4,
        ProductTraits::MaskView::PreviewHeld,
        outputChannels == 4 ? ProductTraits::MaskedAlpha::NetworkMask : ProductTraits::MaskedAlpha::ChangedPixels,
    };
}

// Puts a product network (facade 0) and a face-size network (facade 1) into
// any run in place of InitTessaron; answers the product network.
inline FakeNetwork* installFakeNetworks(PhotoEngine& run, int outChannels, FakeNetwork::PixelFunction function,
                                        float faceSize = 0.3f, FakeNetwork** faceNetwork = nullptr) {
    FakeFacade main = makeFakeFacade(outChannels, std::move(function));
    FakeFacade face = makeFaceSizeFacade(faceSize);
    run.nets = {main.facade, face.facade};
    if (faceNetwork) *faceNetwork = face.network;
    return main.network;
}

class FakeProduct : public PhotoEngine {
public:
    explicit FakeProduct(ProductTraits product = fakeTraits()) : product(product) { SetUpProduct(*this, product, false); }
    ~FakeProduct() override {
        StopNetProcessing();
        StopBatchLoader();
    }

    bool GetOutputImageMasked(float* rgba, bool firstChannelOne) override {
        return WriteProductMaskedOutput(*this, product, rgba, firstChannelOne);
    }
    void UpdateImage(bool forDisplay, ProcessingCallback progress, bool force) override {
        RunProductPass(*this, product, forDisplay, progress, force);
    }
    bool AllocateArrays() override { return AllocateProductArrays(*this); }

    FakeNetwork* installNetworks(int outChannels, FakeNetwork::PixelFunction function, float faceSize = 0.3f) {
        return installFakeNetworks(*this, outChannels, std::move(function), faceSize, &faceNetwork);
    }

    ProductTraits product;
    FakeNetwork* faceNetwork = nullptr;
};

// The product network of most tests: the inverted photo, and a mask that is
// on where the red channel is above one half.
inline void invertWithMask(const float* in, float* out) {
    out[0] = 1.0f - in[0];
    out[1] = 1.0f - in[1];
    out[2] = 1.0f - in[2];
    out[3] = in[0] > 0.5f ? 0.8f : 0.2f;
}

// A product that keeps the editing run's own pipeline (blemish healing), with
// a one-channel blemish-response network.
class BaseProduct : public PhotoEngine {
public:
    static constexpr const char* kName = "Marolventa Basisprodukt";
    BaseProduct() {
        modelNames = {"test_network", "regression_facesize"};
        displayName = productTitle = settingsDomain = kName;
    }
    ~BaseProduct() override { StopNetProcessing(); }

    // The response is a function of the photo's pixel.
    FakeNetwork* installNetworks(FakeNetwork::PixelFunction response, int outChannels = 1) {
        return installFakeNetworks(*this, outChannels, std::move(response), 0.3f);
    }
};
