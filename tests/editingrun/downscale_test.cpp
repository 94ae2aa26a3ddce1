// The downscale factor of the network pass from the face size, the portrait
// scale, the photo size and the scale factor.
#include <gtest/gtest.h>

#include "fake_product.h"

namespace {

// One table row: the bound portrait scale, the face size, the main image's size and the run's
// scale factor, with the factor CalcNetDownscaleK(200) must return; `what` labels the row in
// failure messages.
struct DownscaleCase {
    const char* what;
    float faceSize;
    int portraitScale;  // bound value; 0 automatic
    int width, height;
    float scaleFactor;
    int expected;
};

// The rows pin the classes. With scale 0, a face size above 0.25 acts as close-up, 0.25 down to
// 0.14f as half-length, 0.01 and 0.001f as full-length, and 0.0005, 0 and -1 as close-up. On
// 16000x16000 those classes give 8, 4 and 2. No result falls under 1 (100x100), and 60000x60000
// stops at 25.
TEST(CalcNetDownscaleK, FollowsThePortraitClassAndThePhotoSize) {
    const DownscaleCase cases[] = {
        {"6000x4000 close-up", 0.3f, 1, 6000, 4000, 100, 2},
        {"6000x4000 half-length", 0.3f, 2, 6000, 4000, 100, 1},
        {"automatic above 0.25: close-up", 0.3f, 0, 16000, 16000, 100, 8},
        {"automatic 0.25 itself: half-length", 0.25f, 0, 16000, 16000, 100, 4},
        {"automatic 0.2: half-length", 0.2f, 0, 16000, 16000, 100, 4},
        // 0.14f is a little above 0.14 in double precision (not in single).
        {"automatic 0.14f: half-length", 0.14f, 0, 16000, 16000, 100, 4},
        {"automatic 0.01: full-length", 0.01f, 0, 16000, 16000, 100, 2},
        // Likewise 0.001f is above 0.001 in double precision.
        {"automatic 0.001f: full-length", 0.001f, 0, 16000, 16000, 100, 2},
        {"automatic 0.0005: close-up", 0.0005f, 0, 16000, 16000, 100, 8},
        {"no estimate (-1): close-up", -1.0f, 0, 16000, 16000, 100, 8},
        {"estimate switched off (0): close-up", 0.0f, 0, 16000, 16000, 100, 8},
        {"own default scale -1", 0.3f, -1, 16000, 16000, 100, 1},
        {"scale beyond the classes", 0.3f, 4, 16000, 16000, 100, 1},
        {"100x100 close-up", 0.3f, 1, 100, 100, 100, 1},
        {"100x100 half-length", 0.3f, 2, 100, 100, 100, 1},
        {"100x100 full-length", 0.3f, 3, 100, 100, 100, 1},
        {"60000x60000 clamps to 25", 0.3f, 1, 60000, 60000, 100, 25},
        {"scale factor 200 halves the working size", 0.3f, 1, 6000, 4000, 200, 5},
        {"scale factor 50 doubles it", 0.3f, 1, 6000, 4000, 50, 1},
        {"odd sum: integer half", 0.3f, 1, 4001, 4000, 100, 2},
        {"just below 2 becomes 1", 0.3f, 1, 3999, 4000, 100, 1},
    };
    for (const DownscaleCase& c : cases) {
        // A fresh run for each row, so no setting carries over from the row before.
        FakeProduct run;
        int portraitScale = c.portraitScale;
        run.SetResolution(portraitScale);
        run.faceSize = c.faceSize;
        run.scaleFactor = c.scaleFactor;
        // Only the size and three channels are set; the pixel pointer is null.
        run.imageHandler.mainImage = image_template<float>{c.width, c.height, 3, nullptr};
        EXPECT_EQ(run.CalcNetDownscaleK(200), c.expected) << c.what;
    }
}

// Without SetResolution, the 60000x60000 photo that gives 25 when bound to scale 1 gives 1. The
// argument here is the run's own netBaseSize rather than 200.
TEST(CalcNetDownscaleK, UnboundRunUsesItsOwnScaleAndGetsOne) {
    FakeProduct run;
    run.faceSize = 0.3f;
    run.imageHandler.mainImage = image_template<float>{60000, 60000, 3, nullptr};
    EXPECT_EQ(run.CalcNetDownscaleK(run.netBaseSize), 1);
}

}  // namespace
