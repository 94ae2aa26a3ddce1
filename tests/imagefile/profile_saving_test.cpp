// A result goes with its source's profile only when the profile describes
// RGB pixels and the format's writer takes it; any other profile is left out
// and the result is written all the same, with a word that it was.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bmp_files.h"
#include "host_document.h"
#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "image_file_source.h"
#include "photo_file.h"
#include "scratch_dir.h"

namespace {

using icc_fixtures::spaceOf;

constexpr FREE_IMAGE_FORMAT kFormats[] = {FIF_PNG, FIF_JPEG, FIF_TIFF, FIF_WEBP, FIF_BMP};

struct ProfileKind {
    const char* name;
    Bytes (*bytes)();
    bool refusedByPng;  // libpng's own header checks
    bool describesRgb;  // parses as a profile of RGB pixels
};

void PrintTo(const ProfileKind& k, std::ostream* os) { *os << k.name; }

const ProfileKind kKinds[] = {
    {"Srgb", srgbProfileBytes, false, true},
    {"RenderingIntentFive", srgbWithIntentFiveBytes, true, true},
    {"BadSignature", srgbWithBadSignatureBytes, false, false},
    {"Grey", greyProfileBytes, false, false},
    {"RgbDeviceLink", rgbDeviceLinkBytes, true, false},
};

class ResultProfiles : public ::testing::TestWithParam<ProfileKind> {};

// In every format: attached exactly when it describes RGB and the writer
// takes it, and the result encodes either way.
TEST_P(ResultProfiles, AreAttachedOnlyWhenUsableAndNeverStopTheWrite) {
    const ProfileKind& kind = GetParam();
    const Bytes profile = kind.bytes();
    for (FREE_IMAGE_FORMAT format : kFormats) {
        SCOPED_TRACE(FreeImage_GetFormatFromFIF(format));
        image_io::BitmapPtr bitmap(makeBitmap24(4, 2));
        FIBITMAP* result = bitmap.release();
        const bool leftOut = image_io::finishForSaving(result, format, nullptr, 1, profile.data(), profile.size());
        bitmap.reset(result);
        const bool usable = kind.describesRgb && !(format == FIF_PNG && kind.refusedByPng);
        EXPECT_EQ(leftOut, !usable);
        EXPECT_EQ(profileOf(bitmap.get()), usable ? profile : Bytes());
        EXPECT_FALSE(encode(format, bitmap.get(), image_io::saveFlagsFor(format)).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ImageSaving, ResultProfiles, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<ProfileKind>& info) { return std::string(info.param.name); });

TEST(ImageSaving, NoProfileIsNothingLeftOut) {
    image_io::BitmapPtr bitmap(makeBitmap24(4, 2));
    FIBITMAP* result = bitmap.release();
    EXPECT_FALSE(image_io::finishForSaving(result, FIF_PNG, nullptr, 1, nullptr, 0));
    bitmap.reset(result);
    EXPECT_TRUE(profileOf(bitmap.get()).empty());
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

struct HostSave {
    const char* name;
    const char* source;
    Bytes (*write)();
    const char* out;
    bool leftOut;
};

void PrintTo(const HostSave& s, std::ostream* os) { *os << s.name; }

const HostSave kHostSaves[] = {
    {"IntentFiveToPng", "intent5.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbWithIntentFiveBytes()); },
     "result.png", true},
    {"IntentFiveToTiff", "intent5.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbWithIntentFiveBytes()); },
     "result.tif", false},
    {"BadSignatureToPng", "badsig.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbWithBadSignatureBytes()); },
     "result.png", true},
    {"BadSignatureToJpeg", "badsig.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbWithBadSignatureBytes()); },
     "result.jpg", true},
    {"V5BmpProfileAtOffsetZeroToPng", "offset0.bmp", v5BmpProfileAtOffsetZero, "result.png", true},
    {"SrgbToPng", "srgb.jpg", [] { return pictureWithProfile(FIF_JPEG, srgbProfileBytes()); }, "result.png", false},
};

class HostSaves : public ::testing::TestWithParam<HostSave> {};

// The stand-in host writes the result and says in one line when the profile
// was left out; a profile it keeps is in the file.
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
    EXPECT_EQ(notice, s.leftOut ? out + " is written without the photo's colour profile, which cannot be used with it"
                                : "");
    const image_io::LoadedFile written = image_io::loadImageFile(out, 0);
    ASSERT_EQ(written.status, image_io::LoadStatus::Loaded);
    if (s.leftOut) {
        EXPECT_TRUE(written.profile.empty());
    } else {
        EXPECT_EQ(written.profile, doc.iccProfile);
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
