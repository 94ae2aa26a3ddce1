// Grey and CMYK photos with a profile, through both loaders: the image
// handler and the stand-in host convert them the same way, through a profile
// that gives a transform to sRGB (checked against a transform made here), or
// plainly when the profile opens but gives none.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <lodepng.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ImageHandler.h"
#include "host_document.h"
#include "icc_fixtures.h"
#include "icc_profile.h"
#include "image_file_fixtures.h"
#include "image_file_source.h"
#include "orientation_reference.h"
#include "rgb_profile_fixtures.h"
#include "scratch_dir.h"
#include "tiff_files.h"

namespace {

using Bytes = std::vector<unsigned char>;
using icc_fixtures::ProfilePtr;
using icc_fixtures::spaceOf;

constexpr int kWidth = 16, kHeight = 8;  // two flat 8 x 8 halves: JPEG keeps them exact at the top quality

// Samples of the left and right half, as the file stores them.
struct Halves {
    std::vector<unsigned> left, right;
};

const Halves kGreys{{200}, {60}};
const Halves kGreyWords{{65535}, {20000}};
const Halves kInks{{200, 30, 0, 10}, {0, 120, 220, 60}};  // C, M, Y, K; 0 = no ink

// The CMYK profile with its header declaring 100 bytes more than it holds.
Bytes cutShortCmykProfileBytes() {
    Bytes bytes = cmykProfileBytes();
    const uint32_t declared = uint32_t(bytes.size()) + 100;
    for (int i = 0; i < 4; ++i) bytes[size_t(i)] = uint8_t(declared >> (24 - 8 * i));
    return bytes;
}

// A bitmap of the given type whose halves hold these samples, each sample
// written by put(row, x, sample index, value).
Bytes fileOf(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, const Halves& halves, int flags,
             const std::function<void(BYTE*, int, size_t, unsigned)>& put, const Bytes& profile,
             bool cmyk = false) {
    for (int y = 0; y < kHeight; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < kWidth; ++x) {
            const std::vector<unsigned>& samples = x < kWidth / 2 ? halves.left : halves.right;
            for (size_t i = 0; i < samples.size(); ++i) put(row, x, i, samples[i]);
        }
    }
    FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(profile.data()), long(profile.size()));
    if (cmyk) FreeImage_GetICCProfile(bitmap)->flags |= FIICC_COLOR_IS_CMYK;
    Bytes bytes = encode(format, bitmap, flags);
    FreeImage_Unload(bitmap);
    return bytes;
}

Bytes greyJpeg(const Bytes& profile) {
    FIBITMAP* grey = FreeImage_Allocate(kWidth, kHeight, 8);
    RGBQUAD* palette = FreeImage_GetPalette(grey);
    for (int i = 0; i < 256; ++i) palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    return fileOf(FIF_JPEG, grey, kGreys, JPEG_QUALITYSUPERB,
                  [](BYTE* row, int x, size_t, unsigned v) { row[x] = BYTE(v); }, profile);
}

Bytes grey16Tiff(const Bytes& profile) {
    return fileOf(FIF_TIFF, FreeImage_AllocateT(FIT_UINT16, kWidth, kHeight), kGreyWords, TIFF_NONE,
                  [](BYTE* row, int x, size_t, unsigned v) { reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v); },
                  profile);
}

// The library writes a bitmap marked CMYK as a CMYK JPEG, inks as given.
Bytes cmykJpeg(const Bytes& profile) {
    return fileOf(FIF_JPEG, FreeImage_Allocate(kWidth, kHeight, 32), kInks, JPEG_QUALITYSUPERB,
                  [](BYTE* row, int x, size_t i, unsigned v) { row[x * 4 + i] = BYTE(v); }, profile, true);
}

struct Rgb {
    double r, g, b;
};

// The colour of a half through the profile to sRGB, by a transform made here
// at 16 bits: samples scaled from their own depth.
Rgb throughProfile(const Bytes& profile, const std::vector<unsigned>& samples, unsigned full) {
    ProfilePtr source(cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())));
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    const bool cmyk = samples.size() == 4;
    cmsHTRANSFORM transform = cmsCreateTransform(source.get(), cmyk ? TYPE_CMYK_16 : TYPE_GRAY_16, srgb.get(),
                                                 TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    EXPECT_NE(transform, nullptr);
    if (!transform) return {};
    cmsUInt16Number in[4] = {}, out[3] = {};
    for (size_t i = 0; i < samples.size(); ++i) in[i] = cmsUInt16Number(std::lround(samples[i] * 65535.0 / full));
    cmsDoTransform(transform, in, out, 1);
    cmsDeleteTransform(transform);
    return {out[0] / 65535.0, out[1] / 65535.0, out[2] / 65535.0};
}

// Without a usable profile: a grey as it is; CMYK as white less each ink,
// darkened by black.
Rgb plainly(const Bytes&, const std::vector<unsigned>& samples, unsigned full) {
    if (samples.size() == 1) return {samples[0] / double(full), samples[0] / double(full), samples[0] / double(full)};
    const double white = 1.0 - samples[3] / 255.0;
    return {(1.0 - samples[0] / 255.0) * white, (1.0 - samples[1] / 255.0) * white, (1.0 - samples[2] / 255.0) * white};
}

struct ProfiledPhoto {
    const char* name;
    const char* file;
    Bytes (*write)(const Bytes& profile);
    Bytes (*profile)();
    const Halves& halves;
    unsigned full;  // the largest sample of the file's depth
    Rgb (*expected)(const Bytes& profile, const std::vector<unsigned>& samples, unsigned full);
    bool converted;  // the loaders then keep an sRGB profile, else none
};

void PrintTo(const ProfiledPhoto& p, std::ostream* os) { *os << p.name; }

const ProfiledPhoto kPhotos[] = {
    {"GreyJpeg", "grey.jpg", greyJpeg, greyProfileBytes, kGreys, 255, throughProfile, true},
    {"Grey16Tiff", "grey16.tif", grey16Tiff, greyProfileBytes, kGreyWords, 65535, throughProfile, true},
    {"CmykJpeg", "cmyk.jpg", cmykJpeg, cmykProfileBytes, kInks, 255, throughProfile, true},
    // Profiles that open but give no transform: as if there were none.
    {"GreyJpegProfileCutShort", "cut.jpg", greyJpeg, cutGreyProfileBytes, kGreys, 255, plainly, false},
    {"GreyJpegProfileWithoutCurve", "nocurve.jpg", greyJpeg, greyProfileWithoutCurveBytes, kGreys, 255, plainly,
     false},
    {"Grey16TiffProfileWithoutCurve", "nocurve.tif", grey16Tiff, greyProfileWithoutCurveBytes, kGreyWords, 65535,
     plainly, false},
    {"CmykJpegProfileWithoutTable", "notable.jpg", cmykJpeg, cmykProfileWithoutTableBytes, kInks, 255, plainly,
     false},
    // An RGB profile says nothing of inks: converted plainly, and no profile
    // is left to describe the plain result as anything but sRGB.
    {"CmykJpegWithRgbProfile", "rgbprofile.jpg", cmykJpeg, adobeLikeProfileBytes, kInks, 255, plainly, false},
    {"CmykJpegProfileCutShort", "cutcmyk.jpg", cmykJpeg, cutShortCmykProfileBytes, kInks, 255, plainly, false},
};

class ProfiledPhotos : public ::testing::TestWithParam<ProfiledPhoto> {};

// One level of 8 bits, and a little for the float and 16-bit stores.
constexpr double kOneLevel = 1.0 / 255 + 1e-4;

TEST_P(ProfiledPhotos, GiveTheSameColoursInBothLoaders) {
    const ProfiledPhoto& p = GetParam();
    const Bytes profile = p.profile();
    ASSERT_NE(spaceOf(profile), cmsColorSpaceSignature(0)) << "the profile opens";
    ScratchDir dir;
    const std::string path = dir.write(p.file, p.write(profile));
    const Rgb halves[2] = {p.expected(profile, p.halves.left, p.full), p.expected(profile, p.halves.right, p.full)};
    const cmsColorSpaceSignature kept = p.converted ? cmsSigRgbData : cmsColorSpaceSignature(0);

    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    ASSERT_TRUE(handler.loadMainImage(path, errorFlag, errorText)) << "image handler";
    EXPECT_FALSE(errorFlag) << errorText;
    ASSERT_EQ(handler.mainImage.width, kWidth);
    ASSERT_EQ(handler.mainImage.height, kHeight);
    EXPECT_EQ(spaceOf(Bytes(handler.iccProfile, handler.iccProfile + handler.iccProfileSize)), kept)
        << "the image handler keeps the profile of the pixels it holds";

    host::Document doc;
    std::string error;
    ASSERT_TRUE(host::loadDocument(path, 0, host::ColorMode::RGB, doc, error)) << error;
    ASSERT_EQ(doc.width, kWidth);
    ASSERT_EQ(doc.height, kHeight);
    EXPECT_EQ(spaceOf(doc.iccProfile), kept) << "the host keeps the profile of the pixels it holds";

    for (int y = 0; y < kHeight; y += kHeight - 1) {
        for (int x : {0, kWidth / 2 - 1, kWidth / 2, kWidth - 1}) {
            const Rgb& want = halves[x < kWidth / 2 ? 0 : 1];
            const double wanted[3] = {want.r, want.g, want.b};
            const float* editor = handler.mainImage.data + (size_t(y) * kWidth + size_t(x)) * 3;
            for (int c = 0; c < 3; ++c) {
                const double host = doc.get(doc.composite[size_t(c)], x, y);
                SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c));
                EXPECT_NEAR(editor[c], wanted[c], kOneLevel) << "image handler";
                EXPECT_NEAR(host, wanted[c], kOneLevel) << "host";
                EXPECT_NEAR(editor[c], host, kOneLevel) << "the two loaders";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ImageLoading, ProfiledPhotos, ::testing::ValuesIn(kPhotos),
                         [](const ::testing::TestParamInfo<ProfiledPhoto>& info) {
                             return std::string(info.param.name);
                         });

// ---- Grey with alpha under a grey profile, in each layout the library
// gives it in: converted like grey without alpha, its alpha kept.

struct GreyAlpha {
    unsigned grey, alpha;  // at the file's depth
};
using GreyAlphaPixels = std::vector<GreyAlpha>;

constexpr int kAlphaWidth = 8, kAlphaHeight = 2;

// Eight greys, each in both rows at two different alphas: an alpha kept for
// each grey value loses one of them.
GreyAlphaPixels greysWithAlpha(unsigned full) {
    GreyAlphaPixels pixels;
    for (unsigned i = 0; i < kAlphaWidth * kAlphaHeight; ++i) {
        const unsigned step = i % kAlphaWidth;
        const unsigned grey = full == 255 ? step * 30 + 20 : step * 8600 + step * 7 + 3000;
        const unsigned alpha = full == 255 ? (i * 97 + 13) % 256 : (i * 25117 + 977) % 65536;
        pixels.push_back({grey, i == 2 ? 0 : i == 5 ? full : alpha});
    }
    return pixels;
}

// Every grey opaque but the one of the transparent value (a PNG's tRNS).
GreyAlphaPixels greysWithATransparentValue(unsigned full) {
    GreyAlphaPixels pixels = greysWithAlpha(full);
    for (GreyAlpha& p : pixels) p.alpha = p.grey == pixels[3].grey ? 0 : full;
    return pixels;
}

Bytes pngOf(const GreyAlphaPixels& pixels, unsigned full, bool transparentValue, const Bytes& profile) {
    lodepng::State state;
    const unsigned depth = full == 255 ? 8 : 16;
    state.info_raw.colortype = state.info_png.color.colortype = transparentValue ? LCT_GREY : LCT_GREY_ALPHA;
    state.info_raw.bitdepth = state.info_png.color.bitdepth = depth;
    state.encoder.auto_convert = 0;
    if (transparentValue) {
        state.info_raw.key_defined = state.info_png.color.key_defined = 1;
        state.info_raw.key_r = state.info_png.color.key_r = pixels[3].grey;
    }
    EXPECT_EQ(lodepng_set_icc(&state.info_png, "grey", profile.data(), unsigned(profile.size())), 0u);
    std::vector<unsigned char> raw;
    auto put = [&](unsigned v) {
        if (depth == 16) raw.push_back(uint8_t(v >> 8));  // PNG samples are big-endian
        raw.push_back(uint8_t(v));
    };
    for (const GreyAlpha& p : pixels) {
        put(p.grey);
        if (!transparentValue) put(p.alpha);
    }
    Bytes png;
    EXPECT_EQ(lodepng::encode(png, raw, kAlphaWidth, kAlphaHeight, state), 0u);
    return png;
}

// An 8- or 16-bit grey TIFF with an unassociated alpha sample and the
// profile, its pixels stored under the orientation so that a viewer shows
// them as given.
Bytes tiffOf(const GreyAlphaPixels& pixels, unsigned full, const Bytes& profile, int orientation = 1) {
    const bool across = orientation >= 5 && orientation <= 8;
    tiff::Page page;
    page.width = across ? kAlphaHeight : kAlphaWidth, page.height = across ? kAlphaWidth : kAlphaHeight;
    page.samples = 2, page.bits = full == 255 ? 8 : 16;
    GreyAlphaPixels stored(pixels.size());
    for (int y = 0; y < kAlphaHeight; ++y) {
        for (int x = 0; x < kAlphaWidth; ++x) {
            const auto at = orientation_reference::storedPixel(x, y, int(page.width), int(page.height), orientation);
            stored[size_t(at.y) * page.width + size_t(at.x)] = pixels[size_t(y) * kAlphaWidth + size_t(x)];
        }
    }
    Bytes strip;
    auto put = [&](unsigned v) {
        strip.push_back(uint8_t(v));
        if (full != 255) strip.push_back(uint8_t(v >> 8));  // little-endian, as the file
    };
    for (const GreyAlpha& p : stored) put(p.grey), put(p.alpha);
    page.pieces = {strip};
    page.fields = {{338, tiff::kShort, {2}}, {34675, tiff::kUndefined, {}, profile}};
    if (orientation != 1) page.fields.push_back({274, tiff::kShort, {uint32_t(orientation)}});
    return tiff::file({page});
}

struct GreyAlphaLayout {
    const char* name;
    const char* file;
    unsigned full;  // the largest sample of the file's depth
    GreyAlphaPixels (*pixels)(unsigned full);
    Bytes (*write)(const GreyAlphaPixels& pixels, unsigned full, const Bytes& profile);
};

void PrintTo(const GreyAlphaLayout& l, std::ostream* os) { *os << l.name; }

const GreyAlphaLayout kGreyAlphaLayouts[] = {
    {"PngGreyAlpha", "ga.png", 255, greysWithAlpha,
     [](const GreyAlphaPixels& p, unsigned full, const Bytes& icc) { return pngOf(p, full, false, icc); }},
    {"Png16BitGreyAlpha", "ga16.png", 65535, greysWithAlpha,
     [](const GreyAlphaPixels& p, unsigned full, const Bytes& icc) { return pngOf(p, full, false, icc); }},
    {"PngGreyTransparentValue", "key.png", 255, greysWithATransparentValue,
     [](const GreyAlphaPixels& p, unsigned full, const Bytes& icc) { return pngOf(p, full, true, icc); }},
    {"Png16BitGreyTransparentValue", "key16.png", 65535, greysWithATransparentValue,
     [](const GreyAlphaPixels& p, unsigned full, const Bytes& icc) { return pngOf(p, full, true, icc); }},
    {"TiffGreyAlphaSample", "ga.tif", 255, greysWithAlpha,
     [](const GreyAlphaPixels& p, unsigned full, const Bytes& icc) { return tiffOf(p, full, icc); }},
    {"Tiff16BitGreyAlphaSample", "ga16.tif", 65535, greysWithAlpha,
     [](const GreyAlphaPixels& p, unsigned full, const Bytes& icc) { return tiffOf(p, full, icc); }},
    {"Tiff16BitGreyAlphaSampleTurned", "ga16turned.tif", 65535, greysWithAlpha,
     [](const GreyAlphaPixels& p, unsigned full, const Bytes& icc) { return tiffOf(p, full, icc, 6); }},
};

class GreyAlphaPhotos : public ::testing::TestWithParam<GreyAlphaLayout> {};

// Both loaders show the greys as Little CMS converts them (within a level),
// the host keeps each alpha as the file holds it, and the result photohost
// writes shows the same colours and alpha under its sRGB profile. Gamma 1.8
// keeps the greys well away from sRGB's own (up to 19 levels).
TEST_P(GreyAlphaPhotos, AreConvertedThroughTheProfileWithTheirAlphaKept) {
    const GreyAlphaLayout& l = GetParam();
    const Bytes profile = greyGammaProfileBytes(1.8);
    const GreyAlphaPixels pixels = l.pixels(l.full);
    ScratchDir dir;
    const std::string path = dir.write(l.file, l.write(pixels, l.full, profile));
    std::vector<Rgb> wanted;
    for (const GreyAlpha& p : pixels) wanted.push_back(throughProfile(profile, {p.grey}, l.full));

    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    ASSERT_TRUE(handler.loadMainImage(path, errorFlag, errorText)) << "image handler";
    ASSERT_EQ(handler.mainImage.width, kAlphaWidth);
    ASSERT_EQ(handler.mainImage.height, kAlphaHeight);
    EXPECT_EQ(Bytes(handler.iccProfile, handler.iccProfile + handler.iccProfileSize), image_io::srgbProfileData());

    host::Document doc;
    std::string error;
    ASSERT_TRUE(host::loadDocument(path, 0, host::ColorMode::RGB, doc, error)) << error;
    ASSERT_TRUE(doc.hasTransparency);
    EXPECT_EQ(doc.iccProfile, image_io::srgbProfileData());

    const std::string out = dir.file("result.png");
    std::string notice;
    ASSERT_TRUE(host::saveDocument(doc, out, error, &notice)) << error;
    EXPECT_EQ(notice, "");
    const image_io::LoadedFile written = image_io::loadImageFile(out, 0);
    ASSERT_EQ(written.status, image_io::LoadStatus::Loaded);
    EXPECT_EQ(written.profile, image_io::srgbProfileData()) << "the result says its pixels are sRGB";
    FIBITMAP* result = written.bitmap.get();
    const bool wide = FreeImage_GetImageType(result) == FIT_RGBA16;
    ASSERT_TRUE(wide || FreeImage_GetBPP(result) == 32) << "the result keeps its alpha";
    // A sample of the result (R, G, B, A) at its own depth, rows top-down.
    auto writtenAt = [&](int x, int y, int c) -> unsigned {
        const BYTE* row = FreeImage_GetScanLine(result, kAlphaHeight - 1 - y);
        if (wide) return reinterpret_cast<const WORD*>(row)[x * 4 + c];
        const int byteOf[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
        return row[x * 4 + byteOf[c]];
    };
    const double writtenFull = wide ? 65535.0 : 255.0;

    int moved = 0;
    for (int y = 0; y < kAlphaHeight; ++y) {
        for (int x = 0; x < kAlphaWidth; ++x) {
            const size_t i = size_t(y) * kAlphaWidth + size_t(x);
            const double want[3] = {wanted[i].r, wanted[i].g, wanted[i].b};
            const float* editor = handler.mainImage.data + i * 3;
            SCOPED_TRACE("pixel " + std::to_string(i) + ", grey " + std::to_string(pixels[i].grey));
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(editor[c], want[c], kOneLevel) << "image handler, channel " << c;
                EXPECT_NEAR(doc.get(doc.composite[size_t(c)], x, y), want[c], kOneLevel) << "host, channel " << c;
                EXPECT_NEAR(writtenAt(x, y, c) / writtenFull, want[c], kOneLevel) << "written, channel " << c;
            }
            moved += std::lround(want[0] * 255) != std::lround(pixels[i].grey * 255.0 / l.full);
            const double alpha = pixels[i].alpha / double(l.full);
            // Unchanged, to the step of the host's depth (16 bits: 0..32768) and the file's.
            const double hostStep = 0.5 / doc.fullValue() + 1e-9;
            EXPECT_NEAR(doc.get(doc.transparency, x, y), alpha, hostStep) << "host alpha";
            EXPECT_NEAR(writtenAt(x, y, 3) / writtenFull, alpha, hostStep + 0.5 / writtenFull) << "written alpha";
        }
    }
    EXPECT_GT(moved, kAlphaWidth) << "the profile moves most greys";
}

INSTANTIATE_TEST_SUITE_P(ImageLoading, GreyAlphaPhotos, ::testing::ValuesIn(kGreyAlphaLayouts),
                         [](const ::testing::TestParamInfo<GreyAlphaLayout>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
