// Profile bytes classified once for the loaders, the save and the view:
// what they describe, and whether they can be used at all.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "icc_fixtures.h"
#include "icc_profile.h"
#include "rgb_profile_fixtures.h"

namespace {

using image_io::ProfileKind;
using Bytes = std::vector<unsigned char>;

// The profile with its declared length moved by delta bytes.
Bytes declaring(Bytes bytes, long delta) {
    const uint32_t declared = uint32_t(long(bytes.size()) + delta);
    for (int i = 0; i < 4; ++i) bytes[size_t(i)] = uint8_t(declared >> (24 - 8 * i));
    return bytes;
}

TEST(ProfileClasses, KindAndIntentComeFromTheWholeProfile) {
    const Bytes srgb = srgbProfileBytes();
    Bytes trailing = srgb;
    trailing.resize(srgb.size() + 40, 0xAB);
    const struct {
        const char* name;
        Bytes bytes;
        ProfileKind kind;
        cmsUInt32Number intent;
    } cases[] = {
        {"no bytes", {}, ProfileKind::None, 0},
        {"sRGB", srgb, ProfileKind::Rgb, 0},
        {"more bytes than it declares", trailing, ProfileKind::Rgb, 0},
        {"intent 7", withRenderingIntent(adobeLikeProfileBytes(), 7), ProfileKind::Rgb, 7},
        {"input class", inputClassRgbProfileBytes(), ProfileKind::Rgb, 0},
        {"colour-space class", colourSpaceClassRgbProfileBytes(), ProfileKind::Rgb, 0},
        {"colour-space class sRGB, version 4", colourSpaceClassSrgbBytes(), ProfileKind::Rgb, 0},
        {"grey", greyProfileBytes(), ProfileKind::Grey, 0},
        {"CMYK", cmykProfileBytes(), ProfileKind::Cmyk, 0},
        {"RGB device link", rgbDeviceLinkBytes(), ProfileKind::Other, 0},
        {"cut short", cutShortRgbProfileBytes(), ProfileKind::Unusable, 0},
        {"declaring one byte more", declaring(srgb, 1), ProfileKind::Unusable, 0},
        {"bad signature", srgbWithBadSignatureBytes(), ProfileKind::Unusable, 0},
        {"garbage", Bytes(600, 0x5a), ProfileKind::Unusable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const image_io::ProfileClass found = image_io::classifyProfile(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(int(found.kind), int(c.kind));
        EXPECT_EQ(found.intent, c.intent);
        const bool opens = c.kind != ProfileKind::None && c.kind != ProfileKind::Unusable;
        EXPECT_EQ(found.opened != nullptr, opens) << "the parsed profile is handed on exactly when it is usable";
    }
}

// A cut profile still says what it was meant to describe: the loaders drop
// a cut grey one from RGB pixels and keep a cut RGB one for the save to
// report.
TEST(ProfileClasses, ACutProfileStillNamesItsColourSpace) {
    const Bytes cutGrey = declaring(greyProfileBytes(), 100), cutRgb = cutShortRgbProfileBytes();
    EXPECT_EQ(image_io::classifyProfile(cutGrey.data(), cutGrey.size()).space, cmsSigGrayData);
    EXPECT_EQ(image_io::classifyProfile(cutRgb.data(), cutRgb.size()).space, cmsSigRgbData);
    const Bytes garbage(600, 0x5a);
    EXPECT_EQ(image_io::classifyProfile(garbage.data(), garbage.size()).space, cmsColorSpaceSignature(0));
}

// sRGB's primaries and curve, except that the brightest values roll off
// towards a dimmer white: from 15/16 of full scale up, full scale itself
// drawn at 85% of sRGB's white.
Bytes highlightsRolledOffBytes() {
    const cmsFloat64Number srgbCurve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* srgb = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    std::vector<cmsFloat32Number> table(4096);
    for (size_t i = 0; i < table.size(); ++i) {
        const float x = float(i) / float(table.size() - 1);
        const float roll = x > 0.9375f ? 1.0f - 0.15f * (x - 0.9375f) / 0.0625f : 1.0f;
        table[i] = cmsEvalToneCurveFloat(srgb, x) * roll;
    }
    cmsFreeToneCurve(srgb);
    cmsToneCurve* rolled = cmsBuildTabulatedToneCurveFloat(nullptr, cmsUInt32Number(table.size()), table.data());
    cmsToneCurve* curves[] = {rolled, rolled, rolled};
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE rec709 = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &rec709, curves);
    cmsFreeToneCurve(rolled);
    return icc_fixtures::profileBytes(icc_fixtures::ProfilePtr(profile).get());
}

TEST(ProfileClasses, SrgbDrawsAsSrgbAndAWideGamutDoesNot) {
    const image_io::ProfilePtr srgb = image_io::srgbProfile();
    ASSERT_TRUE(srgb);
    EXPECT_TRUE(image_io::drawsAsSrgb(srgb.get()));
    const Bytes srgbBytes = image_io::srgbProfileData();
    EXPECT_EQ(int(image_io::classifyProfile(srgbBytes.data(), srgbBytes.size()).kind), int(ProfileKind::Rgb));
    const struct {
        const char* name;
        Bytes profile;
    } others[] = {
        {"a wide gamut", wideGamutProfileBytes()},
        {"sRGB with its highlights rolled off", highlightsRolledOffBytes()},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        const image_io::ProfileClass found = image_io::classifyProfile(c.profile.data(), c.profile.size());
        ASSERT_TRUE(found.opened);
        EXPECT_FALSE(image_io::drawsAsSrgb(found.opened.get()));
    }
}

// A result's sRGB profile is the same bytes whenever it is made: the
// bytes photohost writes equal those the editor or a test makes a second
// later (Little CMS stamps a new profile with the time it was made).
TEST(ProfileClasses, TheSrgbBytesDoNotChangeWithTheClock) {
    const Bytes before = image_io::srgbProfileData();
    ASSERT_GT(before.size(), 128u);
    const std::time_t started = std::time(nullptr);
    while (std::time(nullptr) == started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(image_io::srgbProfileData(), before);
    const image_io::ProfileClass found = image_io::classifyProfile(before.data(), before.size());
    ASSERT_TRUE(found.opened);
    EXPECT_TRUE(image_io::drawsAsSrgb(found.opened.get()));
}

}  // namespace
