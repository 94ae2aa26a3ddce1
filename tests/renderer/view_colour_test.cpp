// The view's colour lookup without a GL context: which profiles get one, how
// close it comes to Little CMS's own conversion to sRGB, and which draw
// commands are drawn through it.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_uploader.h"
#include "gl_view_colour.h"
#include "icc_fixtures.h"
#include "metal_textures.h"
#include "photo_engine.h"
#include "rgb_profile_fixtures.h"
#include "view_colour.h"

namespace {

// Builds the lookup from a profile's bytes; for an empty vector, data() may be null with size 0,
// which is the no-profile case.
ViewColourTable tableFor(const std::vector<unsigned char>& icc) { return MakeViewColourTable(icc.data(), icc.size()); }

// sRGB's primaries and white with the sRGB curve's shape at another power,
// as a version 2 profile (which keeps the curve as a table): at 2.4 its
// bytes differ from Little CMS's own sRGB profile while its content does
// not; at 2.41 it stays within half a level of sRGB, at 2.47 it strays by
// nearly three.
std::vector<unsigned char> srgbLikeBytes(double power) {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    // Little CMS's type 4 curve takes gamma, a, b, c and d in that order: Y = (aX + b)^gamma for X
    // ≥ d, and cX below d. With these values that is the sRGB curve's shape, with power in place
    // of 2.4.
    const double parameters[5] = {power, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsSetProfileVersion(profile, 2.1);
    return icc_fixtures::profileBytes(icc_fixtures::ProfilePtr(profile).get());
}

// Adobe RGB's primaries with a curve of its own for each channel.
std::vector<unsigned char> ownCurvesBytes() {
    // Red, green and blue primaries, with gammas 1.8, 2.2 and 2.6 for the three channels in that
    // order.
    return rgbProfileBytes({{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}}, {1.8, 2.2, 2.6});
}

TEST(ViewColourTable, OnlyAnRgbProfileOtherThanSrgbGetsALookup) {
    const std::vector<unsigned char> adobe = adobeLikeProfileBytes();
    std::vector<unsigned char> badSignature = adobe;
    // The rest of the profile stays intact, so only the header signature check can reject it.
    badSignature[36] = 'x';  // "acsp" no more
    // lookup says whether a table is expected. Only RGB profiles that parse and stray from sRGB by
    // more than half a level get one; sRGB in any form, grey, device links and broken bytes do
    // not.
    const struct {
        const char* name;
        std::vector<unsigned char> icc;
        bool lookup;
    } cases[] = {
        {"no profile", {}, false},
        {"Little CMS's sRGB", srgbProfileBytes(), false},
        {"sRGB made by hand, version 2", srgbLikeBytes(2.4), false},
        {"within half a level of sRGB", srgbLikeBytes(2.41), false},
        {"three levels from sRGB", srgbLikeBytes(2.47), true},
        {"Adobe RGB-like", adobe, true},
        {"wide gamut", wideGamutProfileBytes(), true},
        {"grey", greyProfileBytes(), false},
        {"garbage", std::vector<unsigned char>(600, 0x5a), false},
        {"bad signature", badSignature, false},
        {"cut to half", std::vector<unsigned char>(adobe.begin(), adobe.begin() + adobe.size() / 2), false},
        {"device link", rgbDeviceLinkBytes(), false},
        {"colour-space class, Adobe RGB-like", colourSpaceClassRgbProfileBytes(), true},
        {"colour-space class sRGB, version 4", colourSpaceClassSrgbBytes(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewColourTable table = tableFor(c.icc);
        // A table counts as present exactly when it is not empty.
        EXPECT_EQ(!table.empty(), c.lookup);
        if (!c.lookup) continue;
        // The shaper has kShaperSize entries for each of three channels; the grid has kGridSize
        // cells along each of three axes, with three values per cell.
        EXPECT_EQ(table.shaper.size(), size_t(ViewColourTable::kShaperSize) * 3);
        const size_t n = ViewColourTable::kGridSize;
        EXPECT_EQ(table.grid.size(), n * n * n * 3);
    }
    // A null pointer with a nonzero size, and real bytes with size 0, both give an empty table.
    EXPECT_TRUE(MakeViewColourTable(nullptr, 100).empty());
    EXPECT_TRUE(MakeViewColourTable(adobe.data(), 0).empty());
}

// The lookup as the draw applies it, against Little CMS's 8-bit transform of
// the same pixels: every colour of a grid through the whole cube.
TEST(ViewColourTable, ShowsWhatLittleCmsConvertsToSrgbWithinALevel) {
    const struct {
        const char* name;
        std::vector<unsigned char> icc;
    } profiles[] = {{"Adobe RGB-like", adobeLikeProfileBytes()},
                    {"colour-space class, Adobe RGB-like", colourSpaceClassRgbProfileBytes()},
                    {"wide gamut", wideGamutProfileBytes()},
                    {"a curve for each channel", ownCurvesBytes()}};
    std::vector<uint8_t> colours;
    // Steps of 15 give 18 levels per channel, 0 to 255 inclusive, so 18³ = 5832 colours stored as
    // 17496 bytes.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) colours.insert(colours.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.name);
        const ViewColourTable table = tableFor(p.icc);
        ASSERT_FALSE(table.empty());
        const std::vector<uint8_t> expected = toSrgbWithLittleCms(p.icc, colours);
        int off = 0, moved = 0;
        for (size_t i = 0; i < colours.size(); i += 3) {
            // Each byte is scaled to 0..1, as the draw would sample it from the texture.
            const float encoded[3] = {colours[i] / 255.0f, colours[i + 1] / 255.0f, colours[i + 2] / 255.0f};
            float shown[3];
            ApplyViewColourTable(table, encoded, shown);
            for (int k = 0; k < 3; ++k) {
                // Back to a byte by adding 0.5 and truncating, i.e. rounding to nearest for values
                // in range.
                const int byte = int(shown[k] * 255.0f + 0.5f);
                // moved counts the channels the lookup changes at all; the final check wants more
                // than half of all channels moved, so a near-identity table would fail.
                moved += byte != colours[i + k];
                // Only differences of more than one level count, and only the first five are
                // reported, so a broken table does not flood the output.
                if (std::abs(byte - int(expected[i + k])) > 1 && ++off <= 5)
                    ADD_FAILURE() << "colour " << int(colours[i]) << ", " << int(colours[i + 1]) << ", "
                                  << int(colours[i + 2]) << " channel " << k << ": " << byte << ", Little CMS "
                                  << int(expected[i + k]);
            }
        }
        EXPECT_EQ(off, 0);
        EXPECT_GT(moved, int(colours.size()) / 2) << "the profile moves most colours";
    }
}

// Against Little CMS's floating-point conversion (no 8-bit rounding of its
// own), in 8-bit levels: a hundredth of a level, through the dark colours
// where the sRGB curve is steepest and the saturated ones sRGB cannot show.
TEST(ViewColourTable, FollowsLittleCmsFloatingPointConversionWithinAHundredthOfALevel) {
    for (const auto& icc : {adobeLikeProfileBytes(), wideGamutProfileBytes(), ownCurvesBytes()}) {
        const ViewColourTable table = tableFor(icc);
        ASSERT_FALSE(table.empty());
        cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // cmsFLAGS_NOOPTIMIZE keeps Little CMS from replacing the pipeline with its own
        // precalculated tables, so the reference is the direct floating-point conversion.
        cmsHTRANSFORM exact =
            cmsCreateTransform(from, TYPE_RGB_FLT, srgb, TYPE_RGB_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(exact, nullptr);
        float worst = 0.0f;
        // Red and blue step by 17 (16 levels each) and green by 5 (52 levels), so 13312 colours,
        // with finer coverage along green.
        for (int r = 0; r < 256; r += 17)
            for (int g = 0; g < 256; g += 5)
                for (int b = 0; b < 256; b += 17) {
                    const float encoded[3] = {r / 255.0f, g / 255.0f, b / 255.0f};
                    float shown[3], expected[3];
                    ApplyViewColourTable(table, encoded, shown);
                    cmsDoTransform(exact, encoded, expected, 1);
                    for (int k = 0; k < 3; ++k) {
                        // The float transform returns values outside 0..1 for colours beyond
                        // sRGB's gamut; the lookup is held to the clipped value, so it must clip
                        // the same way.
                        const float clipped = std::min(std::max(expected[k], 0.0f), 1.0f);
                        // Scaling by 255 puts the difference in 8-bit levels, against which 0.01
                        // is a hundredth of one.
                        worst = std::max(worst, std::fabs(shown[k] - clipped) * 255.0f);
                    }
                }
        EXPECT_LT(worst, 0.01f);
        cmsDeleteTransform(exact);
        cmsCloseProfile(srgb);
        cmsCloseProfile(from);
    }
}

TEST(ViewColourTable, WithoutALookupAColourIsShownAsItIs) {
    const float colour[3] = {0.2f, 0.5f, 0.9f};
    // Preset to -1 so the check proves that every channel was written.
    float shown[3] = {-1.0f, -1.0f, -1.0f};
    ApplyViewColourTable(ViewColourTable(), colour, shown);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(shown[k], colour[k]) << k;
}

TEST(ViewColourTable, TheOrangeSuitOfAnAdobeRgbPortraitShowsItsSrgbColour) {
    const ViewColourTable table = tableFor(adobeLikeProfileBytes());
    // An 8-bit colour 204, 117, 85 in the profile's encoding; the lookup must land within one
    // level of 229, 118, 83 in sRGB.
    const float suit[3] = {204 / 255.0f, 117 / 255.0f, 85 / 255.0f};
    float shown[3];
    ApplyViewColourTable(table, suit, shown);
    const int expected[3] = {229, 118, 83};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(shown[k] * 255.0f, expected[k], 1.0f) << k;
}

TEST(ViewColourTable, SrgbEncodingClampsAndFollowsBothPiecesOfTheCurve) {
    // The cases cover a clamp below 0, the linear piece (0.002 × 12.92 = 0.02584), the break at
    // 0.0031308 where both pieces meet at 0.04045, the power piece (0.2140 gives 0.5), and a clamp
    // above 1.
    const struct {
        float linear, encoded;
    } cases[] = {{-0.5f, 0.0f}, {0.0f, 0.0f}, {0.002f, 0.02584f}, {0.0031308f, 0.04045f},
                 {0.2140f, 0.5f}, {1.0f, 1.0f}, {3.0f, 1.0f}};
    for (const auto& c : cases) EXPECT_NEAR(EncodeSrgb(c.linear), c.encoded, 2e-4f) << c.linear;
}

// Only the commands that draw a photo texture go through the lookup, each
// between a switch to its program and ImGui's render-state reset.
class PhotoDraws : public ::testing::Test {
protected:
    // A 2 × 2 texture made through the fixture's list, marked as a photo when asked.
    void* texture(bool photo) {
        std::vector<float> rgba(16, 0.5f);
        void* made = nullptr;
        Metal_CreateTextureFromBytes(list.device, &made, rgba.data(), 2, 2);
        if (photo) textures::MarkAsPhoto(made);
        return made;
    }
    // The draw list's commands: their texture ids, and "switch" or "reset"
    // for the callbacks.
    std::vector<std::string> drawn(GlViewColour& colour, const std::vector<void*>& ids) {
        // Each command draws six indices; the switch commands WrapPhotoDraws inserts have
        // ElemCount 0, which is how they are told apart below.
        ImDrawList drawList(nullptr);
        for (void* id : ids) {
            ImDrawCmd cmd;
            cmd.TextureId = id;
            cmd.ElemCount = 6;
            drawList.CmdBuffer.push_back(cmd);
        }
        ImDrawList* lists[] = {&drawList};
        ImDrawData data;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        // Inserts callbacks in place in CmdBuffer around the commands that need the lookup.
        colour.WrapPhotoDraws(&data);
        std::vector<std::string> seen;
        for (const ImDrawCmd& cmd : drawList.CmdBuffer) {
            if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
                seen.push_back("reset");
            else if (cmd.UserCallback)
                seen.push_back(cmd.UserCallbackData == &colour && cmd.ElemCount == 0 ? "switch" : "other callback");
            else
                seen.push_back(cmd.TextureId == ids[0] ? "icon" : cmd.TextureId == ids[1] ? "photo" : "font");
        }
        drawList.CmdBuffer.clear();
        return seen;
    }
    TextureListFixture list;
};

TEST_F(PhotoDraws, OnlyThePhotosCommandsSwitchToTheLookupWhileAProfileIsSet) {
    void* icon = texture(false);
    void* photo = texture(true);
    void* font = reinterpret_cast<void*>(intptr_t(777));
    EXPECT_FALSE(textures::IsPhoto(icon));
    EXPECT_TRUE(textures::IsPhoto(photo));
    // The photo appears twice, with other textures in between, so each of its commands must get
    // its own switch and reset.
    const std::vector<void*> ids = {icon, photo, font, photo, icon};

    GlViewColour colour;
    using Seen = std::vector<std::string>;
    const Seen asDrawn = {"icon", "photo", "font", "photo", "icon"};
    // Without a table, every command is left as it was.
    EXPECT_EQ(drawn(colour, ids), asDrawn) << "no profile";
    colour.SetTable(tableFor(adobeLikeProfileBytes()));
    // With an Adobe RGB-like table, each photo command is preceded by a switch and followed by a
    // reset, so five commands become nine.
    EXPECT_EQ(drawn(colour, ids), (Seen{"icon", "switch", "photo", "reset", "font", "switch", "photo", "reset", "icon"}));
    // An sRGB profile gives an empty table, which turns the wrapping off again.
    colour.SetTable(tableFor(srgbProfileBytes()));
    EXPECT_EQ(drawn(colour, ids), asDrawn) << "sRGB";
    colour.SetTable(tableFor(wideGamutProfileBytes()));
    EXPECT_EQ(drawn(colour, ids).size(), 9u) << "a later profile switches again";
    colour.SetTable(tableFor(greyProfileBytes()));
    EXPECT_EQ(drawn(colour, ids), asDrawn) << "grey";
}

TEST_F(PhotoDraws, TheRunsDisplayTextureIsAPhotoItsOtherTexturesAreNot) {
    // The engine gets the list's device, as in the display tests.
    PhotoEngine run;
    run.metalDevice = list.device;
    std::vector<float> rgba(4 * 3 * 4, 0.5f);
    run.LoadTextureFromBytesLocal(rgba.data(), &run.imageTexture, 4, 3);
    void* icon = nullptr;
    run.LoadTextureFromBytes(rgba.data(), &icon, 4, 3);
    EXPECT_TRUE(textures::IsPhoto(run.imageTexture));
    EXPECT_FALSE(textures::IsPhoto(icon));
    // nullptr is never a photo.
    EXPECT_FALSE(textures::IsPhoto(nullptr));
}

}  // namespace
