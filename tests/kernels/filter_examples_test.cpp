// Worked examples of the colour and filter kernels that a whole-image
// comparison does not single out: exact constants, untouched channels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NNLayer.h"
#include "cl_harness.h"
#include "fourcc.h"
#include "kernel_library.h"
#include "tensor_compare.h"

namespace {

// A layer's program (the prelude and its build text) for a w x h x c input.
struct LayerProgram {
    std::unique_ptr<NNLayer> layer;
    ClProgram program;
    std::string log;
};

// Builds a layer in steps: load kernel1's source, set the shape, apply the macros, then compile
// with the prelude in front. The shape is set after loading and before applyMacros, so the macro
// step sees it. An early failure returns with program null and an empty log, which the tests'
// ASSERT reports.
LayerProgram buildLayer(const ClRunner& cl, int32_t type, int w, int h, int c, std::vector<float> params = {}) {
    LayerProgram p;
    p.layer = makeLayer(type);
    p.layer->params = std::move(params);
    if (!p.layer->loadKernel(nullptr, nullptr, "kernel1")) return p;
    p.layer->inputChannels = p.layer->outputChannels = c;
    p.layer->sourceWidth = w;
    p.layer->sourceHeight = h;
    if (!p.layer->applyMacros()) return p;
    // The kernel_activations prelude comes first, so the layer's text can call what the prelude
    // defines.
    p.program = cl.build(std::string(kernel_activations) + p.layer->buildText, kProgramBuildOptions, &p.log);
    return p;
}

ClKernel kernelNamed(cl_program program, const char* name) {
    cl_int status = 0;
    ClKernel kernel(clCreateKernel(program, name, &status));
    // Returns null if the program has no kernel with that name.
    return status == CL_SUCCESS ? std::move(kernel) : nullptr;
}

class FilterExamples : public ::testing::Test {
protected:
    // A missing device fails each test here rather than skipping it.
    void SetUp() override { ASSERT_TRUE(cl.ok()) << "no OpenCL device"; }
    ClRunner cl;
};

TEST_F(FilterExamples, WhiteInYuv) {
    LayerProgram p = buildLayer(cl, fourcc("SBlu"), 1, 1, 3, {1.0f, 0.1f});
    ASSERT_TRUE(p.program) << p.log;
    ClKernel toYuv = kernelNamed(p.program.get(), "kernel1_4");
    ASSERT_TRUE(toYuv);
    ClBuffer pixel = cl.buffer({1.0f, 1.0f, 1.0f});
    // The same buffer is both input and output, so the conversion runs in place on a single pixel.
    ASSERT_TRUE(cl.bind(toYuv.get(), {KernelArg::mem(pixel.get()), KernelArg::mem(pixel.get())}));
    ASSERT_TRUE(cl.launch(toYuv.get(), KD_PIXELS, 1, 1, 3, 32, 1));
    EXPECT_TRUE(tensorsNear(cl.read(pixel.get(), 3), {1.0f, 0.499944f, 0.499809f}, 1e-6));
}

TEST_F(FilterExamples, LumaMedianLeavesColourChannelsAndBlackAlone) {
    const int w = 7, h = 5;
    // Random chroma from seed 77 in the range 0 to 1, with the luma of every pixel then set to 0.
    std::vector<float> yuv = randomTensor(size_t(w) * h * 3, 77, 0.0f, 1.0f);
    for (size_t i = 0; i < yuv.size(); i += 3) yuv[i] = 0.0f;  // black luma everywhere
    LayerProgram p = buildLayer(cl, fourcc("SBlu"), w, h, 3, {2.0f, 0.3f});
    ASSERT_TRUE(p.program) << p.log;
    ClKernel luma = kernelNamed(p.program.get(), "kernel1_5");
    ASSERT_TRUE(luma);
    ClBuffer in = cl.buffer(yuv);
    // The output is prefilled with -5, so any entry the kernel leaves unwritten shows up as a
    // mismatch.
    ClBuffer out = cl.buffer(std::vector<float>(yuv.size(), -5.0f));
    ASSERT_TRUE(cl.bind(luma.get(), {KernelArg::mem(in.get()), KernelArg::mem(out.get()), KernelArg::integer(3),
                                     KernelArg::integer(3), KernelArg::integer(w), KernelArg::real(2.0f),
                                     KernelArg::real(76.8f)}));
    // KD_ROWS gives one work item per row: h is 5, so local 32 is fitted down to 5.
    ASSERT_TRUE(cl.launch(luma.get(), KD_ROWS, w, h, 3, 32, 1));
    const std::vector<float> result = cl.read(out.get(), yuv.size());
    ASSERT_EQ(result.size(), yuv.size());
    for (size_t i = 0; i < yuv.size(); i += 3) {
        EXPECT_EQ(result[i], 0.0f) << "pixel " << i / 3;
        // The chroma pair is compared bitwise with memcmp, so it must be copied exactly, not
        // recomputed.
        EXPECT_EQ(std::memcmp(&result[i + 1], &yuv[i + 1], 2 * sizeof(float)), 0) << "pixel " << i / 3;
    }
}

TEST_F(FilterExamples, SaturationWritesOnlyTheFirstThreeChannels) {
    const std::vector<float> pixels = {0.2f, 0.5f, 0.8f, 0.9f, 1.0f, 0.0f, 0.5f, -0.3f};
    for (float saturation : {0.0f, 1.0f}) {
        LayerProgram p = buildLayer(cl, fourcc("Satu"), 2, 1, 4, {saturation});
        ASSERT_TRUE(p.program) << p.log;
        ClKernel kernel = kernelNamed(p.program.get(), "kernel1");
        ASSERT_TRUE(kernel);
        ClBuffer in = cl.buffer(pixels);
        // The output is prefilled with 7, so a fourth channel left as 7 shows it was never
        // written.
        ClBuffer out = cl.buffer(std::vector<float>(8, 7.0f));
        ASSERT_TRUE(cl.bind(kernel.get(), {KernelArg::mem(in.get()), KernelArg::mem(out.get()), KernelArg::integer(4),
                                           KernelArg::integer(4), KernelArg::integer(2), KernelArg::real(saturation)}));
        ASSERT_TRUE(cl.launch(kernel.get(), KD_PIXELS, 2, 1, 4, 32, 1));
        // For saturation 0 each pixel becomes the mean of its first three channels: (0.2 + 0.5 +
        // 0.8) / 3 = 0.5 and (1.0 + 0.0 + 0.5) / 3 = 0.5.
        const float mean0 = 0.5f, mean1 = 0.5f;
        const std::vector<float> expected =
            saturation == 0.0f ? std::vector<float>{mean0, mean0, mean0, 7.0f, mean1, mean1, mean1, 7.0f}
                               : std::vector<float>{0.2f, 0.5f, 0.8f, 7.0f, 1.0f, 0.0f, 0.5f, 7.0f};
        EXPECT_TRUE(tensorsNear(cl.read(out.get(), 8), expected, 1e-6)) << "saturation " << saturation;
    }
}

}  // namespace
