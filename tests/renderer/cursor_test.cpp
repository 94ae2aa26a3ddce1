// Cursor pictures and shapes: the brush circle for a brush size, the hand
// cursors' hot spots and the bundle's hand pictures, and the cursor switch
// with no editor window or an ended session.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "cursors.h"
#include "modal_session.h"
#include "window_controller.h"

namespace {

// Reads the file as raw bytes; a missing file gives an empty vector, which DecodeCursorPicture
// rejects.
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pixels per metre of 0 leaves the pHYs chunk out; otherwise both axes get that density with unit
// 1 (metres). Turning auto_convert off keeps the RGBA colour type as given. The lodepng buffer is
// copied, then released with free.
std::vector<unsigned char> encodePng(const std::vector<unsigned char>& rgba, unsigned width, unsigned height,
                                     unsigned pixelsPerMetre) {
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.phys_defined = pixelsPerMetre != 0;
    state.info_png.phys_x = state.info_png.phys_y = pixelsPerMetre;
    state.info_png.phys_unit = 1;
    state.encoder.auto_convert = 0;
    unsigned char* png = nullptr;
    size_t size = 0;
    lodepng_encode(&png, &size, rgba.data(), width, height, &state);
    lodepng_state_cleanup(&state);
    std::vector<unsigned char> bytes(png, png + size);
    free(png);
    return bytes;
}

// Rows are width × 4 bytes and alpha is the fourth byte; there is no bounds check, so callers keep
// x and y inside the picture.
uint8_t alphaAt(const CursorPicture& p, int x, int y) { return p.rgba[(size_t(y) * p.width + x) * 4 + 3]; }

TEST(CircleCursor, PictureAndHotSpotFollowTheBrushSize) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In every row the side is the diameter rounded up plus 5, and the hot spot's y is its x plus
    // 3. For example, size 20 gives diameter 18, side 23 and (10, 13). A zero, negative or NaN
    // size gives diameter 0 and the 5-point picture.
    const struct {
        float size;
        double diameter;
        int side, hotX, hotY;
    } cases[] = {
        {20.0f, 18.0, 23, 10, 13},  {10.0f, 9.0, 14, 5, 8},   {1.0f, 0.9, 6, 1, 4},
        {0.0f, 0.0, 5, 1, 4},       {-4.0f, 0.0, 5, 1, 4},    {nan, 0.0, 5, 1, 4},
        {1000.0f, 251.0, 256, 126, 129},  // capped at 256 points
    };
    for (const auto& c : cases) {
        const CircleCursorShape shape = CircleCursorFor(c.size);
        EXPECT_NEAR(shape.diameter, c.diameter, 1e-6) << c.size;
        EXPECT_EQ(shape.side, c.side) << c.size;
        EXPECT_EQ(shape.hotSpot.x, c.hotX) << c.size;
        EXPECT_EQ(shape.hotSpot.y, c.hotY) << c.size;
    }
}

TEST(CircleCursor, AWhiteRingAroundTheHotSpot) {
    const CircleCursorShape shape = CircleCursorFor(20.0f);
    // A scale of 1.0 draws one pixel per point, so pixel positions equal the shape's points.
    const CursorPicture p = DrawCircleCursor(shape, 1.0);
    ASSERT_EQ(p.width, 23);
    ASSERT_EQ(p.height, 23);
    EXPECT_EQ(alphaAt(p, 10, 13), 0) << "the centre is clear";
    // The ring crosses the row of the hot spot 9 points either side of it.
    EXPECT_GT(alphaAt(p, 1, 13), 100);
    // Pairs of neighbouring pixels are summed because the anti-aliased ring may land on either
    // one: 10 + 9 = 19 across and 13 − 9 = 4 up.
    EXPECT_GT(alphaAt(p, 18, 13) + alphaAt(p, 19, 13), 200);
    EXPECT_GT(alphaAt(p, 10, 4) + alphaAt(p, 10, 3), 100);
    EXPECT_EQ(alphaAt(p, 0, 0), 0);
    EXPECT_EQ(alphaAt(p, 22, 22), 0);
    // The circle's top is near row 4 (13 − 9), so rows 0 to 2 stay fully clear.
    for (int y = 0; y < 3; ++y)  // above the circle
        for (int x = 0; x < p.width; ++x) EXPECT_EQ(alphaAt(p, x, y), 0) << x << "," << y;
    // Only the red byte of visible pixels is checked; it must be 255.
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        if (p.rgba[i + 3]) {
            EXPECT_EQ(p.rgba[i], 255);
        }
    }

    // Scale 2 doubles everything: side 23 becomes 46 and the hot spot (10, 13) becomes (20, 26),
    // still clear.
    const CursorPicture doubled = DrawCircleCursor(shape, 2.0);
    EXPECT_EQ(doubled.width, 46);
    EXPECT_EQ(alphaAt(doubled, 20, 26), 0);
}

// Under X11 a desktop at Xft.dpi 192 has content scale 2 while the view's
// points stay framebuffer pixels: the circle keeps the brush's size.
TEST(CircleCursor, PictureAndHotSpotAreInTheViewsUnit) {
    // Content scale alone leaves the picture as at scale 1. Framebuffer scale 2 gives the doubled
    // picture of the previous test: 46 wide with its hot spot at (20, 26). Size 40 gives diameter
    // 36, side 41 and (19, 22).
    const struct {
        float size;
        WindowScales scales;
        int side, hotX, hotY;
    } cases[] = {
        {20.0f, {1.0, 1.0}, 23, 10, 13},
        {20.0f, {2.0, 1.0}, 23, 10, 13},
        {40.0f, {2.0, 1.0}, 41, 19, 22},
        {20.0f, {1.0, 2.0}, 46, 20, 26},  // two framebuffer pixels a view point
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " at content scale " << c.scales.content << ", framebuffer scale "
                                        << c.scales.framebuffer);
        const CircleCursorImage image = MakeCircleCursorImage(c.size, c.scales);
        EXPECT_EQ(image.picture.width, c.side);
        EXPECT_EQ(image.picture.height, c.side);
        EXPECT_EQ(image.hotSpot.x, c.hotX);
        EXPECT_EQ(image.hotSpot.y, c.hotY);
        ASSERT_FALSE(image.picture.empty());
        EXPECT_EQ(alphaAt(image.picture, c.hotX, c.hotY), 0) << "the hot spot is the circle's clear centre";
    }
}

// The middle is rounded down and clamped at 0. 145 gives 72, 31.9 gives 15, and 20.5 gives 10; 0
// and −3 both give 0.
TEST(HandCursor, HotSpotIsTheMiddleOfThePictureInWholePoints) {
    const struct {
        double w, h;
        int x, y;
    } cases[] = {{144, 144, 72, 72}, {145, 145, 72, 72}, {32, 32, 16, 16}, {31.9, 20.5, 15, 10}, {0, -3, 0, 0}};
    for (const auto& c : cases) {
        const HotSpot hot = HandHotSpot(c.w, c.h);
        EXPECT_EQ(hot.x, c.x) << c.w;
        EXPECT_EQ(hot.y, c.y) << c.h;
    }
}

TEST(HandCursor, PictureSizeInPointsFollowsItsResolution) {
    const std::vector<unsigned char> rgba(64 * 48 * 4, 200);
    const struct {
        unsigned pixelsPerMetre;
        double points;
    } cases[] = {{0, 64.0}, {5669, 32.0}, {2835, 64.0}, {11811, 15.36}};
    for (const auto& c : cases) {
        CursorPicture p;
        ASSERT_TRUE(DecodeCursorPicture(encodePng(rgba, 64, 48, c.pixelsPerMetre), p));
        EXPECT_EQ(p.width, 64);
        EXPECT_EQ(p.height, 48);
        EXPECT_NEAR(p.pointsWidth, c.points, 0.01) << c.pixelsPerMetre;
        EXPECT_NEAR(p.pointsHeight, c.points * 48 / 64, 0.01) << c.pixelsPerMetre;
    }
    CursorPicture none;
    // Empty and non-PNG bytes both fail, and the picture is left empty.
    EXPECT_FALSE(DecodeCursorPicture({}, none));
    EXPECT_FALSE(DecodeCursorPicture({'n', 'o', 't', ' ', 'p', 'n', 'g'}, none));
    EXPECT_TRUE(none.empty());
}

TEST(HandCursor, ScalingAveragesPremultipliedColour) {
    CursorPicture p;
    p.width = p.height = 2;
    // Opaque white, opaque white, transparent red, transparent red.
    p.rgba = {255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0};
    const CursorPicture one = ScaleCursorPicture(p, 1, 1);
    ASSERT_EQ(one.rgba.size(), 4u);
    EXPECT_EQ(one.rgba[0], 255);
    EXPECT_EQ(one.rgba[1], 255) << "transparent pixels lend no colour";
    EXPECT_EQ(one.rgba[3], 128);
    // The same size returns the bytes unchanged; a zero width gives an empty picture.
    EXPECT_EQ(ScaleCursorPicture(p, 2, 2).rgba, p.rgba);
    EXPECT_TRUE(ScaleCursorPicture(p, 0, 2).empty());
}

TEST(HandCursor, TheBundlesPicturesAreHandsOf32Points) {
    for (const char* name : {"HandOpen144", "HandClosed144"}) {
        CursorPicture p;
        ASSERT_TRUE(DecodeCursorPicture(readFile(std::string(CURSOR_PICTURES_DIR) + "/" + name + ".png"), p)) << name;
        EXPECT_EQ(p.pointsWidth, 32.0);
        EXPECT_EQ(p.pointsHeight, 32.0);
        EXPECT_EQ(alphaAt(p, 0, 0), 0) << name;
        int opaque = 0;
        // A pixel counts as opaque above alpha 200, and at least an eighth of the pixels must be
        // opaque.
        for (size_t i = 3; i < p.rgba.size(); i += 4) opaque += p.rgba[i] > 200;
        EXPECT_GT(opaque, p.width * p.height / 8) << name << ": a hand, not an empty picture";
        // The 32-point size, not the pixel size, sets the hot spot at (16, 16).
        const HotSpot hot = HandHotSpot(p.pointsWidth, p.pointsHeight);
        EXPECT_EQ(hot.x, 16);
        EXPECT_EQ(hot.y, 16);
    }
}

// The switch acts on the window of the running modal session only: before
// any session and after one has ended no window is asked for anything.
TEST(CursorSwitch, WithoutAnEditorWindowNothingHappens) {
    // True when neither picture nor any of the four cursors was set.
    const auto untouched = [](const WindowController& w) {
        return w.image3.empty() && w.image4.empty() && !w.cursor1 && !w.cursor2 && !w.cursor3 && !w.cursor4;
    };
    const auto switchAll = [] {
        testing::internal::CaptureStdout();
        // Covers every code from −1 to 7, so even unused codes must print nothing.
        for (int code = -1; code <= 7; ++code) SetCursorMac(code, 20.0f);
        return testing::internal::GetCapturedStdout();
    };
    ASSERT_EQ(app::MainWindow(), nullptr);
    EXPECT_EQ(switchAll(), "");

    // While its session runs the window is asked: here, without a display,
    // its brush circle cannot become a cursor and says so.
    WindowController during(nullptr);
    app::BeginModalSession(&during);
    testing::internal::CaptureStdout();
    SetCursorMac(5, 20.0f);
    const std::string asked = testing::internal::GetCapturedStdout();
    // Either a picture was made or the window printed that image3 is nil.
    EXPECT_TRUE(!during.image3.empty() || asked.find("image3 nil") != std::string::npos) << asked;
    app::EndModalSession();

    WindowController ended(nullptr);
    app::BeginModalSession(&ended);
    // Beginning and ending a session must leave no main window behind.
    app::EndModalSession();
    EXPECT_EQ(app::MainWindow(), nullptr);
    EXPECT_EQ(switchAll(), "") << "nothing is drawn or reported for an ended session";
    EXPECT_TRUE(untouched(ended));
}

}  // namespace
