// Thumbnail sizes, shown names, result names and the console progress line.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "file_mode.h"

namespace {

// One row of the table: a source size and the thumbnail size that thumbnailSize must return for
// it.
struct SizeCase {
    int width, height;
    int thumbWidth, thumbHeight;
};

// The rows imply that fractions are dropped, not rounded. For example, 4000 x 3000 scaled to a
// height of 250 gives 333.3, so 333, and 3000 x 4000 gives 187.5, so 187. For 6000 x 500 the 1000
// width limit wins: 500 * 1000 / 6000 = 83.3, so 83.
TEST(FileModeNames, ThumbnailIs250HighAtMostAndNeverWiderThan1000) {
    const SizeCase cases[] = {
        {4000, 3000, 333, 250},  // reduced by its height
        {3000, 4000, 187, 250},
        {250, 250, 250, 250},    // already small: full size
        {100, 40, 100, 40},
        {6000, 500, 1000, 83},   // a panorama: its width decides
        {5000, 1, 1000, 1},      // never below one pixel
        {1, 9000, 1, 250},
        {0, 100, 0, 0},          // nothing to show
        {100, 0, 0, 0},
    };
    for (const SizeCase& c : cases) {
        const file_mode::ThumbnailSize size = file_mode::thumbnailSize(c.width, c.height);
        // The streamed size names the failing row, since one loop checks every case.
        EXPECT_EQ(size.width, c.thumbWidth) << c.width << " x " << c.height;
        EXPECT_EQ(size.height, c.thumbHeight) << c.width << " x " << c.height;
    }
}

// lastCharacters counts UTF-8 characters, not bytes.
TEST(FileModeNames, ShownNamesKeepWholeCharacters) {
    EXPECT_EQ(file_mode::displayName("/photos/2024/portrait.jpg"), "portrait.jpg");
    EXPECT_EQ(file_mode::displayName("C:\\photos\\portrait.jpg"), "portrait.jpg");
    EXPECT_EQ(file_mode::displayName("portrait.jpg"), "portrait.jpg");
    // "long_portrait_name.jpg" is exactly 22 characters, so the cut falls right after "rather_".
    EXPECT_EQ(file_mode::lastCharacters("a_rather_long_portrait_name.jpg", 22), "long_portrait_name.jpg");
    EXPECT_EQ(file_mode::lastCharacters("short.jpg", 22), "short.jpg");
    EXPECT_EQ(file_mode::lastCharacters("abc", 0), "");
    // Two-byte and four-byte characters are never cut in half.
    EXPECT_EQ(file_mode::lastCharacters("Porträt_Ölbild.jpg", 10), "Ölbild.jpg");
    // The four escaped bytes count as one character, so six characters are that one plus "y.png".
    EXPECT_EQ(file_mode::lastCharacters("x\xF0\x9F\x98\x80y.png", 6), "\xF0\x9F\x98\x80y.png");
}


// fallbackExtension is used only when the source name has none of its own; an empty one leaves the
// result without an extension.
struct NameCase {
    const char* source;
    const char* fallbackExtension;
    const char* retouched;
};

// The suffix goes before the last dot, and a leading dot (".hidden") is not taken as an extension.
TEST(FileModeNames, ResultNamesFollowTheSource) {
    const NameCase cases[] = {
        {"/photos/portrait.jpg", "", "portrait-retouched.jpg"},
        {"/photos/portrait.final.TIFF", "", "portrait.final-retouched.TIFF"},
        {"/photos/portrait", "png", "portrait-retouched.png"},  // the format its contents have
        {"/photos/.hidden", "jpg", ".hidden-retouched.jpg"},
        {"/photos/portrait", "", "portrait-retouched"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(file_mode::retouchedName(c.source, c.fallbackExtension), c.retouched);
    // The number goes before the extension, and a dot in a folder name ("out.d") is not mistaken
    // for one.
    EXPECT_EQ(file_mode::numberedName("/out/portrait-retouched.jpg", 2), "/out/portrait-retouched-2.jpg");
    EXPECT_EQ(file_mode::numberedName("/out.d/portrait-retouched", 3), "/out.d/portrait-retouched-3");
    // Root stays "/", and a bare name has an empty folder.
    EXPECT_EQ(file_mode::folderOf("/photos/portrait.jpg"), "/photos");
    EXPECT_EQ(file_mode::folderOf("/portrait.jpg"), "/");
    EXPECT_EQ(file_mode::folderOf("portrait.jpg"), "");
}

// Builds the expected bar: equals cells, an optional '>', then blanks, so each row below totals 70
// cells.
std::string bar(int equals, bool arrow, int blanks) {
    return "[" + std::string(size_t(equals), '=') + (arrow ? ">" : "") + std::string(size_t(blanks), ' ') + "] ";
}

// 50 fills 35 of 70 cells, and 99.9 fills 69 and prints 99, so both values are truncated; the '>'
// disappears only at 100.
TEST(ConsoleProgress, SeventyCellsThenThePercent) {
    struct Case {
        float percent;
        std::string line;
    };
    const Case cases[] = {
        {0.0f, bar(0, true, 69) + "0 %\r"},
        {50.0f, bar(35, true, 34) + "50 %\r"},
        {99.9f, bar(69, true, 0) + "99 %\r"},
        {100.0f, bar(70, false, 0) + "100 %\r"},
        // Out of range and not a number are held within 0..100.
        {-20.0f, bar(0, true, 69) + "0 %\r"},
        {250.0f, bar(70, false, 0) + "100 %\r"},
        {std::numeric_limits<float>::quiet_NaN(), bar(0, true, 69) + "0 %\r"},
        {std::numeric_limits<float>::infinity(), bar(70, false, 0) + "100 %\r"},
    };
    // Capturing per case keeps one progress line per capture, ending in '\r' so the next line
    // overwrites it.
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        ConsoleCallback(nullptr, c.percent);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.percent;
    }
}

}  // namespace
