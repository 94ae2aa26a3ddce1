// The program a network builds: every layer type of the selection, in float
// and float4 variants, joined behind the prelude, leaves no macro name
// behind and builds with the engine's build options.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "NNLayer.h"
#include "cl_harness.h"
#include "fourcc.h"
#include "kernel_library.h"

namespace {

// One layer configuration to select. Unset fields keep stride 1, no pool and no filter.
struct LayerShape {
    int32_t type;
    int strides = 1;
    int pool = 0;
    int filter = 0;
};

// Every type with default settings, plus the stride, pool and filter combinations that the pooling
// and convolution types need. filter sets both width and height.
std::vector<LayerShape> everySelectableShape() {
    std::vector<LayerShape> shapes;
    for (int32_t t : {fourcc("add "), fourcc("subt"), fourcc("mult"), fourcc("inve"), fourcc("Mix2"), fourcc("conc"),
                      fourcc("zero"), fourcc("elu "), fourcc("relu"), fourcc("lre1"), fourcc("lre3"), fourcc("mre1"),
                      fourcc("AX+B"), fourcc("Satu"), fourcc("ups2"), fourcc("upsb"), fourcc("dens"), fourcc("gavg"),
                      fourcc("gmax"), fourcc("spli"), fourcc("Bila"), fourcc("ideM"), fourcc("IIRH"), fourcc("IIRV"),
                      fourcc("IIRB"), fourcc("SBlu"), fourcc("grpn")})
        shapes.push_back({t});
    shapes.push_back({fourcc("avg2"), 2, 2});
    shapes.push_back({fourcc("avg2"), 1, 3});
    shapes.push_back({fourcc("avg2"), 1, 2});
    shapes.push_back({fourcc("maxp"), 2, 2});
    shapes.push_back({fourcc("co2d"), 1, 0, 1});
    shapes.push_back({fourcc("co2d"), 2, 0, 3});
    shapes.push_back({fourcc("depw"), 1, 0, 5});
    shapes.push_back({fourcc("sepa"), 1, 0, 3});
    return shapes;
}

// Placeholders applyMacros must replace. Any occurrence left in the joined text fails the test.
const char* const kMacroNames[] = {
    "KERNEL_NAME",     "INPUT_CHANNELS_T", "INPUT_CHANNELS_1", "INPUT_CHANNELS_2", "OUTPUT_CHANNELS",
    "SOURCE_IMAGE_WIDTH", "SOURCE_IMAGE_HEIGHT", "STRIDES",      "DILATION_RATE",    "FILTER_WIDTH",
    "FILTER_HEIGHT",   "HALF_WIDTH",       "HALF_HEIGHT",      "ACTIVATION",       "MEDIANCOEF",
};

}  // namespace

TEST(ProgramText, EveryLayerTypeBuildsInOneProgramWithoutMacroNamesLeft) {
    ClRunner cl;
    ASSERT_TRUE(cl.ok()) << "no OpenCL device";
    // 8 is a multiple of four and 3 is not, so both channel groupings are covered.
    for (int channels : {3, 8}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        std::string program = kernel_activations;
        std::vector<std::unique_ptr<NNLayer>> layers;
        const std::vector<LayerShape> shapes = everySelectableShape();
        for (size_t i = 0; i < shapes.size(); ++i) {
            auto layer = makeLayer(shapes[i].type);
            layer->strides = shapes[i].strides;
            layer->pool = shapes[i].pool;
            layer->filterWidth = layer->filterHeight = shapes[i].filter;
            layer->activationType = fourcc("relu");
            // Here the layer gets the real context and device.
            ASSERT_TRUE(layer->loadKernel(cl.context(), cl.device(), "kernel" + std::to_string(i)))
                << fourccText(shapes[i].type);
            layer->inputChannels = channels;
            // Both inputs and the output share one channel count, even for single-input layers.
            layer->inputChannels2 = channels;
            layer->outputChannels = channels;
            layer->sourceWidth = 33;
            layer->sourceHeight = 17;
            ASSERT_TRUE(layer->applyMacros());
            program += layer->buildText;
            layers.push_back(std::move(layer));
        }
        // A plain substring search, so a macro name inside a longer identifier also counts.
        for (const char* macro : kMacroNames) EXPECT_EQ(program.find(macro), std::string::npos) << macro;
        // Without float4 grouping INPUTS_4 stays an undefined name, and only
        // preprocessor tests may mention it.
        const std::regex outsideTests("^(?!\\s*#\\s*(if|ifdef)\\s+INPUTS_4\\s*$).*INPUTS_4.*$",
                                      std::regex::multiline);
        // Checks the pattern itself: a declaration must match, and the two bare directives must
        // not.
        ASSERT_TRUE(std::regex_search(std::string("#if 1\nfloat INPUTS_4;\n"), outsideTests));
        ASSERT_FALSE(std::regex_search(std::string("#if INPUTS_4\n#ifdef INPUTS_4\n"), outsideTests));
        if (channels % 4 == 0) {
            EXPECT_EQ(program.find("INPUTS_4"), std::string::npos);
        }
        EXPECT_FALSE(std::regex_search(program, outsideTests));

        std::string log;
        ClProgram built = cl.build(program, kProgramBuildOptions, &log);
        ASSERT_TRUE(built) << log;
        // Kernels must exist under the naming scheme checkCase uses: a "_<k>" suffix only for
        // layers with several kernels.
        for (size_t i = 0; i < layers.size(); ++i) {
            for (int k = 0; k < layers[i]->kernelCount; ++k) {
                const std::string name =
                    "kernel" + std::to_string(i) + (layers[i]->kernelCount > 1 ? "_" + std::to_string(k) : "");
                cl_int status = 0;
                ClKernel kernel(clCreateKernel(built.get(), name.c_str(), &status));
                EXPECT_EQ(status, CL_SUCCESS) << name;
            }
        }
    }
}

TEST(ProgramText, EveryLibraryTextDefinesOneKernelNamedByThePlaceholder) {
    // The library must hold exactly 38 texts.
    ASSERT_EQ(kernelLibrarySize, 38u);
    for (size_t i = 0; i < kernelLibrarySize; ++i) {
        const std::string text = kernelLibrary[i].text;
        size_t kernels = 0;
        // Counts substrings, so "__kernel" inside a comment or another word also counts.
        for (size_t at = text.find("__kernel"); at != std::string::npos; at = text.find("__kernel", at + 1)) ++kernels;
        EXPECT_EQ(kernels, 1u) << kernelLibrary[i].name;
        EXPECT_NE(text.find("__kernel void KERNEL_NAME("), std::string::npos) << kernelLibrary[i].name;
    }
}

// The activation prelude must build by itself with the same options.
TEST(ProgramText, ThePreludeAloneBuilds) {
    ClRunner cl;
    ASSERT_TRUE(cl.ok()) << "no OpenCL device";
    std::string log;
    EXPECT_TRUE(cl.build(kernel_activations, kProgramBuildOptions, &log)) << log;
}
