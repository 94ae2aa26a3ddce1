// The healing algorithm on small hand-made photos: the recursive blur, the
// regions it finds, the contrast filter, the membrane fill and the texture
// modes, each against hand-computed values or the plain reference.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "blur.h"
#include "heal_mask.h"
#include "heal_reference.h"
#include "tensor_compare.h"

namespace {

// ---- blur ----

TEST(BlurLine, ThreeSamplesMatchHandComputedValues) {
    // keep 0.75, take 0.25. Forward: 1, 0.75, 0.5625. Backward from the last:
    // 0.5625, 0.5625 x 0.75 + 0.75 x 0.25 = 0.609375, 0.609375 x 0.75 + 1 x 0.25.
    const float impulse[3] = {1.0f, 0.0f, 0.0f};
    // Prefilled with -1 so that any sample the call leaves unwritten would show.
    float out[3] = {-1.0f, -1.0f, -1.0f};
    float* destination = out;
    // Start 0, step 1, count 3, into a separate destination. The first forward value is the sample
    // itself, unblended, and the backward pass starts from the last forward value, so the last
    // output stays 0.5625.
    blurLine(impulse, destination, 0, 1, 3, 0.75f, 0.25f);
    EXPECT_FLOAT_EQ(out[0], 0.70703125f);
    EXPECT_FLOAT_EQ(out[1], 0.609375f);
    EXPECT_FLOAT_EQ(out[2], 0.5625f);

    // Channel 1 of three interleaved pixels, in place: 0.2, 0.6, 1.0 give
    // forward 0.2, 0.3, 0.475 and backward 0.3734375, 0.43125, 0.475.
    float pixels[9] = {9, 0.2f, 9, 9, 0.6f, 9, 9, 1.0f, 9};
    float* inPlace = pixels;
    // Start 1 with step 3 visits samples 1, 4 and 7 only.
    blurLine(pixels, inPlace, 1, 3, 3, 0.75f, 0.25f);
    EXPECT_NEAR(pixels[1], 0.3734375f, 1e-6);
    EXPECT_NEAR(pixels[4], 0.43125f, 1e-6);
    EXPECT_NEAR(pixels[7], 0.475f, 1e-6);
    // The 9s fill channels 0 and 2, which the call must leave as they are.
    for (int i : {0, 2, 3, 5, 6, 8}) EXPECT_EQ(pixels[i], 9.0f) << "other channels untouched";

    float untouched = -1.0f;
    float* none = &untouched;
    // The destination points at a single float; with count 0 the call must neither read nor write.
    blurLine(impulse, none, 0, 1, 0, 0.75f, 0.25f);
    EXPECT_EQ(untouched, -1.0f) << "count 0 writes nothing";
}

// The shapes include a single column, a single row, a wide radius of 50 and a radius of 0.5. In
// the reference, radius 2 gives take 1, so the output equals the input, and radius 0.5 clamps take
// to 0.
TEST(BlurImage, MatchesThePlainReference) {
    struct Case {
        int width, height, channels;
        float radius;
    } cases[] = {{37, 23, 3, 6.0f}, {64, 48, 1, 50.0f}, {1, 9, 3, 6.0f}, {9, 1, 1, 2.0f}, {5, 4, 3, 0.5f}};
    for (const Case& c : cases) {
        const size_t n = size_t(c.width) * c.height * c.channels;
        const std::vector<float> source = randomTensor(n, 7, 0.0f, 1.0f);
        std::vector<float> out(n, -1.0f);
        float* destination = out.data();
        blurImage(source.data(), destination, c.radius, c.width, c.height, c.channels);
        // The reference runs in double precision; the two results are compared within 1e-5.
        const std::vector<double> expected =
            healref::blur(std::vector<double>(source.begin(), source.end()), c.radius, c.width, c.height, c.channels);
        EXPECT_TRUE(tensorsNear(out, std::vector<float>(expected.begin(), expected.end()), 1e-5))
            << c.width << "x" << c.height << "x" << c.channels << " radius " << c.radius;

        // A copy of the source serves as both input and output, and it must equal the
        // separate-buffer result exactly, not just within tolerance.
        std::vector<float> inPlace = source;
        float* same = inPlace.data();
        blurImage(inPlace.data(), same, c.radius, c.width, c.height, c.channels);
        EXPECT_EQ(inPlace, out) << "in place gives the same result";
    }
}

// In the reference keep + take is 1, so a constant line maps to itself; blurImage is held to the
// same within 1e-6, even at radius 50.
TEST(BlurImage, KeepsAFlatImageFlat) {
    std::vector<float> flat(40 * 30 * 3, 0.625f);
    float* destination = flat.data();
    blurImage(flat.data(), destination, 50.0f, 40, 30, 3);
    for (float v : flat) ASSERT_NEAR(v, 0.625f, 1e-6);
}

// ---- photos for the heal ----

struct Photo {
    // Pixel (x, y) owns rgb samples 3(y·width + x) to 3(y·width + x) + 2 and map entry y·width +
    // x. A nonzero map entry marks the pixel before the heal and carries its region label after
    // it.
    int width, height;
    std::vector<float> rgb;
    std::vector<uint32_t> map;

    // Every sample starts at `value` and every map entry at 0, which means unmarked.
    Photo(int w, int h, float value = 0.1f) : width(w), height(h), rgb(size_t(w) * h * 3, value), map(size_t(w) * h, 0) {}
    float& at(int x, int y, int c) { return rgb[(size_t(y) * width + x) * 3 + c]; }
    uint32_t& mark(int x, int y) { return map[size_t(y) * width + x]; }
    void markRect(int x0, int x1, int y0, int y1) {  // inclusive
        // Marks are written as 255.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) mark(x, y) = 255;
    }
    // Heals a copy; the map is left with the labels.
    std::vector<float> heal(float strength, int mode) {
        // rgb is the source and the copy is the destination, so rgb keeps the unhealed values for
        // later comparisons. Every heal in these tests must finish as Done.
        std::vector<float> work = rgb;
        EXPECT_EQ(healMask(rgb.data(), work.data(), map.data(), width, height, strength, mode), HealResult::Done);
        return work;
    }
    std::vector<bool> labelled() const {
        // True where the heal left a label.
        std::vector<bool> out(map.size());
        for (size_t i = 0; i < map.size(); ++i) out[i] = map[i] != 0;
        return out;
    }
};

// Which pixels should be labelled: those with a marked left or right neighbour.
std::vector<bool> neighboursOfMarks(const Photo& photo) {
    // Only left and right neighbours count, and a marked pixel is included only through a marked
    // neighbour. An isolated mark therefore excludes itself, while a rectangle at least two wide
    // includes every mark plus one pixel on each side.
    std::vector<bool> out(photo.map.size(), false);
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            const size_t p = size_t(y) * photo.width + x;
            out[p] = (x > 0 && photo.map[p - 1]) || (x + 1 < photo.width && photo.map[p + 1]);
        }
    return out;
}

// ---- regions and the contrast filter ----

TEST(HealMask, IsolatedMarkLabelsItsTwoNeighboursNotItself) {
    Photo photo(12, 10);
    photo.mark(5, 5) = 255;
    photo.heal(1.0f, kTextureNone);
    // After the heal only (4, 5) and (6, 5) hold labels; the mark at (5, 5) is cleared.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(photo.mark(x, y) != 0, y == 5 && (x == 4 || x == 6)) << x << "," << y;
    EXPECT_GE(photo.mark(4, 5), 2u) << "labels start at 2";
}

// A region (4..7, 5) on a photo of 0.1 whose border is the row above it; one
// pixel of that border, (3, 4), is raised in one channel so that the largest
// over the smallest border mean of that channel is `ratio`:
// ((v + 2 x 0.1) / 3) / 0.1 = ratio.
struct ContrastCase {
    // `channel` is the raised channel; `dropped` says whether the heal must clear the region's
    // labels.
    const char* name;
    int channel;
    float strength;
    float ratio;
    bool dropped;
};

void PrintTo(const ContrastCase& c, std::ostream* os) { *os << c.name; }

class ContrastFilter : public ::testing::TestWithParam<ContrastCase> {};

// At strength 0.25, t is 0.5, so the limits are 3.0 (R), 4.0 (G) and 5.0 (B), and each pair sits
// 1% to either side. At strength 1, t is 2 and the red limit is 4.5, so 10 drops and 4 stays.
// Green at 3.03 stays, because only the red limit is below it.
TEST_P(ContrastFilter, DropsRegionsInHighContrast) {
    const ContrastCase& c = GetParam();
    Photo photo(12, 10, 0.1f);
    // Marks x 5..6 of row 5, so the labelled region is x 4..7 of that row.
    photo.markRect(5, 6, 5, 5);
    // Solves the border formula for v. Ratio 3 gives v = 0.1 × (9 - 2) = 0.7, and (0.7 + 0.2) / 3
    // / 0.1 = 3.
    photo.at(3, 4, c.channel) = 0.1f * (3.0f * c.ratio - 2.0f);
    const std::vector<float> before = photo.rgb;
    const std::vector<float> work = photo.heal(c.strength, kTextureNone);
    // A dropped region has all four labels cleared; a kept one keeps all four.
    for (int x = 4; x <= 7; ++x) EXPECT_EQ(photo.mark(x, 5) == 0, c.dropped) << x;
    // Must hold in both outcomes: kept pixels refill to the surrounding 0.1, and dropped ones must
    // come out unchanged.
    EXPECT_EQ(work, before) << "a flat surrounding refills to itself";
}

// t = 2 x strength; limits t + 2.5 (R), t + 3.5 (G), t + 4.5 (B).
INSTANTIATE_TEST_SUITE_P(
    Limits, ContrastFilter,
    ::testing::Values(ContrastCase{"RedJustUnder", 0, 0.25f, 2.97f, false},
                      ContrastCase{"RedJustOver", 0, 0.25f, 3.03f, true},
                      ContrastCase{"GreenJustUnder", 1, 0.25f, 3.96f, false},
                      ContrastCase{"GreenJustOver", 1, 0.25f, 4.04f, true},
                      ContrastCase{"BlueJustUnder", 2, 0.25f, 4.95f, false},
                      ContrastCase{"BlueJustOver", 2, 0.25f, 5.05f, true},
                      ContrastCase{"GreenAtRedLimitKept", 1, 0.25f, 3.03f, false},
                      ContrastCase{"RedTenAtStrengthOne", 0, 1.0f, 10.0f, true},
                      ContrastCase{"RedFourAtStrengthOne", 0, 1.0f, 4.0f, false}),
    [](const ::testing::TestParamInfo<ContrastCase>& info) { return std::string(info.param.name); });

TEST(HealMask, DepthLimitSplitsATallRegion) {
    // A column of 1100 marked pixels: the walk labels 1001 rows (depth 0 to
    // 1000) and stops; the rest is left for another label.
    const int width = 3, height = 1100;
    std::vector<uint32_t> map(size_t(width) * height, 0);
    // Column 0 is marked with 1; checkAround is given label 2, start (0, 0) and depth 0.
    for (int y = 0; y < height; ++y) map[size_t(y) * width] = 1;
    RegionRect rect{0, 0, 0, 0};
    checkAround(map.data(), width, height, 2, 0, 0, rect, 0);
    // Rows 0..1000 carry the new label, and rows from 1001 on keep their mark value 1.
    for (int y = 0; y < height; ++y) ASSERT_EQ(map[size_t(y) * width], y <= 1000 ? 2u : 1u) << y;
    EXPECT_EQ(rect.minY, 0);
    // The rectangle must grow at least to the deepest labelled row.
    EXPECT_GE(rect.maxY, 1000);

    // The whole heal labels every pixel beside the marks, without recursion.
    Photo photo(3, 2500, 0.4f);
    // Column 1 is marked; column 0, beside it, is the one checked.
    photo.markRect(1, 1, 0, 2499);
    photo.heal(1.0f, kTextureNone);
    uint32_t largest = 0;
    for (int y = 0; y < 2500; ++y) {
        ASSERT_NE(photo.mark(0, y), 0u) << y;
        ASSERT_EQ(photo.mark(1, y), 0u) << y;
        largest = std::max(largest, photo.mark(0, y));
    }
    // 2500 rows need at least three pieces of at most 1001 rows. With labels starting at 2, column
    // 0 reaches label 4 or higher in whichever order the columns are labelled.
    EXPECT_GE(largest, 4u) << "both columns are split in pieces of at most 1001 rows";
}

TEST(HealMask, CheckAroundFollowsDiagonalsAndGrowsItsRectangle) {
    // 1 . . . .
    // . 1 1 . 1
    // . . . 1 .
    const int w = 5, h = 3;
    // The marks are (0,0), (1,1), (2,1), (4,1) and (3,2). They form one group from (0, 0) because
    // diagonal steps join them.
    std::vector<uint32_t> map = {1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0};
    // The rectangle is seeded with the start pixel, in the order minX, maxX, minY, maxY, and must
    // grow to the whole 5 x 3 box.
    RegionRect rect{0, 0, 0, 0};
    checkAround(map.data(), w, h, 7, 0, 0, rect, 0);
    const std::vector<uint32_t> expected = {7, 0, 0, 0, 0, 0, 7, 7, 0, 7, 0, 0, 0, 7, 0};
    EXPECT_EQ(map, expected);
    EXPECT_EQ(rect.minX, 0);
    EXPECT_EQ(rect.maxX, 4);
    EXPECT_EQ(rect.minY, 0);
    EXPECT_EQ(rect.maxY, 2);
}

TEST(HealMask, CheckAroundFollowsLeftGoingDiagonals) {
    const struct {
        const char* name;
        int w, h, x, y;
        std::vector<uint32_t> map;
        RegionRect rect;
    } cases[] = {
        // . . 1
        // . 1 .   from the top right: down and to the left.
        {"DownLeft", 3, 2, 2, 0, {0, 0, 1, 0, 1, 0}, {1, 2, 0, 1}},
        // 1 . .
        // . 1 .   from the bottom: up and to the left.
        {"UpLeft", 3, 2, 1, 1, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 1}},
        // . . . 1
        // . . 1 .
        // 1 1 . .   a staircase down to the left, ending in a run.
        {"Staircase", 4, 3, 3, 0, {0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0}, {0, 3, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> map = c.map;
        // Seeded with the start pixel as minX, maxX, minY, maxY.
        RegionRect rect{c.x, c.x, c.y, c.y};
        checkAround(map.data(), c.w, c.h, 5, c.x, c.y, rect, 0);
        std::vector<uint32_t> expected = c.map;
        // Each case's marks form one group, so every mark must become label 5 and no other entry
        // may change.
        for (uint32_t& v : expected) v = v ? 5u : 0u;
        EXPECT_EQ(map, expected);
        EXPECT_EQ(rect.minX, c.rect.minX);
        EXPECT_EQ(rect.maxX, c.rect.maxX);
        EXPECT_EQ(rect.minY, c.rect.minY);
        EXPECT_EQ(rect.maxY, c.rect.maxY);
    }
}

// ---- soft mask ----

TEST(ImageMinBlur, GivesTheOuterRingsOfARegionTheirLevels) {
    // A 5 x 5 region in the middle of a 9 x 9 box.
    std::vector<float> mask(81, 0.0f);
    for (int y = 2; y <= 6; ++y)
        for (int x = 2; x <= 6; ++x) mask[y * 9 + x] = 1.0f;
    // After both calls the outermost ring holds 0.3, the next ring 0.6, the centre 1 and the
    // outside 0. These are the same levels healref's soft mask uses.
    imageMinBlur(mask.data(), 10, 19, 20, 29, 0.3f);
    imageMinBlur(mask.data(), 10, 19, 20, 29, 0.6f);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            // The Chebyshev distance to the block's edge; a negative value means the pixel is
            // outside the block.
            const int ring = std::min(std::min(x - 2, 6 - x), std::min(y - 2, 6 - y));  // 0 = outermost
            const float expected = ring < 0 ? 0.0f : ring == 0 ? 0.3f : ring == 1 ? 0.6f : 1.0f;
            EXPECT_EQ(mask[y * 9 + x], expected) << x << "," << y;
        }
}

// ---- membrane fill ----

// A ramp that differs per channel; its values stay in 0.3..0.8.
float ramp(int x, int y, int c) { return 0.3f + 0.008f * x + 0.005f * y + 0.05f * c; }

TEST(HealMask, SquareHoleInARampRefillsToTheRamp) {
    Photo photo(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c) photo.at(x, y, c) = ramp(x, y, c);
    // Marks 15..22 x 10..17, so neighboursOfMarks gives the labelled region 14..23 x 10..17.
    photo.markRect(15, 22, 10, 17);
    const std::vector<bool> region = neighboursOfMarks(photo);
    // The region's pixels are overwritten with far-off colours, so only the surrounding ramp can
    // bring the result back.
    for (int y = 10; y <= 17; ++y)
        for (int x = 14; x <= 23; ++x) photo.at(x, y, 0) = 0.95f, photo.at(x, y, 1) = 0.1f, photo.at(x, y, 2) = 0.9f;

    const std::vector<float> work = photo.heal(1.0f, kTextureNone);
    EXPECT_EQ(photo.labelled(), region);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * 40 + x) * 3 + c;
                // Inside the region the ramp must return; outside it, work must equal the source
                // exactly.
                if (region[size_t(y) * 40 + x])
                    ASSERT_NEAR(work[i], ramp(x, y, c), 1e-3) << x << "," << y << "," << c;
                else
                    ASSERT_EQ(work[i], photo.rgb[i]) << x << "," << y << "," << c;
            }
}

TEST(HealMask, RegionAtTheImageCornerStaysWithinItsSurroundings) {
    // Outside neighbours count 0 and lower the weight: the fill settles on the
    // mean of the neighbours inside, so values stay between the border's.
    Photo photo(16, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) photo.at(x, y, c) = ramp(x, y, c);
    // Marks 0..3 x 0..2, which labels 0..4 x 0..2 against the top-left corner. Green is zeroed
    // there, and that 0 lies below the bounds checked.
    photo.markRect(0, 3, 0, 2);
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 4; ++x) photo.at(x, y, 1) = 0.0f;
    const std::vector<float> work = photo.heal(1.0f, kTextureNone);
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 4; ++x) {
            ASSERT_NE(photo.mark(x, y), 0u);
            for (int c = 0; c < 3; ++c) {
                const float v = work[(size_t(y) * 16 + x) * 3 + c];
                // The bounds are the ramp at the corner and at (5, 3), the far side of the
                // region's border.
                EXPECT_GE(v, ramp(0, 0, c) - 1e-3f);
                EXPECT_LE(v, ramp(5, 3, c) + 1e-3f);
            }
        }
}

TEST(HealMask, StopsWhenCancelled) {
    Photo photo(40, 30, 0.5f);
    photo.markRect(10, 25, 8, 20);
    // The region's red is raised to 0.9 against a photo of 0.5.
    for (int y = 8; y <= 20; ++y)
        for (int x = 9; x <= 26; ++x) photo.at(x, y, 0) = 0.9f;
    std::vector<float> work = photo.rgb;
    int asked = 0;
    const HealResult result = healMask(photo.rgb.data(), work.data(), photo.map.data(), 40, 30, 1.0f, kTextureNone,
                                       [&asked] { return ++asked >= 3; });
    EXPECT_EQ(result, HealResult::Cancelled);
    EXPECT_EQ(asked, 3) << "asked before the region and before each sweep";
    // Red at (17, 14), inside the region, is still more than 0.01 away from the 0.5 surround.
    EXPECT_GT(std::fabs(work[(size_t(14) * 40 + 17) * 3] - 0.5f), 0.01f) << "one sweep leaves the fill unfinished";
}

// ---- texture ----

TEST(TextureMode, FromTheStoredText) {
    const struct {
        const char* stored;
        int mode;
    } cases[] = {{"0", 0}, {"", 1}, {"1", 1}, {"2", 2}, {"3", 3}, {"x", 1}, {"30", 3}, {"7", 1}, {"-", 1}};
    // Only a leading 0..3 is kept: "30" gives 3, while "7", "x", "-" and the empty text give 1.
    for (const auto& c : cases) EXPECT_EQ(TextureModeFromSetting(c.stored), c.mode) << '"' << c.stored << '"';
}

// A noisy photo with a bright 6 x 6 blemish at (29..34, 21..26), labelled as
// (28..35, 21..26), and a flat patch where candidate `flat` moves the region.
constexpr int kCandidateFactors[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};

Photo texturedPhoto(int flat) {
    Photo photo(64, 48);
    // Noise in 0.3..0.7 everywhere. Then comes a flat 0.5 patch, one pixel wider on every side
    // than the labelled box 28..35 x 21..26, shifted by one region size in the candidate's
    // direction.
    const std::vector<float> noise = randomTensor(photo.rgb.size(), 11, 0.3f, 0.7f);
    photo.rgb = noise;
    // 8 and 6 are the labelled box's width (28..35) and height (21..26), the step the reference
    // moves its candidates by. For candidate 0 the patch spans columns 35..44.
    const int ox = 8 * kCandidateFactors[flat][0], oy = 6 * kCandidateFactors[flat][1];
    for (int y = 21 + oy - 1; y <= 26 + oy + 1; ++y)
        for (int x = 28 + ox - 1; x <= 35 + ox + 1; ++x)
            for (int c = 0; c < 3; ++c) photo.at(x, y, c) = 0.5f;
    // Written after the patch, so the blemish wins where the two overlap, as in column 35 for
    // candidate 0.
    for (int y = 21; y <= 26; ++y)
        for (int x = 28; x <= 35; ++x)
            for (int c = 0; c < 3; ++c) photo.at(x, y, c) = 0.6f + 0.02f * c;
    // Only 29..34 is marked; the heal's labels add columns 28 and 35.
    photo.markRect(29, 34, 21, 26);
    return photo;
}

class NeighbourTexture : public ::testing::TestWithParam<int> {};

TEST_P(NeighbourTexture, TakesTheDetailOfTheFlattestNeighbour) {
    const int flat = GetParam();
    Photo filled = texturedPhoto(flat);
    // The membrane fill of an identical photo becomes the reference's `filled` input.
    const std::vector<float> membrane = filled.heal(1.0f, kTextureNone);
    Photo photo = texturedPhoto(flat);
    const std::vector<float> work = photo.heal(1.0f, kTextureNeighbour);
    // The reference is fed this heal's labels, so both heals must label the same pixels.
    ASSERT_EQ(photo.labelled(), filled.labelled());

    const healref::TextureResult expected =
        healref::texture(photo.rgb, membrane, photo.labelled(), photo.width, photo.height, kTextureNeighbour);
    // Of the eight candidates, the one displaced over the flat patch must score lowest.
    EXPECT_EQ(expected.offsetX, 8 * kCandidateFactors[flat][0]) << "the scene's flat patch wins";
    EXPECT_EQ(expected.offsetY, 6 * kCandidateFactors[flat][1]);
    EXPECT_TRUE(tensorsNear(work, expected.work, 1e-5));
}

std::string candidateName(const ::testing::TestParamInfo<int>& info) {
    const int fx = kCandidateFactors[info.param][0], fy = kCandidateFactors[info.param][1];
    // For example, {-1, 1} gives "LeftDown" and {1, 0} gives "Right".
    return std::string(fx < 0 ? "Left" : fx > 0 ? "Right" : "") + (fy < 0 ? "Up" : fy > 0 ? "Down" : "");
}

// One instance per candidate, 0 through 7.
INSTANTIATE_TEST_SUITE_P(Candidates, NeighbourTexture, ::testing::Range(0, 8), candidateName);

TEST(HealMask, OwnDetailModesScaleAndLimitTheRegionsOwnDetail) {
    for (int mode : {kTextureOwnScaled, kTextureOwnLimited}) {
        // A blemish with strong texture of its own in a calmer neighbourhood.
        Photo photo = texturedPhoto(0);
        // Grain in -0.3..0.3 is added over the labelled box only, giving the region more detail
        // than its surround.
        const std::vector<float> grain = randomTensor(photo.rgb.size(), 5, -0.3f, 0.3f);
        for (int y = 21; y <= 26; ++y)
            for (int x = 28; x <= 35; ++x)
                for (int c = 0; c < 3; ++c) photo.at(x, y, c) += grain[(size_t(y) * 64 + x) * 3 + c];
        // Copied after the grain is added, so its membrane fill matches the photo healed next.
        Photo filled = photo;
        const std::vector<float> membrane = filled.heal(1.0f, kTextureNone);
        const std::vector<float> work = photo.heal(1.0f, mode);
        const healref::TextureResult expected =
            healref::texture(photo.rgb, membrane, photo.labelled(), photo.width, photo.height, mode);
        // The own-detail modes reset the offset, so the reference uses the region's own detail.
        EXPECT_EQ(expected.offsetX, 0);
        EXPECT_TRUE(tensorsNear(work, expected.work, 1e-5)) << "mode " << mode;
        // The restored detail must move the result away from the plain fill.
        EXPECT_NE(work, membrane) << "mode " << mode << " restores some texture";
    }
}

}  // namespace
