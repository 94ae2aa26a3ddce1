#pragma once
// ICC profiles as both loaders, the save and the editor's view take them:
// the bytes classified once (what they describe, whether they can be used at
// all), Little CMS's sRGB, and pixels converted through a profile to sRGB
// where a profile cannot go with them.
#include <FreeImage.h>
#include <lcms2.h>

#include <cstddef>
#include <vector>

#include "lcms_handles.h"

namespace image_io {

enum class ProfileKind {
    None,      // no bytes
    Unusable,  // Little CMS cannot parse them, or they end before the length their header declares
    Rgb,       // RGB device pixels: an input, display, output or colour-space profile
    Grey,      // grey device pixels
    Cmyk,      // CMYK device pixels
    Other,     // anything else: device links, abstract and named-colour profiles, other colour spaces
};

struct ProfileClass {
    ProfileKind kind = ProfileKind::None;
    // The bytes as Little CMS parsed them, for the conversions to use as
    // they are: set for every kind but None and Unusable.
    ProfilePtr opened;
    // The colour space Little CMS reads from the bytes, also for a profile
    // cut short; 0 when they do not parse.
    cmsColorSpaceSignature space = cmsColorSpaceSignature(0);
    // The rendering intent the header names (writers check it: libpng
    // refuses one past the four ICC defines); 0 when the bytes do not parse.
    cmsUInt32Number intent = 0;
};

// What the bytes are, parsed once: the loaders, the save and the view take
// the opened profile from here. A profile counts as cut short by the length
// its header declares: Little CMS itself opens a cut profile and drops the
// tags it lost without a word.
ProfileClass classifyProfile(const void* bytes, size_t size);

// Little CMS's built-in sRGB profile, and its bytes (empty when memory runs
// out): the same bytes on every call, in every process.
ProfilePtr srgbProfile();
std::vector<unsigned char> srgbProfileData();

// The intent every conversion of this system uses: the loaders', the save's
// and the view's.
constexpr cmsUInt32Number kConversionIntent = INTENT_PERCEPTUAL;

// Whether an RGB profile already gives sRGB: every point of a coarse grid
// comes out within an 8-bit level of where it went in (sRGB profiles of
// different makers differ by about that much).
bool drawsAsSrgb(cmsHPROFILE profile);

// Converts a bitmap's RGB pixels (24- or 32-bit, 48- or 64-bit) in place
// from an RGB profile (ProfileClass::opened) to sRGB, alpha kept. False, the
// pixels untouched, for another pixel type or a profile Little CMS gives no
// transform for (one of other pixels among them).
bool convertPixelsToSrgb(FIBITMAP* bitmap, cmsHPROFILE profile);

}  // namespace image_io
