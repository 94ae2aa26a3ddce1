#pragma once
// RGB profiles other than sRGB, made with Little CMS for tests of colour
// handling, and the reference conversion to sRGB (grey and the rest are in
// icc_fixtures.h).
#include <lcms2.h>

#include <cstdint>
#include <vector>

#include "icc_fixtures.h"

// An RGB profile of the given primaries, D65 white and a pure gamma curve
// for each channel.
inline std::vector<unsigned char> rgbProfileBytes(const cmsCIExyYTRIPLE& primaries, const double (&gammas)[3]) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve* curves[3];
    for (int k = 0; k < 3; ++k) curves[k] = cmsBuildGamma(nullptr, gammas[k]);
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
    return icc_fixtures::profileBytes(icc_fixtures::ProfilePtr(profile).get());
}

inline std::vector<unsigned char> rgbProfileBytes(const cmsCIExyYTRIPLE& primaries, double gamma) {
    return rgbProfileBytes(primaries, {gamma, gamma, gamma});
}

// Adobe RGB (1998)'s primaries with gamma 2.2.
inline std::vector<unsigned char> adobeLikeProfileBytes() {
    return rgbProfileBytes({{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}}, 2.2);
}

// ProPhoto-like primaries (far wider than sRGB) with gamma 1.8.
inline std::vector<unsigned char> wideGamutProfileBytes() {
    return rgbProfileBytes({{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}}, 1.8);
}

// RGB bytes (three a pixel) through the profile to sRGB with Little CMS's
// own 8-bit transform, perceptual intent.
inline std::vector<uint8_t> toSrgbWithLittleCms(const std::vector<unsigned char>& icc, const std::vector<uint8_t>& rgb) {
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(from, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> out(rgb.size());
    if (transform) cmsDoTransform(transform, rgb.data(), out.data(), cmsUInt32Number(rgb.size() / 3));
    if (transform) cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    if (from) cmsCloseProfile(from);
    return out;
}

// ---- RGB profiles with a header of their own.

// The bytes with another rendering intent in their header (libpng refuses
// one past the four ICC defines; Little CMS reads it).
inline std::vector<unsigned char> withRenderingIntent(std::vector<unsigned char> bytes, uint8_t intent) {
    bytes[64] = bytes[65] = bytes[66] = 0;
    bytes[67] = intent;
    return bytes;
}

// The bytes with another device class in their header.
inline std::vector<unsigned char> withDeviceClass(const std::vector<unsigned char>& bytes,
                                                  cmsProfileClassSignature deviceClass) {
    icc_fixtures::ProfilePtr profile(cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())));
    cmsSetDeviceClass(profile.get(), deviceClass);
    return icc_fixtures::profileBytes(profile.get());
}

// Adobe RGB-like, as a scanner's or camera's profile (the input class).
inline std::vector<unsigned char> inputClassRgbProfileBytes() {
    return withDeviceClass(adobeLikeProfileBytes(), cmsSigInputClass);
}

// Adobe RGB-like as a colour-space profile ('spac'), as some working-space
// profiles are made.
inline std::vector<unsigned char> colourSpaceClassRgbProfileBytes() {
    return withDeviceClass(adobeLikeProfileBytes(), cmsSigColorSpaceClass);
}

// sRGB as a version 4 colour-space profile, as some sRGB v4 profiles are.
inline std::vector<unsigned char> colourSpaceClassSrgbBytes() {
    icc_fixtures::ProfilePtr srgb(cmsCreate_sRGBProfile());
    cmsSetProfileVersion(srgb.get(), 4.3);
    cmsSetDeviceClass(srgb.get(), cmsSigColorSpaceClass);
    return icc_fixtures::profileBytes(srgb.get());
}

// Adobe RGB-like cut short: its header declares 100 bytes more than it
// holds. Little CMS still opens it, without the tags it lost.
inline std::vector<unsigned char> cutShortRgbProfileBytes() {
    std::vector<unsigned char> bytes = adobeLikeProfileBytes();
    bytes.resize(bytes.size() - 100);
    return bytes;
}
