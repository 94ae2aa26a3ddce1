// tessaron-run as a user runs it: a network written with netwriter, an image
// as .npy, the output .npy compared with the CPU reference; failures exit
// non-zero with the reason on stderr and nothing on stdout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "network_reference.h"
#include "npy_file.h"
#include "scratch_dir.h"
#include "temp_home.h"
#include "tensor_compare.h"
#include "utils_registry_mac.h"

namespace {

// status is the tool's exit code, or -1 when it did not exit normally; out and err hold all it
// wrote to each stream.
struct RunResult {
    int status = -1;
    std::string out, err;
};

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Arguments are the test's own file names and numbers: no shell quoting needed.
RunResult runTool(const ScratchDir& dir, const std::string& arguments) {
    // Both streams go to files in the scratch folder that each call overwrites, so a second run's
    // text replaces the first's.
    const std::string command = std::string(TESSARON_RUN) + " " + arguments + " >" + dir.file("stdout") + " 2>" +
                                dir.file("stderr");
    // std::system returns a wait status, decoded below; a tool ended by a signal gives status -1.
    const int raw = std::system(command.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readText(dir.file("stdout"));
    r.err = readText(dir.file("stderr"));
    return r;
}

// Two 3 x 3 convolutions: a receptive radius of 2.
netwriter::Network smallNetwork() {
    using namespace netwriter;
    Network net;
    net.layers = {input(3), conv2d(0, 3, 5, 3, 3, "relu"), conv2d(1, 5, 2, 3, 3, "line")};
    net.outputs = {2};
    // The weights come from seed 500, so the network SetUp writes to net.cnn and the one a test
    // builds again for the reference are the same.
    return netref::withSeededWeights(net, 500);
}

// A 1 x 1 convolution to 4 channels, then 2 x 2 average pooling: the output
// is half the input's size, so the network cannot be run in tiles.
netwriter::Network halfSizeNetwork() {
    using namespace netwriter;
    Network net;
    // Layer 2, the pooling, is the output; e.g. a 20 x 12 image gives a 10 x 6 result.
    net.layers = {input(3), conv2d(0, 3, 4, 1, 1, "line"), pool("avg2", 1, 2, 2)};
    net.outputs = {2};
    return netref::withSeededWeights(net, 500);
}

// Values lie in [0, 1), and the same seed gives the same image, so each test's expected result
// stays fixed.
cpuref::Tensor seededImage(int width, int height, int channels, uint32_t seed) {
    return cpuref::Tensor(width, height, channels,
                          randomTensor(size_t(width) * height * channels, seed, 0.0f, 1.0f));
}

void writeImage(const std::string& path, const cpuref::Tensor& t) {
    npy::FloatImage image;
    image.width = t.width, image.height = t.height, image.channels = t.channels;
    image.data = t.data;
    std::string error;
    // An ASSERT here returns only from this helper; the calling test goes on, and its later checks
    // fail too.
    ASSERT_TRUE(npy::writeFile(path, image, error)) << error;
}

::testing::AssertionResult outputMatches(const std::string& path, const cpuref::Tensor& expected) {
    npy::FloatImage image;
    std::string error;
    if (!npy::readFile(path, image, error)) return ::testing::AssertionFailure() << error;
    // Shapes are compared first, so a wrong shape is reported as such rather than as a size
    // mismatch inside tensorsNear.
    if (image.width != expected.width || image.height != expected.height || image.channels != expected.channels)
        return ::testing::AssertionFailure() << "shape " << image.height << "x" << image.width << "x"
                                             << image.channels << ", expected " << expected.height << "x"
                                             << expected.width << "x" << expected.channels;
    // Each value may be off by 1e-4 times the largest expected magnitude, letting the tool round
    // differently from the CPU reference.
    return tensorsNear(image.data, expected.data, 1e-4);
}

class TessaronRun : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty path means mkdtemp failed, and file() would then build paths directly under the
        // root folder.
        ASSERT_FALSE(dir.path().empty());
        // Every test starts with net.cnn holding the small network; tests that need another write
        // it under their own name.
        netwriter::writeFile(dir.file("net.cnn"), smallNetwork().bytes());
    }
    // home is declared before dir, so dir, and with it the scratch folder, is destroyed before
    // HOME is restored.
    TempHome home;  // the tiled run writes the facade's settings
    ScratchDir dir;
};

}  // namespace

TEST_F(TessaronRun, WholeImageRunMatchesTheReference) {
    const cpuref::Tensor image = seededImage(23, 17, 3, 1);
    writeImage(dir.file("in.npy"), image);
    const RunResult r = runTool(dir, dir.file("net.cnn") + " " + dir.file("in.npy") + " " + dir.file("out.npy"));
    ASSERT_EQ(r.status, 0) << r.err;
    // A successful run must print nothing on standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(outputMatches(dir.file("out.npy"), netref::runNetwork(smallNetwork(), {image})));
}

// The first run builds the program and says so once on stderr; the next one
// loads it from the program cache and builds nothing.
TEST_F(TessaronRun, ABuildSaysSoOnceAndAWarmStartBuildsNothing) {
    writeImage(dir.file("in.npy"), seededImage(19, 11, 3, 6));
    const std::string arguments = dir.file("net.cnn") + " " + dir.file("in.npy") + " " + dir.file("out.npy");
    const RunResult cold = runTool(dir, arguments);
    ASSERT_EQ(cold.status, 0) << cold.err;
    // The cold run must name the build, and the search from building + 1 checks that the phrase
    // appears only once.
    const size_t building = cold.err.find("Building kernels for ");
    ASSERT_NE(building, std::string::npos) << cold.err;
    EXPECT_EQ(cold.err.find("Building kernels", building + 1), std::string::npos) << cold.err;
    // Same arguments and the same temporary HOME, so the warm run finds the program cache the cold
    // run left.
    const RunResult warm = runTool(dir, arguments);
    ASSERT_EQ(warm.status, 0) << warm.err;
    EXPECT_EQ(warm.err.find("Building kernels"), std::string::npos) << warm.err;
}

TEST_F(TessaronRun, OutputTakesTheShapeOfTheLastLayer) {
    const netwriter::Network net = halfSizeNetwork();
    netwriter::writeFile(dir.file("half.cnn"), net.bytes());
    const cpuref::Tensor image = seededImage(20, 12, 3, 2);
    writeImage(dir.file("in.npy"), image);
    const RunResult r = runTool(dir, dir.file("half.cnn") + " " + dir.file("in.npy") + " " + dir.file("out.npy"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The reference has the last layer's shape, so this also checks that the output is half the
    // input's size.
    EXPECT_TRUE(outputMatches(dir.file("out.npy"), netref::runNetwork(net, {image})));
}

// Tile 16, step 8: a margin of 4 covers the radius of 2, so the tiled result
// is the network over the image with its edges repeated.
TEST_F(TessaronRun, TiledRunMatchesTheEdgeRepeatedReference) {
    const cpuref::Tensor image = seededImage(37, 29, 3, 3);
    writeImage(dir.file("in.npy"), image);
    const RunResult r = runTool(dir, dir.file("net.cnn") + " " + dir.file("in.npy") + " " + dir.file("out.npy") +
                                         " --tile 16 --step 8 --downscale 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The reference runs on the image padded by 4 on each side (45 x 37) and is cropped back to 37
    // x 29 from offset (4, 4).
    const int pad = 4;
    const cpuref::Tensor whole = netref::runNetwork(smallNetwork(), {netref::replicatePad(image, pad)});
    EXPECT_TRUE(outputMatches(dir.file("out.npy"), netref::crop(whole, pad, pad, image.width, image.height)));
}

// The facade's settings are read before the run: the stored count of tiled
// runs goes on from where it stood.
TEST_F(TessaronRun, TiledRunAddsOneToTheStoredCount) {
    // The settings folder must exist before setToReg stores the starting count.
    ASSERT_EQ(mkdir((home.path() + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home.path() + "/.config/Marolventa").c_str(), 0700), 0);
    // The count starts at 57; one tiled run must leave 58.
    setToReg("Tessaron", "tilessplit", "57");
    writeImage(dir.file("in.npy"), seededImage(20, 12, 3, 6));
    const RunResult r = runTool(dir, dir.file("net.cnn") + " " + dir.file("in.npy") + " " + dir.file("out.npy") +
                                         " --tile 16 --step 8");
    ASSERT_EQ(r.status, 0) << r.err;
    // The tool inherits this HOME through std::system, so its stored count is read back here.
    EXPECT_EQ(getFromReg("Tessaron", "tilessplit", "0"), "58");
}

TEST_F(TessaronRun, FailuresExitNonZeroWithTheReasonOnStderr) {
    writeImage(dir.file("in.npy"), seededImage(9, 7, 3, 4));
    netwriter::writeFile(dir.file("half.cnn"), halfSizeNetwork().bytes());
    writeImage(dir.file("gray.npy"), seededImage(9, 7, 1, 5));
    std::ofstream(dir.file("junk.npy")) << "not an image";
    std::ofstream(dir.file("junk.cnn")) << "not a network";
    const std::string net = dir.file("net.cnn"), in = dir.file("in.npy"), out = dir.file("out.npy");
    // Status 2 marks the usage, option and unreadable-input cases of the table, 1 the others;
    // expected is a part of stderr that must appear.
    const struct {
        const char* what;
        std::string arguments;
        int status;
        const char* expected;  // part of stderr
    } cases[] = {
        {"no arguments", "", 2, "usage"},
        {"missing output", net + " " + in, 2, "usage"},
        {"unknown option", net + " " + in + " " + out + " --tiles 8", 2, "unknown option"},
        {"tile without number", net + " " + in + " " + out + " --tile x", 2, "integer"},
        {"step without tile", net + " " + in + " " + out + " --step 8", 2, "need --tile"},
        {"missing network", dir.file("none.cnn") + " " + in + " " + out, 2, "cannot read"},
        {"bad image", net + " " + dir.file("junk.npy") + " " + out, 2, "not a .npy file"},
        {"bad network", dir.file("junk.cnn") + " " + in + " " + out, 1, ""},
        {"channel mismatch", net + " " + dir.file("gray.npy") + " " + out, 1, ""},
        {"zero tile", net + " " + in + " " + out + " --tile 0", 1, "invalid tile size"},
        {"step above tile", net + " " + in + " " + out + " --tile 8 --step 16", 1, "invalid tile size"},
        {"tiles of a network smaller than its input", dir.file("half.cnn") + " " + in + " " + out +
             " --tile 32 --step 24 --downscale 1", 1, "Model returned 0 channels"},
        {"reduced tiles of a network smaller than its input", dir.file("half.cnn") + " " + in + " " + out +
             " --tile 32 --step 24 --downscale -2", 1, "Model returned 0 channels"},
        {"unwritable output", net + " " + in + " " + dir.file("no/such/folder/out.npy"), 1, "cannot write"},
    };
    // A case with an empty expected text always matches find, so it checks only the status and
    // that stderr is not blank.
    for (const auto& c : cases) {
        // Names the case in every failure raised during this iteration.
        SCOPED_TRACE(c.what);
        const RunResult r = runTool(dir, c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        // stderr must hold at least one character other than a space or a newline.
        EXPECT_NE(r.err.find_first_not_of(" \n"), std::string::npos);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
}
