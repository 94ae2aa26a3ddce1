// What photohost writes of a camera photo, as the editor saves one: upright
// for the plug-in and stored back as the camera stored it with its EXIF
// (orientation, make), at the top JPEG quality, with a profile that describes
// the pixels written.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <lodepng.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <ostream>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "libjpeg_file.h"
#include "image_file_source.h"
#include "photo_file.h"
#include "photohost_run.h"
#include "png_with_profile.h"
#include "rgb_profile_fixtures.h"
#include "scratch_dir.h"

namespace {

using icc_fixtures::spaceOf;
using photohost_run::runPhotohostChild;
using Bytes = std::vector<unsigned char>;

// A JPEG with an EXIF block holding orientation, make, model and date.
Bytes withCameraExif(Bytes jpeg, uint16_t orientation, const std::string& make) {
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint16_t v) { tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) { tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    const struct {
        uint16_t tag;
        std::string text;  // empty: the orientation
    } entries[] = {{0x010F, make}, {0x0110, "Model 7"}, {0x0112, ""}, {0x0132, "2024:05:06 07:08:09"}};
    const uint32_t count = sizeof(entries) / sizeof(entries[0]);
    uint32_t textAt = 8 + 2 + count * 12 + 4;
    Bytes texts;
    put16(uint16_t(count));
    for (const auto& e : entries) {
        put16(e.tag);
        if (e.text.empty()) {
            put16(3), put32(1), put16(orientation), put16(0);
            continue;
        }
        put16(2), put32(uint32_t(e.text.size() + 1)), put32(textAt + uint32_t(texts.size()));
        texts.insert(texts.end(), e.text.begin(), e.text.end());
        texts.push_back(0);
    }
    put32(0);
    tiff.insert(tiff.end(), texts.begin(), texts.end());
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    app1[2] = uint8_t((app1.size() - 2) >> 8), app1[3] = uint8_t(app1.size() - 2);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// 8-bit RGB samples, rows top-down.
struct Picture {
    int width = 0, height = 0;
    std::vector<int> rgb;
    int at(int x, int y, int c) const { return rgb[(size_t(y) * width + x) * 3 + c]; }
};

Picture pictureOf(FIBITMAP* bitmap) {
    image_io::BitmapPtr rgb(FreeImage_ConvertTo24Bits(bitmap));
    Picture p{int(FreeImage_GetWidth(rgb.get())), int(FreeImage_GetHeight(rgb.get())), {}};
    for (int y = 0; y < p.height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(rgb.get(), p.height - 1 - y);
        for (int x = 0; x < p.width; ++x)
            p.rgb.insert(p.rgb.end(), {row[x * 3 + FI_RGBA_RED], row[x * 3 + FI_RGBA_GREEN], row[x * 3 + FI_RGBA_BLUE]});
    }
    return p;
}

// A stored picture as a viewer shows it under an EXIF orientation: for each
// shown pixel, the stored pixel it comes from.
Picture shown(const Picture& s, int orientation) {
    const bool across = orientation >= 5 && orientation <= 8;
    Picture d{across ? s.height : s.width, across ? s.width : s.height, {}};
    const int w = s.width, h = s.height;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                case 8: sx = w - 1 - y, sy = x; break;
                default: break;
            }
            for (int c = 0; c < 3; ++c) d.rgb.push_back(s.at(sx, sy, c));
        }
    return d;
}

// The file's pixels, as stored, and its EXIF orientation and make.
struct StoredFile {
    Picture stored;
    int orientation = 0;
    std::string make;
};

StoredFile readStored(const std::string& path) {
    StoredFile f;
    // Decoded as photohost decodes a JPEG, but not turned.
    image_io::BitmapPtr bitmap(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), JPEG_ACCURATE));
    if (!bitmap) return f;
    f.stored = pictureOf(bitmap.get());
    f.orientation = image_io::exifOrientation(bitmap.get());
    FITAG* make = nullptr;
    if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap.get(), "Make", &make) && make)
        f.make = static_cast<const char*>(FreeImage_GetTagValue(make));
    return f;
}

// A 12 x 8 picture with a white corner block at the stored top left and dark
// elsewhere: every turn and mirror puts the block in another place or shape.
FIBITMAP* markedCorner() {
    FIBITMAP* bitmap = FreeImage_Allocate(12, 8, 24);
    for (int y = 0; y < 8; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, 7 - y);
        for (int x = 0; x < 12; ++x) {
            const bool mark = x < 4 && y < 2;
            row[x * 3 + FI_RGBA_RED] = mark ? 250 : 30;
            row[x * 3 + FI_RGBA_GREEN] = mark ? 250 : 60;
            row[x * 3 + FI_RGBA_BLUE] = mark ? 250 : 90;
        }
    }
    return bitmap;
}

// The largest difference of the result from the inverted input.
int worstInversion(const Picture& in, const Picture& out) {
    if (in.width != out.width || in.height != out.height) return 256;
    int worst = 0;
    for (size_t i = 0; i < in.rgb.size(); ++i) worst = std::max(worst, std::abs(255 - in.rgb[i] - out.rgb[i]));
    return worst;
}

struct OrientationCase {
    int orientation;
    const char* out;  // the result's extension
    bool tagKept;     // the format holds EXIF: stored as the source, with the tag and the make
    int tolerance;    // the format's loss: a sample off by more shows a turn or mirror gone wrong
};

void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.out << " " << c.orientation; }

class PhotohostOrientation : public ::testing::TestWithParam<OrientationCase> {};

// The result, shown as its tag says, is the inverted input shown as its tag
// says; where EXIF goes with the format the result is stored as the camera
// stored it, else it is written upright without a tag.
TEST_P(PhotohostOrientation, TheResultShowsAsTheInputShows) {
    const OrientationCase& c = GetParam();
    ScratchDir dir;
    FIBITMAP* picture = markedCorner();
    const std::string out = dir.file(std::string("result.") + c.out);
    const std::string in =
        dir.write("photo.jpg", withCameraExif(encode(FIF_JPEG, picture, JPEG_QUALITYSUPERB), uint16_t(c.orientation), "Acme"));
    FreeImage_Unload(picture);

    const auto run = runPhotohostChild({"--in", in, "--out", out});
    ASSERT_EQ(run.status, 0) << run.output;
    const StoredFile source = readStored(in), result = readStored(out);
    ASSERT_EQ(source.orientation, c.orientation);
    EXPECT_LE(worstInversion(shown(source.stored, source.orientation), shown(result.stored, result.orientation)),
              c.tolerance);
    if (c.tagKept) {
        // A value that turns nothing was not applied: the tag says 1.
        EXPECT_EQ(result.orientation, c.orientation <= 8 ? c.orientation : 1);
        EXPECT_EQ(result.make, "Acme");
        EXPECT_EQ(result.stored.width, source.stored.width);
    } else {
        EXPECT_LE(result.orientation, 1);
    }
}

// The marked corner is 220 levels off the rest: a turn or mirror gone wrong
// is far past every tolerance. WebP is written at the library's default
// (lossy) quality.
const OrientationCase kOrientations[] = {
    {1, "jpg", true, 12},  {2, "jpg", true, 12},  {3, "jpg", true, 12}, {4, "jpg", true, 12},
    {5, "jpg", true, 12},  {6, "jpg", true, 12},  {7, "jpg", true, 12}, {8, "jpg", true, 12},
    {9, "jpg", true, 12},  // no orientation defined: stored as it came, the tag saying 1
    {6, "webp", true, 48}, {6, "png", false, 0}, {8, "tif", false, 0}, {5, "bmp", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Photos, PhotohostOrientation, ::testing::ValuesIn(kOrientations),
                         [](const ::testing::TestParamInfo<OrientationCase>& info) {
                             return std::string(info.param.out) + std::to_string(info.param.orientation);
                         });

// The quantisation tables of a JPEG file, as libjpeg reads them.
std::vector<std::vector<unsigned>> quantisationTables(const std::string& path) {
    std::vector<std::vector<unsigned>> tables;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return tables;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    for (JQUANT_TBL* table : info.quant_tbl_ptrs)
        if (table) tables.emplace_back(table->quantval, table->quantval + DCTSIZE2);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return tables;
}

// A JPEG result is written at the top quality: the standard tables scaled
// for quality 100 are all ones.
TEST(PhotohostJpeg, IsWrittenAtTheTopQuality) {
    ScratchDir dir;
    FIBITMAP* picture = markedCorner();
    const std::string in = dir.write("photo.jpg", encode(FIF_JPEG, picture, JPEG_QUALITYNORMAL));
    const std::string out = dir.file("result.jpg");
    FreeImage_Unload(picture);
    const auto run = runPhotohostChild({"--in", in, "--out", out});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto tables = quantisationTables(out);
    ASSERT_FALSE(tables.empty());
    for (const auto& table : tables) EXPECT_EQ(table, std::vector<unsigned>(DCTSIZE2, 1u));
}

// A 16-bit grey TIFF with a profile: white on the left, mid grey on the right.
Bytes grey16Tiff(const Bytes& profile) {
    const int width = 16, height = 8;
    image_io::BitmapPtr grey(FreeImage_AllocateT(FIT_UINT16, width, height));
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(grey.get(), y));
        for (int x = 0; x < width; ++x) row[x] = x < 8 ? 65535 : 32896;
    }
    FreeImage_CreateICCProfile(grey.get(), const_cast<unsigned char*>(profile.data()), long(profile.size()));
    return encode(FIF_TIFF, grey.get(), TIFF_NONE);
}

struct ProfileCase {
    const char* name;
    const char* out;  // the result's extension
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name << " to ." << c.out; }

class PhotohostProfile : public ::testing::TestWithParam<ProfileCase> {};

// A grey photo under a grey profile and a CMYK photo under a CMYK profile
// come through their profile as sRGB pixels, and the profile written with
// them is RGB; the colours are those the profile gives (a grey stays grey,
// paper white under no ink comes back black once inverted).
TEST_P(PhotohostProfile, TheWrittenProfileDescribesThePixelsWritten) {
    const ProfileCase& c = GetParam();
    ScratchDir dir;
    const bool cmyk = std::string(c.name) == "cmyk", deep = std::string(c.name) == "grey16";
    // Left half: no ink (CMYK, stored inverted as Adobe writes it) or white grey; right half: mid grey.
    const Bytes photo = cmyk ? libjpegFile(JCS_CMYK, 4, 16, 8, cmykProfileBytes(),
                                           [](int x, int, int k) { return uint8_t(x < 8 ? 255 : k == 3 ? 128 : 255); })
                        : deep ? grey16Tiff(greyProfileBytes())
                               : libjpegFile(JCS_GRAYSCALE, 1, 16, 8, greyProfileBytes(), [](int x, int, int) { return uint8_t(x < 8 ? 255 : 128); });
    const std::string in = dir.write(deep ? "photo.tif" : "photo.jpg", photo), out = dir.file(std::string("result.") + c.out);
    const auto run = runPhotohostChild({"--in", in, "--out", out});
    ASSERT_EQ(run.status, 0) << run.output;
    image_io::BitmapPtr result(FreeImage_Load(FreeImage_GetFileType(out.c_str(), 0), out.c_str(), 0));
    ASSERT_TRUE(result);
    // The profile as the loaders read it back: the library drops a PNG's.
    EXPECT_EQ(spaceOf(image_io::loadImageFile(out, 0).profile), cmsSigRgbData);
    const Picture p = pictureOf(result.get());
    for (int c2 = 0; c2 < 3; ++c2) {
        EXPECT_LE(p.at(2, 4, c2), 12) << "white, inverted";
        EXPECT_NEAR(p.at(12, 4, c2), p.at(12, 4, 0), 4) << "a grey stays grey";
    }
    EXPECT_GT(p.at(12, 4, 0), 40) << "mid grey, inverted";
}

INSTANTIATE_TEST_SUITE_P(Sources, PhotohostProfile,
                         ::testing::Values(ProfileCase{"grey", "png"}, ProfileCase{"grey", "jpg"},
                                           ProfileCase{"grey", "tif"}, ProfileCase{"cmyk", "png"},
                                           ProfileCase{"cmyk", "jpg"}, ProfileCase{"cmyk", "tif"},
                                           ProfileCase{"grey16", "png"}, ProfileCase{"grey16", "tif"}),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                             return std::string(info.param.name) + "_" + info.param.out;
                         });

// A grey picture with a transparent value keeps its transparency under a
// grey profile, through the whole run: its greys go through the profile
// with the alpha beside them.
TEST(PhotohostProfileAlpha, AGreyWithATransparentValueKeepsItsAlpha) {
    ScratchDir dir;
    // Grey 0 is the transparent value (a tRNS key), written beside an iCCP profile.
    std::vector<unsigned char> pixels(8 * 4), png;
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 8) < 4 ? 0 : 200;
    lodepng::State state;
    state.info_raw.colortype = state.info_png.color.colortype = LCT_GREY;
    state.info_raw.bitdepth = state.info_png.color.bitdepth = 8;
    state.info_raw.key_defined = state.info_png.color.key_defined = 1;
    state.encoder.auto_convert = 0;
    const Bytes profile = greyProfileBytes();
    ASSERT_EQ(lodepng_set_icc(&state.info_png, "grey", profile.data(), unsigned(profile.size())), 0u);
    ASSERT_EQ(lodepng::encode(png, pixels, 8, 4, state), 0u);
    const std::string in = dir.write("grey.png", png);
    ASSERT_EQ(spaceOf(image_io::loadImageFile(in, 0).profile), cmsSigGrayData) << "the source carries its profile";

    const std::string out = dir.file("result.png");
    const auto run = runPhotohostChild({"--in", in, "--out", out});
    ASSERT_EQ(run.status, 0) << run.output;
    image_io::BitmapPtr result(FreeImage_Load(FIF_PNG, out.c_str(), 0));
    ASSERT_TRUE(result);
    image_io::BitmapPtr rgba(FreeImage_ConvertTo32Bits(result.get()));
    auto alphaAt = [&](int x, int y) { return FreeImage_GetScanLine(rgba.get(), 3 - y)[x * 4 + FI_RGBA_ALPHA]; };
    EXPECT_EQ(alphaAt(1, 1), 0);
    EXPECT_EQ(alphaAt(6, 1), 255);
}

}  // namespace

namespace {

// A profile the result cannot use no longer fails the run after the filter
// has done its work: the result is written and one line says what became of
// the profile. An RGB profile the file cannot carry has the result's pixels
// converted through it to sRGB: the inverted picture as Little CMS converts
// it, within a level.
struct ProfileNotice {
    const char* name;
    const char* source;  // TIFF carries the header libpng refuses; a PNG is written as LodePNG writes it
    Bytes (*profile)();
    const char* out;
    bool converted;  // else left out
};

void PrintTo(const ProfileNotice& c, std::ostream* os) { *os << c.name; }

class PhotohostProfileLeftOut : public ::testing::TestWithParam<ProfileNotice> {};

TEST_P(PhotohostProfileLeftOut, TheResultIsWrittenAndTheUserToldOnce) {
    const ProfileNotice& c = GetParam();
    ScratchDir dir;
    image_io::BitmapPtr picture(makeBitmap24(8, 4));
    const Picture source = pictureOf(picture.get());
    Bytes profile = c.profile();
    FreeImage_CreateICCProfile(picture.get(), profile.data(), long(profile.size()));
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(c.source);
    const std::string in = dir.write(c.source, format == FIF_PNG ? pngWithProfile(picture.get(), profile)
                                                                 : encode(format, picture.get(),
                                                                          format == FIF_JPEG ? JPEG_QUALITYSUPERB
                                                                                             : TIFF_NONE));
    const std::string out = dir.file(c.out);
    const auto run = runPhotohostChild({"--in", in, "--out", out});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string line =
        "photohost: " + out +
        (c.converted ? " is written in sRGB, converted through the photo's colour profile, which it cannot carry\n"
                     : " is written without the photo's colour profile, which cannot be used with it\n");
    const size_t at = run.output.find(line);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(line, at + 1), std::string::npos) << "said once";
    EXPECT_EQ(run.output.find("colour profile", at + line.size()), std::string::npos) << "said once";
    const image_io::LoadedFile written = image_io::loadImageFile(out, 0);
    ASSERT_EQ(written.status, image_io::LoadStatus::Loaded);
    EXPECT_TRUE(written.profile.empty());
    if (!c.converted) return;
    std::vector<uint8_t> inverted;
    for (int v : source.rgb) inverted.push_back(uint8_t(255 - v));
    const std::vector<uint8_t> expected = toSrgbWithLittleCms(profile, inverted);
    const Picture result = pictureOf(written.bitmap.get());
    ASSERT_EQ(result.rgb.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(result.rgb[i], expected[i], 1) << "pixel " << i / 3 << " channel " << i % 3;
}

Bytes adobeIntentSeven() { return withRenderingIntent(adobeLikeProfileBytes(), 7); }

INSTANTIATE_TEST_SUITE_P(
    Photos, PhotohostProfileLeftOut,
    ::testing::Values(ProfileNotice{"IntentFiveToPng", "photo.jpg", srgbWithIntentFiveBytes, "result.png", false},
                      ProfileNotice{"CutShortToJpeg", "photo.jpg", cutShortRgbProfileBytes, "result.jpg", false},
                      ProfileNotice{"CutShortPngToPng", "photo.png", cutShortRgbProfileBytes, "result.png", false},
                      ProfileNotice{"CutShortPngToTiff", "photo.png", cutShortRgbProfileBytes, "result.tif", false},
                      ProfileNotice{"DeviceLinkPngToPng", "photo.png", rgbDeviceLinkBytes, "result.png", false},
                      ProfileNotice{"AdobeRgbToBmp", "photo.tif", adobeLikeProfileBytes, "result.bmp", true},
                      ProfileNotice{"AdobeRgbIntentSevenToPng", "photo.tif", adobeIntentSeven, "result.png", true}),
    [](const ::testing::TestParamInfo<ProfileNotice>& info) { return std::string(info.param.name); });

}  // namespace
