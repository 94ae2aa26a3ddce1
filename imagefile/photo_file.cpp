#include "photo_file.h"

#include <cstdint>
#include <cstring>

#include "icc_profile.h"
#include "image_writing.h"

namespace image_io {
namespace {

// The EXIF models a writer without EXIF support either drops or chokes on.
constexpr FREE_IMAGE_MDMODEL kExifModels[] = {FIMD_EXIF_MAIN,      FIMD_EXIF_EXIF,    FIMD_EXIF_GPS,
                                              FIMD_EXIF_MAKERNOTE, FIMD_EXIF_INTEROP, FIMD_EXIF_RAW};

bool hasExifBlock(FIBITMAP* bitmap) {
    FITAG* raw = nullptr;
    return FreeImage_GetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", &raw) && raw;
}

void dropExif(FIBITMAP* bitmap) {
    for (FREE_IMAGE_MDMODEL model : kExifModels) FreeImage_SetMetadata(model, bitmap, nullptr, nullptr);
}

bool encodes(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format) {
    return !encodeImage(bitmap, format, saveFlagsFor(format)).failed();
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
    // Turned upright by the loader itself, the one rule for every format.
    const int flags = JPEG_ACCURATE | (cmyk == CmykJpeg::AsCmyk ? JPEG_CMYK : 0);
    return loadImageFile(path, flags);
}

bool keepsExif(FREE_IMAGE_FORMAT format) { return format == FIF_JPEG || format == FIF_WEBP; }

int saveFlagsFor(FREE_IMAGE_FORMAT format) {
    if (format == FIF_TIFF) return TIFF_LZW;
    if (format == FIF_JPEG) return JPEG_QUALITYSUPERB;
    return 0;
}

FIBITMAP* metadataCarrier(FIBITMAP* bitmap) {
    BitmapPtr carrier(FreeImage_Allocate(1, 1, 24));
    if (!carrier || !FreeImage_CloneMetadata(carrier.get(), bitmap)) return nullptr;
    return carrier.release();
}

void restoreOrientation(FIBITMAP*& bitmap, FREE_IMAGE_FORMAT format, FIBITMAP* source, int turned) {
    if (source) {
        FreeImage_CloneMetadata(bitmap, source);
        // Where the fields cannot say what the pixels need, they go.
        if (!orientForSaving(bitmap, turned, keepsExif(format) && hasExifBlock(bitmap))) {
            dropExif(bitmap);
            FreeImage_SetMetadata(FIMD_XMP, bitmap, nullptr, nullptr);
        }
        if (!keepsExif(format)) dropExif(bitmap);
    }
}

bool leftOut(ProfileOutcome outcome) {
    return outcome != ProfileOutcome::None && outcome != ProfileOutcome::Attached &&
           outcome != ProfileOutcome::ConvertedToSrgb;
}

ProfileOutcome attachProfile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const void* profile, size_t profileSize) {
    const ProfileClass found = classifyProfile(profile, profileSize);
    switch (found.kind) {
        case ProfileKind::None: return ProfileOutcome::None;
        case ProfileKind::Unusable: return ProfileOutcome::LeftOutUnusable;
        case ProfileKind::Grey:
        case ProfileKind::Cmyk:
        case ProfileKind::Other: return ProfileOutcome::LeftOutNotRgb;
        case ProfileKind::Rgb: break;
    }
    const bool carried = FreeImage_FIFSupportsICCProfiles(format);
    if (carried && writerTakes(bitmap, format, profile, profileSize)) {
        FreeImage_CreateICCProfile(bitmap, const_cast<void*>(profile), static_cast<long>(profileSize));
        return ProfileOutcome::Attached;
    }
    // Pixels already in sRGB lose nothing without it.
    if (drawsAsSrgb(found.opened.get())) return carried ? ProfileOutcome::LeftOutRefused : ProfileOutcome::None;
    return convertPixelsToSrgb(bitmap, found.opened.get()) ? ProfileOutcome::ConvertedToSrgb
                                                           : ProfileOutcome::LeftOutUnconverted;
}

}  // namespace image_io
