#include "rgb_conversion.h"

#include <lcms2.h>

#include <memory>
#include <vector>

#include "icc_profile.h"

namespace image_io {
namespace {

// A way from the library's pixels through their profile to sRGB.
struct Route {
    cmsColorSpaceSignature space;  // the profile's
    cmsUInt32Number from, to;      // Little CMS pixel formats
    FREE_IMAGE_TYPE toType;
    int toBits;
};

// The library's 8-bit RGB is B, G, R in memory; its CMYK C, M, Y, K, ink 0..255.
bool routeFor(FIBITMAP* bitmap, cmsColorSpaceSignature space, Route& route) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const FREE_IMAGE_COLOR_TYPE colours = FreeImage_GetColorType(bitmap);
    const unsigned bits = FreeImage_GetBPP(bitmap);
    const Route routes[] = {
        {cmsSigGrayData, TYPE_GRAY_8, TYPE_BGR_8, FIT_BITMAP, 24},
        {cmsSigGrayData, TYPE_GRAY_16, TYPE_RGB_16, FIT_RGB16, 48},
        {cmsSigCmykData, TYPE_CMYK_8, TYPE_BGR_8, FIT_BITMAP, 24},
    };
    int which = -1;
    // A grey with a transparent value keeps its own pixels and alpha.
    if (type == FIT_BITMAP && bits == 8 && colours == FIC_MINISBLACK && !FreeImage_IsTransparent(bitmap)) which = 0;
    else if (type == FIT_UINT16) which = 1;
    else if (type == FIT_BITMAP && bits == 32 && colours == FIC_CMYK) which = 2;
    if (which < 0 || routes[which].space != space) return false;
    route = routes[which];
    return true;
}

// The way from the profile to sRGB, left null when the profile gives none
// (a profile cut short, one without the tables it needs); false for memory.
bool transformFor(cmsHPROFILE profile, const Route& route, TransformPtr& transform) {
    const ProfilePtr srgb = srgbProfile();
    if (!srgb) return false;
    transform.reset(cmsCreateTransform(profile, route.from, srgb.get(), route.to, kConversionIntent, 0));
    return true;
}

// The pixels through the transform, row by row; null for memory.
FIBITMAP* throughProfile(FIBITMAP* bitmap, cmsHTRANSFORM transform, const Route& route) {
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    FIBITMAP* converted = FreeImage_AllocateT(route.toType, int(width), int(height), route.toBits);
    if (!converted) return nullptr;
    for (unsigned y = 0; y < height; ++y)
        cmsDoTransform(transform, FreeImage_GetScanLine(bitmap, int(y)), FreeImage_GetScanLine(converted, int(y)),
                       width);
    return converted;
}

// CMYK without a profile: each colour is white less its ink, darkened by black.
FIBITMAP* plainCmyk(FIBITMAP* bitmap) {
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    FIBITMAP* converted = FreeImage_Allocate(int(width), int(height), 24);
    if (!converted) return nullptr;
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* cmyk = FreeImage_GetScanLine(bitmap, int(y));
        BYTE* bgr = FreeImage_GetScanLine(converted, int(y));
        for (unsigned x = 0; x < width; ++x, cmyk += 4) {
            const unsigned white = 255u - cmyk[3];
            bgr[x * 3 + FI_RGBA_RED] = BYTE((255u - cmyk[0]) * white / 255u);
            bgr[x * 3 + FI_RGBA_GREEN] = BYTE((255u - cmyk[1]) * white / 255u);
            bgr[x * 3 + FI_RGBA_BLUE] = BYTE((255u - cmyk[2]) * white / 255u);
        }
    }
    return converted;
}

}  // namespace

bool convertToRgb(LoadedFile& loaded) {
    FIBITMAP* bitmap = loaded.bitmap.get();
    const ProfileClass found = classifyProfile(loaded.profile.data(), loaded.profile.size());
    Route route{};
    TransformPtr transform;
    const bool ofGreyOrInks = found.kind == ProfileKind::Grey || found.kind == ProfileKind::Cmyk;
    if (ofGreyOrInks && routeFor(bitmap, found.space, route) && !transformFor(found.opened.get(), route, transform)) {
        return false;
    }
    BitmapPtr converted;
    if (transform) {
        converted.reset(throughProfile(bitmap, transform.get(), route));
        if (!converted) return false;
        loaded.profile = srgbProfileData();
    } else if (FreeImage_GetColorType(bitmap) == FIC_CMYK) {
        converted.reset(plainCmyk(bitmap));
        if (!converted) return false;
        // Plain sRGB now, whatever the file's profile said of its inks.
        loaded.profile.clear();
    } else if (found.space != cmsColorSpaceSignature(0) && found.space != cmsSigRgbData) {
        // A profile of other pixels; bytes that do not parse stay, for the
        // save to say it cannot use them.
        loaded.profile.clear();
    }
    if (converted) {
        // The file's metadata (EXIF, orientation, ...) stays with its pixels.
        FreeImage_CloneMetadata(converted.get(), bitmap);
        loaded.bitmap = std::move(converted);
    }
    return true;
}

}  // namespace image_io
