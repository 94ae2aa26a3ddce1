// The mask brush: the segment distance, the soft falloff against a plain
// reference, the box kept on the mask, and the stroke segments of a run by
// tool and mouse button.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <tuple>
#include <vector>

#include "brush.h"
#include "view_session.h"

namespace {

// ---- segment distance ----

struct DistanceCase {
    const char* name;
    int px, py, x1, y1, x2, y2;
    int64_t squared;
};

// Gives gtest the case's name to print in test names and failure messages instead of the struct's
// raw bytes.
void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

class SegmentDistance : public ::testing::TestWithParam<DistanceCase> {};

// Compared exactly, so the integer rounding inside pDistance must match each expected value to the
// unit; the results are int64_t because the long cases pass 32 bits.
TEST_P(SegmentDistance, IsTheSquaredDistanceToTheNearestQuantisedPoint) {
    const DistanceCase& c = GetParam();
    EXPECT_EQ(pDistance(c.px, c.py, c.x1, c.y1, c.x2, c.y2), c.squared);
}

// Each row is the point (px, py), the segment ends (x1, y1) and (x2, y2), then the squared
// distance: for AboveTheMiddle the nearest point of (0, 0)..(10, 0) to (5, 3) is (5, 0), giving 9;
// for LongResultAbove32Bits 70000 squared is 4900000000, above the 4294967295 of 32 unsigned bits.
const DistanceCase kDistanceCases[] = {
    {"OnTheSegment", 5, 0, 0, 0, 10, 0, 0},
    {"AboveTheMiddle", 5, 3, 0, 0, 10, 0, 9},
    {"ZeroLengthSegmentIsAPoint", 3, 4, 0, 0, 0, 0, 25},
    {"BeforeTheFirstEnd", -3, 4, 0, 0, 10, 0, 25},
    {"BeyondTheSecondEnd", 13, 4, 0, 0, 10, 0, 25},
    {"ReversedSegment", 13, 4, 10, 0, 0, 0, 9 + 16},
    {"Diagonal", 0, 10, 0, 0, 10, 10, 50},
    // t = 3 * 1000 * 256 / 10^6 truncates to 0: the nearest point is the
    // first end, not the exact projection (3, 0).
    {"QuantisedTo256Steps", 3, 5, 0, 0, 1000, 0, 9 + 25},
    // Long segments of large photos: the products exceed 32 bits.
    {"LongHorizontal", 30000, 1000, 0, 0, 60000, 0, 1000000},
    {"LongDiagonalToTheMiddle", 60000, 0, 0, 0, 60000, 60000, 1800000000},
    {"LongResultAbove32Bits", 0, 70000, 0, 0, 70000, 0, 4900000000},
    {"LongBeyondTheEnd", 60010, 3, 0, 0, 60000, 0, 109},
};

INSTANTIATE_TEST_SUITE_P(Brush, SegmentDistance, ::testing::ValuesIn(kDistanceCases), CaseName());

// ---- falloff and box ----

// The amount a pixel gets at exact squared distance d2 from the segment, by
// integer arithmetic: v = 255 - ceil(255 d / r) with d = floor(sqrt(d2)).
int referenceAmount(int64_t d2, int r) {
    // Anything outside the radius gets nothing; r is widened before squaring so large radii do not
    // overflow.
    if (d2 > int64_t(r) * r) return 0;
    int64_t d = 0;
    while ((d + 1) * (d + 1) <= d2) ++d;
    // Rounds 255 d / r up by adding r - 1 before dividing: with r = 10 and d = 6 it is (1530 + 9)
    // / 10 = 153, so v = 102.
    const int64_t v = 255 - (255 * d + r - 1) / r;
    // Doubling v gives full effect over about the inner half of the radius: r = 10 gives 255 at d
    // = 0, 254 at d = 5, 204 at d = 6, 50 at d = 9 and 0 at d = 10.
    return v <= 0 ? 0 : int(std::min<int64_t>(2 * v, 255));
}

// A mask of width x height inside guard bytes, so a write off the mask shows.
struct GuardedMask {
    // Guard bytes on each side; a write further than this from the mask goes unseen.
    static constexpr int64_t kGuard = 4096;
    static constexpr uint8_t kGuardByte = 77;
    GuardedMask(int width, int height, uint8_t fill)
        : width(width), height(height), bytes(size_t(kGuard * 2 + int64_t(width) * height), kGuardByte) {
        std::fill(data(), data() + int64_t(width) * height, fill);
    }
    // Points past the front guard, so index -1 or one past the end lands in a guard.
    uint8_t* data() { return bytes.data() + kGuard; }
    // Row-major with the mask width as the stride, computed in 64 bits.
    uint8_t at(int x, int y) { return data()[int64_t(y) * width + x]; }
    bool guardsIntact() const {
        // Checks the front guard from its first byte and the back guard from its last byte in the
        // same loop.
        for (int64_t i = 0; i < kGuard; ++i)
            if (bytes[size_t(i)] != kGuardByte || bytes[bytes.size() - 1 - size_t(i)] != kGuardByte) return false;
        return true;
    }
    int width, height;
    std::vector<uint8_t> bytes;
};

// Paints the horizontal segment x in [a, b] on row c (a dot when a == b)
// with length 0 or 256, where the quantised nearest point is exact, and
// compares every pixel with the reference.
struct FalloffCase {
    const char* name;
    int width, height;
    // a and b are the x ends of the segment and c its row; they are passed as (a, c) to (b, c).
    int a, b, c;
    int r;
    BrushMode mode;
    // The byte every mask pixel holds before the stroke.
    uint8_t start;
};

void PrintTo(const FalloffCase& c, std::ostream* os) { *os << c.name; }

class BrushFalloff : public ::testing::TestWithParam<FalloffCase> {};

TEST_P(BrushFalloff, EveryPixelGetsTheReferenceAmountAndNothingOffTheMaskChanges) {
    const FalloffCase& c = GetParam();
    GuardedMask mask(c.width, c.height, c.start);
    PaintBrushSegment(mask.data(), c.width, c.height, c.a, c.c, c.b, c.c, c.r, c.mode);
    // Stops before the pixel loop if the stroke wrote off the mask.
    ASSERT_TRUE(mask.guardsIntact());
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            // Horizontal distance to the nearest x in [a, b], zero inside it: for a dot at x = 30,
            // pixel x = 5 gives -25.
            const int64_t ex = x - std::clamp(x, std::min(c.a, c.b), std::max(c.a, c.b));
            const int64_t ey = y - c.c;
            const int amount = referenceAmount(ex * ex + ey * ey, c.r);
            const int expected =
                c.mode == BrushMode::Raise ? std::min(c.start + amount, 255) : std::max(c.start - amount, 0);
            ASSERT_EQ(int(mask.at(x, y)), expected) << "pixel (" << x << ", " << y << ")";
        }
}

// Besides plain dots, the cases put the centre off the mask (x = -5, or row 50 of 48 rows), run
// the segment from -100 to 156 across a width of 64, and paint a radius of 3 on a one-pixel mask,
// so only clipping keeps the writes inside.
const FalloffCase kFalloffCases[] = {
    {"DotRadius10Raises", 64, 48, 30, 30, 20, 10, BrushMode::Raise, 0},
    {"DotRadius10Lowers", 64, 48, 30, 30, 20, 10, BrushMode::Lower, 255},
    {"DotRadius1IsOnePixel", 64, 48, 30, 30, 20, 1, BrushMode::Raise, 0},
    {"DotRadius100", 300, 240, 150, 150, 120, 100, BrushMode::Raise, 0},
    {"RaiseSaturates", 64, 48, 30, 30, 20, 7, BrushMode::Raise, 200},
    {"LowerStopsAtZero", 64, 48, 30, 30, 20, 7, BrushMode::Lower, 60},
    {"TopLeftCorner", 64, 48, 0, 0, 0, 10, BrushMode::Raise, 0},
    {"BottomRightCorner", 64, 48, 63, 63, 47, 10, BrushMode::Raise, 0},
    {"CentreLeftOfTheMask", 64, 48, -5, -5, 20, 10, BrushMode::Raise, 0},
    {"CentreBelowTheMask", 64, 48, 30, 30, 50, 10, BrushMode::Raise, 0},
    {"SegmentAcrossTheWholeWidth", 64, 48, -100, 156, 20, 6, BrushMode::Raise, 0},
    {"SegmentOntoTheLastRow", 64, 48, -100, 156, 47, 6, BrushMode::Lower, 255},
    {"OnePixelMask", 1, 1, 0, 0, 0, 3, BrushMode::Raise, 0},
};

INSTANTIATE_TEST_SUITE_P(Brush, BrushFalloff, ::testing::ValuesIn(kFalloffCases), CaseName());

// The expected bytes trace referenceAmount with r = 10 from the dot at (30, 20): d = 5 gives 254,
// d = 6 gives 204, d = 9 gives 50 and d = 10 gives 0, along the row and along the column alike.
TEST(Brush, RadiusTenGivesTheAmountsOfItsDistances) {
    GuardedMask mask(64, 48, 0);
    PaintBrushSegment(mask.data(), 64, 48, 30, 20, 30, 20, 10, BrushMode::Raise);
    EXPECT_EQ(mask.at(30, 20), 255);
    EXPECT_EQ(mask.at(35, 20), 254);
    EXPECT_EQ(mask.at(36, 20), 204);
    EXPECT_EQ(mask.at(39, 20), 50);
    EXPECT_EQ(mask.at(40, 20), 0);
    EXPECT_EQ(mask.at(30, 29), 50);
    EXPECT_EQ(mask.at(30, 30), 0);
}

TEST(Brush, RadiusOnePaintsOnlyThePixelUnderThePointer) {
    GuardedMask mask(8, 8, 0);
    // With r = 1, d = 0 gives 255 and d = 1 gives 255 - 255 = 0, so no neighbour changes.
    PaintBrushSegment(mask.data(), 8, 8, 4, 4, 4, 4, 1, BrushMode::Raise);
    EXPECT_EQ(mask.at(4, 4), 255);
    int painted = 0;
    for (uint8_t v : std::vector<uint8_t>(mask.data(), mask.data() + 64)) painted += v != 0;
    EXPECT_EQ(painted, 1);
}

TEST(Brush, ASegmentOffTheMaskOrWithoutRadiusPaintsNothing) {
    // The first two segments lie wholly outside the 64 x 48 mask (up and left, then down and
    // right); the last two have a zero or negative radius.
    for (const auto& [from, to, r] : {std::tuple{-100, -50, 10}, std::tuple{200, 300, 10}, std::tuple{10, 20, 0},
                                      std::tuple{10, 20, -3}}) {
        GuardedMask mask(64, 48, 9);
        // The segment runs from (from, from) to (to, from), so its row is off the mask whenever
        // its start is.
        PaintBrushSegment(mask.data(), 64, 48, from, from, to, from, r, BrushMode::Raise);
        EXPECT_TRUE(mask.guardsIntact());
        EXPECT_TRUE(std::all_of(mask.data(), mask.data() + 64 * 48, [](uint8_t v) { return v == 9; }))
            << from << ".." << to << " radius " << r;
    }
}

TEST(Brush, ADiagonalSegmentLeavesNoGapAlongItsPath) {
    GuardedMask mask(200, 200, 0);
    const int r = 8;
    PaintBrushSegment(mask.data(), 200, 200, 20, 30, 170, 150, r, BrushMode::Raise);
    // Every pixel well inside the stroke (exact distance to the segment
    // below r / 2 - 1) is at full effect.
    const double dx = 150.0, dy = 120.0, length2 = dx * dx + dy * dy;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            // The exact projection parameter onto (20, 30)..(170, 150), clamped to the segment's
            // ends.
            const double t = std::clamp(((x - 20) * dx + (y - 30) * dy) / length2, 0.0, 1.0);
            const double ex = x - (20 + t * dx), ey = y - (30 + t * dy);
            const double d2 = ex * ex + ey * ey;
            if (d2 < (r / 2.0 - 1.0) * (r / 2.0 - 1.0)) {
                ASSERT_EQ(mask.at(x, y), 255) << "pixel (" << x << ", " << y << ")";
            } else if (d2 > double(r + 1) * (r + 1)) {
                ASSERT_EQ(mask.at(x, y), 0) << "pixel (" << x << ", " << y << ")";
            }
        }
}

// ---- stroke segments of a run ----

class RunBrush : public ::testing::Test {
protected:
    // Clears the dirty flag and the re-blend counter, so each test sees only what its own strokes
    // set.
    void SetUp() override {
        s = std::make_unique<ViewSession>();
        s->run().brushDirty = false;
        s->product().reblends = 0;
    }
    // Releases the right button so a test that pressed it does not leave it held.
    void TearDown() override { s->ui().setMouseButton(1, false); }
    void rightButton(bool down) { s->ui().setMouseButton(1, down); }
    std::unique_ptr<ViewSession> s;
};

struct ModeCase {
    const char* name;
    int tool;
    bool right;
    int expected;  // centre byte after a dot on a mask of 128
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class StrokeMode : public RunBrush, public ::testing::WithParamInterface<ModeCase> {};

// By the table, tool 0 leaves the mask alone, tool 1 raises and tool 2 lowers, and the right
// button turns raising into lowering and back, even with tool 0; every case marks the brush dirty
// and re-blends once, even when nothing is painted.
TEST_P(StrokeMode, RaisesOrLowersByToolAndRightButtonAndAlwaysReblends) {
    const ModeCase& c = GetParam();
    s->fillMask(128);
    s->run().tool = c.tool;
    rightButton(c.right);
    s->run().UpdateBrush(20, 20, false);
    EXPECT_EQ(s->maskAt(20, 20), c.expected);
    EXPECT_EQ(s->maskAt(40, 40), 128) << "far from the dot";
    EXPECT_TRUE(s->run().brushDirty);
    EXPECT_EQ(s->product().reblends, 1);
}

const ModeCase kModeCases[] = {
    {"PanPaintsNothing", 0, false, 128}, {"PanWithRightLowers", 0, true, 0},
    {"BrushRaises", 1, false, 255},      {"BrushWithRightLowers", 1, true, 0},
    {"EraserLowers", 2, false, 0},       {"EraserWithRightRaises", 2, true, 255},
};

INSTANTIATE_TEST_SUITE_P(Brush, StrokeMode, ::testing::ValuesIn(kModeCases), CaseName());

TEST_F(RunBrush, TheSamePointTwiceInOneModeDoesNothingTheSecondTime) {
    s->fillMask(0);
    s->run().tool = 1;
    s->run().UpdateBrush(20, 20, false);
    s->fillMask(0);
    // Cleared so the next two calls show whether they set it again.
    s->run().brushDirty = false;
    s->run().UpdateBrush(20, 20, true);
    // The repeated point paints nothing whether the call continues the stroke or not.
    s->run().UpdateBrush(20, 20, false);
    EXPECT_EQ(s->maskAt(20, 20), 0);
    EXPECT_FALSE(s->run().brushDirty);
    EXPECT_EQ(s->product().reblends, 1) << "only the first segment re-blends";
    // The other mode keeps its own last point.
    rightButton(true);
    s->fillMask(255);
    s->run().UpdateBrush(20, 20, false);
    EXPECT_EQ(s->maskAt(20, 20), 0);
}

TEST_F(RunBrush, AStrokeStartsWithADotAndItsNextSegmentJoinsIt) {
    s->fillMask(0);
    s->run().tool = 1;
    s->run().brushSize = 3;
    // A dot of radius 3 does not reach (30, 20).
    s->run().UpdateBrush(10, 20, false);
    EXPECT_EQ(s->maskAt(10, 20), 255);
    EXPECT_EQ(s->maskAt(30, 20), 0);
    // Continued, so the segment runs from the dot at (10, 20) to (50, 20).
    s->run().UpdateBrush(50, 20, true);
    for (int x = 10; x <= 50; ++x) EXPECT_EQ(s->maskAt(x, 20), 255) << "column " << x;
    // Not continued: a dot of its own, nothing between.
    s->run().UpdateBrush(10, 40, false);
    EXPECT_EQ(s->maskAt(10, 40), 255);
    // (30, 30) is the midpoint between (50, 20) and (10, 40), where a joining line would have
    // passed.
    EXPECT_EQ(s->maskAt(30, 30), 0);
}

TEST_F(RunBrush, PressingTheRightButtonDuringAStrokeStartsTheNewModeWithADot) {
    s->fillMask(128);
    s->run().tool = 1;
    s->run().brushSize = 2;
    // An earlier lowering stroke ends at (5, 5).
    rightButton(true);
    s->run().UpdateBrush(5, 5, false);
    rightButton(false);
    // Not continued, so the raising stroke starts fresh at (40, 30).
    s->run().UpdateBrush(40, 30, false);
    s->run().UpdateBrush(45, 30, true);
    // The right button joins in: the segment lowers from where the mouse is,
    // not from (5, 5).
    rightButton(true);
    // The call continues, but the mode has just changed, so lowering starts with a dot here.
    s->run().UpdateBrush(50, 30, true);
    EXPECT_EQ(s->maskAt(50, 30), 0);
    // (27, 17) lies near the middle of (5, 5)..(50, 30), where a segment from the earlier lowering
    // point would have passed.
    EXPECT_EQ(s->maskAt(27, 17), 128) << "no line back to the earlier stroke";
    s->run().UpdateBrush(55, 30, true);
    for (int x = 50; x <= 55; ++x) EXPECT_EQ(s->maskAt(x, 30), 0) << "the lowering stroke continues, column " << x;
}

TEST_F(RunBrush, AModeNeverUsedBeforeStartsWithADot) {
    s->fillMask(128);
    s->run().tool = 2;
    rightButton(true);
    // Tool 2 with the right button raises; this mode has no last point yet, so a continued call
    // still paints only a dot.
    s->run().UpdateBrush(30, 30, true);
    EXPECT_EQ(s->maskAt(30, 30), 255);
    EXPECT_EQ(s->maskAt(0, 0), 128);
    // Neither (0, 0) nor the point midway to it changes, so no segment starts from the origin.
    EXPECT_EQ(s->maskAt(15, 15), 128);
}

TEST_F(RunBrush, AStrokeWithoutAMaskOnlyReblends) {
    // Without image data there is no mask to paint, yet the call still marks the brush dirty.
    s->run().ClearImageData();
    s->run().tool = 1;
    s->run().UpdateBrush(3, 3, false);
    EXPECT_TRUE(s->run().brushDirty);
}

}  // namespace
