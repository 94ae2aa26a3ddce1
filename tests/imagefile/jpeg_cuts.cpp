#include "jpeg_cuts.h"

#include <gtest/gtest.h>

#include "both_loaders.h"
#include "libjpeg_file.h"

std::vector<unsigned char> restartScans(bool progressive, int width, int height) {
    const int components = progressive ? 1 : 3;
    return libjpegFile(
        progressive ? JCS_GRAYSCALE : JCS_RGB, components, width, height, {},
        [](int x, int y, int c) { return uint8_t(x * 7 + y * 13 + c * 60); },
        [progressive](jpeg_compress_struct& info) {
            if (progressive) jpeg_simple_progression(&info);
            info.restart_interval = progressive ? 4 : 1;
        });
}

void expectEveryCutRefusedOrWhole(
    const ScratchDir& dir, const std::string& name, const std::vector<unsigned char>& stream,
    const std::function<std::vector<unsigned char>(const std::vector<unsigned char>& cut)>& makeFile, int width,
    int height) {
    ASSERT_GE(stream.size(), 2u);
    ASSERT_EQ(stream[stream.size() - 2], 0xFF);
    ASSERT_EQ(stream.back(), 0xD9);
    const std::string wholePath = dir.write(name, makeFile(stream));
    expectBothLoaders(wholePath, true, width, height);
    const std::vector<float> whole = handlerPixels(wholePath);
    ASSERT_FALSE(whole.empty());
    for (size_t kept = 1; kept < stream.size(); ++kept) {
        SCOPED_TRACE("cut to " + std::to_string(kept) + " of " + std::to_string(stream.size()) + " bytes");
        const std::vector<unsigned char> cut(stream.begin(), stream.begin() + std::ptrdiff_t(kept));
        const std::string path = dir.write(name, makeFile(cut));
        if (kept + 2 >= stream.size()) {
            expectBothLoaders(path, true, width, height);
            EXPECT_EQ(handlerPixels(path), whole);
        } else {
            expectBothLoaders(path, false, 0, 0, "cannot load " + path + ": the file ends before its image data");
        }
    }
}
