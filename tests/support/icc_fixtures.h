#pragma once
// ICC profiles for tests, made with Little CMS: the standard sRGB profile, a
// grey one and a CMYK one that convert, and the unusable kinds real files
// carry (cut short, missing the tables a transform needs, a header a writer
// refuses, bytes that are no profile).
#include <lcms2.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace icc_fixtures {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<std::remove_pointer_t<cmsHPROFILE>, ProfileCloser>;

inline std::vector<unsigned char> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    std::vector<unsigned char> bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    return bytes;
}

// The colour space the bytes parse as; 0 when they do not parse.
inline cmsColorSpaceSignature spaceOf(const std::vector<unsigned char>& profile) {
    ProfilePtr parsed(profile.empty() ? nullptr
                                      : cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())));
    return parsed ? cmsGetColorSpace(parsed.get()) : cmsColorSpaceSignature(0);
}

// Samples the CMYK cube: ink taken off white in sRGB, then to Lab.
inline int cmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* toLab) {
    const double white = 1.0 - in[3] / 65535.0;
    double rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = (1.0 - in[c] / 65535.0) * white;
    cmsCIELab lab;
    cmsDoTransform(toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// A CMYK output profile without tables; the test adds those it wants.
inline ProfilePtr cmykPlaceholder() {
    ProfilePtr cmyk(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(cmyk.get(), 4.3);
    cmsSetDeviceClass(cmyk.get(), cmsSigOutputClass);
    cmsSetColorSpace(cmyk.get(), cmsSigCmykData);
    cmsSetPCS(cmyk.get(), cmsSigLabData);
    cmsWriteTag(cmyk.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    return cmyk;
}

// Offset of a tag's data in profile bytes, or 0 when there is no such tag.
inline size_t tagOffset(const std::vector<unsigned char>& profile, uint32_t signature) {
    auto be32 = [&](size_t at) {
        return uint32_t(profile[at]) << 24 | uint32_t(profile[at + 1]) << 16 | uint32_t(profile[at + 2]) << 8 |
               profile[at + 3];
    };
    const uint32_t count = be32(128);
    for (uint32_t i = 0; i < count && 132 + 12 * (i + 1) <= profile.size(); ++i)
        if (be32(132 + 12 * i) == signature) return be32(132 + 12 * i + 4);
    return 0;
}

}  // namespace icc_fixtures

inline std::vector<unsigned char> srgbProfileBytes() {
    icc_fixtures::ProfilePtr profile(cmsCreate_sRGBProfile());
    return icc_fixtures::profileBytes(profile.get());
}

// A grey profile of the given gamma.
inline std::vector<unsigned char> greyGammaProfileBytes(double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    icc_fixtures::ProfilePtr grey(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return icc_fixtures::profileBytes(grey.get());
}

// A grey profile of gamma 2.2.
inline std::vector<unsigned char> greyProfileBytes() { return greyGammaProfileBytes(2.2); }

// A CMYK profile whose AToB table samples the CMYK cube on a grid of
// gridPoints a side through toLab (which gets an sRGB-to-Lab transform as
// its cargo), written as Little CMS writes one.
inline std::vector<unsigned char> cmykProfileBytes(cmsSAMPLER16 toLabSampler, cmsUInt32Number gridPoints) {
    icc_fixtures::ProfilePtr srgb(cmsCreate_sRGBProfile()), lab(cmsCreateLab4Profile(nullptr));
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    icc_fixtures::ProfilePtr cmyk = icc_fixtures::cmykPlaceholder();
    // Curves, grid, curves: the shape an AToB tag is written in.
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, gridPoints, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, toLabSampler, toLab, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, grid);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(cmyk.get(), cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(toLab);
    return icc_fixtures::profileBytes(cmyk.get());
}

// A CMYK profile whose colours are white less the inks, as Lab.
inline std::vector<unsigned char> cmykProfileBytes() { return cmykProfileBytes(icc_fixtures::cmykToLab, 5); }

// ---- Profiles that open but give no transform.

// The grey profile cut off where its tone curve starts (its header still
// gives the whole length): Little CMS opens it without the curve.
inline std::vector<unsigned char> cutGreyProfileBytes() {
    std::vector<unsigned char> bytes = greyProfileBytes();
    const size_t curve = icc_fixtures::tagOffset(bytes, cmsSigGrayTRCTag);
    if (curve != 0) bytes.resize(curve);
    return bytes;
}

// A grey display profile with a white point and no tone curve.
inline std::vector<unsigned char> greyProfileWithoutCurveBytes() {
    icc_fixtures::ProfilePtr grey(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(grey.get(), 4.3);
    cmsSetDeviceClass(grey.get(), cmsSigDisplayClass);
    cmsSetColorSpace(grey.get(), cmsSigGrayData);
    cmsSetPCS(grey.get(), cmsSigXYZData);
    cmsWriteTag(grey.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    return icc_fixtures::profileBytes(grey.get());
}

// A CMYK output profile without its AToB table.
inline std::vector<unsigned char> cmykProfileWithoutTableBytes() {
    icc_fixtures::ProfilePtr cmyk = icc_fixtures::cmykPlaceholder();
    return icc_fixtures::profileBytes(cmyk.get());
}

// ---- Profiles a result cannot carry.

// sRGB with a rendering intent past the four ICC defines: Little CMS reads
// it, libpng refuses to write it.
inline std::vector<unsigned char> srgbWithIntentFiveBytes() {
    std::vector<unsigned char> bytes = srgbProfileBytes();
    bytes[64] = bytes[65] = bytes[66] = 0;
    bytes[67] = 5;
    return bytes;
}

// sRGB whose 'acsp' signature is gone: no profile to Little CMS.
inline std::vector<unsigned char> srgbWithBadSignatureBytes() {
    std::vector<unsigned char> bytes = srgbProfileBytes();
    std::memcpy(bytes.data() + 36, "xxxx", 4);
    return bytes;
}

// An RGB device link: RGB on both sides, yet no description of pixels.
inline std::vector<unsigned char> rgbDeviceLinkBytes() {
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {identity, identity, identity};
    icc_fixtures::ProfilePtr link(cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves));
    cmsFreeToneCurve(identity);
    return icc_fixtures::profileBytes(link.get());
}
