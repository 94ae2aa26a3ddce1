// photohost as a program: options, the per-selector lines, the exit status,
// 8- and 16-bit files with alpha, scripted playback, recording and abort.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host_document.h"

namespace {

struct RunResult {
    int status = -1;
    std::string output;
};

RunResult runPhotohost(const std::string& args) {
    const std::string command = std::string("'") + PHOTOHOST + "' --plugin '" + INVERT_BUNDLE + "' " + args + " 2>&1";
    RunResult r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) r.output.append(buf, n);
    int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

class PhotohostTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/photohost_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // A 16 x 8 RGB file (with alpha when asked) at 8 or 16 bits.
    std::string makeImage(const std::string& name, int32 depth, bool alpha) {
        host::Document doc = host::makeDocument(16, 8, depth, host::ColorMode::RGB);
        for (int c = 0; c < 3; ++c)
            for (int32 y = 0; y < 8; ++y)
                for (int32 x = 0; x < 16; ++x) doc.set(doc.composite[c], x, y, (x * 16 + y * 3 + c * 40) / 300.0);
        if (alpha) host::addTransparency(doc, 0.9);  // not opaque: writers drop an all-opaque alpha
        std::string path = dir + "/" + name, error;
        EXPECT_TRUE(host::saveDocument(doc, path, error)) << error;
        return path;
    }
    host::Document load(const std::string& path, int32 depth = 0) {
        host::Document doc;
        std::string error;
        EXPECT_TRUE(host::loadDocument(path, depth, host::ColorMode::RGB, doc, error)) << error;
        return doc;
    }
    bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string dir;
};

TEST_F(PhotohostTest, DefaultSequenceInvertsAnEightBitFile) {
    const std::string in = makeImage("in.png", 8, false), out = dir + "/out.png";
    RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("prepare -> 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("start -> 0\n"), std::string::npos);
    EXPECT_NE(r.output.find("finish -> 0\n"), std::string::npos);
    host::Document a = load(in), b = load(out);
    for (int c = 0; c < 3; ++c)
        for (int32 x = 0; x < 16; ++x)
            EXPECT_EQ(static_cast<int>(b.composite[c].bytes[x]), 255 - a.composite[c].bytes[x]) << c << "," << x;
}

TEST_F(PhotohostTest, SixteenBitFileWithScriptedMaskAndStrength) {
    const std::string in = makeImage("in16.png", 16, true), out = dir + "/out16.png";
    RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "' --mask 1 --strength 50 --scale 2");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("effect dialog=0"), std::string::npos);
    host::Document a = load(in), b = load(out);
    ASSERT_EQ(b.depth, 16);
    ASSERT_TRUE(b.hasTransparency);
    for (int32 x = 0; x < 16; ++x) {
        EXPECT_NEAR(b.get(b.transparency, x, 3), 0.5, 1.5 / 32768);
        const double inv = 1.0 - a.get(a.composite[0], x, 3);
        EXPECT_NEAR(b.get(b.composite[0], x, 3), 1.0 - (1.0 - inv) * 0.5, 2.0 / 32768);
    }
}

TEST_F(PhotohostTest, RecordThenPlay) {
    const std::string in = makeImage("in.png", 8, true), rec = dir + "/action.txt", out = dir + "/o.png";
    RunResult first = runPhotohost("--in '" + in + "' --mask 1 --strength 40 --scale 3 --record '" + rec + "'");
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_TRUE(load(in).hasTransparency);
    std::ifstream f(rec);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "IsMB bool 1\nIsHB long 3\nSenF doub 40\n");

    RunResult played = runPhotohost("--in '" + in + "' --out '" + out + "' --play '" + rec + "'");
    ASSERT_EQ(played.status, 0) << played.output;
    host::Document b = load(out);
    ASSERT_TRUE(b.hasTransparency) << played.output;
    EXPECT_NEAR(b.get(b.transparency, 0, 0), 0.4, 1.0 / 255);

    // With the parameters selector the played action shows its dialog.
    RunResult dialog = runPhotohost("--in '" + in + "' --play '" + rec + "' --sequence parameters,prepare,start,finish");
    EXPECT_NE(dialog.output.find("parameters -> 0\n"), std::string::npos);
    EXPECT_NE(dialog.output.find("effect dialog=1"), std::string::npos) << dialog.output;
}

TEST_F(PhotohostTest, AbortStopsWithCancelAndWritesNoFile) {
    const std::string in = makeImage("in.png", 8, false), out = dir + "/never.png";
    RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "' --abort-at 2");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("start -> -128\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("finish ->"), std::string::npos);
    EXPECT_FALSE(exists(out));
}

TEST_F(PhotohostTest, ClassicPathWithSelectionAndModes) {
    const std::string in = makeImage("in.png", 8, false), out = dir + "/sel.png";
    RunResult r = runPhotohost("--in '" + in + "' --out '" + out + "' --classic --selection 4,2,8,3");
    ASSERT_EQ(r.status, 0) << r.output;
    host::Document a = load(in), b = load(out);
    EXPECT_EQ(b.composite[0].bytes[0], a.composite[0].bytes[0]);                  // outside
    EXPECT_EQ(b.composite[0].bytes[3 * 16 + 5], 255 - a.composite[0].bytes[3 * 16 + 5]);  // inside

    RunResult gray = runPhotohost("--in '" + in + "' --mode gray");
    EXPECT_EQ(gray.status, 1);
    EXPECT_NE(gray.output.find("start -> -23"), std::string::npos);
    EXPECT_NE(gray.output.find("Not enough channels, please use RGB image: 1"), std::string::npos);
    RunResult cmyk = runPhotohost("--in '" + in + "' --mode cmyk");
    EXPECT_NE(cmyk.output.find("start -> -1\n"), std::string::npos) << cmyk.output;
}

TEST_F(PhotohostTest, HostSignatureAndBadOptions) {
    const std::string in = makeImage("in.png", 8, false);
    EXPECT_EQ(runPhotohost("--in '" + in + "' --host-sig AffP").status, 0);
    EXPECT_EQ(runPhotohost("--in '" + in + "' --depth 12").status, 2);
    EXPECT_EQ(runPhotohost("--in '" + in + "' --sequence prepare,jump").status, 2);
    EXPECT_EQ(runPhotohost("--in '" + dir + "/missing.png'").status, 2);
    EXPECT_EQ(runPhotohost("--in '" + in + "' --selection 100,100,5,5").status, 2);
}

}  // namespace
