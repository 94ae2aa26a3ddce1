// tessaron-inspect --program WxH prints the program text a network builds for
// an input size: the prelude, then every layer's kernels with its shape.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel_library.h"
#include "netwriter.h"
#include "temp_home.h"

namespace {

using namespace netwriter;

// status is the tool's exit code, or -1 when it did not exit normally.
struct ToolRun {
    int status;
    std::string out, err;
};

// A missing or unreadable file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ToolRun inspectProgram(const TempHome& home, const std::string& size, const Network& net) {
    const std::string model = home.path() + "/model.cnn";
    writeFile(model, net.bytes());
    // stdout and stderr go to files in the temporary home, and stdin is /dev/null so the tool
    // cannot wait for input.
    const std::string command = "'" + std::string(TESSARON_INSPECT_PATH) + "' --program '" + size + "' '" + model +
                                "' >'" + home.path() + "/out' 2>'" + home.path() + "/err' </dev/null";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(home.path() + "/out"), readFile(home.path() + "/err")};
}

class InspectProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped, not failed, when the tool is not executable at that path.
        if (access(TESSARON_INSPECT_PATH, X_OK) != 0) GTEST_SKIP() << "tessaron-inspect not built";
        // A three-channel input, then a convolution with relu, an elementwise relu and a max pool.
        // All of these are written into the model for each run.
        net.layers = {input(3), conv2d(0, 3, 4, 3, 3, "relu"), elementwise("relu", {1}), pool("maxp", 2, 2, 2)};
    }
    TempHome home;
    Network net;
};

TEST_F(InspectProgram, PrintsThePreludeAndEveryLayerWithItsSizes) {
    const ToolRun run = inspectProgram(home, "9x7", net);
    ASSERT_EQ(run.status, 0) << run.err;
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the prelude.
    EXPECT_EQ(run.out.rfind(kernel_activations, 0), 0u);
    for (const char* name : {"kernel1(", "kernel2(", "kernel3("})
        EXPECT_NE(run.out.find(std::string("__kernel void ") + name), std::string::npos) << name;
    // No macro name may remain in the output, so every one was replaced by its value.
    for (const char* macro : {"KERNEL_NAME", "SOURCE_IMAGE_WIDTH", "OUTPUT_CHANNELS", "ACTIVATION"})
        EXPECT_EQ(run.out.find(macro), std::string::npos) << macro;
    // The convolution calls the activation the layer names (beyond the prelude's definition).
    EXPECT_NE(run.out.find("activationRelu(", std::string(kernel_activations).size()), std::string::npos);

    // The same network at 11x5 must print different text, because the sizes are written into it.
    const ToolRun other = inspectProgram(home, "11x5", net);
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.out, run.out) << "the sizes are part of the text";
}

TEST_F(InspectProgram, MalformedSizesAreRefused) {
    // Each string lacks one of the two parts, has a zero or negative side, has a third part or is
    // not a number. The tool must exit with 2 and print nothing on stdout.
    for (const char* size : {"9", "9x", "x7", "0x7", "9x-1", "9x7x2", "nine"}) {
        const ToolRun run = inspectProgram(home, size, net);
        EXPECT_EQ(run.status, 2) << size;
        EXPECT_TRUE(run.out.empty()) << size;
    }
}

}  // namespace
