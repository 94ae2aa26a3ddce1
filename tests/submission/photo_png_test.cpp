// The photo's 8-bit conversion and its PNG: decoded back with LodePNG, the
// file must be 8-bit RGB with no chunk besides IHDR, IDAT and IEND.
#include <lodepng.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "photo_png.h"

namespace {

using photo_png::EncodeRgbPng;
using photo_png::PhotoToRgbBytes;
using photo_png::SampleToByte;

// NaN and the infinities go in as samples, and SampleToByte and ReferenceByte must agree on them
// too.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Reference: round half up, then clamp to 0..255; NaN counts as 0.
unsigned char ReferenceByte(double sample) {
    if (std::isnan(sample)) return 0;
    // Half a step rounds up. 0.5 gives 127.5 + 0.5, which floors to 128. 0.002 gives 0.51 + 0.5,
    // which floors to 1. 0.0019 gives 0.4845 + 0.5, which floors to 0.
    const double rounded = std::floor(sample * 255.0 + 0.5);
    // Rounding comes before clamping, so infinity and 1e30 end at 255 and every negative ends at
    // 0, and the cast always gets a value in 0..255.
    return static_cast<unsigned char>(std::min(255.0, std::max(0.0, rounded)));
}

// The chunk types of a PNG file in order.
std::vector<std::string> ChunkTypes(const std::vector<unsigned char>& png) {
    std::vector<std::string> types;
    // Starts after the 8-byte PNG signature. Each chunk is a 4-byte big-endian length, a 4-byte
    // type, its data and a 4-byte CRC, hence the 12 added to the length. A tail shorter than 12
    // bytes ends the list.
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
                                uint32_t(png[at + 3]);
        types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + size_t(length);
    }
    return types;
}

struct Decoded {
    // Starts non-zero so that a Decoded which lodepng never filled reads as a failure.
    unsigned error = 1;
    unsigned width = 0, height = 0;
    LodePNGColorType colourType = LCT_RGBA;
    unsigned bitDepth = 0;
    std::vector<unsigned char> rgb;
};

Decoded DecodePng(const std::vector<unsigned char>& png) {
    Decoded out;
    lodepng::State state;
    // info_raw only asks lodepng for 8-bit RGB output, which it converts to from any stored
    // format. colourType and bitDepth are therefore read from info_png, the file's own header, to
    // show that the file itself is 8-bit RGB.
    state.info_raw.colortype = LCT_RGB;
    state.info_raw.bitdepth = 8;
    out.error = lodepng::decode(out.rgb, out.width, out.height, state, png);
    out.colourType = state.info_png.color.colortype;
    out.bitDepth = state.info_png.color.bitdepth;
    return out;
}

// A photo record over samples owned by the test.
image_template<float> View(std::vector<float>& samples, int width, int height, int channels = 3) {
    return image_template<float>{width, height, channels, samples.data()};
}

// Each case is checked against its written byte and against ReferenceByte, so the table checks the
// reference as well: 254.49/255 scales to 254.49 and gives 254, while 254.51/255 gives 255.
TEST(PhotoBytes, SamplesRoundAndClamp) {
    const struct {
        float sample;
        unsigned char expected;
    } cases[] = {
        {-0.1f, 0},  {0.0f, 0},     {0.5f, 128},       {1.0f, 255},   {1.2f, 255},
        {kNaN, 0},   {-kNaN, 0},    {-kInf, 0},        {kInf, 255},   {1e30f, 255},
        {-1e30f, 0}, {1.0f / 255, 1}, {0.0019f, 0},    {0.002f, 1},   {254.0f / 255, 254},
        {254.49f / 255, 254}, {254.51f / 255, 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(int(SampleToByte(c.sample)), int(c.expected)) << "sample " << c.sample;
        EXPECT_EQ(int(SampleToByte(c.sample)), int(ReferenceByte(c.sample))) << "sample " << c.sample;
    }
}

TEST(PhotoBytes, EverySampleMatchesTheReferenceOverAFineSweep) {
    // Steps of 1/(255*40), forty per byte level, run from -2000/10200 ≈ -0.196 to 22400/10200 ≈
    // 2.196. This crosses every rounding boundary and both clamped sides, and ASSERT stops at the
    // first mismatch.
    for (int i = -2000; i <= 2 * 255 * 40 + 2000; ++i) {
        const float sample = float(i) / (255.0f * 40.0f);
        ASSERT_EQ(int(SampleToByte(sample)), int(ReferenceByte(sample))) << "sample " << sample;
    }
}

TEST(PhotoBytes, PhotosThatCannotBeConvertedGiveNothing) {
    std::vector<float> grey(4 * 2, 0.5f);
    // Null data, one channel instead of three, and zero width each give a null result.
    EXPECT_EQ(PhotoToRgbBytes(image_template<float>{4, 2, 3, nullptr}), nullptr);
    EXPECT_EQ(PhotoToRgbBytes(View(grey, 4, 2, 1)), nullptr);
    EXPECT_EQ(PhotoToRgbBytes(View(grey, 0, 2)), nullptr);
}

// Encodes the photo and decodes the PNG back: its size, 8-bit RGB, every
// sample as the reference converts it, and no chunk but IHDR, IDAT and IEND.
void ExpectPngOfPhoto(std::vector<float>& samples, int width, int height) {
    const auto rgb = PhotoToRgbBytes(View(samples, width, height));
    ASSERT_NE(rgb, nullptr);
    std::vector<unsigned char> png;
    ASSERT_EQ(EncodeRgbPng(rgb.get(), width, height, png), 0u);

    const Decoded decoded = DecodePng(png);
    ASSERT_EQ(decoded.error, 0u) << lodepng_error_text(decoded.error);
    EXPECT_EQ(decoded.width, unsigned(width));
    EXPECT_EQ(decoded.height, unsigned(height));
    EXPECT_EQ(decoded.colourType, LCT_RGB);
    EXPECT_EQ(decoded.bitDepth, 8u);
    // Three 8-bit channels per pixel give as many bytes as there are float samples.
    ASSERT_EQ(decoded.rgb.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(decoded.rgb[i], ReferenceByte(samples[i])) << "sample " << i;
    const std::vector<std::string> types = ChunkTypes(png);
    // At least IHDR, one IDAT and IEND must be present, and every chunk between the first and the
    // last must be IDAT.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    for (size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
}

TEST(PhotoPng, FewColoursOrGreyStayEightBitRgb) {
    // An encoder free to choose would write a palette or grey for these.
    const float pixels[][3] = {{-0.1f, 0.5f, 1.2f}, {kNaN, 0.0f, 1.0f}, {0.5f, 0.5f, 0.5f},
                               {1.0f, 1.0f, 1.0f},  {0.0f, 0.0f, 0.0f}, {0.5f, -kInf, kInf}};
    const int side = 16;
    std::vector<float> colours, greys;
    // Makes 256 pixels: colours cycles through the six pixels above, and greys has equal channels
    // at the five levels 0, 0.25, 0.5, 0.75 and 1.
    for (int i = 0; i < side * side; ++i) {
        colours.insert(colours.end(), pixels[i % 6], pixels[i % 6] + 3);
        greys.insert(greys.end(), 3, float(i % 5) / 4.0f);
    }
    ExpectPngOfPhoto(colours, side, side);
    ExpectPngOfPhoto(greys, side, side);
}

TEST(PhotoPng, LargeNoisyPhotoRoundTripsExactly) {
    // Several compression slices of data that hardly compresses.
    const int width = 1100, height = 700;
    // A fixed seed makes the noise, and so any failure, repeat. About a seventh of the 2,310,000
    // samples fall below 0 and a seventh above 1, so clamping is exercised throughout.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-0.2f, 1.2f);
    std::vector<float> samples(size_t(width) * height * 3);
    for (float& s : samples) s = sample(random);
    ExpectPngOfPhoto(samples, width, height);
}

TEST(PhotoPng, RaisedAbortStopsTheEncode) {
    const int width = 64, height = 64;
    std::vector<unsigned char> rgb(size_t(width) * height * 3, 77);
    std::vector<unsigned char> png;
    std::atomic<bool> abort{true};
    // With abort already raised, the encode returns kEncodeAborted and leaves png empty; once
    // abort is lowered, the same call fills it.
    EXPECT_EQ(EncodeRgbPng(rgb.data(), width, height, png, &abort), photo_png::kEncodeAborted);
    EXPECT_TRUE(png.empty());
    abort.store(false);
    EXPECT_EQ(EncodeRgbPng(rgb.data(), width, height, png, &abort), 0u);
    EXPECT_FALSE(png.empty());
}

}  // namespace
