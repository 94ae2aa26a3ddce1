#include "icc_profile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace image_io {
namespace {

// An ICC profile starts with its own length, big-endian.
bool declaredLengthFits(const void* bytes, size_t size) {
    if (size < 4) return false;
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    const uint32_t declared = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return declared <= size;
}

ProfileKind kindOf(cmsHPROFILE profile) {
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    const bool describesPixels = kind == cmsSigInputClass || kind == cmsSigDisplayClass ||
                                 kind == cmsSigOutputClass || kind == cmsSigColorSpaceClass;
    if (!describesPixels) return ProfileKind::Other;
    switch (cmsGetColorSpace(profile)) {
        case cmsSigRgbData: return ProfileKind::Rgb;
        case cmsSigGrayData: return ProfileKind::Grey;
        case cmsSigCmykData: return ProfileKind::Cmyk;
        default: return ProfileKind::Other;
    }
}

// Little CMS's pixel format for a bitmap's RGB layout, with or without alpha.
bool rgbFormatOf(FIBITMAP* bitmap, cmsUInt32Number& format) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const unsigned bits = FreeImage_GetBPP(bitmap);
    // The library's 8-bit pixels are B, G, R (, A) in memory.
    if (type == FIT_BITMAP && bits == 24) format = TYPE_BGR_8;
    else if (type == FIT_BITMAP && bits == 32) format = TYPE_BGRA_8;
    else if (type == FIT_RGB16) format = TYPE_RGB_16;
    else if (type == FIT_RGBA16) format = TYPE_RGBA_16;
    else return false;
    return true;
}

}  // namespace

ProfileClass classifyProfile(const void* bytes, size_t size) {
    ProfileClass found;
    if (!bytes || size == 0) return found;
    found.kind = ProfileKind::Unusable;
    if (size > UINT32_MAX) return found;
    ProfilePtr parsed(cmsOpenProfileFromMem(bytes, cmsUInt32Number(size)));
    if (!parsed) return found;
    found.space = cmsGetColorSpace(parsed.get());
    found.intent = cmsGetHeaderRenderingIntent(parsed.get());
    // A cut profile is not handed on: Little CMS would use what is left.
    if (!declaredLengthFits(bytes, size)) return found;
    found.kind = kindOf(parsed.get());
    found.opened = std::move(parsed);
    return found;
}

ProfilePtr srgbProfile() { return ProfilePtr(cmsCreate_sRGBProfile()); }

std::vector<unsigned char> srgbProfileData() {
    const ProfilePtr srgb = srgbProfile();
    cmsUInt32Number length = 0;
    if (!srgb || !cmsSaveProfileToMem(srgb.get(), nullptr, &length)) return {};
    std::vector<unsigned char> bytes(length);
    if (!cmsSaveProfileToMem(srgb.get(), bytes.data(), &length)) return {};
    // Little CMS dates a profile when it makes it: a fixed date keeps every
    // result's sRGB profile the same bytes, whenever it was written.
    static const unsigned char kFixedDate[12] = {0x07, 0xE4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2020-01-01 00:00:00
    constexpr size_t kDateAt = 24;
    if (bytes.size() < kDateAt + sizeof kFixedDate) return {};
    std::copy(kFixedDate, kFixedDate + sizeof kFixedDate, bytes.begin() + kDateAt);
    return bytes;
}

bool drawsAsSrgb(cmsHPROFILE profile) {
    const ProfilePtr srgb = srgbProfile();
    if (!srgb) return false;
    TransformPtr transform(
        cmsCreateTransform(profile, TYPE_RGB_16, srgb.get(), TYPE_RGB_16, kConversionIntent, 0));
    if (!transform) return false;
    constexpr int n = 9;
    std::vector<uint16_t> in(n * n * n * 3), out(in.size());
    for (size_t i = 0, p = 0; p < size_t(n * n * n); ++p)
        for (int k = 0, rest = int(p); k < 3; ++k, rest /= n) in[i++] = uint16_t((rest % n) * 65535 / (n - 1));
    cmsDoTransform(transform.get(), in.data(), out.data(), cmsUInt32Number(n * n * n));
    constexpr int level = 65535 / 255;
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs(int(out[i]) - int(in[i])) > level) return false;
    return true;
}

bool convertPixelsToSrgb(FIBITMAP* bitmap, cmsHPROFILE profile) {
    cmsUInt32Number format = 0;
    if (!bitmap || !profile || !rgbFormatOf(bitmap, format)) return false;
    const ProfilePtr srgb = srgbProfile();
    if (!srgb) return false;
    TransformPtr transform(
        cmsCreateTransform(profile, format, srgb.get(), format, kConversionIntent, cmsFLAGS_COPY_ALPHA));
    if (!transform) return false;
    // Row by row, each in place: input and output have the same layout.
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    for (unsigned y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, int(y));
        cmsDoTransform(transform.get(), row, row, width);
    }
    return true;
}

}  // namespace image_io
