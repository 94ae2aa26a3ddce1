// A result goes with its source's profile only when the profile describes
// RGB pixels and the format's writer takes it. An RGB profile that cannot go
// with the result (a format that keeps none, a header the writer refuses)
// has the pixels converted through it to sRGB, checked against Little CMS;
// any other profile is left out. The result is written all the same, with a
// word of what became of the profile.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "bmp_files.h"
#include "host_document.h"
#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "image_file_source.h"
#include "photo_file.h"
#include "rgb_profile_fixtures.h"
#include "scratch_dir.h"

namespace {

using icc_fixtures::spaceOf;
using image_io::ProfileOutcome;

constexpr FREE_IMAGE_FORMAT kFormats[] = {FIF_PNG, FIF_JPEG, FIF_TIFF, FIF_WEBP, FIF_BMP};

std::vector<unsigned char> adobeIntentSevenBytes() { return withRenderingIntent(adobeLikeProfileBytes(), 7); }

struct ProfileKind {
    const char* name;
    Bytes (*bytes)();
    ProfileOutcome carried;  // JPEG, TIFF and WebP keep any profile their writer is given
    ProfileOutcome png;      // libpng checks the header
    ProfileOutcome bmp;      // keeps none
};

void PrintTo(const ProfileKind& k, std::ostream* os) { *os << k.name; }

const ProfileKind kKinds[] = {
    {"Srgb", srgbProfileBytes, ProfileOutcome::Attached, ProfileOutcome::Attached, ProfileOutcome::None},
    {"RenderingIntentFive", srgbWithIntentFiveBytes, ProfileOutcome::Attached, ProfileOutcome::LeftOutRefused,
     ProfileOutcome::None},
    {"BadSignature", srgbWithBadSignatureBytes, ProfileOutcome::LeftOutUnusable, ProfileOutcome::LeftOutUnusable,
     ProfileOutcome::LeftOutUnusable},
    {"Grey", greyProfileBytes, ProfileOutcome::LeftOutNotRgb, ProfileOutcome::LeftOutNotRgb,
     ProfileOutcome::LeftOutNotRgb},
    {"RgbDeviceLink", rgbDeviceLinkBytes, ProfileOutcome::LeftOutNotRgb, ProfileOutcome::LeftOutNotRgb,
     ProfileOutcome::LeftOutNotRgb},
    {"CutShort", cutShortRgbProfileBytes, ProfileOutcome::LeftOutUnusable, ProfileOutcome::LeftOutUnusable,
     ProfileOutcome::LeftOutUnusable},
    {"AdobeRgb", adobeLikeProfileBytes, ProfileOutcome::Attached, ProfileOutcome::Attached,
     ProfileOutcome::ConvertedToSrgb},
    {"WideGamut", wideGamutProfileBytes, ProfileOutcome::Attached, ProfileOutcome::Attached,
     ProfileOutcome::ConvertedToSrgb},
    {"AdobeRgbIntentSeven", adobeIntentSevenBytes, ProfileOutcome::Attached, ProfileOutcome::ConvertedToSrgb,
     ProfileOutcome::ConvertedToSrgb},
    {"InputClassRgb", inputClassRgbProfileBytes, ProfileOutcome::Attached, ProfileOutcome::Attached,
     ProfileOutcome::ConvertedToSrgb},
    {"ColourSpaceClassRgb", colourSpaceClassRgbProfileBytes, ProfileOutcome::Attached, ProfileOutcome::Attached,
     ProfileOutcome::ConvertedToSrgb},
    {"ColourSpaceClassSrgb", colourSpaceClassSrgbBytes, ProfileOutcome::Attached, ProfileOutcome::Attached,
     ProfileOutcome::None},
};

// A 24-bit bitmap's pixels as R, G, B bytes, rows top-down.
std::vector<uint8_t> rgbOf(FIBITMAP* bitmap) {
    std::vector<uint8_t> rgb;
    const int width = int(FreeImage_GetWidth(bitmap)), height = int(FreeImage_GetHeight(bitmap));
    for (int y = 0; y < height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x)
            rgb.insert(rgb.end(), {row[x * 3 + FI_RGBA_RED], row[x * 3 + FI_RGBA_GREEN], row[x * 3 + FI_RGBA_BLUE]});
    }
    return rgb;
}

// Every byte within a level of the other; the first few that are not, named.
void expectWithinALevel(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    int off = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::abs(int(got[i]) - int(want[i])) > 1 && ++off <= 5)
            ADD_FAILURE() << "pixel " << i / 3 << " channel " << i % 3 << ": " << int(got[i]) << ", Little CMS "
                          << int(want[i]);
    EXPECT_EQ(off, 0);
}

class ResultProfiles : public ::testing::TestWithParam<ProfileKind> {};

// In every format: attached exactly when it describes RGB and the writer
// takes it, converted where it describes RGB and cannot go, and the result
// encodes either way.
TEST_P(ResultProfiles, AreAttachedOnlyWhenUsableAndNeverStopTheWrite) {
    const ProfileKind& kind = GetParam();
    const Bytes profile = kind.bytes();
    for (FREE_IMAGE_FORMAT format : kFormats) {
        SCOPED_TRACE(FreeImage_GetFormatFromFIF(format));
        image_io::BitmapPtr bitmap(makeBitmap24(12, 8));
        const std::vector<uint8_t> before = rgbOf(bitmap.get());
        const ProfileOutcome outcome = image_io::attachProfile(bitmap.get(), format, profile.data(), profile.size());
        const ProfileOutcome expected = format == FIF_PNG ? kind.png : format == FIF_BMP ? kind.bmp : kind.carried;
        EXPECT_EQ(int(outcome), int(expected));
        EXPECT_EQ(profileOf(bitmap.get()), expected == ProfileOutcome::Attached ? profile : Bytes());
        if (expected == ProfileOutcome::ConvertedToSrgb) {
            expectWithinALevel(rgbOf(bitmap.get()), toSrgbWithLittleCms(profile, before));
        } else {
            EXPECT_EQ(rgbOf(bitmap.get()), before) << "the pixels stay as they are";
        }
        EXPECT_FALSE(encode(format, bitmap.get(), image_io::saveFlagsFor(format)).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ImageSaving, ResultProfiles, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ProfileKind>& info) { return std::string(info.param.name); });

TEST(ImageSaving, NoProfileIsNothingLeftOut) {
    image_io::BitmapPtr bitmap(makeBitmap24(4, 2));
    EXPECT_EQ(int(image_io::attachProfile(bitmap.get(), FIF_PNG, nullptr, 0)), int(ProfileOutcome::None));
    EXPECT_TRUE(profileOf(bitmap.get()).empty());
}

// The 48- and 64-bit results of TIFF and 16-bit documents, and the alpha of
// a 32-bit one, through the same conversion: alpha and the other layouts
// kept as they were.
TEST(ImageSaving, EveryResultLayoutIsConvertedWithItsAlphaKept) {
    const Bytes adobe = adobeLikeProfileBytes();
    const struct {
        const char* name;
        FREE_IMAGE_TYPE type;
        int bits;
        cmsUInt32Number format;
        int channels, bytesPerSample;
    } layouts[] = {
        {"32-bit", FIT_BITMAP, 32, TYPE_BGRA_8, 4, 1},
        {"48-bit", FIT_RGB16, 48, TYPE_RGB_16, 3, 2},
        {"64-bit", FIT_RGBA16, 64, TYPE_RGBA_16, 4, 2},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        const int width = 7, height = 3;
        image_io::BitmapPtr bitmap(FreeImage_AllocateT(l.type, width, height, l.bits));
        ASSERT_TRUE(bitmap);
        const size_t rowBytes = size_t(width) * l.channels * l.bytesPerSample;
        for (int y = 0; y < height; ++y) {
            BYTE* row = FreeImage_GetScanLine(bitmap.get(), y);
            for (size_t i = 0; i < rowBytes; ++i) row[i] = BYTE((i * 37 + size_t(y) * 91) & 0xFF);
        }
        image_io::BitmapPtr original(FreeImage_Clone(bitmap.get()));
        ASSERT_EQ(int(image_io::attachProfile(bitmap.get(), FIF_BMP, adobe.data(), adobe.size())),
                  int(ProfileOutcome::ConvertedToSrgb));
        // Little CMS's own transform of the same samples, in 16 bits a sample.
        icc_fixtures::ProfilePtr from(cmsOpenProfileFromMem(adobe.data(), cmsUInt32Number(adobe.size())));
        icc_fixtures::ProfilePtr srgb(cmsCreate_sRGBProfile());
        cmsHTRANSFORM transform =
            cmsCreateTransform(from.get(), l.format, srgb.get(), l.format, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
        ASSERT_NE(transform, nullptr);
        std::vector<BYTE> want(rowBytes);
        for (int y = 0; y < height; ++y) {
            const BYTE* in = FreeImage_GetScanLine(original.get(), y);
            const BYTE* got = FreeImage_GetScanLine(bitmap.get(), y);
            cmsDoTransform(transform, in, want.data(), cmsUInt32Number(width));
            for (size_t i = 0; i < rowBytes; i += size_t(l.bytesPerSample)) {
                const bool alpha = l.channels == 4 && (i / size_t(l.bytesPerSample)) % 4 == 3;
                const int g = l.bytesPerSample == 1 ? got[i] : got[i] | got[i + 1] << 8;
                const int w = l.bytesPerSample == 1 ? want[i] : want[i] | want[i + 1] << 8;
                const int o = l.bytesPerSample == 1 ? in[i] : in[i] | in[i + 1] << 8;
                if (alpha) {
                    ASSERT_EQ(g, o) << "alpha at " << i << " row " << y;
                } else {
                    ASSERT_EQ(g, w) << "sample at " << i << " row " << y;
                }
            }
        }
        cmsDeleteTransform(transform);
    }
}

// A v5 BMP whose profile offset is 0 names its own header as the profile.
Bytes v5BmpProfileAtOffsetZero() {
    BmpParts parts;
    parts.header = kBmpV5;
    parts.pixels.assign(2 * 12, 0x80);
    parts.profile = srgbProfileBytes();
    Bytes file = bmpFile(parts);
    const size_t profileOffsetAt = 14 + 112;
    for (size_t i = 0; i < 4; ++i) file[profileOffsetAt + i] = 0;
    return file;
}

Bytes pictureWithProfile(FREE_IMAGE_FORMAT format, const Bytes& profile) {
    image_io::BitmapPtr bitmap(makeBitmap24(4, 2));
    FreeImage_CreateICCProfile(bitmap.get(), const_cast<unsigned char*>(profile.data()), long(profile.size()));
    return encode(format, bitmap.get(), 0);
}

enum class Said { Nothing, LeftOut, Converted };

struct HostSave {
    const char* name;
    const char* source;
    Bytes (*write)();
    const char* out;
    Said said;
};

void PrintTo(const HostSave& s, std::ostream* os) { *os << s.name; }

Bytes cutShortJpeg() { return pictureWithProfile(FIF_JPEG, cutShortRgbProfileBytes()); }
Bytes adobeJpeg() { return pictureWithProfile(FIF_JPEG, adobeLikeProfileBytes()); }
Bytes wideGamutJpeg() { return pictureWithProfile(FIF_JPEG, wideGamutProfileBytes()); }
// TIFF: the one source format that takes a header libpng refuses.
Bytes adobeIntentSevenTiff() { return pictureWithProfile(FIF_TIFF, adobeIntentSevenBytes()); }

const HostSave kHostSaves[] = {
    {"IntentFiveToPng", "intent5.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbWithIntentFiveBytes()); },
     "result.png", Said::LeftOut},
    {"IntentFiveToTiff", "intent5.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbWithIntentFiveBytes()); },
     "result.tif", Said::Nothing},
    {"BadSignatureToPng", "badsig.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbWithBadSignatureBytes()); },
     "result.png", Said::LeftOut},
    {"BadSignatureToJpeg", "badsig.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbWithBadSignatureBytes()); },
     "result.jpg", Said::LeftOut},
    {"V5BmpProfileAtOffsetZeroToPng", "offset0.bmp", v5BmpProfileAtOffsetZero, "result.png", Said::LeftOut},
    {"SrgbToPng", "srgb.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbProfileBytes()); }, "result.png",
     Said::Nothing},
    {"SrgbToBmp", "srgb.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbProfileBytes()); }, "result.bmp",
     Said::Nothing},
    {"CutShortToJpeg", "cut.jpg", cutShortJpeg, "result.jpg", Said::LeftOut},
    {"CutShortToTiff", "cut.jpg", cutShortJpeg, "result.tif", Said::LeftOut},
    {"CutShortToWebp", "cut.jpg", cutShortJpeg, "result.webp", Said::LeftOut},
    {"CutShortToPng", "cut.jpg", cutShortJpeg, "result.png", Said::LeftOut},
    {"AdobeRgbToBmp", "adobe.jpg", adobeJpeg, "result.bmp", Said::Converted},
    {"WideGamutToBmp", "wide.jpg", wideGamutJpeg, "result.bmp", Said::Converted},
    {"AdobeRgbIntentSevenToPng", "intent7.tif", adobeIntentSevenTiff, "result.png", Said::Converted},
    {"AdobeRgbIntentSevenToTiff", "intent7.tif", adobeIntentSevenTiff, "result.tif", Said::Nothing},
};

// The document's pixels as R, G, B bytes, rows top-down.
std::vector<uint8_t> rgbOf(const host::Document& doc) {
    std::vector<uint8_t> rgb;
    for (int32 y = 0; y < doc.height; ++y)
        for (int32 x = 0; x < doc.width; ++x)
            for (size_t c = 0; c < 3; ++c) rgb.push_back(uint8_t(std::lround(doc.get(doc.composite[c], x, y) * 255)));
    return rgb;
}

class HostSaves : public ::testing::TestWithParam<HostSave> {};

// The stand-in host writes the result and says in one line when the profile
// was left out or the pixels converted through it; a profile it keeps is in
// the file, and converted pixels are Little CMS's conversion of the
// document's.
TEST_P(HostSaves, WriteTheResultAndSayWhenTheProfileWasLeftOut) {
    const HostSave& s = GetParam();
    ScratchDir dir;
    const std::string in = dir.write(s.source, s.write());
    host::Document doc;
    std::string error;
    ASSERT_TRUE(host::loadDocument(in, 0, host::ColorMode::RGB, doc, error)) << error;
    ASSERT_FALSE(doc.iccProfile.empty()) << "the source carries its profile";

    const std::string out = dir.file(s.out);
    std::string notice = "(untouched)";
    ASSERT_TRUE(host::saveDocument(doc, out, error, &notice)) << error;
    const std::string said[] = {
        "", out + " is written without the photo's colour profile, which cannot be used with it",
        out + " is written in sRGB, converted through the photo's colour profile, which it cannot carry"};
    EXPECT_EQ(notice, said[int(s.said)]);
    const image_io::LoadedFile written = image_io::loadImageFile(out, 0);
    ASSERT_EQ(written.status, image_io::LoadStatus::Loaded);
    const bool keepsProfile = s.said == Said::Nothing && FreeImage_FIFSupportsICCProfiles(written.format);
    EXPECT_EQ(written.profile, keepsProfile ? doc.iccProfile : Bytes());
    if (s.said == Said::Converted) {
        image_io::BitmapPtr rgb(FreeImage_ConvertTo24Bits(written.bitmap.get()));
        ASSERT_TRUE(rgb);
        expectWithinALevel(rgbOf(rgb.get()), toSrgbWithLittleCms(doc.iccProfile, rgbOf(doc)));
    }
}

// A profile of other pixels is dropped when the photo loads: the save then
// has none to leave out and says nothing.
TEST(ImageSaving, AProfileDroppedOnLoadIsNothingLeftOut) {
    ScratchDir dir;
    const std::string in = dir.write("grey-profile.jpg", pictureWithProfile(FIF_JPEG, greyProfileBytes()));
    host::Document doc;
    std::string error;
    ASSERT_TRUE(host::loadDocument(in, 0, host::ColorMode::RGB, doc, error)) << error;
    EXPECT_TRUE(doc.iccProfile.empty());
    const std::string out = dir.file("result.png");
    std::string notice = "(untouched)";
    ASSERT_TRUE(host::saveDocument(doc, out, error, &notice)) << error;
    EXPECT_EQ(notice, "");
    EXPECT_TRUE(image_io::loadImageFile(out, 0).profile.empty());
}

INSTANTIATE_TEST_SUITE_P(ImageSaving, HostSaves, ::testing::ValuesIn(kHostSaves),
                         [](const ::testing::TestParamInfo<HostSave>& info) { return std::string(info.param.name); });

}  // namespace
