/*
 * Loads an image file through FreeImage into an RGB float image, keeps its ICC profile as a
 * private byte copy, and turns a finished RGBA float result back into a FreeImage bitmap for
 * saving. loadMainImage fills mainImage, the 1 x 1 metadata bitmap sourceBitmap, sourceTurn and
 * the kept profile. PrepareDataForSaving must run before SaveImageICC, which frees outputRGBA and
 * relies on the saveFormat and saveBitmap it left. iccChanged is set whenever a kept profile is
 * dropped or replaced and cleared only by GetICC. ClearImageData frees every buffer and bitmap
 * these steps leave.
 */
#include "ImageHandler.h"

#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "icc_profile.h"
#include "image_file_source.h"
#include "photo_file.h"
#include "rgb_conversion.h"

namespace {

// Nulling the pointer after unloading lets callers release the same member again, or one never
// loaded, without a second unload.
void release(FIBITMAP*& bitmap) {
    if (bitmap) FreeImage_Unload(bitmap);
    bitmap = nullptr;
}

// Pixel layout written per file format; the 8-bit ones are addressed byte by byte, the 16-bit ones
// as FreeImage pixel structs.
enum class SaveLayout { Bgra8, Rgb16, Rgba16, Bgr8 };

// PNG always gets 32-bit pixels (alpha forced to 255 when unwanted), TIFF gets 16 bits per
// channel, and any other format, FIF_UNKNOWN included, gets 24-bit pixels with alpha dropped:
// "out.jpg" with withAlpha gives Bgr8.
SaveLayout layoutFor(FREE_IMAGE_FORMAT format, bool withAlpha) {
    if (format == FIF_PNG) return SaveLayout::Bgra8;
    if (format == FIF_TIFF) return withAlpha ? SaveLayout::Rgba16 : SaveLayout::Rgb16;
    return SaveLayout::Bgr8;
}

// Bgr8, and any value the switch does not return for, falls through to the 24-bit allocation
// below.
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
    // The 8-bit cases step dst by the pixel's byte size, while the 16-bit cases leave dst at the
    // row start and index pixel x from it; both reach pixel x. Each source pixel is 4 floats even
    // when alpha is not written.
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

ImageHandler::~ImageHandler() {
    // The owning run clears the data before it goes; this only guards against
    // a run that did not.
    ClearImageData();
}

// A failed copy in SaveICC surfaces as std::bad_alloc, which the std::exception handler turns into
// the error text; the kept profile then stays as it was.
void ImageHandler::LoadICCProfile(void* bytes, uint32_t count, bool& errorFlag, std::string& errorText) {
    try {
        // Only a document or file profile Little CMS parses whole is kept;
        // none means sRGB.
        const image_io::ProfileKind kind = image_io::classifyProfile(bytes, count).kind;
        const bool usable = kind != image_io::ProfileKind::None && kind != image_io::ProfileKind::Unusable;
        // A missing or unusable profile is passed on as null, which drops the kept one.
        SaveICC(usable ? bytes : nullptr, usable ? count : 0);
    } catch (const std::exception&) {
        errorText = "Retouching error: load CMS Profile.";
        errorFlag = true;
    }
}

void ImageHandler::SaveICC(void* bytes, uint32_t count) {
    // Passing the kept buffer itself changes nothing; with no profile kept, a null pointer also
    // lands here.
    if (bytes == iccProfile) return;
    // Example: SaveICC(nullptr, 5) with 3000 bytes kept drops them, leaves size 0 and sets
    // iccChanged.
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
    // The caller's buffer must come from new[] or be null. With no profile kept, a zero-length
    // array is still allocated and length is set to 0.
    delete[] *buffer;
    *buffer = new unsigned char[iccProfileSize];
    if (iccProfileSize) std::memcpy(*buffer, iccProfile, iccProfileSize);
    *length = iccProfileSize;
    iccChanged = false;
}

bool ImageHandler::loadMainImage(std::string path, bool& errorFlag, std::string& errorText) {
    try {
        image_io::LoadedFile opened = image_io::openImageFile(path, image_io::CmykJpeg::AsCmyk);
        // refusedWhy is reset on every load, so a refusal reason never carries over to a later
        // file.
        refusedWhy = opened.status == image_io::LoadStatus::Refused ? image_io::refusalText(opened.why) : "";
        if (image_io::memoryShort(opened)) {
            errorFlag = true;
            errorText = "Not enough memory RAM!";
            return false;
        }
        // A file that simply does not open returns false without setting the error.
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
        // Run first so an empty profile drops the previous photo's; a non-empty one is then
        // replaced below by its exact bytes, whether or not Little CMS accepted it.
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
        // Other pixel types return false without setting the error; sourceBitmap has already been
        // released at this point.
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
    // outputRGBA is read as 4 floats per pixel with mainImage's width and height, rows top-down.
    if (!outputRGBA) return false;
    const int width = mainImage.width;
    const int height = mainImage.height;
    if (width <= 0 || height <= 0) return false;

    // The extension decides the format; an unknown one gives FIF_UNKNOWN, which layoutFor turns
    // into 24-bit pixels.
    saveFormat = FreeImage_GetFIFFromFilename(path.c_str());
    const SaveLayout layout = layoutFor(static_cast<FREE_IMAGE_FORMAT>(saveFormat), withAlpha);
    release(saveBitmap);
    saveBitmap = allocateFor(layout, width, height);
    if (!saveBitmap) return false;

    const size_t rowFloats = size_t(width) * 4;
    for (int i = 0; i < height; ++i) {
        // FreeImage scanline 0 is the bottom row, so rows are taken in reverse: with height 3,
        // scanline 0 gets source row 2.
        const float* src = outputRGBA + size_t(height - 1 - i) * rowFloats;
        writeRow(layout, src, FreeImage_GetScanLine(saveBitmap, i), width, withAlpha);
    }
    return true;
}

void ImageHandler::SaveImageICC() {
    delete[] outputRGBA;
    outputRGBA = nullptr;

    const FREE_IMAGE_FORMAT format = static_cast<FREE_IMAGE_FORMAT>(saveFormat);
    savedProfile = image_io::ProfileOutcome::None;
    // Without both bitmaps, orientation and profile are skipped and savedProfile stays None, but
    // saveFlags are still chosen.
    if (sourceBitmap && saveBitmap) {
        image_io::restoreOrientation(saveBitmap, format, sourceBitmap, sourceTurn);
        savedProfile = image_io::attachProfile(saveBitmap, format, iccProfile, iccProfileSize);
    }
    saveFlags = image_io::saveFlagsFor(format);
}

void ImageHandler::ClearImageData() {
    // The view must not go on drawing the next photo through this profile.
    if (iccProfile) iccChanged = true;
    delete[] iccProfile;
    iccProfile = nullptr;
    iccProfileSize = 0;
    savedProfile = image_io::ProfileOutcome::None;
    release(sourceBitmap);
    // 1 is the stored orientation meaning no turn was made.
    sourceTurn = 1;
    release(saveBitmap);
    delete[] outputRGBA;
    outputRGBA = nullptr;
    delete[] mainImage.data;
    mainImage.data = nullptr;
    mainImage.width = mainImage.height = mainImage.numChannels = 0;
}
