// Preparing the result for saving: bitmap type, depth and channel order by
// the target's extension, and the sample conversions with their limits.
#include <FreeImage.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageHandler.h"

namespace {

// Used in the case table and in the fixture's samples to reach the clamping edges: NaN of either
// sign gives 0, positive infinity the maximum and negative infinity 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SampleConversion, ScaleClampAndTruncate) {
    struct Case {
        float value;
        int byte;
        int word;
    };
    // For 1/255 the expected results are 1 and 257, since 65535 / 255 is 257. For 0.0039 the byte
    // is 0.99 truncated to 0, while the word is 255.6 truncated to 255.
    const Case cases[] = {
        {-0.5f, 0, 0},      {0.0f, 0, 0},          {0.5f, 127, 32767},  {0.999f, 254, 65469},
        {1.0f, 255, 65535}, {2.0f, 255, 65535},    {kNaN, 0, 0},        {-kNaN, 0, 0},
        {kInf, 255, 65535}, {-kInf, 0, 0},         {1.0f / 255, 1, 257}, {0.0039f, 0, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image_io::toByte(c.value), c.byte) << c.value;
        EXPECT_EQ(image_io::toWord(c.value), c.word) << c.value;
    }
}

// A 3 x 2 result whose pixels walk through the interesting sample values.
class SavePreparation : public ::testing::Test {
protected:
    static constexpr int kWidth = 3;
    static constexpr int kHeight = 2;

    void SetUp() override {
        handler.mainImage.allocate(kWidth, kHeight, 3);
        // Indexed [y][x][channel] in RGBA order with rows top-down, the samples put out-of-range
        // values and NaN into both the colour and the alpha channels.
        const float samples[kHeight][kWidth][4] = {
            {{1.0f, 0.5f, 0.0f, -0.5f}, {2.0f, kNaN, -1.0f, 1.0f}, {0.25f, 0.75f, 1.0f, 2.0f}},
            {{0.0f, 0.0f, 0.0f, 0.0f}, {0.1f, 0.2f, 0.3f, 0.5f}, {1.0f, 1.0f, 1.0f, kNaN}},
        };
        // The handler gets its own array, which is released with delete[]. The rgba member keeps
        // the expected copy because SaveImageICC leaves outputRGBA null afterwards.
        handler.outputRGBA = new float[kWidth * kHeight * 4];
        std::memcpy(handler.outputRGBA, samples, sizeof(samples));
        std::memcpy(rgba, samples, sizeof(samples));
    }
    void TearDown() override { handler.ClearImageData(); }

    // The bitmap pixel showing the result's pixel (x, y), rows counted from the top.
    BYTE* pixel(int x, int y, int bytesPerPixel) {
        // FreeImage stores rows bottom-up, so the top row (y = 0) of this two-row bitmap is
        // scanline 1.
        return FreeImage_GetScanLine(handler.saveBitmap, kHeight - 1 - y) + x * bytesPerPixel;
    }

    ImageHandler handler;
    float rgba[kHeight][kWidth][4];
};

TEST_F(SavePreparation, NoResultMeansNothingToSave) {
    // Deleting the array before nulling the pointer keeps the array filled by SetUp from leaking.
    delete[] handler.outputRGBA;
    handler.outputRGBA = nullptr;
    EXPECT_FALSE(handler.PrepareDataForSaving("/tmp/out.png", true));
    EXPECT_EQ(handler.saveBitmap, nullptr);
}

TEST_F(SavePreparation, PngIsBgraWithOrWithoutAlpha) {
    for (bool withAlpha : {true, false}) {
        SCOPED_TRACE(withAlpha ? "with alpha" : "without alpha");
        // An upper-case extension still selects PNG.
        ASSERT_TRUE(handler.PrepareDataForSaving("/x/result.PNG", withAlpha));
        EXPECT_EQ(handler.saveFormat, FIF_PNG);
        ASSERT_EQ(FreeImage_GetImageType(handler.saveBitmap), FIT_BITMAP);
        ASSERT_EQ(FreeImage_GetBPP(handler.saveBitmap), 32u);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const float* s = rgba[y][x];
                const BYTE* p = pixel(x, y, 4);
                EXPECT_EQ(p[0], image_io::toByte(s[2])) << x << "," << y;  // blue first in memory
                EXPECT_EQ(p[1], image_io::toByte(s[1])) << x << "," << y;
                EXPECT_EQ(p[2], image_io::toByte(s[0])) << x << "," << y;
                EXPECT_EQ(p[3], withAlpha ? image_io::toByte(s[3]) : 255) << x << "," << y;
            }
        }
    }
    // Spot values: negative alpha 0, alpha of 1 or more 255, 0.5 gives 127.
    ASSERT_TRUE(handler.PrepareDataForSaving("/x/result.png", true));
    EXPECT_EQ(pixel(0, 0, 4)[3], 0);
    EXPECT_EQ(pixel(1, 0, 4)[3], 255);
    EXPECT_EQ(pixel(0, 0, 4)[1], 127);
    // Saving a PNG uses no flags.
    handler.SaveImageICC();
    EXPECT_EQ(handler.saveFlags, 0);
}

TEST_F(SavePreparation, TiffIsSixteenBitRgbOrRgba) {
    ASSERT_TRUE(handler.PrepareDataForSaving("/x/result.tif", false));
    EXPECT_EQ(handler.saveFormat, FIF_TIFF);
    ASSERT_EQ(FreeImage_GetImageType(handler.saveBitmap), FIT_RGB16);
    EXPECT_EQ(FreeImage_GetBPP(handler.saveBitmap), 48u);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const FIRGB16* p = reinterpret_cast<const FIRGB16*>(pixel(x, y, 6));
            EXPECT_EQ(p->red, image_io::toWord(rgba[y][x][0]));
            EXPECT_EQ(p->green, image_io::toWord(rgba[y][x][1]));
            EXPECT_EQ(p->blue, image_io::toWord(rgba[y][x][2]));
        }
    }
    // The first pixel's red of 1.0 gives 65535, and its green of 0.5 gives 32767.5, truncated to
    // 32767.
    const FIRGB16* first = reinterpret_cast<const FIRGB16*>(pixel(0, 0, 6));
    EXPECT_EQ(first->red, 65535);
    EXPECT_EQ(first->green, 32767);

    // The ".tiff" spelling is accepted too, and asking for alpha switches the bitmap to RGBA16.
    ASSERT_TRUE(handler.PrepareDataForSaving("/x/result.tiff", true));
    ASSERT_EQ(FreeImage_GetImageType(handler.saveBitmap), FIT_RGBA16);
    EXPECT_EQ(FreeImage_GetBPP(handler.saveBitmap), 64u);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const FIRGBA16* p = reinterpret_cast<const FIRGBA16*>(pixel(x, y, 8));
            EXPECT_EQ(p->red, image_io::toWord(rgba[y][x][0]));
            EXPECT_EQ(p->green, image_io::toWord(rgba[y][x][1]));
            EXPECT_EQ(p->blue, image_io::toWord(rgba[y][x][2]));
            EXPECT_EQ(p->alpha, image_io::toWord(rgba[y][x][3]));
        }
    }
    handler.SaveImageICC();
    // A TIFF is saved with LZW compression.
    EXPECT_EQ(handler.saveFlags, TIFF_LZW);
}

TEST_F(SavePreparation, EveryOtherTypeIsBgrWithoutAlpha) {
    struct Case {
        const char* path;
        int format;
        int flags;
    };
    // An unknown or missing extension still gets a 24-bit BGR bitmap, with format FIF_UNKNOWN and
    // no flags. Alpha is dropped even though it was requested.
    const Case cases[] = {
        {"/x/result.jpg", FIF_JPEG, JPEG_QUALITYSUPERB},
        {"/x/result.jpeg", FIF_JPEG, JPEG_QUALITYSUPERB},
        {"/x/result.bmp", FIF_BMP, 0},
        {"/x/result.unknownext", FIF_UNKNOWN, 0},
        {"/x/result", FIF_UNKNOWN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // After each case, SaveImageICC empties outputRGBA and ClearImageData resets the handler.
        // Every case after the first therefore refills both the result and the main image through
        // SetUp.
        if (!handler.outputRGBA) SetUp();
        ASSERT_TRUE(handler.PrepareDataForSaving(c.path, true));
        EXPECT_EQ(handler.saveFormat, c.format);
        ASSERT_EQ(FreeImage_GetBPP(handler.saveBitmap), 24u);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const BYTE* p = pixel(x, y, 3);
                // Blue is stored first in memory, as in the PNG case, but each pixel takes three
                // bytes and has no alpha.
                EXPECT_EQ(p[0], image_io::toByte(rgba[y][x][2]));
                EXPECT_EQ(p[1], image_io::toByte(rgba[y][x][1]));
                EXPECT_EQ(p[2], image_io::toByte(rgba[y][x][0]));
            }
        }
        handler.SaveImageICC();  // no source file: only the flags
        EXPECT_EQ(handler.saveFlags, c.flags);
        EXPECT_EQ(handler.outputRGBA, nullptr);
        handler.ClearImageData();
    }
}

}  // namespace
