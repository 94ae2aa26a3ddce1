/*
 * Builds libjpeg streams with restart markers and runs every truncation of such a stream through
 * the loaders. restartScans sets the restart interval in libjpeg's setup callback.
 * expectEveryCutRefusedOrWhole loads the whole file first to get reference pixels. It then writes
 * each prefix under the same name, in place of the one before, and checks its verdict.
 */
#include "jpeg_cuts.h"

#include <gtest/gtest.h>

#include "both_loaders.h"
#include "libjpeg_file.h"
#include "photo_file.h"

std::vector<unsigned char> restartScans(bool progressive, int width, int height) {
    // The progressive stream is a single grey component; the baseline one is RGB with three.
    const int components = progressive ? 1 : 3;
    return libjpegFile(
        progressive ? JCS_GRAYSCALE : JCS_RGB, components, width, height, {},
        [](int x, int y, int c) { return uint8_t(x * 7 + y * 13 + c * 60); },
        [progressive](jpeg_compress_struct& info) {
            if (progressive) jpeg_simple_progression(&info);
            // restart_interval counts MCUs: a marker after each one in baseline, after every
            // fourth in progressive.
            info.restart_interval = progressive ? 4 : 1;
        });
}

void expectEveryCutRefusedOrWhole(
    const ScratchDir& dir, const std::string& name, const std::vector<unsigned char>& stream,
    const std::function<std::vector<unsigned char>(const std::vector<unsigned char>& cut)>& makeFile, int width,
    int height) {
    // The stream must end in the end-of-image marker, since the last two cuts rely on it.
    ASSERT_GE(stream.size(), 2u);
    ASSERT_EQ(stream[stream.size() - 2], 0xFF);
    ASSERT_EQ(stream.back(), 0xD9);
    const std::string wholePath = dir.write(name, makeFile(stream));
    expectBothLoaders(wholePath, true, width, height);
    const std::vector<float> whole = handlerPixels(wholePath);
    ASSERT_FALSE(whole.empty());
    // Cuts within two bytes of a marker (a restart marker above all), where
    // the fault lay, go through both loaders; every other cut through the
    // loader both share, whose verdict they pass on (checked at the others),
    // which keeps the sanitizer builds well inside the test's time.
    std::vector<bool> nearMarker(stream.size() + 1, false);
    // Marks the cuts from two bytes before to three after each marker's 0xFF. A stuffed 0xFF 0x00
    // and 0xFF fill are not markers.
    for (size_t at = 0; at + 1 < stream.size(); ++at)
        if (stream[at] == 0xFF && stream[at + 1] != 0x00 && stream[at + 1] != 0xFF)
            for (size_t k = at >= 2 ? at - 2 : 0; k <= at + 3 && k < nearMarker.size(); ++k) nearMarker[k] = true;
    const std::string endsEarly = "the file ends before its image data";
    for (size_t kept = 1; kept < stream.size(); ++kept) {
        SCOPED_TRACE("cut to " + std::to_string(kept) + " of " + std::to_string(stream.size()) + " bytes");
        const std::vector<unsigned char> cut(stream.begin(), stream.begin() + std::ptrdiff_t(kept));
        const std::string path = dir.write(name, makeFile(cut));
        // Only the end marker or its second byte is missing here, so the cut must load with the
        // whole file's pixels.
        if (kept + 2 >= stream.size()) {
            expectBothLoaders(path, true, width, height);
            EXPECT_EQ(handlerPixels(path), whole);
        } else if (nearMarker[kept]) {
            expectBothLoaders(path, false, 0, 0, "cannot load " + path + ": " + endsEarly);
        } else {
            // Elsewhere only the shared loader is asked, and it must refuse the cut with the same
            // reason.
            const image_io::LoadedFile opened = image_io::openImageFile(path);
            EXPECT_NE(opened.status, image_io::LoadStatus::Loaded);
            EXPECT_EQ(image_io::refusalText(opened.why), endsEarly);
        }
    }
}
