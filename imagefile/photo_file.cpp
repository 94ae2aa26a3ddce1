#include "photo_file.h"

#include <lcms2.h>

#include <cstdint>
#include <cstring>

namespace image_io {
namespace {

constexpr uint16_t kOrientationTagId = 0x0112;

// The EXIF models a writer without EXIF support either drops or chokes on.
constexpr FREE_IMAGE_MDMODEL kExifModels[] = {FIMD_EXIF_MAIN,      FIMD_EXIF_EXIF,    FIMD_EXIF_GPS,
                                              FIMD_EXIF_MAKERNOTE, FIMD_EXIF_INTEROP, FIMD_EXIF_RAW};

// Undoing an EXIF orientation: the inverse of the transform that loading
// applied to show the photo upright. FreeImage's angles are counter-clockwise.
struct OrientationUndo {
    int rotateDegrees;  // 0: no rotation
    bool flipHorizontal;
    bool flipVertical;  // applied after the rotation
};

OrientationUndo undoFor(int orientation) {
    switch (orientation) {
        case 2: return {0, true, false};      // mirrored left-right
        case 3: return {-180, false, false};  // upside down
        case 4: return {0, false, true};      // mirrored top-bottom
        case 5: return {90, false, true};     // transposed
        case 6: return {90, false, false};    // loaded by turning clockwise
        case 7: return {-90, false, true};    // transversed
        case 8: return {-90, false, false};   // loaded by turning counter-clockwise
        default: return {0, false, false};
    }
}

// False when the turn could not be made (memory): the bitmap stays upright.
bool undoOrientation(FIBITMAP*& bitmap, int orientation) {
    const OrientationUndo undo = undoFor(orientation);
    if (undo.rotateDegrees != 0) {
        FIBITMAP* rotated = FreeImage_Rotate(bitmap, undo.rotateDegrees, nullptr);
        if (!rotated) return false;
        FreeImage_CloneMetadata(rotated, bitmap);
        FreeImage_Unload(bitmap);
        bitmap = rotated;
    }
    if (undo.flipHorizontal) FreeImage_FlipHorizontal(bitmap);
    if (undo.flipVertical) FreeImage_FlipVertical(bitmap);
    return true;
}

void dropExif(FIBITMAP* bitmap) {
    for (FREE_IMAGE_MDMODEL model : kExifModels) FreeImage_SetMetadata(model, bitmap, nullptr, nullptr);
}

// A profile of RGB device pixels: not a link, abstract or named-colour one.
bool describesRgbPixels(const void* profile, size_t size) {
    cmsHPROFILE parsed = cmsOpenProfileFromMem(profile, static_cast<cmsUInt32Number>(size));
    if (!parsed) return false;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(parsed);
    const bool rgb = cmsGetColorSpace(parsed) == cmsSigRgbData &&
                     (kind == cmsSigInputClass || kind == cmsSigDisplayClass || kind == cmsSigOutputClass ||
                      kind == cmsSigColorSpaceClass);
    cmsCloseProfile(parsed);
    return rgb;
}

bool encodes(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format) {
    FIMEMORY* memory = FreeImage_OpenMemory(nullptr, 0);
    if (!memory) return false;
    const bool encoded = FreeImage_SaveToMemory(format, bitmap, memory, saveFlagsFor(format)) != FALSE;
    FreeImage_CloseMemory(memory);
    return encoded;
}

// Whether the format's writer takes the profile with such a bitmap. Writers
// check a profile's header against rules of their own (libpng refuses a
// rendering intent past 3, for one), so one pixel of the bitmap is written
// with the profile; only when it fails there but succeeds without it is the
// profile the cause. Anything else is left to the real write to report.
bool writerTakes(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const void* profile, size_t size) {
    BitmapPtr probe(FreeImage_Copy(bitmap, 0, 0, 1, 1));
    if (!probe) return true;
    FreeImage_CreateICCProfile(probe.get(), const_cast<void*>(profile), static_cast<long>(size));
    if (encodes(probe.get(), format)) return true;
    FreeImage_DestroyICCProfile(probe.get());
    return !encodes(probe.get(), format);
}

}  // namespace

LoadedFile openImageFile(const std::string& path, CmykJpeg cmyk) {
    const int flags = JPEG_ACCURATE | JPEG_EXIFROTATE | (cmyk == CmykJpeg::AsCmyk ? JPEG_CMYK : 0);
    return loadImageFile(path, flags);
}

int exifOrientation(FIBITMAP* bitmap) {
    if (!bitmap || FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, bitmap) == 0) return 0;
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) || !tag) return 0;
    if (FreeImage_GetTagID(tag) != kOrientationTagId || FreeImage_GetTagType(tag) != FIDT_SHORT ||
        FreeImage_GetTagCount(tag) != 1 || FreeImage_GetTagLength(tag) < sizeof(uint16_t)) {
        return 0;
    }
    const void* value = FreeImage_GetTagValue(tag);
    if (!value) return 0;
    uint16_t orientation = 0;
    std::memcpy(&orientation, value, sizeof(orientation));
    return orientation;
}

bool keepsExif(FREE_IMAGE_FORMAT format) { return format == FIF_JPEG || format == FIF_WEBP; }

int saveFlagsFor(FREE_IMAGE_FORMAT format) {
    if (format == FIF_TIFF) return TIFF_LZW;
    if (format == FIF_JPEG) return JPEG_QUALITYSUPERB;
    return 0;
}

bool profileIsNotRgb(const void* profile, size_t size) {
    if (!profile || size == 0) return false;
    cmsHPROFILE parsed = cmsOpenProfileFromMem(profile, static_cast<cmsUInt32Number>(size));
    if (!parsed) return false;
    const bool rgb = cmsGetColorSpace(parsed) == cmsSigRgbData;
    cmsCloseProfile(parsed);
    return !rgb;
}

bool finishForSaving(FIBITMAP*& bitmap, FREE_IMAGE_FORMAT format, FIBITMAP* source, const void* profile,
                     size_t profileSize) {
    if (source) {
        FreeImage_CloneMetadata(bitmap, source);
        const int orientation = exifOrientation(bitmap);
        // Stored as the source was only where the tag goes with it.
        if (!keepsExif(format) || (orientation > 1 && !undoOrientation(bitmap, orientation))) dropExif(bitmap);
    }
    if (!profile || profileSize == 0) return false;
    if (!describesRgbPixels(profile, profileSize) || !writerTakes(bitmap, format, profile, profileSize)) return true;
    FreeImage_CreateICCProfile(bitmap, const_cast<void*>(profile), static_cast<long>(profileSize));
    return false;
}

}  // namespace image_io
