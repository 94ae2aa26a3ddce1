// What each stand-in visibly does, measured on small synthetic photos with
// the CPU reference of the committed files.
#include <gtest/gtest.h>

#include <cmath>

#include "stand_in_fixtures.h"

namespace {

float luma(const cpuref::Tensor& t, int x, int y) {
    return 0.299f * t.at(x, y, 0) + 0.587f * t.at(x, y, 1) + 0.114f * t.at(x, y, 2);
}

float redness(const cpuref::Tensor& t, int x, int y) { return t.at(x, y, 0) - 0.5f * (t.at(x, y, 1) + t.at(x, y, 2)); }

// ---- Pellaro: brightens light detail, with a soft mask around it ----

class PellaroEffect : public ::testing::Test {
protected:
    static constexpr int kSide = 48, kMid = 24;
    NetworkFile net = loadStandIn("Pellaro");
};

TEST_F(PellaroEffect, BrightensALightSpotAndLeavesFlatAreasNearlyAlone) {
    cpuref::Tensor eye = flatImage(kSide, kSide, 0.42f, 0.36f, 0.33f);
    for (int y = kMid - 1; y <= kMid + 1; ++y)
        for (int x = kMid - 1; x <= kMid + 1; ++x) paint(eye, x, y, 0.85f, 0.85f, 0.82f);
    const cpuref::Tensor out = runStandIn(net, eye);
    const float spotGain = luma(out, kMid, kMid) - luma(eye, kMid, kMid);
    const float flatGain = luma(out, 4, 4) - luma(eye, 4, 4);
    EXPECT_GT(spotGain, 0.15f);
    EXPECT_LT(std::fabs(flatGain), 0.01f);
    EXPECT_GT(spotGain, flatGain + 0.15f);
    // The lift is slightly cool, as eye whites look clean.
    EXPECT_GT(out.at(kMid, kMid, 2) - eye.at(kMid, kMid, 2), out.at(kMid, kMid, 0) - eye.at(kMid, kMid, 0));
}

TEST_F(PellaroEffect, MaskIsSoftWithinZeroToOneAndCoversTheSpotOnly) {
    cpuref::Tensor eye = flatImage(kSide, kSide, 0.42f, 0.36f, 0.33f);
    paint(eye, kMid, kMid, 0.95f, 0.95f, 0.95f);
    const cpuref::Tensor out = runStandIn(net, eye);
    float lowest = 1.0f, highest = 0.0f;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            lowest = std::min(lowest, out.at(x, y, 3));
            highest = std::max(highest, out.at(x, y, 3));
        }
    EXPECT_GE(lowest, 0.0f);
    EXPECT_LE(highest, 1.0f);
    // The product keeps the effect where the mask is above 0.5.
    EXPECT_GT(out.at(kMid, kMid, 3), 0.5f);
    EXPECT_LT(out.at(4, 4, 3), 0.5f);
    // Soft: it falls off over a few pixels instead of stepping.
    EXPECT_GT(out.at(kMid + 2, kMid, 3), out.at(kMid + 5, kMid, 3));
    EXPECT_GT(out.at(kMid + 2, kMid, 3), lowest + 0.05f);
}

TEST_F(PellaroEffect, ADarkSpotIsNotBrightened) {
    cpuref::Tensor eye = flatImage(kSide, kSide, 0.6f, 0.55f, 0.5f);
    paint(eye, kMid, kMid, 0.05f, 0.05f, 0.05f);
    const cpuref::Tensor out = runStandIn(net, eye);
    EXPECT_LT(luma(out, kMid, kMid) - luma(eye, kMid, kMid), 0.03f);
    EXPECT_LT(out.at(kMid, kMid, 3), 0.5f);
}

// ---- Ornilla: removes thin red structures ----

class OrnillaEffect : public ::testing::Test {
protected:
    static constexpr int kSide = 40, kMid = 20;
    NetworkFile net = loadStandIn("segmentationOrnilla");
    const float sclera[3] = {0.92f, 0.9f, 0.88f};
    const float vessel[3] = {0.78f, 0.3f, 0.3f};
};

TEST_F(OrnillaEffect, LowersRedOnAThinRedLineMuchMoreThanOnAFlatRedArea) {
    for (int width : {1, 2}) {
        cpuref::Tensor eye = flatImage(kSide, kSide, sclera[0], sclera[1], sclera[2]);
        for (int x = 5; x < kSide - 5; ++x)
            for (int y = kMid; y < kMid + width; ++y) paint(eye, x, y, vessel[0], vessel[1], vessel[2]);
        const cpuref::Tensor out = runStandIn(net, eye);
        const float lineDrop = redness(eye, kMid, kMid) - redness(out, kMid, kMid);
        EXPECT_GT(lineDrop, 0.6f * redness(eye, kMid, kMid)) << "line width " << width;
        // The line moves most of the way to the colour of the white around it.
        EXPECT_GT(out.at(kMid, kMid, 1) - vessel[1], 0.5f * (sclera[1] - vessel[1])) << "line width " << width;
        // The white around it stays.
        EXPECT_NEAR(out.at(kMid, kMid - 4, 0), sclera[0], 0.01f);
    }
    const cpuref::Tensor flatRed = flatImage(kSide, kSide, vessel[0], vessel[1], vessel[2]);
    const cpuref::Tensor out = runStandIn(net, flatRed);
    EXPECT_LT(std::fabs(redness(flatRed, kMid, kMid) - redness(out, kMid, kMid)), 0.01f);
}

TEST_F(OrnillaEffect, LeavesAThinDarkLineThatIsNotRed) {
    cpuref::Tensor eye = flatImage(kSide, kSide, sclera[0], sclera[1], sclera[2]);
    for (int y = 5; y < kSide - 5; ++y) paint(eye, kMid, y, 0.25f, 0.25f, 0.27f);  // an eyelash
    const cpuref::Tensor out = runStandIn(net, eye);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.at(kMid, kMid, c), eye.at(kMid, kMid, c), 0.03f);
}

// ---- Face size: the side of the skin-toned area as a fraction ----

// The portrait class the editing run derives from the estimate.
int portraitClass(float faceSize) {
    if (faceSize > 0.25f) return 1;
    if (static_cast<double>(faceSize) > 0.14) return 2;
    if (static_cast<double>(faceSize) > 0.001) return 3;
    return 1;
}

// A 256 x 256 photo with a skin-toned face disc of the given diameter.
cpuref::Tensor portrait(int diameter) {
    cpuref::Tensor t = flatImage(256, 256, 0.32f, 0.4f, 0.5f);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            if (y > 200) paint(t, x, y, 0.2f, 0.22f, 0.2f);  // dark clothes
            if (std::hypot(x - 128.0f, y - 110.0f) < diameter / 2.0f) paint(t, x, y, 0.86f, 0.66f, 0.55f);
        }
    return t;
}

TEST(FaceSizeEffect, FollowsTheFaceSideAndReachesEveryPortraitClass) {
    const NetworkFile net = loadStandIn("regression_facesize");
    struct Case {
        int diameter;
        int portraitClass;
    };
    const Case cases[] = {{0, 1}, {14, 3}, {28, 3}, {48, 2}, {56, 2}, {110, 1}, {200, 1}};
    float previous = -1.0f;
    for (const Case& c : cases) {
        const float size = runStandIn(net, portrait(c.diameter)).at(0, 0, 0);
        EXPECT_EQ(portraitClass(size), c.portraitClass) << "diameter " << c.diameter << " gives " << size;
        EXPECT_GT(size, previous) << "diameter " << c.diameter;
        if (c.diameter == 0) {
            EXPECT_LE(size, 0.001f);
        }
        // Roughly the disc's side; the edge softening makes it read a little small.
        if (c.diameter >= 28) {
            EXPECT_GT(size, 0.6f * c.diameter / 256.0f);
            EXPECT_LT(size, 1.05f * c.diameter / 256.0f);
        }
        previous = std::max(size, previous);
    }
}

TEST(FaceSizeEffect, RedAndBlueAreasAreNotTakenForSkin) {
    const NetworkFile net = loadStandIn("regression_facesize");
    const float colours[][3] = {{0.8f, 0.15f, 0.15f}, {0.3f, 0.5f, 0.9f}, {0.95f, 0.95f, 0.95f}, {0.1f, 0.08f, 0.07f}};
    for (const auto& c : colours) {
        cpuref::Tensor t = flatImage(256, 256, 0.32f, 0.4f, 0.5f);
        for (int y = 60; y < 196; ++y)
            for (int x = 60; x < 196; ++x) paint(t, x, y, c[0], c[1], c[2]);
        EXPECT_LT(runStandIn(net, t).at(0, 0, 0), 0.14f) << c[0] << " " << c[1] << " " << c[2];
    }
}

}  // namespace
