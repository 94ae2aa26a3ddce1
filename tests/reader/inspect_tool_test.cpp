// tessaron-inspect on files from the writer: every layer type is listed, a
// damaged file gives the engine's text on stderr and a non-zero exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "netwriter.h"
#include "temp_home.h"

namespace {

using namespace netwriter;

// The path is fixed when the test is built, so these tests run whichever binary the build pointed
// at; SetUp skips when that file is not executable.
std::string toolPath() { return TESSARON_INSPECT_PATH; }

// Reads the whole file as text; a file that cannot be opened yields an empty string rather than an
// error.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ToolRun {
    int status;
    std::string out, err;
};

// Writes the bytes to model.cnn in the temporary home and runs the tool through the shell on it.
// stdout and stderr go to files there, and stdin comes from /dev/null. Both files are read back
// after the run, so each call replaces the previous run's output.
ToolRun inspect(const TempHome& home, const std::vector<unsigned char>& bytes) {
    std::string model = home.path() + "/model.cnn";
    writeFile(model, bytes);
    std::string command = "'" + toolPath() + "' '" + model + "' >'" + home.path() + "/out' 2>'" + home.path() +
                          "/err' </dev/null";
    int raw = std::system(command.c_str());
    // std::system returns a wait status; only a normal exit gives the tool's exit code, and a run
    // ended by a signal gives -1, which matches neither 0 nor 1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(home.path() + "/out"), readFile(home.path() + "/err")};
}

class InspectTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(toolPath().c_str(), X_OK) != 0) GTEST_SKIP() << "tessaron-inspect not built at " << toolPath();
    }
    TempHome home;
};

TEST_F(InspectTool, ListsEveryLayerType) {
    Network net;
    net.timestamp = 31337;
    // One layer from each builder; counting from 0, the conv2d layer is index 7, which the outputs
    // line and the co2d check below rely on.
    net.layers = {input(3), zero(3), none(), groupNorm(0, 1, 3), dense(0, 3, 2, "sigm"), pool("avg2", 0, 2, 2),
                  pool("maxp", 0, 2, 2), conv2d(0, 3, 4, 3, 3, "relu", 2, 2), depthwise(0, 3, 3, 3),
                  separable(0, 3, 5, 3, 3), split(0, 1, 3)};
    for (const char* t : {"Bila", "Mix2", "Satu", "SBlu", "IIRB", "IIRH", "IIRV", "ideM"}) {
        // Each of these types gets exactly paramCount(t) parameters, all 1.0.
        std::vector<float> params(static_cast<size_t>(paramCount(t)), 1.0f);
        net.layers.push_back(withParams(t, 0, params));
    }
    for (const char* t : {"add ", "subt", "mult", "inve", "conc", "elu ", "relu", "lre1", "lre3", "mre1", "AX+B",
                          "ups2", "upsb", "gavg", "gmax"})
        net.layers.push_back(elementwise(t, {0, 0}));
    net.outputs = {7};
    ToolRun r = inspect(home, net.bytes());
    ASSERT_EQ(r.status, 0) << r.err;
    // The layer count is taken from the vector: 11 built layers, 8 with parameters and 15
    // elementwise, so 34.
    EXPECT_NE(r.out.find("version 5\ntimestamp 31337\noutputs 7\nlayers " + std::to_string(net.layers.size()) + "\n"),
              std::string::npos)
        << r.out;
    for (size_t i = 0; i < net.layers.size(); ++i) {
        // The leading newline anchors each match at a line start, so "1 " cannot match inside "11
        // ".
        std::string start = "\n" + std::to_string(i) + " " + net.layers[i].type + " inputs ";
        EXPECT_NE(r.out.find(start), std::string::npos) << start << "\n" << r.out;
    }
    // Weights 108 is 4 outputs × 3 inputs × 3 × 3 filter; biases 4 is one per output channel.
    EXPECT_NE(r.out.find("\n7 co2d inputs 0 channels 3->4 filter 3x3 strides 2 dilation 2 activation relu weights 108 "
                         "biases 4\n"),
              std::string::npos)
        << r.out;
}

TEST_F(InspectTool, DamagedFileGivesTheEngineTextAndFails) {
    Network net;
    Layer conv = conv2d(0, 3, 4, 3, 3);
    // A bias count no file of this size can hold makes the load fail; stdout stays empty and
    // stderr carries the engine's heading and message.
    conv.biasCount = INT_MAX;
    net.layers = {input(3), conv};
    ToolRun r = inspect(home, net.bytes());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "GPU \nFatal NN error: load layer exception:1\n");

    // An empty byte vector writes a zero-length file, which has its own message.
    r = inspect(home, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "GPU \nFatal NN error: Model has 0 size\n");
}

}  // namespace
