#pragma once
// A valid ICC profile for tests: the standard sRGB profile as Little CMS writes it.
#include <lcms2.h>

#include <vector>

inline std::vector<unsigned char> srgbProfileBytes() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    std::vector<unsigned char> bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    return bytes;
}
