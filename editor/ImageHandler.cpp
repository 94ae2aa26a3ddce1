#include "ImageHandler.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "image_file_source.h"
#include "photo_file.h"
#include "rgb_conversion.h"

namespace {

// An ICC profile starts with its own length, big-endian. Little CMS accepts
// a buffer shorter than that and silently drops the tags that are cut off,
// so a cut profile is refused here.
bool declaredLengthFits(const void* bytes, uint32_t count) {
    if (count < 4) return false;
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    const uint32_t declared = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return declared <= count;
}

void release(FIBITMAP*& bitmap) {
    if (bitmap) FreeImage_Unload(bitmap);
    bitmap = nullptr;
}

enum class SaveLayout { Bgra8, Rgb16, Rgba16, Bgr8 };

SaveLayout layoutFor(FREE_IMAGE_FORMAT format, bool withAlpha) {
    if (format == FIF_PNG) return SaveLayout::Bgra8;
    if (format == FIF_TIFF) return withAlpha ? SaveLayout::Rgba16 : SaveLayout::Rgb16;
    return SaveLayout::Bgr8;
}

FIBITMAP* allocateFor(SaveLayout layout, int width, int height) {
    switch (layout) {
        case SaveLayout::Bgra8:
            return FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        case SaveLayout::Rgb16: return FreeImage_AllocateT(FIT_RGB16, width, height);
        case SaveLayout::Rgba16: return FreeImage_AllocateT(FIT_RGBA16, width, height);
        case SaveLayout::Bgr8: break;
    }
    return FreeImage_Allocate(width, height, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
}

// One output row: src holds width RGBA floats.
void writeRow(SaveLayout layout, const float* src, BYTE* dst, int width, bool withAlpha) {
    using image_io::toByte;
    using image_io::toWord;
    for (int x = 0; x < width; ++x, src += 4) {
        switch (layout) {
            case SaveLayout::Bgra8:
                dst[FI_RGBA_RED] = toByte(src[0]);
                dst[FI_RGBA_GREEN] = toByte(src[1]);
                dst[FI_RGBA_BLUE] = toByte(src[2]);
                dst[FI_RGBA_ALPHA] = withAlpha ? toByte(src[3]) : 255;
                dst += 4;
                break;
            case SaveLayout::Bgr8:
                dst[FI_RGBA_RED] = toByte(src[0]);
                dst[FI_RGBA_GREEN] = toByte(src[1]);
                dst[FI_RGBA_BLUE] = toByte(src[2]);
                dst += 3;
                break;
            case SaveLayout::Rgb16: {
                FIRGB16* px = reinterpret_cast<FIRGB16*>(dst) + x;
                px->red = toWord(src[0]);
                px->green = toWord(src[1]);
                px->blue = toWord(src[2]);
                break;
            }
            case SaveLayout::Rgba16: {
                FIRGBA16* px = reinterpret_cast<FIRGBA16*>(dst) + x;
                px->red = toWord(src[0]);
                px->green = toWord(src[1]);
                px->blue = toWord(src[2]);
                px->alpha = toWord(src[3]);
                break;
            }
        }
    }
}

}  // namespace

namespace image_io {

uint8_t toByte(float value) {
    const float scaled = value * 255.0f;
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(scaled);
}

uint16_t toWord(float value) {
    const float scaled = value * 65535.0f;
    if (std::isnan(scaled) || scaled <= 0.0f) return 0;
    if (scaled >= 65535.0f) return 65535;
    return static_cast<uint16_t>(scaled);
}

FIBITMAP* toRgbFloat(FIBITMAP* bitmap) {
    if (FreeImage_GetImageType(bitmap) == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 16) {
        BitmapPtr wide(FreeImage_ConvertTo24Bits(bitmap));
        return wide ? FreeImage_ConvertToRGBF(wide.get()) : nullptr;
    }
    return FreeImage_ConvertToRGBF(bitmap);
}

bool copyAsRgbFloat(FIBITMAP* bitmap, float* dst) {
    // A band at a time, so only the band is held twice.
    constexpr unsigned kBandPixels = 1u << 20;
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    const unsigned bandRows = width >= kBandPixels ? 1 : kBandPixels / width;
    const size_t rowFloats = size_t(width) * 3;
    for (unsigned top = 0; top < height; top += bandRows) {
        const unsigned bottom = top + bandRows < height ? top + bandRows : height;
        BitmapPtr band(FreeImage_Copy(bitmap, 0, int(top), int(width), int(bottom)));
        BitmapPtr floats(band ? toRgbFloat(band.get()) : nullptr);
        if (!floats) return false;
        copyRowsTopDown(floats.get(), dst + size_t(top) * rowFloats, rowFloats);
    }
    return true;
}

void copyRowsTopDown(FIBITMAP* bitmap, float* dst, size_t rowFloats) {
    // Each scanline sits at the bitmap's own pitch.
    const unsigned height = FreeImage_GetHeight(bitmap);
    for (unsigned y = 0; y < height; ++y) {
        const float* row = reinterpret_cast<const float*>(FreeImage_GetScanLine(bitmap, int(height - 1 - y)));
        std::memcpy(dst + size_t(y) * rowFloats, row, rowFloats * sizeof(float));
    }
}

}  // namespace image_io

ImageHandler::~ImageHandler() {
    // The owning run clears the data before it goes; this only guards against
    // a run that did not.
    ClearImageData();
}

void ImageHandler::LoadICCProfile(void* bytes, uint32_t count, bool& errorFlag, std::string& errorText) {
    try {
        const bool given = bytes != nullptr && count != 0;
        if (given) {
            cmsProfile = declaredLengthFits(bytes, count) ? cmsOpenProfileFromMem(bytes, count) : nullptr;
        } else {
            cmsProfile = cmsCreate_sRGBProfile();
        }
        if (!cmsProfile) {
            SaveICC(nullptr, 0);
            return;
        }
        // Only a parsed document or file profile is kept; sRGB is "none".
        SaveICC(given ? bytes : nullptr, given ? count : 0);
        cmsCloseProfile(cmsProfile);
        cmsProfile = nullptr;
    } catch (const std::exception&) {
        if (cmsProfile) cmsCloseProfile(cmsProfile);
        cmsProfile = nullptr;
        errorText = "Retouching error: load CMS Profile.";
        errorFlag = true;
    }
}

void ImageHandler::SaveICC(void* bytes, uint32_t count) {
    if (bytes == iccProfile) return;
    if (!bytes) count = 0;
    // Allocate first, so a failure leaves the kept profile as it was.
    unsigned char* copy = nullptr;
    if (count != 0) {
        copy = new unsigned char[count];
        std::memcpy(copy, bytes, count);
    }
    iccProfileSize = count;
    if (iccProfile) {
        delete[] iccProfile;
        iccChanged = true;
    }
    iccProfile = copy;
    if (copy) iccChanged = true;
}

void ImageHandler::GetICC(unsigned char** buffer, unsigned* length) {
    if (!buffer || !length) return;
    delete[] *buffer;
    *buffer = new unsigned char[iccProfileSize];
    if (iccProfileSize) std::memcpy(*buffer, iccProfile, iccProfileSize);
    *length = iccProfileSize;
    iccChanged = false;
}

bool ImageHandler::loadMainImage(std::string path, bool& errorFlag, std::string& errorText) {
    try {
        image_io::LoadedFile opened = image_io::openImageFile(path, image_io::CmykJpeg::AsCmyk);
        refusedWhy = opened.status == image_io::LoadStatus::Refused ? image_io::refusalText(opened.why) : "";
        if (image_io::memoryShort(opened)) {
            errorFlag = true;
            errorText = "Not enough memory RAM!";
            return false;
        }
        if (!opened.bitmap) return false;
        release(sourceBitmap);
        // Grey and CMYK come through their profile as the stand-in host reads them.
        if (!image_io::convertToRgb(opened)) throw std::bad_alloc();
        image_io::BitmapPtr loaded = std::move(opened.bitmap);

        // The profile the pixels now have is kept byte for byte (sRGB after a
        // conversion), even one that Little CMS cannot parse; without one
        // nothing is kept.
        std::vector<unsigned char> embedded = std::move(opened.profile);
        const uint32_t profileSize = static_cast<uint32_t>(embedded.size());
        LoadICCProfile(embedded.empty() ? nullptr : embedded.data(), profileSize, errorFlag, errorText);
        if (profileSize != 0) {
            try {
                SaveICC(embedded.data(), profileSize);
            } catch (const std::bad_alloc&) {
                errorText = "Retouching error: load CMS Profile.";
                errorFlag = true;
            }
        }

        // The colour types the library converts fail here only for memory.
        const FREE_IMAGE_TYPE type = FreeImage_GetImageType(loaded.get());
        const bool convertible = type == FIT_BITMAP || type == FIT_UINT16 || type == FIT_RGB16 ||
                                 type == FIT_RGBA16 || type == FIT_FLOAT || type == FIT_RGBF || type == FIT_RGBAF;
        if (!convertible) return false;
        const unsigned width = FreeImage_GetWidth(loaded.get());
        const unsigned height = FreeImage_GetHeight(loaded.get());
        if (!FreeImage_HasPixels(loaded.get()) || width == 0 || height == 0) return false;

        // Only the metadata is kept beside the float image, with the turn
        // the load made, for the save.
        sourceBitmap = image_io::metadataCarrier(loaded.get());
        if (!sourceBitmap) throw std::bad_alloc();
        sourceTurn = opened.orientation;
        if (!mainImage.allocate(static_cast<int>(width), static_cast<int>(height), 3)) throw std::bad_alloc();
        if (!image_io::copyAsRgbFloat(loaded.get(), mainImage.data)) {
            delete[] mainImage.data;  // no half-filled image is left behind
            mainImage.data = nullptr;
            mainImage.width = mainImage.height = mainImage.numChannels = 0;
            throw std::bad_alloc();
        }
        // Every row is copied whole, so only the spare pixel behind them needs zeroing.
        std::memset(mainImage.data + size_t(width) * 3 * height, 0, 3 * sizeof(float));
        return true;
    } catch (const std::bad_alloc&) {
        errorFlag = true;
        errorText = "Not enough memory RAM!";
        release(sourceBitmap);
        return false;
    }
}

bool ImageHandler::PrepareDataForSaving(std::string path, bool withAlpha) {
    if (!outputRGBA) return false;
    const int width = mainImage.width;
    const int height = mainImage.height;
    if (width <= 0 || height <= 0) return false;

    saveFormat = FreeImage_GetFIFFromFilename(path.c_str());
    const SaveLayout layout = layoutFor(static_cast<FREE_IMAGE_FORMAT>(saveFormat), withAlpha);
    release(saveBitmap);
    saveBitmap = allocateFor(layout, width, height);
    if (!saveBitmap) return false;

    const size_t rowFloats = size_t(width) * 4;
    for (int i = 0; i < height; ++i) {
        const float* src = outputRGBA + size_t(height - 1 - i) * rowFloats;
        writeRow(layout, src, FreeImage_GetScanLine(saveBitmap, i), width, withAlpha);
    }
    return true;
}

void ImageHandler::SaveImageICC() {
    delete[] outputRGBA;
    outputRGBA = nullptr;

    const FREE_IMAGE_FORMAT format = static_cast<FREE_IMAGE_FORMAT>(saveFormat);
    profileLeftOut = sourceBitmap && saveBitmap &&
                     image_io::finishForSaving(saveBitmap, format, sourceBitmap, sourceTurn, iccProfile,
                                               iccProfileSize);
    saveFlags = image_io::saveFlagsFor(format);
}

void ImageHandler::ClearImageData() {
    delete[] iccProfile;
    iccProfile = nullptr;
    iccProfileSize = 0;
    iccChanged = false;
    profileLeftOut = false;
    release(sourceBitmap);
    sourceTurn = 1;
    release(saveBitmap);
    delete[] outputRGBA;
    outputRGBA = nullptr;
    delete[] mainImage.data;
    mainImage.data = nullptr;
    mainImage.width = mainImage.height = mainImage.numChannels = 0;
}
