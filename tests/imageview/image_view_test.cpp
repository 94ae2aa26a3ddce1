// The image view: fitting and placing the photo, zoom from the wheel and the
// keys, the easing with the source point under the mouse held in place,
// panning, painting through the view, the cursor requests and the windows
// too small for a view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ostream>
#include <vector>

#include "view_session.h"

namespace {

// The width the photo fits into when the right panel takes no room; ViewLayout checks fitting and
// centring against it.
constexpr float kAreaWidth = HeadlessImGui::kDefaultWidth - 90.0f;  // no right panel

ImVec2 centreOf(const ImGuiWindow* window) {
    return ImVec2(window->Pos.x + window->Size.x / 2.0f, window->Pos.y + window->Size.y / 2.0f);
}

// One frame with ImGui's frame time set to dt.
void frameWithDeltaTime(ViewSession& s, float dt) {
    const ImVec2 size = s.ui().displaySize();
    // DeltaTime is set inside the frame, before LoadWindow, so that frame's zoom easing steps by
    // it.
    s.ui().frame([&] {
        ImGui::GetIO().DeltaTime = dt;
        s.run().LoadWindow(int(size.x), int(size.y));
    });
}

TEST(ImageView, ARunStartsAtZoomOneWithThePanToolAndBrushTen) {
    FakeProduct run;
    EXPECT_EQ(run.zoom, 1.0f);
    EXPECT_EQ(run.zoomTarget, 1.0f);
    EXPECT_EQ(run.tool, 0);
    EXPECT_EQ(run.brushSize, 10);
    EXPECT_FALSE(run.brushDirty);
    EXPECT_FALSE(run.hideTools);
    EXPECT_TRUE(run.showMaskTools);
}

// ---- layout ----

struct FitCase {
    const char* name;
    int width, height;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class ViewLayout : public ::testing::TestWithParam<FitCase> {};

TEST_P(ViewLayout, FitsCentresAndLeavesTheBottomRowBelow) {
    const FitCase& c = GetParam();
    ViewSession s(c.width, c.height);
    const ImGuiWindow* view = s.view();
    ASSERT_NE(view, nullptr);
    const float available = view->Size.y;
    const PhotoEngine& run = s.run();
    // The smaller of the two scales, so the whole photo fits both ways: 64 x 48 is narrower than
    // the area and fits its height, while 200 x 50 is wider and fits its width.
    EXPECT_FLOAT_EQ(run.fitScale, std::min(available / float(run.displayHeight), kAreaWidth / float(run.displayWidth)));
    // At zoom 1 the shown width is the display width times fitScale, truncated to whole pixels.
    EXPECT_EQ(run.shownWidth, int(float(int(float(run.displayWidth) * run.fitScale))));  // zoom 1
    EXPECT_FLOAT_EQ(view->Size.x, std::min(float(run.shownWidth), kAreaWidth));
    // The view is centred in the area, shifted by 45 points and floored to a whole point.
    EXPECT_FLOAT_EQ(view->Pos.x, std::floor(kAreaWidth / 2.0f - view->Size.x / 2.0f + 45.0f));  // whole points
    // Centred vertically inside the view.
    const int top = std::max(0, int(available - float(run.shownHeight)) / 2);
    EXPECT_FLOAT_EQ(run.imageOriginY, view->Pos.y + float(top));
    EXPECT_FLOAT_EQ(run.imageOriginX, view->Pos.x);
    // The bottom row: under the view, inside the window.
    for (const char* label : {"  +  ", " Apply ", " Cancel ", " Auto "}) {
        // Controls are found by their exact labels, spaces included.
        const RecordedControl* control = s.ui().controls().find(label);
        ASSERT_NE(control, nullptr) << label;
        // Each control starts at or below the view's bottom edge and ends inside the window's
        // height.
        EXPECT_GE(control->rect.Min.y, view->Pos.y + view->Size.y) << label;
        EXPECT_LE(control->rect.Max.y, HeadlessImGui::kDefaultHeight) << label;
    }
}

const FitCase kFitCases[] = {
    {"TallerThanTheAreaFitsItsHeight", 64, 48},
    {"WiderThanTheAreaFitsItsWidth", 200, 50},
    {"OnePixel", 1, 1},
};

INSTANTIATE_TEST_SUITE_P(ImageView, ViewLayout, ::testing::ValuesIn(kFitCases), CaseName());

TEST(ImageView, DrawsTheResultOrWhileOriginalIsShownTheUnprocessedPhoto) {
    ViewSession s;
    EXPECT_EQ(s.ui().drawCommandsWithTexture(kImageTexture), 1);
    EXPECT_EQ(s.ui().drawCommandsWithTexture(kOriginalTexture), 0);
    // Space is held for one frame; the checks read the commands of that frame.
    s.ui().keyDown(EditorKey::Space);
    s.frame();
    s.ui().keyUp(EditorKey::Space);
    EXPECT_EQ(s.ui().drawCommandsWithTexture(kImageTexture), 0);
    EXPECT_EQ(s.ui().drawCommandsWithTexture(kOriginalTexture), 1);
}

// ---- zoom input ----

struct ZoomCase {
    const char* name;
    float start;
    float wheel;  // notches, each frame
    bool overView;
    bool ctrl;
    EditorKey key;
    bool keyHeld;
    int frames;
    float expected;
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.name; }

class ZoomInput : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomInput, MovesTheTargetWithinOneToThree) {
    const ZoomCase& c = GetParam();
    ViewSession s;
    s.run().zoomTarget = c.start;
    // (5, 5) lies outside the view, where the wheel must not zoom.
    s.ui().moveMouse(c.overView ? centreOf(s.view()) : ImVec2(5.0f, 5.0f));
    s.ui().setCtrl(c.ctrl);
    if (c.keyHeld) s.ui().keyDown(c.key);
    for (int i = 0; i < c.frames; ++i) {
        s.ui().wheel(c.wheel);
        s.frame();
    }
    // Released even when it was never pressed, which leaves the key up either way.
    s.ui().keyUp(c.key);
    s.ui().setCtrl(false);
    EXPECT_NEAR(s.run().zoomTarget, c.expected, 1e-4f);
}

// By the table one wheel notch moves the target by 1 / 30 (three notches down from 2 give 1.9) and
// a Ctrl keypad key by 1 / 60 a frame (sixty frames from 1 reach 2); both add in the same frame (1
// + 1.5 / 30), Ctrl + C sets 1 ahead of the wheel, and the result is kept within 1 to 3, even for
// a target of 3.5 set from outside.
const ZoomCase kZoomCases[] = {
    {"OneNotchOverTheView", 1.0f, 1.0f, true, false, EditorKey::C, false, 1, 1.0f + 1.0f / 30.0f},
    {"NotchesOutsideTheViewDoNothing", 1.5f, 3.0f, false, false, EditorKey::C, false, 2, 1.5f},
    {"NotchesDown", 2.0f, -3.0f, true, false, EditorKey::C, false, 1, 1.9f},
    {"CtrlKeypadMultiplySixtyFramesIsOne", 1.0f, 0.0f, false, true, EditorKey::KeypadMultiply, true, 60, 2.0f},
    {"CtrlKeypadSubtractThirtyFrames", 2.0f, 0.0f, false, true, EditorKey::KeypadSubtract, true, 30, 1.5f},
    {"KeypadWithoutCtrlDoesNothing", 1.5f, 0.0f, false, false, EditorKey::KeypadMultiply, true, 10, 1.5f},
    {"CtrlKeypadAddsToTheWheel", 1.0f, 1.0f, true, true, EditorKey::KeypadMultiply, true, 1, 1.0f + 1.5f / 30.0f},
    {"ClampedAtThree", 2.9f, 10.0f, true, false, EditorKey::C, false, 1, 3.0f},
    {"ClampedAtOne", 1.2f, -10.0f, true, false, EditorKey::C, false, 1, 1.0f},
    {"ZoomButtonsBeyondThreeClampedNextFrame", 3.5f, 0.0f, false, false, EditorKey::C, false, 1, 3.0f},
    {"CtrlCBackToOne", 2.5f, 0.0f, false, true, EditorKey::C, true, 1, 1.0f},
    {"CtrlCWinsOverTheWheel", 2.5f, 5.0f, true, true, EditorKey::C, true, 1, 1.0f},
    {"CWithoutCtrlDoesNothing", 2.5f, 0.0f, false, false, EditorKey::C, true, 1, 2.5f},
};

INSTANTIATE_TEST_SUITE_P(ImageView, ZoomInput, ::testing::ValuesIn(kZoomCases), CaseName());

// ---- easing ----

struct EaseCase {
    const char* name;
    float fx, fy;  // mouse position as fractions of the view
    float from, to;
};

void PrintTo(const EaseCase& c, std::ostream* os) { *os << c.name; }

class ZoomEasing : public ::testing::TestWithParam<EaseCase> {};

// A photo of the area's own shape (1190 x 710 points at fit 10): it fills
// the view at zoom 1, so the scroll offsets can hold any point in place.
TEST_P(ZoomEasing, StepsAtSixtyFramesAndHoldsTheSourcePointUnderTheMouse) {
    const EaseCase& c = GetParam();
    ViewSession s(119, 71);
    // 119 x 71 source pixels at fit 10 fill the area exactly.
    ASSERT_FLOAT_EQ(s.run().fitScale, 10.0f);
    if (c.from > 1.0f) {
        // Eased in at the view's centre first, so there is room to scroll both ways.
        s.ui().moveMouse(centreOf(s.view()));
        s.run().zoomTarget = c.from;
        // A hundred frames are more than the 80 steps that 1 to 3 takes.
        for (int i = 0; i < 100; ++i) s.frame();
    }
    const ImGuiWindow* view = s.view();
    // ImGui keeps the mouse on whole points.
    const ImVec2 mouse(std::floor(view->Pos.x + view->Size.x * c.fx), std::floor(view->Pos.y + view->Size.y * c.fy));
    s.ui().moveMouse(mouse);
    s.frame();
    const ImVec2 start = s.sourceAt(mouse);

    s.run().zoomTarget = c.to;
    // 0.3 times five times a 1 / 60 s frame: 0.025 a frame, so 1 to 3 takes 80 steps and 3 to 2
    // takes 40.
    const float stepSize = 0.3f / 12.0f;
    const int steps = int(std::lround(std::fabs(c.to - c.from) / stepSize));
    for (int frame = 1; frame <= steps; ++frame) {
        s.frame();
        // Every frame before the last moves by one step towards the target; the last lands on it
        // exactly.
        const float expected = frame < steps ? c.from + std::copysign(stepSize * float(frame), c.to - c.from) : c.to;
        ASSERT_NEAR(s.run().zoom, expected, 1e-4f) << "frame " << frame;
        if (frame == steps) {
            EXPECT_EQ(s.run().zoom, c.to) << "the last step snaps";
        }
        // Drawn with last frame's zoom and the scroll offsets set for it.
        const ImVec2 under = s.sourceAt(mouse);
        // One screen point in source pixels; the tolerance allows just over one point of rounding.
        const float pointInPixels = 1.0f / s.magnification();
        ASSERT_NEAR(under.x, start.x, 1.01f * pointInPixels) << "frame " << frame;
        ASSERT_NEAR(under.y, start.y, 1.01f * pointInPixels) << "frame " << frame;
    }
    // One more frame, drawn with the final zoom and its scroll offsets.
    s.frame();
    EXPECT_NEAR(s.sourceAt(mouse).x, start.x, 1.01f / s.magnification());
    EXPECT_NEAR(s.sourceAt(mouse).y, start.y, 1.01f / s.magnification());
}

const EaseCase kEaseCases[] = {
    {"OneToThreeAtTheCentre", 0.5f, 0.5f, 1.0f, 3.0f},
    {"OneToThreeNearTheBottomLeft", 0.1f, 0.9f, 1.0f, 3.0f},
    {"OneToThreeNearTheTopRight", 0.97f, 0.03f, 1.0f, 3.0f},
    {"ThreeToTwoOffCentre", 0.3f, 0.6f, 3.0f, 2.0f},
};

INSTANTIATE_TEST_SUITE_P(ImageView, ZoomEasing, ::testing::ValuesIn(kEaseCases), CaseName());

TEST(ZoomEasing, SlowFramesStepFiveTimesTheFrameTime) {
    ViewSession s(119, 71);
    s.ui().moveMouse(centreOf(s.view()));
    s.run().zoomTarget = 3.0f;
    // 0.05 s frames: steps of 0.3 x 0.25 = 0.075 and a snap once within 0.0775.
    for (int frame = 1; frame <= 26; ++frame) {
        // The zoom after 26 steps is 2.95, which leaves 0.05 to go, inside the snap distance, so
        // frame 27 lands on 3.
        frameWithDeltaTime(s, 0.05f);
        ASSERT_NEAR(s.run().zoom, 1.0f + 0.075f * float(frame), 1e-4f) << "frame " << frame;
    }
    frameWithDeltaTime(s, 0.05f);
    EXPECT_EQ(s.run().zoom, 3.0f);
}

TEST(ZoomEasing, WithoutAMouseTheViewsCentreStaysInPlace) {
    ViewSession s(119, 71);
    // A mouse at -FLT_MAX is not over the view, so the easing holds the view's centre instead of a
    // mouse point.
    s.ui().moveMouse(ImVec2(-FLT_MAX, -FLT_MAX));
    const ImVec2 centre = centreOf(s.view());
    const ImVec2 start = s.sourceAt(centre);
    s.run().zoomTarget = 2.0f;
    // 45 frames cover the 40 steps from 1 to 2.
    for (int i = 0; i < 45; ++i) s.frame();
    EXPECT_EQ(s.run().zoom, 2.0f);
    EXPECT_NEAR(s.sourceAt(centre).x, start.x, 1.01f / s.magnification());
    EXPECT_NEAR(s.sourceAt(centre).y, start.y, 1.01f / s.magnification());
}

// ---- panning and painting ----

class ViewMouse : public ::testing::Test {
protected:
    void TearDown() override {
        // Releases all three buttons so none stays held after the test.
        for (int button = 0; button < 3; ++button) s.ui().setMouseButton(button, false);
    }
    // Zoomed in to 3 and settled, the mouse at the view's centre.
    void zoomIn() {
        // Setting the zoom and its target together skips the easing.
        s.run().zoom = s.run().zoomTarget = 3.0f;
        s.ui().moveMouse(centreOf(s.view()));
        s.frame();
        s.frame();
    }
    // Presses at from in a frame of its own, moves in steps frames and releases in one more, so a
    // 3-step drag paints a dot and three segments.
    void drag(int button, ImVec2 from, ImVec2 to, int steps = 1) {
        s.ui().moveMouse(from);
        s.ui().setMouseButton(button, true);
        s.frame();
        for (int i = 1; i <= steps; ++i) {
            const float t = float(i) / float(steps);
            s.ui().moveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
            s.frame();
        }
        s.ui().setMouseButton(button, false);
        s.frame();
    }
    ViewSession s;
};

TEST_F(ViewMouse, TheLeftButtonOfThePanToolPansWithTheClosedHand) {
    zoomIn();
    s.fillMask(100);
    const ImVec2 before = s.view()->Scroll;
    const ImVec2 centre = centreOf(s.view());
    // Pressed in one frame, moved in the next: the drag is measured from the press point.
    s.ui().setMouseButton(0, true);
    s.frame();
    s.ui().moveMouse(ImVec2(centre.x - 40.0f, centre.y - 30.0f));
    s.frame();
    // The cursor request of the frame just run; only one is made per frame.
    ASSERT_EQ(cursorCalls().size(), 1u);
    EXPECT_EQ(cursorCalls()[0].code, kCursorHandClosed);
    s.frame();
    // Dragging the mouse left and up by (40, 30) scrolls the view by (40, 30).
    EXPECT_FLOAT_EQ(s.view()->Scroll.x, before.x + 40.0f);
    EXPECT_FLOAT_EQ(s.view()->Scroll.y, before.y + 30.0f);
    // Panning leaves every mask byte as it was.
    EXPECT_TRUE(std::all_of(s.mask(), s.mask() + s.maskSize(), [](uint8_t v) { return v == 100; }));
}

TEST_F(ViewMouse, TheMiddleButtonPansWithAnyToolAndPaintsNothing) {
    zoomIn();
    s.run().tool = 1;
    s.fillMask(100);
    const ImVec2 before = s.view()->Scroll;
    const ImVec2 centre = centreOf(s.view());
    // Tool 1 would paint with the left button, but the middle button only pans.
    drag(2, centre, ImVec2(centre.x - 25.0f, centre.y - 10.0f));
    EXPECT_FLOAT_EQ(s.view()->Scroll.x, before.x + 25.0f);
    EXPECT_FLOAT_EQ(s.view()->Scroll.y, before.y + 10.0f);
    EXPECT_TRUE(std::all_of(s.mask(), s.mask() + s.maskSize(), [](uint8_t v) { return v == 100; }));
}

// Pixels along the straight path from (x0, y0) to (x1, y1).
std::vector<std::pair<int, int>> pathPixels(int x0, int y0, int x1, int y1) {
    std::vector<std::pair<int, int>> pixels;
    // 21 evenly spaced samples along the path, each rounded to the nearest pixel.
    for (int i = 0; i <= 20; ++i) {
        const float t = float(i) / 20.0f;
        pixels.emplace_back(int(std::lround(x0 + (x1 - x0) * t)), int(std::lround(y0 + (y1 - y0) * t)));
    }
    return pixels;
}

struct PaintCase {
    const char* name;
    int tool;
    int button;
    uint8_t start;
    uint8_t painted;
};

void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.name; }

class PaintThroughTheView : public ViewMouse, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(PaintThroughTheView, ADragChangesTheMaskAlongItsPathOnly) {
    const PaintCase& c = GetParam();
    s.run().tool = c.tool;
    s.run().brushSize = 4;
    s.fillMask(c.start);
    s.product().reblends = 0;
    // Three steps from (10, 10) to (40, 30) in source pixels, mapped to the screen.
    drag(c.button, s.screenOf(10, 10), s.screenOf(40, 30), 3);
    for (const auto& [x, y] : pathPixels(10, 10, 40, 30)) EXPECT_EQ(s.maskAt(x, y), c.painted) << x << ", " << y;
    // The two other corners of the box, off the path, keep their start value.
    EXPECT_EQ(s.maskAt(10, 30), c.start);
    EXPECT_EQ(s.maskAt(40, 10), c.start);
    // The press dot plus three segments.
    EXPECT_EQ(s.product().reblends, 4) << "one re-blend per segment";
}

const PaintCase kPaintCases[] = {
    {"BrushLeftRaises", 1, 0, 0, 255},
    {"BrushRightLowers", 1, 1, 255, 0},
    {"EraserLeftLowers", 2, 0, 255, 0},
    {"EraserRightRaises", 2, 1, 0, 255},
    {"PanRightLowers", 0, 1, 255, 0},
};

INSTANTIATE_TEST_SUITE_P(ImageView, PaintThroughTheView, ::testing::ValuesIn(kPaintCases), CaseName());

TEST(ImageView, PaintingWhileTheZoomEasesHitsThePixelDrawnUnderTheMouse) {
    ViewSession s(119, 71);
    s.run().tool = 1;
    s.run().brushSize = 1;
    s.fillMask(0);
    // Floored so the source point read back matches the mouse ImGui uses.
    const ImVec2 mouse(std::floor(s.screenOf(100, 60).x), std::floor(s.screenOf(100, 60).y));
    s.ui().moveMouse(mouse);
    s.frame();
    const ImVec2 under = s.sourceAt(mouse);
    // The target changes in the same frame as the press, so the zoom steps in the painted frame.
    s.run().zoomTarget = 3.0f;
    s.ui().setMouseButton(0, true);
    s.frame();
    s.ui().setMouseButton(0, false);
    ASSERT_NE(s.run().zoom, 1.0f) << "the zoom took a step in the painted frame";
    // The dot lands on the source pixel under the mouse before the zoom stepped.
    EXPECT_EQ(s.maskAt(int(under.x), int(under.y)), 255);
}

TEST_F(ViewMouse, LeavingTheImageKeepsTheStrokeAndAFrameWithoutButtonEndsIt) {
    s.run().tool = 1;
    s.run().brushSize = 2;
    s.fillMask(0);
    // Out over the header and back in elsewhere: the stroke joins both points.
    s.ui().moveMouse(s.screenOf(10, 10));
    s.ui().setMouseButton(0, true);
    s.frame();
    // (5, 5) is over the header, outside the image, with the button still held.
    s.ui().moveMouse(ImVec2(5.0f, 5.0f));
    s.frame();
    s.ui().moveMouse(s.screenOf(40, 10));
    s.frame();
    // (25, 10) lies midway between (10, 10) and (40, 10).
    EXPECT_EQ(s.maskAt(25, 10), 255);
    // A hovered frame without a button: the next press starts with a dot.
    s.ui().setMouseButton(0, false);
    s.frame();
    s.ui().moveMouse(s.screenOf(10, 30));
    s.ui().setMouseButton(0, true);
    s.frame();
    s.ui().setMouseButton(0, false);
    EXPECT_EQ(s.maskAt(10, 30), 255);
    // (25, 20) lies midway between (40, 10) and (10, 30), where a joining line would have passed.
    EXPECT_EQ(s.maskAt(25, 20), 0);
}

TEST(ImageView, APhotoWiderThanTheDisplayPaintsInSourcePixelsWithASmallerCircle) {
    ViewSession s(6000, 40);
    // The 6000-pixel photo is shown at half its size.
    ASSERT_FLOAT_EQ(s.run().displayScale, 0.5f);
    s.run().tool = 1;
    s.fillMask(0);
    s.ui().moveMouse(s.screenOf(3000, 20));
    s.frame();
    ASSERT_EQ(cursorCalls().size(), 1u);
    EXPECT_EQ(cursorCalls()[0].code, kCursorBrush);
    // The circle is brushSize × fitScale scaled by the display scale of 0.5.
    EXPECT_FLOAT_EQ(cursorCalls()[0].size, 10.0f * s.run().fitScale * 0.5f);
    s.ui().setMouseButton(0, true);
    s.frame();
    s.ui().setMouseButton(0, false);
    // A radius of 10 source pixels: 19 painted pixels across the dot's row.
    EXPECT_EQ(s.maskAt(3000, 20), 255);
    int painted = 0;
    for (int x = 2980; x <= 3020; ++x) painted += s.maskAt(x, 20) > 0;
    // By referenceAmount, distances 0 to 9 paint and 10 does not: 3000 ± 9 is 19 pixels.
    EXPECT_EQ(painted, 19);
}

// ---- cursors ----

struct CursorCase {
    const char* name;
    int tool;
    bool left, right, middle;
    bool overImage;
    int code;
};

void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class CursorRequests : public ::testing::TestWithParam<CursorCase> {};

TEST_P(CursorRequests, OnePerFrameByToolAndButtons) {
    const CursorCase& c = GetParam();
    ViewSession s;
    s.run().tool = c.tool;
    s.run().brushSize = 7;
    s.ui().moveMouse(c.overImage ? s.screenOf(20, 20) : ImVec2(5.0f, 5.0f));
    s.ui().setMouseButton(0, c.left);
    s.ui().setMouseButton(1, c.right);
    s.ui().setMouseButton(2, c.middle);
    s.frame();
    // Released right after the frame; the request checked is the one from that frame.
    for (int button = 0; button < 3; ++button) s.ui().setMouseButton(button, false);
    ASSERT_EQ(cursorCalls().size(), 1u);
    EXPECT_EQ(cursorCalls()[0].code, c.code);
    const bool circle = c.code == kCursorBrush || c.code == kCursorEraser;
    // Only the brush and eraser cursors carry a size, brushSize × fitScale at zoom 1; the others
    // ask for 0.
    EXPECT_FLOAT_EQ(cursorCalls()[0].size, circle ? 7.0f * s.run().fitScale : 0.0f);
}

// By the table the right button swaps the brush and eraser cursors, the middle button always shows
// the closed hand, and with the brush both buttons show the brush.
const CursorCase kCursorCases[] = {
    {"PanIdleOpenHand", 0, false, false, false, true, kCursorHandOpen},
    {"PanLeftClosedHand", 0, true, false, false, true, kCursorHandClosed},
    {"PanRightEraser", 0, false, true, false, true, kCursorEraser},
    {"PanMiddleClosedHand", 0, false, false, true, true, kCursorHandClosed},
    {"BrushIdle", 1, false, false, false, true, kCursorBrush},
    {"BrushLeft", 1, true, false, false, true, kCursorBrush},
    {"BrushRightEraser", 1, false, true, false, true, kCursorEraser},
    {"BrushBothButtonsBrush", 1, true, true, false, true, kCursorBrush},
    {"BrushMiddleClosedHand", 1, false, false, true, true, kCursorHandClosed},
    {"EraserIdle", 2, false, false, false, true, kCursorEraser},
    {"EraserLeft", 2, true, false, false, true, kCursorEraser},
    {"EraserRightBrush", 2, false, true, false, true, kCursorBrush},
    {"OutsideTheImageArrow", 1, false, false, false, false, kCursorArrow},
};

INSTANTIATE_TEST_SUITE_P(ImageView, CursorRequests, ::testing::ValuesIn(kCursorCases), CaseName());

TEST(CursorRequests, TheCircleFollowsZoomAndBrushSize) {
    ViewSession s;
    s.run().tool = 2;
    s.run().brushSize = 30;
    s.run().zoom = s.run().zoomTarget = 2.0f;
    s.ui().moveMouse(centreOf(s.view()));
    s.frame();
    ASSERT_EQ(cursorCalls().size(), 1u);
    EXPECT_EQ(cursorCalls()[0].code, kCursorEraser);
    // At zoom 2 the circle is four times its zoom-1 size.
    EXPECT_FLOAT_EQ(cursorCalls()[0].size, 30.0f * s.run().fitScale * 4.0f);
}

TEST(CursorRequests, BothButtonsWithTheBrushShowTheBrushButLower) {
    ViewSession s;
    s.run().tool = 1;
    s.fillMask(255);
    s.ui().moveMouse(s.screenOf(20, 20));
    s.ui().setMouseButton(0, true);
    s.ui().setMouseButton(1, true);
    s.frame();
    s.ui().setMouseButton(0, false);
    s.ui().setMouseButton(1, false);
    EXPECT_EQ(cursorCalls().at(0).code, kCursorBrush);
    // The brush cursor shows, yet the mask is lowered from 255 to 0.
    EXPECT_EQ(s.maskAt(20, 20), 0);
}

// ---- no view, no texture ----

struct TinyCase {
    const char* name;
    float windowWidth, windowHeight;
    int rightPanelWidth;
};

void PrintTo(const TinyCase& c, std::ostream* os) { *os << c.name; }

class TinyWindow : public ::testing::TestWithParam<TinyCase> {};

TEST_P(TinyWindow, DrawsNoViewAndTakesNoInput) {
    const TinyCase& c = GetParam();
    // Photo of 64 x 48 in a window of the case's own size.
    ViewSession s(64, 48, c.windowWidth, c.windowHeight);
    // With a 1280-point window, a 1190-point panel leaves the area no width and a larger one
    // leaves less than none.
    s.run().rightPanelWidth = c.rightPanelWidth;
    s.run().tool = 1;
    s.fillMask(100);
    const float fitBefore = s.run().fitScale;
    // Tried at the window's centre and at a second point, each with every input that would paint
    // or zoom.
    for (ImVec2 at : {ImVec2(c.windowWidth / 2.0f, c.windowHeight / 2.0f), ImVec2(200.0f, 60.0f)}) {
        s.ui().moveMouse(at);
        s.ui().setCtrl(true);
        s.ui().keyDown(EditorKey::KeypadMultiply);
        s.ui().setMouseButton(0, true);
        s.ui().wheel(3.0f);
        s.frame();
        s.ui().setMouseButton(0, false);
        s.ui().keyUp(EditorKey::KeypadMultiply);
        s.ui().setCtrl(false);
        // The release frame, after which the view, zoom, fit and cursor are checked.
        s.frame();
        EXPECT_EQ(s.view(), nullptr);
        EXPECT_EQ(s.run().zoomTarget, 1.0f);
        EXPECT_EQ(s.run().fitScale, fitBefore);
        ASSERT_EQ(cursorCalls().size(), 1u);
        EXPECT_EQ(cursorCalls()[0].code, kCursorArrow);
    }
    EXPECT_TRUE(std::all_of(s.mask(), s.mask() + s.maskSize(), [](uint8_t v) { return v == 100; }));
    EXPECT_EQ(s.ui().drawCommandsWithTexture(kImageTexture), 0);
}

const TinyCase kTinyCases[] = {
    {"NoHeightLeft", 1280.0f, 90.0f, 0},
    {"NegativeHeightLeft", 1280.0f, 40.0f, 0},
    {"NoWidthLeft", 1280.0f, 800.0f, 1190},
    {"NegativeWidthLeft", 1280.0f, 800.0f, 1500},
};

INSTANTIATE_TEST_SUITE_P(ImageView, TinyWindow, ::testing::ValuesIn(kTinyCases), CaseName());

TEST(ImageView, WithoutTexturesNothingIsDrawnOrPaintedButTheWheelStillZooms) {
    ViewSession s;
    {
        // The texture pointers are changed under PhotoEngine's texture lock.
        std::lock_guard<std::mutex> guard(PhotoEngine::TextureLock());
        s.run().imageTexture = nullptr;
        s.run().originalTexture = nullptr;
    }
    s.run().tool = 1;
    s.fillMask(100);
    s.ui().moveMouse(centreOf(s.view()));
    s.ui().setMouseButton(0, true);
    s.ui().wheel(3.0f);
    s.frame();
    s.ui().setMouseButton(0, false);
    // Three notches: 1 + 3 / 30 = 1.1, even with no texture to draw.
    EXPECT_NEAR(s.run().zoomTarget, 1.1f, 1e-5f);
    // Without textures the cursor stays an arrow, not the brush.
    EXPECT_EQ(cursorCalls().at(0).code, kCursorArrow);
    EXPECT_TRUE(std::all_of(s.mask(), s.mask() + s.maskSize(), [](uint8_t v) { return v == 100; }));
}

TEST(ImageView, WhileOnlyTheOtherTextureExistsTheViewStillTakesInput) {
    ViewSession s;
    {
        std::lock_guard<std::mutex> guard(PhotoEngine::TextureLock());
        s.run().imageTexture = nullptr;
    }
    s.run().tool = 1;
    s.fillMask(0);
    s.ui().moveMouse(s.screenOf(20, 20));
    s.ui().setMouseButton(0, true);
    s.frame();
    s.ui().setMouseButton(0, false);
    // The image texture is null and the original shows only with Space held, so nothing is drawn,
    // yet the press still paints.
    EXPECT_EQ(s.ui().drawCommandsWithTexture(nullptr), 0);
    EXPECT_EQ(s.ui().drawCommandsWithTexture(kOriginalTexture), 0);
    EXPECT_EQ(s.maskAt(20, 20), 255);
}

}  // namespace
