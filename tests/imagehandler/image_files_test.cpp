// Loading image files the right way up with their profiles, and preparing a
// result for saving with the stored orientation, profile and metadata.
#include <FreeImage.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageHandler.h"
#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "scratch_dir.h"

namespace {

// An RGB float picture, rows top-down, as the handler keeps it.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
    const float* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

Picture pictureOf(FIBITMAP* loaded) {
    FIBITMAP* rgbf = FreeImage_ConvertToRGBF(loaded);
    Picture p;
    p.width = static_cast<int>(FreeImage_GetWidth(rgbf));
    p.height = static_cast<int>(FreeImage_GetHeight(rgbf));
    p.rgb.resize(size_t(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y) {
        const float* row = reinterpret_cast<const float*>(FreeImage_GetScanLine(rgbf, p.height - 1 - y));
        std::memcpy(&p.rgb[size_t(y) * p.width * 3], row, size_t(p.width) * 3 * sizeof(float));
    }
    FreeImage_Unload(rgbf);
    return p;
}

Picture pictureOf(const image_template<float>& image) {
    Picture p;
    p.width = image.width;
    p.height = image.height;
    p.rgb.assign(image.data, image.data + size_t(image.width) * image.height * 3);
    return p;
}

// What a viewer shows for a stored picture and its EXIF orientation.
Picture upright(const Picture& s, int orientation) {
    const bool swapped = orientation >= 5 && orientation <= 8;
    Picture d;
    d.width = swapped ? s.height : s.width;
    d.height = swapped ? s.width : s.height;
    d.rgb.resize(s.rgb.size());
    const int W = s.width, H = s.height;
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = W - 1 - x; break;
                case 3: sx = W - 1 - x; sy = H - 1 - y; break;
                case 4: sy = H - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = H - 1 - x; break;
                case 7: sx = W - 1 - y; sy = H - 1 - x; break;
                case 8: sx = W - 1 - y; sy = x; break;
                default: break;
            }
            std::memcpy(&d.rgb[(size_t(y) * d.width + x) * 3], s.at(sx, sy), 3 * sizeof(float));
        }
    }
    return d;
}

// The kept float image handed back as the RGBA result to save.
float* resultFrom(const image_template<float>& image) {
    const size_t pixels = size_t(image.width) * image.height;
    float* rgba = new float[pixels * 4];
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(rgba + i * 4, image.data + i * 3, 3 * sizeof(float));
        rgba[i * 4 + 3] = 1.0f;
    }
    return rgba;
}

class ImageFiles : public ::testing::Test {
protected:
    void TearDown() override { handler.ClearImageData(); }
    bool load(const std::string& path) { return handler.loadMainImage(path, errorFlag, errorText); }

    ScratchDir dir;
    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    const std::vector<unsigned char> srgb = srgbProfileBytes();
};

TEST_F(ImageFiles, PngLoadsTopDownWithItsProfile) {
    FIBITMAP* bitmap = makeBitmap24(5, 3);
    FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(srgb.data()), long(srgb.size()));
    const Picture expected = pictureOf(bitmap);
    const std::string path = dir.write("photo.png", encode(FIF_PNG, bitmap, 0));
    FreeImage_Unload(bitmap);

    ASSERT_TRUE(load(path));
    EXPECT_FALSE(errorFlag);
    EXPECT_EQ(handler.mainImage.numChannels, 3);
    const Picture got = pictureOf(handler.mainImage);
    EXPECT_EQ(got.width, 5);
    EXPECT_EQ(got.height, 3);
    EXPECT_EQ(got.rgb, expected.rgb);
    EXPECT_FLOAT_EQ(got.at(0, 0)[0], 20.0f / 255.0f);  // top-left, red
    EXPECT_FLOAT_EQ(got.at(0, 2)[1], 36.0f / 255.0f);  // bottom-left, green
    EXPECT_EQ(std::vector<unsigned char>(handler.iccProfile, handler.iccProfile + handler.iccProfileSize), srgb);
    EXPECT_NE(handler.sourceBitmap, nullptr);
}

// A photo as wide as the loaders take is converted a few rows at a time:
// every row lands in its place, and only the metadata is kept beside it.
TEST_F(ImageFiles, AWidePhotoIsConvertedBandByBand) {
    const int width = int(image_io::kMaxSide), height = 7;
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            row[x * 3 + FI_RGBA_RED] = BYTE(30 * y + 10);
            row[x * 3 + FI_RGBA_GREEN] = BYTE(x % 251);
            row[x * 3 + FI_RGBA_BLUE] = BYTE(x / 251);
        }
    }
    const Picture expected = pictureOf(bitmap);
    const std::string path = dir.write("wide.bmp", encode(FIF_BMP, bitmap, 0));
    FreeImage_Unload(bitmap);

    ASSERT_TRUE(load(path));
    const Picture got = pictureOf(handler.mainImage);
    ASSERT_EQ(got.width, width);
    ASSERT_EQ(got.height, height);
    for (int y = 0; y < height; ++y)
        ASSERT_EQ(std::memcmp(got.at(0, y), expected.at(0, y), size_t(width) * 3 * sizeof(float)), 0) << "row " << y;
    EXPECT_EQ(handler.mainImage.data[size_t(width) * height * 3], 0.0f);  // the spare pixel behind the rows
    ASSERT_NE(handler.sourceBitmap, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(handler.sourceBitmap), 1u);
    EXPECT_EQ(FreeImage_GetHeight(handler.sourceBitmap), 1u);
}

TEST_F(ImageFiles, SixteenBitTiffKeepsItsPrecisionAndEvenAnUnparsableProfile) {
    const int width = 4, height = 3;
    FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGB16, width, height);
    for (int y = 0; y < height; ++y) {
        FIRGB16* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(bitmap, height - 1 - y));
        for (int x = 0; x < width; ++x) {
            row[x].red = static_cast<WORD>(1000 * x + 7 * y + 1);
            row[x].green = static_cast<WORD>(65535 - 300 * y);
            row[x].blue = static_cast<WORD>(x * y * 4099);
        }
    }
    std::vector<unsigned char> garbage(300, 0x5A);
    FreeImage_CreateICCProfile(bitmap, garbage.data(), long(garbage.size()));
    const std::string path = dir.write("photo.tif", encode(FIF_TIFF, bitmap, TIFF_NONE));
    FreeImage_Unload(bitmap);

    ASSERT_TRUE(load(path));
    const Picture got = pictureOf(handler.mainImage);
    ASSERT_EQ(got.width, width);
    ASSERT_EQ(got.height, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            EXPECT_NEAR(got.at(x, y)[0], (1000 * x + 7 * y + 1) / 65535.0f, 1e-7);
            EXPECT_NEAR(got.at(x, y)[1], (65535 - 300 * y) / 65535.0f, 1e-7);
            EXPECT_NEAR(got.at(x, y)[2], (x * y * 4099) / 65535.0f, 1e-7);
        }
    }
    EXPECT_EQ(std::vector<unsigned char>(handler.iccProfile, handler.iccProfile + handler.iccProfileSize), garbage);
    EXPECT_FALSE(errorFlag);
}

TEST_F(ImageFiles, FileWithoutProfileDropsTheKeptOne) {
    handler.SaveICC(const_cast<unsigned char*>(srgb.data()), uint32_t(srgb.size()));
    FIBITMAP* bitmap = makeBitmap24(2, 2);
    const std::string path = dir.write("plain.png", encode(FIF_PNG, bitmap, 0));
    FreeImage_Unload(bitmap);
    ASSERT_TRUE(load(path));
    EXPECT_EQ(handler.iccProfile, nullptr);
    EXPECT_EQ(handler.iccProfileSize, 0u);
}

TEST_F(ImageFiles, UnreadableFilesAreRefusedWithoutMessage) {
    const std::string text = dir.write("notes.txt", {'h', 'e', 'l', 'l', 'o'});
    const std::string fakePng = dir.write("broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    for (const std::string& path : {text, fakePng, dir.file("missing.jpg"), dir.file("missing")}) {
        EXPECT_FALSE(load(path)) << path;
        EXPECT_FALSE(errorFlag) << path;
        EXPECT_EQ(handler.mainImage.data, nullptr);
    }
}

// An EXIF block of the given TIFF bytes (little-endian) put after the JFIF header.
std::vector<unsigned char> withExif(std::vector<unsigned char> jpeg, const std::vector<unsigned char>& tiff) {
    std::vector<unsigned char> segment = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    const size_t length = segment.size() + 2;
    std::vector<unsigned char> app1 = {0xFF, 0xE1, static_cast<unsigned char>(length >> 8),
                                       static_cast<unsigned char>(length & 0xFF)};
    app1.insert(app1.end(), segment.begin(), segment.end());
    const size_t at = 4 + ((jpeg[4] << 8) | jpeg[5]);  // after SOI and the JFIF segment
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), app1.begin(), app1.end());
    return jpeg;
}

void put16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A TIFF header and one directory at 8 of the given entries (tag, type,
// count, value) and next-directory offset; more bytes may follow.
std::vector<unsigned char> tiffWith(uint32_t declaredEntries,
                                    const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next,
                                    const std::vector<unsigned char>& tail = {}) {
    std::vector<unsigned char> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    put16(t, declaredEntries);
    for (const auto& e : entries) {
        put16(t, e[0]);
        put16(t, e[1]);
        put32(t, e[2]);
        put32(t, e[3]);
    }
    put32(t, next);
    t.insert(t.end(), tail.begin(), tail.end());
    return t;
}

// EXIF blocks whose tables the image library would read past their end are
// refused before it sees them; a sound block with a sub-directory and a
// thumbnail directory loads.
TEST_F(ImageFiles, JpegWhoseExifTablesOverrunTheBlockIsRefused) {
    FIBITMAP* bitmap = makeBitmap24(6, 4);
    const std::vector<unsigned char> jpeg = encode(FIF_JPEG, bitmap, JPEG_QUALITYSUPERB);
    FreeImage_Unload(bitmap);
    const std::array<uint32_t, 4> orientation = {0x0112, 3, 1, 6};
    // The thumbnail directory (at 26) names a place and length whose 32-bit sum wraps.
    std::vector<unsigned char> thumbnail;
    put16(thumbnail, 2);
    for (const std::array<uint32_t, 4>& e : {std::array<uint32_t, 4>{0x0201, 4, 1, 0xFFFFFFF0u},
                                             std::array<uint32_t, 4>{0x0202, 4, 1, 0x20}}) {
        put16(thumbnail, e[0]);
        put16(thumbnail, e[1]);
        put32(thumbnail, e[2]);
        put32(thumbnail, e[3]);
    }
    put32(thumbnail, 0);
    // An EXIF directory at 26 with one entry of its own.
    std::vector<unsigned char> exifDirectory;
    put16(exifDirectory, 1);
    put16(exifDirectory, 0x9000);  // ExifVersion, undefined, 4 bytes in the entry
    put16(exifDirectory, 7);
    put32(exifDirectory, 4);
    put32(exifDirectory, 0x30333230u);
    put32(exifDirectory, 0);
    const struct {
        const char* name;
        std::vector<unsigned char> tiff;
        bool loads;
    } cases[] = {
        {"orientation only", tiffWith(1, {orientation}, 0), true},
        {"an EXIF directory after the first", tiffWith(1, {{0x8769, 4, 1, 26}}, 0, exifDirectory), true},
        {"43009 entries in a block of one", tiffWith(0xA801, {orientation}, 0), false},
        {"a thumbnail past the block", tiffWith(1, {orientation}, 26, thumbnail), false},
        {"an EXIF directory cut short", tiffWith(1, {{0x8769, 4, 1, 25}}, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handler.ClearImageData();
        errorFlag = false;
        const std::string path = dir.write("exif.jpg", withExif(jpeg, c.tiff));
        EXPECT_EQ(load(path), c.loads);
        EXPECT_FALSE(errorFlag);
        if (c.loads) {
            EXPECT_NE(handler.mainImage.data, nullptr);
        }
    }
}

uint32_t crc32Of(const unsigned char* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void putChunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putBigEndian(out, crc32Of(typed.data(), typed.size()));
}

TEST_F(ImageFiles, OversizedImageIsRefusedBeforeItsPixelsAreAllocated) {
    // A valid PNG header claiming 70000 x 70000 pixels (14.7 GB as 24-bit RGB).
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    putBigEndian(header, 70000);
    putBigEndian(header, 70000);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});  // too little data, never read
    putChunk(png, "IEND", {});
    EXPECT_FALSE(load(dir.write("huge.png", png)));
    EXPECT_TRUE(errorFlag);
    EXPECT_EQ(errorText, "Not enough memory RAM!");
    EXPECT_EQ(handler.mainImage.data, nullptr);
    EXPECT_EQ(handler.sourceBitmap, nullptr);
}

// A JPEG whose pixels are stored sideways or mirrored, for each EXIF orientation.
class JpegOrientation : public ImageFiles, public ::testing::WithParamInterface<int> {};

TEST_P(JpegOrientation, LoadsUprightAndSavesAsStored) {
    const int orientation = GetParam();
    const int width = 24, height = 16;
    FIBITMAP* bitmap = makeBitmap24(width, height);
    FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(srgb.data()), long(srgb.size()));
    const std::string path =
        dir.write("photo.jpg", withExifOrientation(encode(FIF_JPEG, bitmap, JPEG_QUALITYSUPERB), uint16_t(orientation)));
    FreeImage_Unload(bitmap);

    // The stored pixels, decoded the same way but not turned.
    FIBITMAP* asStored = FreeImage_Load(FIF_JPEG, path.c_str(), JPEG_ACCURATE);
    ASSERT_NE(asStored, nullptr);
    const Picture stored = pictureOf(asStored);
    FreeImage_Unload(asStored);

    ASSERT_TRUE(load(path));
    // Beside the float image only the metadata, on one pixel, and the turn.
    ASSERT_NE(handler.sourceBitmap, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(handler.sourceBitmap) * FreeImage_GetHeight(handler.sourceBitmap), 1u);
    EXPECT_EQ(image_io::exifOrientation(handler.sourceBitmap), orientation);
    EXPECT_EQ(handler.sourceTurn, orientation <= 8 ? orientation : 1);
    const Picture expected = upright(stored, orientation);
    const Picture got = pictureOf(handler.mainImage);
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    EXPECT_EQ(got.rgb, expected.rgb);
    EXPECT_EQ(std::vector<unsigned char>(handler.iccProfile, handler.iccProfile + handler.iccProfileSize), srgb);

    // Saving turns the result back to the stored orientation and keeps the
    // tag; a value that turns nothing was not applied, and the tag says 1.
    handler.outputRGBA = resultFrom(handler.mainImage);
    ASSERT_TRUE(handler.PrepareDataForSaving(dir.file("out.jpg"), false));
    handler.SaveImageICC();
    EXPECT_EQ(handler.outputRGBA, nullptr);
    EXPECT_EQ(handler.saveFlags, JPEG_QUALITYSUPERB);
    FIBITMAP* saved = handler.saveBitmap;
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(image_io::exifOrientation(saved), orientation <= 8 ? orientation : 1);
    EXPECT_EQ(profileOf(saved), srgb);
    const Picture back = pictureOf(saved);
    ASSERT_EQ(back.width, width);
    ASSERT_EQ(back.height, height);
    for (size_t i = 0; i < back.rgb.size(); ++i) {
        ASSERT_NEAR(back.rgb[i], stored.rgb[i], 1.0f / 255 + 1e-6) << "sample " << i;
    }
}

// 9 is no orientation EXIF defines: the pixels stay as stored, shown as such.
INSTANTIATE_TEST_SUITE_P(AllOrientations, JpegOrientation, ::testing::Range(1, 10));

// The first value, whatever unsigned type and count the tag is stored with,
// as viewers read it.
TEST_F(ImageFiles, OrientationTagIsItsFirstUnsignedValue) {
    FIBITMAP* bitmap = FreeImage_Allocate(4, 4, 24);
    EXPECT_EQ(image_io::exifOrientation(bitmap), 0);
    struct TagCase {
        FREE_IMAGE_MDTYPE type;
        DWORD count;
        DWORD width;  // bytes per value
        int expected;
    };
    for (const TagCase& c : {TagCase{FIDT_SHORT, 1, 2, 6}, TagCase{FIDT_LONG, 1, 4, 6}, TagCase{FIDT_SHORT, 2, 2, 6},
                             TagCase{FIDT_BYTE, 1, 1, 6}, TagCase{FIDT_SSHORT, 1, 2, 0},
                             TagCase{FIDT_RATIONAL, 1, 8, 0}}) {
        const uint32_t value[2] = {6, 1};  // wide enough for every case
        FITAG* tag = FreeImage_CreateTag();
        FreeImage_SetTagKey(tag, "Orientation");
        FreeImage_SetTagID(tag, 0x0112);
        FreeImage_SetTagType(tag, c.type);
        FreeImage_SetTagCount(tag, c.count);
        const DWORD length = c.count * c.width;
        FreeImage_SetTagLength(tag, length);
        FreeImage_SetTagValue(tag, value);
        FreeImage_SetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", tag);
        FreeImage_DeleteTag(tag);
        EXPECT_EQ(image_io::exifOrientation(bitmap), c.expected) << "type " << c.type << " count " << c.count;
    }
    FreeImage_Unload(bitmap);
}

}  // namespace
