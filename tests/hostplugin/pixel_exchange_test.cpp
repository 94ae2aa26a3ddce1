// Conversions between host planes and float images, checked against values
// worked out by hand from the host's sample ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "pixel_exchange.h"

namespace {

// NaN input is expected to come out as 0 in a plane or image and, as alpha, to give a white pixel.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(EmbedPlane, ReadsEachDepthIntoItsComponent) {
    // 2x2 plane, rows padded by 3 bytes, written into component 1.
    std::vector<uint8_t> p8 = {0, 128, 9, 9, 9, 255, 51, 9, 9, 9};
    // Four pixels of three floats are prefilled with -7, so the final loop catches any write
    // outside component 1. The plane is 2 wide with 5 bytes per row, so row two starts at byte 5
    // and its 9s are padding.
    std::vector<float> img(12, -7.0f);
    imageEmbedPlaneIntoRGBFloat(p8.data(), img.data(), 2, 2, 5, 8, 1);
    EXPECT_FLOAT_EQ(img[1], 0.0f);
    EXPECT_FLOAT_EQ(img[4], 128 / 255.0f);
    EXPECT_FLOAT_EQ(img[7], 1.0f);
    EXPECT_FLOAT_EQ(img[10], 51 / 255.0f);
    for (int i : {0, 2, 3, 5, 6, 8, 9, 11}) EXPECT_EQ(img[i], -7.0f) << i;

    // 16-bit samples are divided by 32768, not 65535: 16384 gives 0.5 and 32768 gives 1. Row bytes
    // of 8 are exactly four 2-byte samples.
    uint16_t p16[] = {0, 16384, 32768, 1};
    imageEmbedPlaneIntoRGBFloat(p16, img.data(), 4, 1, 8, 16, 0);
    EXPECT_FLOAT_EQ(img[0], 0.0f);
    EXPECT_FLOAT_EQ(img[3], 0.5f);
    EXPECT_FLOAT_EQ(img[6], 1.0f);
    EXPECT_FLOAT_EQ(img[9], 1.0f / 32768.0f);

    // Float samples are copied as they are, even 1.5 and -0.25; only NaN becomes 0.
    float p32[] = {1.5f, kNaN, -0.25f, 0.75f};
    imageEmbedPlaneIntoRGBFloat(p32, img.data(), 4, 1, 16, 32, 2);
    EXPECT_FLOAT_EQ(img[2], 1.5f);
    EXPECT_FLOAT_EQ(img[5], 0.0f);
    EXPECT_FLOAT_EQ(img[8], -0.25f);
    EXPECT_FLOAT_EQ(img[11], 0.75f);

    std::vector<float> untouched(12, 3.0f);
    // Depth 12 is not 8, 16 or 32, so the image keeps every value.
    imageEmbedPlaneIntoRGBFloat(p8.data(), untouched.data(), 2, 2, 5, 12, 0);
    for (float v : untouched) EXPECT_EQ(v, 3.0f);
}

struct ExtractCase {
    int depth;
    int component;
    float value;
    double expected;
};

TEST(ExtractPlane, ConvertsAndClampsEachDepth) {
    // At 8 bits, 0.5 times 255 is 127.5 and expects 128, while 0.998 gives 254.49 and expects 254.
    // At 16 bits the scale is 32768, and 0.99999 expects 32767, not 32768. Integer depths clamp at
    // both ends; float is not clamped.
    const ExtractCase cases[] = {
        {8, 0, 0.5f, 128},        {8, 0, 1.2f, 255},       {8, 1, -0.1f, 0},          {8, 2, kNaN, 0},
        {8, 3, 1.7f, 255},        {8, 3, -3.0f, 0},        {8, 0, 1e30f, 255},        {8, 0, 0.998f, 254},
        {16, 0, 1.0f, 32768},     {16, 0, 0.5f, 16384},    {16, 1, 2.0f, 32768},      {16, 2, -1.0f, 0},
        {16, 3, kNaN, 0},         {16, 0, 0.99999f, 32767}, {32, 0, 1.5f, 1.5},       {32, 3, -0.5f, -0.5},
        {32, 1, kNaN, 0},
    };
    for (const ExtractCase& c : cases) {
        // The other channels hold 0.25 so only the component under test can produce the expected
        // value.
        float src[4] = {0.25f, 0.25f, 0.25f, 0.25f};
        src[c.component] = c.value;
        uint8_t plane[4] = {0, 0, 0, 0};
        // This is one pixel of four channels with no mask, and the 4-byte plane holds the widest,
        // 32-bit, sample.
        imageExtractPlaneFromRGBFloatWithMask(src, plane, 1, 4, c.depth, c.component, nullptr, 8);
        // The sample is read back in host byte order through memcpy, avoiding an unaligned read
        // through the byte array.
        double got = c.depth == 8 ? plane[0] : 0.0;
        if (c.depth == 16) {
            uint16_t s;
            std::memcpy(&s, plane, 2);
            got = s;
        } else if (c.depth == 32) {
            float f;
            std::memcpy(&f, plane, 4);
            got = f;
        }
        EXPECT_EQ(got, c.expected) << "depth " << c.depth << " component " << c.component << " value " << c.value;
    }
}

TEST(ExtractPlane, UnknownDepthWritesNothing) {
    float src[4] = {1, 1, 1, 1};
    uint8_t plane[4] = {7, 7, 7, 7};
    // Depth 12 matches no case, so even a full-scale source leaves the 7s.
    imageExtractPlaneFromRGBFloatWithMask(src, plane, 1, 4, 12, 0, nullptr, 8);
    EXPECT_EQ(plane[0], 7);
}

// Selection thresholds: half selected or more is written, at every depth of
// the mask and of the plane.
TEST(ExtractPlane, SelectionThresholds) {
    struct MaskCase {
        int maskDepth;
        double below, at;  // the last skipped and the first written mask value
    };
    // The float mask's first written value sits just above 128/255, so narrowing it from double to
    // float cannot drop it below the threshold.
    const MaskCase masks[] = {{8, 127, 128}, {16, 16383, 16384}, {32, 127.0 / 255.0, 128.0 / 255.0 + 1e-6}};
    for (const MaskCase& m : masks)
        for (int depth : {8, 16, 32}) {
            // Each mask pixel gets 4 bytes so the float mask fits; narrower masks use only the
            // front of the buffer.
            std::vector<uint8_t> mask(2 * 4, 0);
            for (int i = 0; i < 2; ++i) {
                double v = i == 0 ? m.below : m.at;
                if (m.maskDepth == 8) mask[i] = static_cast<uint8_t>(v);
                else if (m.maskDepth == 16) {
                    uint16_t s = static_cast<uint16_t>(v);
                    std::memcpy(&mask[i * 2], &s, 2);
                } else {
                    float f = static_cast<float>(v);
                    std::memcpy(&mask[i * 4], &f, 4);
                }
            }
            // An all-1 source makes every written sample nonzero at 8, 16 and 32 bits, so a sample
            // still zero was skipped.
            const float src[8] = {1, 1, 1, 1, 1, 1, 1, 1};
            std::vector<uint8_t> plane(8, 0);
            imageExtractPlaneFromRGBFloatWithMask(src, plane.data(), 2, 4, depth, 0, mask.data(), m.maskDepth);
            const size_t bytes = static_cast<size_t>(depth / 8);
            auto written = [&](int i) {
                for (size_t b = 0; b < bytes; ++b)
                    if (plane[i * bytes + b] != 0) return true;
                return false;
            };
            EXPECT_FALSE(written(0)) << "mask depth " << m.maskDepth << " plane depth " << depth;
            EXPECT_TRUE(written(1)) << "mask depth " << m.maskDepth << " plane depth " << depth;
        }
}

TEST(ExtractPlane, PaddedRowsKeepTheirPadding) {
    // 2x2 RGBA source into an 8-bit plane whose rows are 5 bytes apart, with a
    // mask whose rows are 4 bytes apart selecting only the right column.
    const float src[16] = {0, 0, 0, 1, 1, 0, 0, 1, 0.5f, 0, 0, 1, 0.2f, 0, 0, 1};
    std::vector<uint8_t> plane(10, 77);
    const uint8_t mask[8] = {0, 255, 9, 9, 0, 255, 9, 9};
    imageExtractPlaneRows(src, plane.data(), 2, 2, 5, 4, 8, 0, mask, 4, 8);
    // Red 1 in row one's right pixel becomes 255 at byte 1. Red 0.2 in row two's right pixel
    // becomes 51 at byte 6, since that row starts at byte 5. Masked pixels and padding keep 77.
    EXPECT_EQ(plane, (std::vector<uint8_t>{77, 255, 77, 77, 77, 77, 51, 77, 77, 77}));
}

TEST(MatteToWhite, CompositesOverWhiteByLimitedAlpha) {
    float img[] = {0.2f, 0.4f, 0.6f, 0.0f,  // transparent: white
                   0.2f, 0.4f, 0.6f, 1.0f,  // opaque: unchanged
                   0.2f, 0.4f, 0.6f, 2.0f,  // above 1 counts as 1
                   0.2f, 0.4f, 0.6f, 0.5f,  // half way to white
                   0.2f, 0.4f, 0.6f, kNaN};
    // Each colour becomes c times a plus 1 minus a, with alpha clamped to 0..1 and NaN counted as
    // 0; at alpha 0.5, 0.2 becomes 0.6.
    imagePremultiplyAlphaToWhite(img, 5, 4);
    const float expected[5][3] = {{1, 1, 1}, {0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}, {0.6f, 0.7f, 0.8f}, {1, 1, 1}};
    for (int p = 0; p < 5; ++p)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(img[p * 4 + c], expected[p][c], 1e-6) << p << "," << c;
    EXPECT_EQ(img[11], 2.0f);  // alpha itself is left alone

    float rgb[] = {0.2f, 0.4f, 0.6f};
    // With three channels there is no alpha, so the pixel is left unchanged.
    imagePremultiplyAlphaToWhite(rgb, 1, 3);
    EXPECT_EQ(rgb[0], 0.2f);
}

}  // namespace
