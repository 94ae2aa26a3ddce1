/*
 * Runs one file through ImageHandler and through host::loadDocument and checks that they agree on
 * whether it loads and on its size. On a refusal, each must carry the reason image_io gives.
 */
#include "both_loaders.h"

#include <gtest/gtest.h>

#include "ImageHandler.h"
#include "host_document.h"
#include "photo_file.h"

void expectBothLoaders(const std::string& path, bool loads, int width, int height, const std::string& hostError) {
    // The reason the shared loader gives, which both pass on.
    const std::string why = image_io::refusalText(image_io::openImageFile(path).why);
    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    EXPECT_EQ(handler.loadMainImage(path, errorFlag, errorText), loads) << "image handler";
    EXPECT_FALSE(errorFlag) << errorText;
    if (loads) {
        EXPECT_EQ(handler.mainImage.width, width);
        EXPECT_EQ(handler.mainImage.height, height);
    } else {
        EXPECT_EQ(handler.mainImage.data, nullptr);
        EXPECT_EQ(handler.sourceBitmap, nullptr);
        EXPECT_EQ(handler.refusedWhy, why);
    }
    handler.ClearImageData();

    host::Document document;
    std::string error;
    EXPECT_EQ(host::loadDocument(path, 0, host::ColorMode::RGB, document, error), loads) << "host: " << error;
    if (loads) {
        EXPECT_EQ(document.width, width);
        EXPECT_EQ(document.height, height);
    } else {
        // With no hostError given, a refused path expects "cannot load PATH", followed by ":
        // reason" only when one is known.
        EXPECT_EQ(error, hostError.empty() ? "cannot load " + path + (why.empty() ? "" : ": " + why) : hostError);
    }
}

std::vector<float> handlerPixels(const std::string& path) {
    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    std::vector<float> pixels;
    if (handler.loadMainImage(path, errorFlag, errorText)) {
        const image_template<float>& image = handler.mainImage;
        // The floats are copied out as width times height times numChannels before ClearImageData
        // is called, so a refusal returns an empty vector.
        pixels.assign(image.data, image.data + size_t(image.width) * image.height * image.numChannels);
    }
    handler.ClearImageData();
    return pixels;
}
