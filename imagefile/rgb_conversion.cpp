#include "rgb_conversion.h"

#include <lcms2.h>

#include <memory>
#include <new>
#include <vector>

#include "icc_profile.h"

namespace image_io {
namespace {

// Grey given as red = green = blue beside an alpha (a PNG's grey with
// alpha, a TIFF's grey with an alpha sample, a 16-bit grey with a
// transparent value, a grey with a transparency table once expanded), as
// grey and alpha: Little CMS reads grey with an extra channel.
void greyAlphaOfBgra(const BYTE* row, unsigned width, BYTE* greyAlpha) {
    for (unsigned x = 0; x < width; ++x) {
        greyAlpha[x * 2] = row[x * 4 + FI_RGBA_RED];
        greyAlpha[x * 2 + 1] = row[x * 4 + FI_RGBA_ALPHA];
    }
}

void greyAlphaOfRgba16(const BYTE* row, unsigned width, BYTE* greyAlpha) {
    const FIRGBA16* pixels = reinterpret_cast<const FIRGBA16*>(row);
    WORD* out = reinterpret_cast<WORD*>(greyAlpha);
    for (unsigned x = 0; x < width; ++x) {
        out[x * 2] = pixels[x].red;
        out[x * 2 + 1] = pixels[x].alpha;
    }
}

// Whether every pixel of a 32-bit or 64-bit RGBA bitmap is grey.
bool allGrey(FIBITMAP* bitmap) {
    const bool wide = FreeImage_GetImageType(bitmap) == FIT_RGBA16;
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, int(y));
        for (unsigned x = 0; x < width; ++x) {
            if (wide) {
                const FIRGBA16& p = reinterpret_cast<const FIRGBA16*>(row)[x];
                if (p.red != p.green || p.green != p.blue) return false;
            } else {
                const BYTE* p = row + x * 4;
                if (p[0] != p[1] || p[1] != p[2]) return false;
            }
        }
    }
    return true;
}

// A way from the library's pixels through their profile to sRGB.
struct Route {
    cmsColorSpaceSignature space;  // the profile's
    cmsUInt32Number from, to;      // Little CMS pixel formats
    FREE_IMAGE_TYPE toType;
    int toBits;
    // Null: Little CMS reads the rows as they are; else each row's grey and
    // alpha are gathered first.
    void (*gather)(const BYTE* row, unsigned width, BYTE* greyAlpha);
};

// The library's 8-bit RGB is B, G, R (, A) in memory; its CMYK C, M, Y, K,
// ink 0..255.
bool routeFor(FIBITMAP* bitmap, cmsColorSpaceSignature space, Route& route) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const FREE_IMAGE_COLOR_TYPE colours = FreeImage_GetColorType(bitmap);
    const unsigned bits = FreeImage_GetBPP(bitmap);
    const Route routes[] = {
        {cmsSigGrayData, TYPE_GRAY_8, TYPE_BGR_8, FIT_BITMAP, 24, nullptr},
        {cmsSigGrayData, TYPE_GRAY_16, TYPE_RGB_16, FIT_RGB16, 48, nullptr},
        {cmsSigGrayData, TYPE_GRAYA_8, TYPE_BGRA_8, FIT_BITMAP, 32, greyAlphaOfBgra},
        {cmsSigGrayData, TYPE_GRAYA_16, TYPE_RGBA_16, FIT_RGBA16, 64, greyAlphaOfRgba16},
        {cmsSigCmykData, TYPE_CMYK_8, TYPE_BGR_8, FIT_BITMAP, 24, nullptr},
    };
    const bool rgba8 = type == FIT_BITMAP && bits == 32 && colours != FIC_CMYK;
    int which = -1;
    if (type == FIT_BITMAP && bits == 8 && colours == FIC_MINISBLACK && !FreeImage_IsTransparent(bitmap)) which = 0;
    else if (type == FIT_UINT16) which = 1;
    else if (space == cmsSigGrayData && rgba8 && allGrey(bitmap)) which = 2;
    else if (space == cmsSigGrayData && type == FIT_RGBA16 && allGrey(bitmap)) which = 3;
    else if (type == FIT_BITMAP && bits == 32 && colours == FIC_CMYK) which = 4;
    if (which < 0 || routes[which].space != space) return false;
    route = routes[which];
    return true;
}

// The way from the profile to sRGB, alpha kept, left null when the profile
// gives none (a profile cut short, one without the tables it needs); false
// for memory.
bool transformFor(cmsHPROFILE profile, const Route& route, TransformPtr& transform) {
    const ProfilePtr srgb = srgbProfile();
    if (!srgb) return false;
    transform.reset(
        cmsCreateTransform(profile, route.from, srgb.get(), route.to, kConversionIntent, cmsFLAGS_COPY_ALPHA));
    return true;
}

// The pixels through the transform, row by row; null for memory.
FIBITMAP* throughProfile(FIBITMAP* bitmap, cmsHTRANSFORM transform, const Route& route) {
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    // Grey and alpha of up to 16 bits each.
    std::unique_ptr<BYTE[]> greyAlpha(route.gather ? new (std::nothrow) BYTE[size_t(width) * 4] : nullptr);
    if (route.gather && !greyAlpha) return nullptr;
    FIBITMAP* converted = FreeImage_AllocateT(route.toType, int(width), int(height), route.toBits);
    if (!converted) return nullptr;
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, int(y));
        if (route.gather) {
            route.gather(row, width, greyAlpha.get());
            row = greyAlpha.get();
        }
        cmsDoTransform(transform, row, FreeImage_GetScanLine(converted, int(y)), width);
    }
    if (route.gather) FreeImage_SetTransparent(converted, TRUE);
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
    // A grey with a transparency table (a PNG's transparent value) is
    // converted as grey and alpha, which the library expands it to.
    BitmapPtr expanded;
    if (found.kind == ProfileKind::Grey && FreeImage_GetBPP(bitmap) == 8 &&
        FreeImage_GetColorType(bitmap) == FIC_MINISBLACK && FreeImage_IsTransparent(bitmap)) {
        expanded.reset(FreeImage_ConvertTo32Bits(bitmap));
        if (!expanded) return false;
        bitmap = expanded.get();
    }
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
        FreeImage_CloneMetadata(converted.get(), loaded.bitmap.get());
        loaded.bitmap = std::move(converted);
    }
    return true;
}

}  // namespace image_io
