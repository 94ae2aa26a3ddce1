// Both products end to end through the stand-in host and the real engine:
// 8- and 16-bit files, a selection, transparency and the mask option, the
// classic exchange, scripted playback of a recording, abort, and the
// documents the filter refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "host_document.h"
#include "product_bundles.h"
#include "scratch_dir.h"

namespace {

// Result of one host run: status is the host's exit code, or -1 when popen failed or the host did
// not exit normally; output holds stdout and stderr together, so has() can search the plug-in's
// lines and the host's own at once.
struct HostRun {
    int status = -1;
    std::string output;
    bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

// Each test runs once per parameter, and GetParam() indexes kProducts directly, so the values
// given to the instantiation below must stay within that array.
class PhotohostProducts : public ::testing::TestWithParam<int> {
protected:
    const ProductBundle& product() const { return kProducts[GetParam()]; }

    // Builds a shell command with every path in single quotes so spaces survive, folds stderr into
    // the pipe, and reads stdin from /dev/null so the host never waits on the terminal.
    HostRun photohost(const std::string& args) {
        const std::string command =
            std::string("'") + PHOTOHOST + "' --plugin '" + product().bundle + "' " + args + " 2>&1 </dev/null";
        HostRun r;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return r;
        // The whole output is read before pclose, so the host is not left blocked on a full pipe.
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, pipe)) r.output.append(buf, n);
        // pclose returns a wait status; WIFEXITED separates a normal exit from a death by signal,
        // which leaves status at -1.
        const int raw = pclose(pipe);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return r;
    }

    // A 96 x 80 portrait file; with alpha (0.9 everywhere) when asked.
    std::string portrait(const std::string& name, int32 depth, bool alpha) {
        // Every pixel of the three colour planes is filled from portraitValue, so each call with
        // the same size and depth writes the same picture.
        host::Document doc = host::makeDocument(96, 80, depth, host::ColorMode::RGB);
        for (int c = 0; c < 3; ++c)
            for (int32 y = 0; y < doc.height; ++y)
                for (int32 x = 0; x < doc.width; ++x)
                    doc.set(doc.composite[c], x, y, portraitValue(x, y, c, doc.width, doc.height));
        // Transparency is added only after the colours are set.
        if (alpha) host::addTransparency(doc, 0.9);
        std::string error;
        const std::string path = dir.file(name);
        // EXPECT rather than ASSERT: a failed save is recorded and the path is still returned, so
        // the test carries on.
        EXPECT_TRUE(host::saveDocument(doc, path, error)) << error;
        return path;
    }
    host::Document load(const std::string& path) {
        host::Document doc;
        std::string error;
        // A failed load is recorded as a test failure and the default Document is returned, so
        // callers compare whatever came back.
        EXPECT_TRUE(host::loadDocument(path, 0, host::ColorMode::RGB, doc, error)) << error;
        return doc;
    }
    // Counts colour planes whose bytes differ, 0 to 3, not single samples; callers only ask for
    // more than zero.
    static size_t changedSamples(const host::Document& a, const host::Document& b) {
        size_t changed = 0;
        for (size_t c = 0; c < 3; ++c) changed += a.composite[c].bytes != b.composite[c].bytes;
        return changed;
    }
    // Compares only the three colour planes byte for byte; transparency is not part of the check.
    static bool sameColours(const host::Document& a, const host::Document& b) {
        for (size_t c = 0; c < 3; ++c)
            if (a.composite[c].bytes != b.composite[c].bytes) return false;
        return true;
    }
    // A served run exits 0 and reports 0 for each of prepare, start and finish; both checks attach
    // the full transcript so a failure shows it.
    void expectServed(const HostRun& r) {
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(r.has("prepare -> 0\n") && r.has("start -> 0\n") && r.has("finish -> 0\n")) << r.output;
    }

    // Its constructor points XDG_CACHE_HOME at the shared program cache; popen children inherit
    // that, so every host run of the fixture uses it.
    EngineHome home;
    ScratchDir dir;
};

TEST_P(PhotohostProducts, RetouchesEightAndSixteenBitFiles) {
    for (int32 depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const std::string in = portrait("in" + std::to_string(depth) + ".png", depth, false);
        const std::string out = dir.file("out" + std::to_string(depth) + ".png");
        const HostRun run = photohost("--progress --in '" + in + "' --out '" + out + "'");
        expectServed(run);
        // The plug-in's progress as the host's line, ending at 100 % with the call.
        EXPECT_TRUE(run.has("\rprogress: 100%\n")) << run.output;
        // A run that builds kernels (the program cache may already hold them) says so once.
        const size_t building = run.output.find("Building kernels for ");
        if (building != std::string::npos) {
            EXPECT_EQ(run.output.find("Building kernels", building + 1), std::string::npos) << run.output;
        }
        const host::Document before = load(in), after = load(out);
        EXPECT_EQ(after.depth, depth);
        EXPECT_EQ(after.width, before.width);
        EXPECT_GT(changedSamples(before, after), 0u) << "the portrait came back as it was";

        // The classic exchange gives the same pixels.
        const std::string classic = dir.file("classic" + std::to_string(depth) + ".png");
        const HostRun classicRun = photohost("--classic --in '" + in + "' --out '" + classic + "'");
        expectServed(classicRun);
        // The progress run has already gone through the cache, so a build here means the cache was
        // not reused.
        EXPECT_FALSE(classicRun.has("Building kernels")) << "a warm start built kernels again";
        // With stdin from /dev/null, output into a pipe and no --progress, the host must print no
        // progress line.
        EXPECT_FALSE(classicRun.has("progress:")) << "a progress line without a terminal or --progress";
        EXPECT_TRUE(sameColours(load(classic), after));
    }
}

TEST_P(PhotohostProducts, ASelectionKeepsEverythingOutsideIt) {
    const std::string in = portrait("in.png", 8, false), out = dir.file("out.png");
    expectServed(photohost("--selection 20,10,56,40 --in '" + in + "' --out '" + out + "'"));
    const host::Document before = load(in), after = load(out);
    size_t insideChanged = 0;
    for (size_t c = 0; c < 3; ++c)
        for (int32 y = 0; y < after.height; ++y)
            for (int32 x = 0; x < after.width; ++x) {
                // Planes are row-major with one byte per sample at depth 8: pixel (20, 10) in the
                // 96-wide portrait is index 10 * 96 + 20 = 980.
                const size_t i = size_t(y) * after.width + x;
                // The selection reads as x,y,width,height: 20,10,56,40 covers x from 20 to 75 and
                // y from 10 to 49, hence the bounds x < 76 and y < 50.
                const bool inside = x >= 20 && x < 76 && y >= 10 && y < 50;
                if (inside) insideChanged += after.composite[c].bytes[i] != before.composite[c].bytes[i];
                else ASSERT_EQ(after.composite[c].bytes[i], before.composite[c].bytes[i]) << x << "," << y;
            }
    EXPECT_GT(insideChanged, 0u);
}

TEST_P(PhotohostProducts, TheMaskOptionWritesTheAlphaPlaneOnlyWhenSet) {
    const std::string in = portrait("in.png", 16, true);
    const host::Document before = load(in);
    // The mask checks need an alpha plane in the input, so a missing one stops the test.
    ASSERT_TRUE(before.hasTransparency);

    const std::string plain = dir.file("plain.png");
    expectServed(photohost("--mask 0 --in '" + in + "' --out '" + plain + "'"));
    // With --mask 0 the alpha plane must come through byte for byte.
    EXPECT_EQ(load(plain).transparency.bytes, before.transparency.bytes);

    const std::string masked = dir.file("masked.png");
    expectServed(photohost("--mask 1 --in '" + in + "' --out '" + masked + "'"));
    const host::Document after = load(masked);
    ASSERT_TRUE(after.hasTransparency);
    // With --mask 1 the written alpha must differ from the input's 0.9.
    EXPECT_NE(after.transparency.bytes, before.transparency.bytes);

    // With a layer mask the run still succeeds and writes its alpha there.
    const std::string withLayerMask = dir.file("layermask.png");
    // Only success is checked here; the layer mask's contents are not read back.
    expectServed(photohost("--layer-mask --mask 1 --in '" + in + "' --out '" + withLayerMask + "'"));
}

TEST_P(PhotohostProducts, ARecordingPlaysBackToTheSameResult) {
    const std::string in = portrait("in.png", 8, false);
    const std::string full = dir.file("full.png"), half = dir.file("half.png"), replay = dir.file("replay.png");
    const std::string recording = dir.file("action.desc");
    expectServed(photohost("--in '" + in + "' --out '" + full + "'"));
    // The half run records its settings; playing the recording must give the half run's colours
    // exactly, and differing from the default run shows the recorded strength took effect.
    expectServed(photohost("--strength 50 --scale 1 --record '" + recording + "' --in '" + in + "' --out '" + half +
                           "'"));
    expectServed(photohost("--play '" + recording + "' --in '" + in + "' --out '" + replay + "'"));
    EXPECT_TRUE(sameColours(load(half), load(replay)));
    EXPECT_FALSE(sameColours(load(half), load(full))) << "half the strength gave the full effect";
}

TEST_P(PhotohostProducts, AnAbortFromTheHostCancels) {
    const std::string in = portrait("in.png", 8, false), out = dir.file("out.png");
    // The host is asked to abort; it must exit 1, start must report -128, and no output file may
    // exist.
    const HostRun r = photohost("--abort-at 1 --in '" + in + "' --out '" + out + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("start -> -128\n")) << r.output;
    // access with F_OK returns nonzero when the file does not exist.
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "a cancelled run wrote its document";
}

TEST_P(PhotohostProducts, GrayAndCmykDocumentsAreRefused) {
    const std::string in = portrait("in.png", 8, false);
    // No --out is given, because start must refuse the document; only the gray run checks the exit
    // status and the message text.
    const HostRun gray = photohost("--mode gray --in '" + in + "'");
    EXPECT_EQ(gray.status, 1);
    EXPECT_TRUE(gray.has("Error: Not enough channels, please use RGB image: 1\n")) << gray.output;
    EXPECT_TRUE(gray.has("start -> -23\n")) << gray.output;
    const HostRun cmyk = photohost("--mode cmyk --in '" + in + "'");
    EXPECT_TRUE(cmyk.has("start -> -1\n")) << cmyk.output;
}

// The empty prefix leaves the product name alone as each test's suffix; gtest accepts only
// letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(, PhotohostProducts, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kProducts[info.param].name);
                         });

}  // namespace
