// Image intake of an editing run: adopting the photo, the per-image buffers,
// the face-size estimate, the display image and its textures, and freeing
// the image data again.
#include <algorithm>
#include <cstring>
#include <memory>

#include "image_reduction.h"
#include "metal_textures.h"
#include "photo_engine.h"
#include "settings_keys.h"
#include "utils_registry_mac.h"

namespace {

constexpr int kFaceInputSide = 256;
constexpr unsigned kFacadeErrorSize = 2048;

// One sample a pixel at the source's size; null for an empty source, a size
// that does not fit or when memory runs out.
template <typename T>
T* allocatePlane(const image_template<float>& source) {
    if (source.width < 1 || source.height < 1) return nullptr;
    image_template<T> plane{0, 0, 0, nullptr};
    plane.allocate(source.width, source.height, 1);
    return plane.data;
}

}  // namespace

bool PhotoEngine::LoadTexture(float* rgb, int width, int height, int channels) {
    // A pass still reading the previous photo finishes first.
    StopNetProcessing();
    netResultValid = false;
    faceSizeDone = false;
    networkOutput = nullptr;
    processing = true;

    image_template<float>& source = imageHandler.mainImage;
    if (source.data && source.data != rgb) delete[] source.data;
    source = image_template<float>{width, height, channels, rgb};
    faceInputWidth = faceInputHeight = kFaceInputSide;

    if (!rgb || width < 1 || height < 1 || channels != 3) {
        // No buffer of the previous photo may pass for this one.
        FreePixelBuffers();
        pendingError.Raise("Marolventa: unsupported image (RGB with at least one pixel expected)");
        processing = false;
        return false;
    }

    const DisplaySize display = ComputeDisplaySize(width, height);
    displayWidth = display.width;
    displayHeight = display.height;
    displayScale = display.scale;

    if (!AllocateArrays()) {
        pendingError.RaiseKeepingText("Marolventa RAM allocation failed");
        processing = false;
        return false;
    }
    if (showResolutionSelector) {
        faceSize = FaceSizePredict();
        downscaleK = CalcNetDownscaleK(netBaseSize);
    }
    ResizeImageForDisplay34(source, displayImage);
    PostLoadTexture();
    return true;
}

bool PhotoEngine::AllocateImageBuffers() {
    const image_template<float>& source = imageHandler.mainImage;
    delete[] brushMask;
    brushMask = allocatePlane<uint8_t>(source);
    const bool work = workImage.allocate(source.width, source.height, 3);
    const bool display = displayImage.allocate(displayWidth, displayHeight, 4);
    if (!brushMask || !work || !display) return false;
    std::memset(brushMask, 255, static_cast<size_t>(int64_t(source.width) * source.height));
    return true;
}

bool PhotoEngine::AllocateArrays() {
    delete[] blemishMap;
    blemishMap = allocatePlane<uint32_t>(imageHandler.mainImage);
    if (AllocateImageBuffers() && blemishMap) return true;
    pendingError.Raise("Not enough RAM to process the image!");
    return false;
}

void PhotoEngine::PostLoadTexture() {}

float PhotoEngine::FaceSizePredict() {
    if (modelNames.size() < 2 || modelNames[1].empty() || nets.size() < 2 || !nets[1]) return 0.0f;
    const std::string stored = getFromReg(settingsDomain, settings::kFaceSize, "1");
    const bool estimateOn = (stored + "1")[0] == '1';
    if (faceSizeDone) return estimateOn ? -1.0f : 0.0f;

    image_template<float> input{0, 0, 0, nullptr};
    if (!input.allocate(kFaceInputSide, kFaceInputSide, 3)) return -1.0f;
    std::unique_ptr<float[]> inputOwner(input.data);  // freed on every way out
    BoxAverage(imageHandler.mainImage, input);
    try {
        const float* result = nets[1]->predictFloat(input.data, kFaceInputSide, kFaceInputSide, 3, false, true);
        inputOwner.reset();
        const std::string text = nets[1]->getErrorText(kFacadeErrorSize);
        if (!result || !text.empty()) {
            const int32_t state = runState.load();
            if (state != kRunCancelledWhileBusy && state != kRunReloading)
                pendingError.Raise("Failed to process image for face size\n" + text + "\n");
            return -1.0f;
        }
        faceSizeDone = true;
        return estimateOn ? result[0] : 0.0f;
    } catch (...) {
        runState = kRunFailed;
        return -1.0f;
    }
}

void PhotoEngine::PrepareImage() {
    if (!imageHandler.mainImage.data) return;
    LoadTextureFromBytesLocal(displayImage.data, &imageTexture, displayWidth, displayHeight);
    void* original = nullptr;
    LoadTextureFromBytes(displayImage.data, &original, displayWidth, displayHeight);
    if (original) {
        textures::MarkAsPhoto(original);
        std::lock_guard<std::mutex> guard(TextureLock());
        textures::HandOver(originalTextureToRelease, originalTexture);
        originalTexture = original;
    }
    StopNetProcessing();
    StartNetProcessingInThread();
}

void PhotoEngine::ClearImageData() {
    // Nothing may read the buffers while they go.
    StopNetProcessing();
    {
        std::lock_guard<std::mutex> guard(TextureLock());
        textures::HandOver(imageTextureToRelease, imageTexture);
        imageTexture = nullptr;
        textures::HandOver(originalTextureToRelease, originalTexture);
        originalTexture = nullptr;
    }
    for (Tessaron* net : nets)
        if (net) net->deallocateImage();
    // The tiled-prediction result just freed was the network output.
    networkOutput = nullptr;
    netResultValid = false;
    try {
        imageHandler.ClearImageData();
        FreePixelBuffers();
        currentFile.clear();
        PostClearImage();
    } catch (...) {
    }
}

void PhotoEngine::PostClearImage() {}

void PhotoEngine::FreePixelBuffers() {
    delete[] workImage.data;
    workImage = image_template<float>{0, 0, 0, nullptr};
    delete[] displayImage.data;
    displayImage = image_template<float>{0, 0, 0, nullptr};
    delete[] brushMask;
    brushMask = nullptr;
    delete[] blemishMap;
    blemishMap = nullptr;
}

// ---- textures ----

std::mutex& PhotoEngine::TextureLock() { return textures::Lock(); }

void* PhotoEngine::LoadTextureFromBytes(void* rgba, void** texture, int width, int height) {
    void* previous = texture ? *texture : nullptr;
    // Textures exist only while the editor window has its device.
    if (!texture || !metalDevice || !rgba || width <= 0 || height <= 0) return previous;
    Metal_CreateTextureFromBytes(metalDevice, texture, rgba, width, height);
    return previous;
}

void* PhotoEngine::LoadTextureFromBytesLocal(void* rgba, void** texture, int width, int height) {
    if (!texture) return nullptr;
    // Converted and made outside the lock; only the swap holds it.
    void* made = nullptr;
    LoadTextureFromBytes(rgba, &made, width, height);
    // The display image is the photo: the view draws it through its profile.
    if (made) textures::MarkAsPhoto(made);
    std::lock_guard<std::mutex> guard(TextureLock());
    void* previous = *texture;
    if (made) {
        *texture = made;
        textures::HandOver(imageTextureToRelease, previous);
    }
    return previous;
}
