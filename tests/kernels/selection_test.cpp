// Which kernel texts each layer type gets, under which names and launch
// defaults, and how the shape values are substituted into them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NNLayer.h"
#include "cl_harness.h"
#include "engine_log.h"
#include "fourcc.h"
#include "kernel_library.h"

namespace {

// Builds the text loadKernel is expected to produce for one source by replacing every KERNEL_NAME
// with the given name; 11 is the placeholder's length. The search resumes just past the inserted
// name, so a name that itself holds the placeholder is not replaced again. For example, "A
// KERNEL_NAME" with "first" gives "A first".
std::string named(const std::string& text, const std::string& name) {
    std::string out = text;
    for (size_t at = out.find("KERNEL_NAME"); at != std::string::npos; at = out.find("KERNEL_NAME", at + name.size()))
        out.replace(at, 11, name);
    return out;
}

// Surrounds a text with a define and an undef of the given switch, so one kernel text can appear
// several times under different switches. The grpn row lists six sources made from three texts
// this way.
std::string wrapped(const char* macro, const char* text) {
    return std::string("#define ") + macro + " 1\n" + text + "\n#undef " + macro + "\n";
}

// One expected outcome of loadKernel for a layer type and shape: the unnamed sources in the order
// they are joined, the expected localWorkSizeX, the kernelDimensions kind after loading, and the
// expected reuseInput flag.
struct SelectionRow {
    const char* type;
    int strides;
    int pool;
    int filter;  // square filter size
    std::vector<std::string> sources;  // unnamed texts, in order
    int localX;
    kernelDimensionsEnum kind;
    bool reuse;
};

// A type can have several rows that differ only in shape. avg2 is chosen by strides and pool, and
// co2d by a filter of 1 or 3. IIRB, SBlu and grpn have several sources, so their names get index
// suffixes.
std::vector<SelectionRow> selectionRows() {
    using S = std::vector<std::string>;
    return {
        {"add ", 1, 0, 0, S{kernel_add}, 8, KD_PIXELS, true},
        {"subt", 1, 0, 0, S{kernel_subtract}, 8, KD_PIXELS, true},
        {"mult", 1, 0, 0, S{kernel_mult}, 8, KD_PIXELS, true},
        {"inve", 1, 0, 0, S{kernel_invert}, 8, KD_PIXELS, true},
        {"Mix2", 1, 0, 0, S{kernel_mix2}, 8, KD_PIXELS, true},
        {"conc", 1, 0, 0, S{kernel_concatenate}, 8, KD_PIXELS, false},
        {"zero", 1, 0, 0, S{kernel_zero}, 8, KD_PIXELS, false},
        {"elu ", 1, 0, 0, S{kernel_activation_elu}, 16, KD_PIXELS, true},
        {"relu", 1, 0, 0, S{kernel_activation_relu}, 16, KD_PIXELS, true},
        {"lre1", 1, 0, 0, S{kernel_activation_leakyrelu1}, 16, KD_PIXELS, true},
        {"lre3", 1, 0, 0, S{kernel_activation_leakyrelu3}, 16, KD_PIXELS, true},
        {"mre1", 1, 0, 0, S{kernel_activation_sigmoid}, 16, KD_PIXELS, true},
        {"AX+B", 1, 0, 0, S{kernel_linear_axplusb}, 32, KD_PIXELS, true},
        {"Satu", 1, 0, 0, S{kernel_saturation}, 32, KD_PIXELS, true},
        {"avg2", 2, 2, 0, S{kernel_average_pooling}, 16, KD_PIXELS, false},
        {"avg2", 1, 3, 0, S{kernel_average_pooling_3x3strides1}, 16, KD_PIXELS, false},
        {"avg2", 1, 2, 0, S{kernel_average_pooling_strides1}, 16, KD_PIXELS, false},
        {"maxp", 2, 2, 0, S{kernel_max_pooling}, 16, KD_PIXELS, false},
        {"ups2", 1, 0, 0, S{kernel_upsampling2d}, 16, KD_PIXELS, false},
        {"upsb", 1, 0, 0, S{kernel_upsamplingbilinear2d}, 16, KD_PIXELS, false},
        {"co2d", 1, 0, 1, S{kernel_point_wise_conv}, 32, KD_PIXELS, false},
        {"co2d", 1, 0, 3, S{kernel_conv2dt}, 32, KD_PIXELS, false},
        {"depw", 1, 0, 3, S{kernel_depthwiseconv}, 16, KD_PIXELS, false},
        {"sepa", 1, 0, 3, S{kernel_separableconv}, 32, KD_PIXELS, false},
        {"dens", 1, 0, 0, S{kernel_dense}, 16, KD_CHANNELS, false},
        {"gavg", 1, 0, 0, S{kernel_global_average_pooling2d}, 32, KD_CHANNELS, false},
        {"gmax", 1, 0, 0, S{kernel_global_max_pooling}, 32, KD_CHANNELS, false},
        {"spli", 1, 0, 0, S{kernel_split}, 32, KD_PIXELS, false},
        {"Bila", 1, 0, 0, S{kernel_bilateral_filter}, 16, KD_PIXELS, false},
        {"ideM", 1, 0, 0, S{kernel_median_filter}, 32, KD_ROWS, false},
        {"IIRH", 1, 0, 0, S{kernel_iir_blur_horizontal}, 32, KD_ROWS, true},
        {"IIRV", 1, 0, 0, S{kernel_iir_blur_vertical}, 32, KD_COLUMNS, true},
        {"IIRB", 1, 0, 0, S{kernel_iir_blur_horizontal, kernel_iir_blur_vertical}, 32, KD_PIXELS, true},
        {"SBlu", 1, 0, 0,
         S{kernel_iir_blur_horizontal, kernel_iir_blur_vertical, kernel_bilateral_filter, kernel_median_filter,
           kernel_rgb2yuv, kernel_median_luma_filter, kernel_yuv2rgb},
         32, KD_PIXELS, false},
        {"grpn", 1, 0, 0,
         S{wrapped("SUM", kernel_groupnorm), wrapped("PLUS", kernel_matrix_vector), wrapped("SQUARE", kernel_groupnorm),
           wrapped("MULTIPLY", kernel_matrix_vector), wrapped("AVERAGE", kernel_groupnorm_step2),
           wrapped("DEVIATION", kernel_groupnorm_step2)},
         8, KD_PIXELS, true},
    };
}

// Packs four characters into an int with the first character in the lowest byte. Each character
// goes through unsigned char so that a byte with its high bit set cannot sign-extend over the
// other bytes.
int32_t tag(const char* four) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(four[i])) << (8 * i);
    return static_cast<int32_t>(v);
}

}  // namespace

// For each row, sets the shape fields and loads with the base name kernel5. It then expects the
// sources, each named and followed by a newline, joined in row order, along with the row's count
// and launch defaults.
TEST(KernelSelection, EveryTypeGetsItsSourcesNamesAndLaunchDefaults) {
    for (const SelectionRow& row : selectionRows()) {
        SCOPED_TRACE(std::string(row.type) + " strides " + std::to_string(row.strides) + " pool " +
                     std::to_string(row.pool) + " filter " + std::to_string(row.filter));
        auto layer = makeLayer(tag(row.type));
        layer->strides = row.strides;
        layer->pool = row.pool;
        layer->filterWidth = layer->filterHeight = row.filter;
        layer->kernelDimensions = KD_ALL_ELEMENTS;  // the selection starts from kind 2 itself
        // A null context and device are enough here, because only the selected text and settings
        // are checked.
        ASSERT_TRUE(layer->loadKernel(nullptr, nullptr, "kernel5"));

        std::string expected;
        for (size_t i = 0; i < row.sources.size(); ++i) {
            // A single source keeps the base name. With several, each gets the base name plus an
            // underscore and its index; for IIRB that is kernel5_0 for the horizontal blur and
            // kernel5_1 for the vertical one.
            const std::string name = row.sources.size() > 1 ? "kernel5_" + std::to_string(i) : "kernel5";
            expected += named(row.sources[i], name) + "\n";
        }
        EXPECT_EQ(layer->kernelSource, expected);
        EXPECT_EQ(layer->kernelCount, static_cast<int>(row.sources.size()));
        EXPECT_EQ(layer->localWorkSizeX, row.localX);
        // Every row expects a Y local size of 1.
        EXPECT_EQ(layer->localWorkSizeY, 1);
        EXPECT_EQ(layer->kernelDimensions, row.kind);
        EXPECT_EQ(layer->reuseInput, row.reuse);
    }
}

// zero and SBlu set reuseInput to false even when it was true beforehand. conc leaves a preset
// true alone, so the false in conc's table row comes only from its starting value.
TEST(KernelSelection, ZeroAndSBluClearAReuseFlagOthersKeepIt) {
    for (const char* type : {"zero", "SBlu"}) {
        auto layer = makeLayer(tag(type));
        layer->reuseInput = true;
        ASSERT_TRUE(layer->loadKernel(nullptr, nullptr, "kernel1"));
        EXPECT_FALSE(layer->reuseInput) << type;
    }
    auto conc = makeLayer(fourcc("conc"));
    conc->reuseInput = true;
    ASSERT_TRUE(conc->loadKernel(nullptr, nullptr, "kernel1"));
    EXPECT_TRUE(conc->reuseInput);
}

// Strides of 3 and 0 match none of avg2's kernels, and tanh is not a known type. The log is reset
// before each case so that each report is checked on its own, and a failed load leaves
// kernelSource empty.
TEST(KernelSelection, UnknownTypesAndStridesFailWithTheReport) {
    struct Case {
        const char* type;
        int strides;
        const char* report;
    } cases[] = {
        {"avg2", 3, "kernel not found avg2\n"},
        {"avg2", 0, "kernel not found avg2\n"},
        {"tanh", 1, "kernel not found tanh\n"},
    };
    for (const Case& c : cases) {
        engine_texts::resetForTesting();
        auto layer = makeLayer(tag(c.type));
        layer->strides = c.strides;
        EXPECT_FALSE(layer->loadKernel(nullptr, nullptr, "kernel2")) << c.type;
        EXPECT_TRUE(layer->kernelSource.empty());
        EXPECT_NE(engine_texts::errorLog().find(c.report), std::string::npos) << engine_texts::errorLog();
    }
}

// The static shapeIsSupported check and loadKernel must agree case by case, and sources are set
// only for an accepted shape. maxp is accepted only with strides 2. Among these filter cases,
// every accepted filter has an odd width and height, and each refused one has an even dimension.
// relu ignores strides and filter size.
TEST(KernelSelection, ShapesThatReadPastTheirBuffersAreRefused) {
    struct Case {
        const char* type;
        int strides, filterWidth, filterHeight;
        bool supported;
    } cases[] = {
        {"maxp", 2, 0, 0, true},  {"maxp", 1, 0, 0, false}, {"maxp", 3, 0, 0, false},
        {"co2d", 1, 1, 1, true},  {"co2d", 1, 1, 3, true},  {"co2d", 2, 5, 3, true},
        {"co2d", 1, 2, 2, false}, {"co2d", 1, 3, 4, false}, {"co2d", 1, 0, 0, false},
        {"depw", 1, 4, 3, false}, {"sepa", 1, 3, 2, false}, {"sepa", 1, 3, 3, true},
        {"relu", 7, 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.strides) + " " + std::to_string(c.filterWidth) +
                     "x" + std::to_string(c.filterHeight));
        EXPECT_EQ(NNLayer::shapeIsSupported(tag(c.type), c.strides, c.filterWidth, c.filterHeight), c.supported);
        auto layer = makeLayer(tag(c.type));
        layer->strides = c.strides;
        layer->filterWidth = c.filterWidth;
        layer->filterHeight = c.filterHeight;
        EXPECT_EQ(layer->loadKernel(nullptr, nullptr, "kernel1"), c.supported);
        EXPECT_EQ(layer->kernelSource.empty(), !c.supported);
    }
}

// An AX+B layer with no parameters gets {1, 0}, that is x*1+0, while parameters already given are
// kept as they are.
TEST(KernelSelection, LinearLayerParametersDefaultToIdentity) {
    auto bare = makeLayer(fourcc("AX+B"));
    ASSERT_TRUE(bare->loadKernel(nullptr, nullptr, "kernel1"));
    EXPECT_EQ(bare->params, (std::vector<float>{1.0f, 0.0f}));

    auto given = makeLayer(fourcc("AX+B"));
    given->params = {2.5f, -1.0f};
    ASSERT_TRUE(given->loadKernel(nullptr, nullptr, "kernel1"));
    EXPECT_EQ(given->params, (std::vector<float>{2.5f, -1.0f}));
}

// Each call appends the text, with only that text's placeholder replaced, plus a newline. A local
// size of 0 leaves the current value alone: the first call (0, 4) keeps X at 16 and sets Y to 4,
// and the second call (7, 0) sets X to 7 and keeps Y at 4.
TEST(KernelSelection, LoadKernelFromStringNamesTheWholeSourceAndKeepsUnsetLocalSizes) {
    auto layer = makeLayer(fourcc("relu"));
    layer->localWorkSizeX = 16;
    layer->localWorkSizeY = 1;
    EXPECT_TRUE(layer->loadKernelFromString("A KERNEL_NAME", "first", nullptr, nullptr, 0, 4));
    EXPECT_EQ(layer->localWorkSizeX, 16);
    EXPECT_EQ(layer->localWorkSizeY, 4);
    // A name that holds the placeholder is not searched again.
    EXPECT_TRUE(layer->loadKernelFromString("B KERNEL_NAME", "xKERNEL_NAMEx", nullptr, nullptr, 7, 0));
    EXPECT_EQ(layer->kernelSource, "A first\nB xKERNEL_NAMEx\n");
    EXPECT_EQ(layer->localWorkSizeX, 7);
    EXPECT_EQ(layer->localWorkSizeY, 4);
}

// applyMacros writes the substituted text into buildText. The cases show INPUT_CHANNELS_T as
// channels/4 when channels divide by 4 (8 gives 2, -4 gives -1) and as channels otherwise (3 gives
// 3). INPUTS_4 becomes TRUE only when divisible and otherwise stays literal. HALF_WIDTH is width/2
// truncated toward zero (-3 gives -1).
TEST(KernelMacros, ShapeValuesReplaceEveryMacroInOrder) {
    struct Case {
        int inputChannels, filterWidth;
        const char* channelsT;
        const char* inputs4;
        const char* halfWidth;
    } cases[] = {
        {8, 3, "2", "TRUE", "1"},
        {3, 4, "3", "INPUTS_4", "2"},
        {0, 1, "0", "TRUE", "0"},
        {-4, -3, "-1", "TRUE", "-1"},
    };
    // Each macro appears once, each labelled, so a wrong or missing substitution shows in exactly
    // one place.
    const std::string source =
        "T=INPUT_CHANNELS_T F=INPUTS_4 C1=INPUT_CHANNELS_1 C2=INPUT_CHANNELS_2 O=OUTPUT_CHANNELS "
        "SW=SOURCE_IMAGE_WIDTH SH=SOURCE_IMAGE_HEIGHT S=STRIDES D=DILATION_RATE FW=FILTER_WIDTH FH=FILTER_HEIGHT "
        "HW=HALF_WIDTH HH=HALF_HEIGHT A=ACTIVATION M=MEDIANCOEF";
    for (const Case& c : cases) {
        auto layer = makeLayer(fourcc("co2d"));
        layer->kernelSource = source;
        layer->inputChannels = c.inputChannels;
        layer->inputChannels2 = 5;
        layer->outputChannels = 16;
        layer->sourceWidth = 641;
        layer->sourceHeight = 479;
        layer->strides = 2;
        layer->dilationRate = 3;
        layer->filterWidth = c.filterWidth;
        layer->filterHeight = 5;
        layer->activationType = fourcc("relu");
        ASSERT_TRUE(layer->applyMacros());
        EXPECT_EQ(layer->buildText, std::string("T=") + c.channelsT + " F=" + c.inputs4 + " C1=" +
                                        std::to_string(c.inputChannels) +
                                        " C2=5 O=16 SW=641 SH=479 S=2 D=3 FW=" + std::to_string(c.filterWidth) +
                                        " FH=5 HW=" + c.halfWidth + " HH=2 A=activationRelu M=256");
        EXPECT_EQ(layer->kernelSource, source) << "the selected sources stay unsubstituted";
    }
}

// applyMacros rebuilds buildText from kernelSource on every call. The second call therefore shows
// 480 and keeps nothing of the earlier 640.
TEST(KernelMacros, EachCallCarriesTheCurrentSizes) {
    auto layer = makeLayer(fourcc("relu"));
    ASSERT_TRUE(layer->loadKernel(nullptr, nullptr, "kernel3"));
    layer->kernelSource += "// SOURCE_IMAGE_WIDTH x SOURCE_IMAGE_HEIGHT\n";
    layer->sourceWidth = 640;
    layer->sourceHeight = 640;
    ASSERT_TRUE(layer->applyMacros());
    EXPECT_NE(layer->buildText.find("// 640 x 640"), std::string::npos);
    layer->sourceWidth = 480;
    layer->sourceHeight = 480;
    ASSERT_TRUE(layer->applyMacros());
    EXPECT_NE(layer->buildText.find("// 480 x 480"), std::string::npos);
    EXPECT_EQ(layer->buildText.find("640"), std::string::npos);
}

// none and inpu have no kernel: applyMacros succeeds and clears any stale buildText. A relu layer
// that was never loaded has no source, so it fails and logs the layer type.
TEST(KernelMacros, LayersWithoutSourceAndWithoutKernel) {
    for (const char* type : {"none", "inpu"}) {
        auto layer = makeLayer(tag(type));
        layer->buildText = "stale";
        EXPECT_TRUE(layer->applyMacros()) << type;
        EXPECT_TRUE(layer->buildText.empty()) << type;
    }
    engine_texts::resetForTesting();
    auto missing = makeLayer(fourcc("relu"));
    EXPECT_FALSE(missing->applyMacros());
    EXPECT_NE(engine_texts::errorLog().find("No kernel source for layer relu"), std::string::npos);
}

// The six known activation types map to function names without logging. An unknown type is
// returned as its four characters, and a message is logged.
TEST(KernelMacros, ActivationNames) {
    const std::pair<const char*, const char*> names[] = {
        {"elu ", "activationElu"},         {"relu", "activationRelu"},       {"lre1", "activationLeakyRelu1"},
        {"lre3", "activationLeakyRelu3"}, {"sigm", "activationSigmoid"}, {"line", "activationLinear"},
    };
    for (const auto& n : names) {
        engine_texts::resetForTesting();
        auto layer = makeLayer(fourcc("co2d"));
        layer->activationType = tag(n.first);
        EXPECT_EQ(layer->getActivationFunctionName(), n.second);
        EXPECT_TRUE(engine_texts::errorLog().empty());
    }
    engine_texts::resetForTesting();
    auto layer = makeLayer(fourcc("co2d"));
    layer->activationType = fourcc("tanh");
    EXPECT_EQ(layer->getActivationFunctionName(), "tanh");
    EXPECT_NE(engine_texts::errorLog().find("No activation functions found!\n"), std::string::npos);
}
