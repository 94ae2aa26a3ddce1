// Every kernel of the library run on the OpenCL device over small fixtures
// and compared with the CPU reference. All cases are layers of one program,
// as in a network, so two layers of one type with different shapes share it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "NNLayer.h"
#include "cl_harness.h"
#include "conv_weight_layout.h"
#include "cpu_reference.h"
#include "fourcc.h"
#include "kernel_library.h"
#include "tensor_compare.h"

namespace {

using cpuref::Tensor;

// One fixture: a layer with its shape, inputs (random unless given) and the
// tolerance of the comparison (0 = identical floats).
struct KernelCase {
    std::string label;
    // Four-character code built by fourcc; is() compares it to pick the weights, the argument list
    // and the launch sequence, and the library layer comes from makeLayer with this value.
    int32_t type;
    // Width, height and channels of the first input. A c2 of 0 means there is no second input:
    // prepare then leaves the second tensor empty, and checkCase does not take the two-input
    // argument list.
    int w = 7, h = 5, c = 3, c2 = 0;
    // Read only for the types listed in sizedOutputChannels; for split it is the number of
    // channels taken, set by split().
    int outputChannels = 0;
    // Zeros mean unset. mode matters only to SBlu cases, where checkCase picks the kernel sequence
    // with it (0 row and column blur, 1 bilateral, 2 median, 3 colour round trip around a median).
    int fw = 0, fh = 0, strides = 1, dilation = 1, pool = 0, groups = 0, splitBegin = 0, mode = 0;
    int32_t activation = fourcc("line");
    // Passed unchanged to both the reference and the layer; on the device each value goes out as a
    // float argument after the integer arguments, in this order.
    std::vector<float> params;
    // When empty, prepare draws w*h*c uniform values between lo and hi instead.
    std::vector<float> input;
    float lo = -1.0f, hi = 1.0f;
    // Compared with a tolerance of at least 1e-7, so exact cases still allow that much.
    std::vector<float> expected;  // a worked example, checked besides the reference
    // Tolerance handed to tensorsNear against the CPU reference.
    double tol = 1e-5;
    // The device then reads and writes one buffer, so a kernel that reads a pixel after another
    // work item wrote it shows up as a mismatch.
    bool inPlace = false;  // the output written into the first input's buffer

    KernelCase(std::string l, int32_t t) : label(std::move(l)), type(t) {}
    // Each setter returns *this so allCases can chain them; later calls override earlier ones, and
    // split() also overwrites out().
    KernelCase& size(int W, int H, int C) { w = W; h = H; c = C; return *this; }
    KernelCase& second(int C2) { c2 = C2; return *this; }
    KernelCase& out(int n) { outputChannels = n; return *this; }
    KernelCase& filter(int W, int H) { fw = W; fh = H; return *this; }
    KernelCase& stride(int s) { strides = s; return *this; }
    KernelCase& dilate(int d) { dilation = d; return *this; }
    KernelCase& poolSize(int p) { pool = p; return *this; }
    KernelCase& groupCount(int g) { groups = g; return *this; }
    KernelCase& split(int begin, int count) { splitBegin = begin; outputChannels = count; return *this; }
    KernelCase& runMode(int m) { mode = m; return *this; }
    KernelCase& act(int32_t a) { activation = a; return *this; }
    KernelCase& par(std::vector<float> p) { params = std::move(p); return *this; }
    KernelCase& values(std::vector<float> v) { input = std::move(v); return *this; }
    KernelCase& range(float l, float hh) { lo = l; hi = hh; return *this; }
    KernelCase& expect(std::vector<float> e) { expected = std::move(e); return *this; }
    KernelCase& exact() { tol = 0; return *this; }
    KernelCase& inFirstBuffer() { inPlace = true; return *this; }
    KernelCase& tolerance(double t) { tol = t; return *this; }
};

// Order matters: a case's index names its kernel ("kernel<i>") and sets its random seed (1000 +
// 17*i), so inserting a case changes the inputs of every case after it.
std::vector<KernelCase> allCases() {
    // The elu of -1, the expected output for the first value of the elu example.
    const float e1 = std::exp(-1.0f) - 1.0f;
    // One ninth to float precision; the 3x3 averages below count clamped edge samples again. For
    // example, the top-left output sums pixel 1 four times, 2 and 4 twice and 5 once: 21 * third
    // is about 2.333.
    const float third = 0.11111111f;
    return {
        // Element-wise.
        KernelCase("zero", fourcc("zero")).size(5, 3, 3).out(3).exact(),
        KernelCase("add 3ch", fourcc("add ")).second(3).exact(),
        KernelCase("subtract 8ch", fourcc("subt")).size(5, 3, 8).second(8).exact(),
        KernelCase("mult by one channel", fourcc("mult")).second(1).exact(),
        KernelCase("mult 8ch", fourcc("mult")).size(5, 3, 8).second(8).exact(),
        KernelCase("invert", fourcc("inve")).size(11, 2, 3).exact(),
        KernelCase("concatenate 3+8", fourcc("conc")).second(8).exact(),
        KernelCase("concatenate 8+1", fourcc("conc")).size(3, 7, 8).second(1).exact(),
        KernelCase("split 1..2 of 4", fourcc("spli")).size(5, 3, 4).split(1, 2).exact(),
        KernelCase("split 3..7 of 8", fourcc("spli")).size(7, 5, 8).split(3, 5).exact(),
        KernelCase("elu", fourcc("elu ")).size(3, 1, 1).values({-1.0f, 0.0f, 2.0f}).expect({e1, 0.0f, 2.0f}).tolerance(1e-6),
        KernelCase("elu 8ch", fourcc("elu ")).size(5, 3, 8).range(-3, 3),
        KernelCase("relu", fourcc("relu")).exact(),
        KernelCase("leaky relu 0.3", fourcc("lre3")).size(3, 1, 1).values({-2.0f, 0.0f, 1.5f}).expect({-2.0f * 0.3f, 0.0f, 1.5f}).exact(),
        KernelCase("leaky relu 0.1", fourcc("lre1")).size(5, 3, 8).exact(),
        KernelCase("sigmoid", fourcc("mre1")).range(-6, 6),
        KernelCase("a x + b", fourcc("AX+B")).par({2.5f, -0.75f}).tolerance(1e-6),
        KernelCase("a x + b defaults", fourcc("AX+B")).size(5, 3, 8).exact(),

        // Pooling and resampling.
        KernelCase("average 2x2 of 4x4", fourcc("avg2")).size(4, 4, 1).stride(2).poolSize(2)
            .values({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}).expect({3.5f, 5.5f, 11.5f, 13.5f}).exact(),
        KernelCase("average 2x2 odd width", fourcc("avg2")).size(7, 5, 3).stride(2).poolSize(2).tolerance(1e-6),
        KernelCase("average 2x2 8ch", fourcc("avg2")).size(6, 4, 8).stride(2).poolSize(2).tolerance(1e-6),
        KernelCase("average 3x3 stride 1 corner", fourcc("avg2")).size(3, 3, 1).stride(1).poolSize(3)
            .values({1, 2, 3, 4, 5, 6, 7, 8, 9})
            .expect({(4 * 1 + 2 * 2 + 2 * 4 + 5) * third, (1 + 2 + 3 + 1 + 2 + 3 + 4 + 5 + 6) * third,
                     (2 + 3 + 3 + 2 + 3 + 3 + 5 + 6 + 6) * third, (1 + 1 + 2 + 4 + 4 + 5 + 7 + 7 + 8) * third,
                     (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9) * third, (2 + 3 + 3 + 5 + 6 + 6 + 8 + 9 + 9) * third,
                     (4 + 4 + 5 + 7 + 7 + 8 + 7 + 7 + 8) * third, (4 + 5 + 6 + 7 + 8 + 9 + 7 + 8 + 9) * third,
                     (5 + 6 + 6 + 8 + 9 + 9 + 8 + 9 + 9) * third})
            .tolerance(1e-6),
        KernelCase("average 3x3 stride 1", fourcc("avg2")).size(7, 5, 8).stride(1).poolSize(3),
        KernelCase("average 2x2 stride 1", fourcc("avg2")).size(7, 5, 3).stride(1).poolSize(2).tolerance(1e-6),
        KernelCase("max 2x2", fourcc("maxp")).size(7, 5, 3).stride(2).exact(),
        KernelCase("max 2x2 8ch", fourcc("maxp")).size(9, 7, 8).stride(2).exact(),
        KernelCase("global average constant", fourcc("gavg")).size(3, 2, 2).values({0.25f, -3, 0.25f, -3, 0.25f, -3, 0.25f, -3, 0.25f, -3, 0.25f, -3})
            .expect({0.25f, -3.0f}).tolerance(1e-6),
        KernelCase("global average", fourcc("gavg")).size(7, 5, 8),
        KernelCase("global max", fourcc("gmax")).size(7, 5, 3).exact(),
        // Channels with no value above 0, the second all below the first's first value.
        KernelCase("global max all negative", fourcc("gmax")).size(3, 2, 2)
            .values({-0.5f, -4, -2, -1.5f, -1, -2.5f, -0.75f, -1.25f, -3, -6, -0.25f, -2}).expect({-0.25f, -1.25f}).exact(),
        KernelCase("global max all negative 8ch", fourcc("gmax")).size(7, 5, 8).range(-3, -0.5f).exact(),
        KernelCase("upsample nearest", fourcc("ups2")).size(5, 3, 3).exact(),
        KernelCase("upsample bilinear", fourcc("upsb")).size(5, 3, 3).tolerance(1e-6),
        KernelCase("upsample bilinear 8ch", fourcc("upsb")).size(4, 3, 8).tolerance(1e-6),

        // Convolutions and dense.
        KernelCase("conv 3x3 float4", fourcc("co2d")).size(7, 5, 8).out(5).filter(3, 3).act(fourcc("relu")),
        KernelCase("conv 3x3 scalar", fourcc("co2d")).size(7, 5, 3).out(4).filter(3, 3),
        KernelCase("conv 3x3 stride 2", fourcc("co2d")).size(11, 7, 3).out(8).filter(3, 3).stride(2).act(fourcc("elu ")),
        KernelCase("conv 3x3 dilation 2", fourcc("co2d")).size(13, 7, 8).out(3).filter(3, 3).dilate(2),
        KernelCase("conv 1x3", fourcc("co2d")).size(7, 5, 3).out(3).filter(1, 3).act(fourcc("lre3")),
        KernelCase("conv 5x3 stride 2 float4", fourcc("co2d")).size(11, 9, 8).out(6).filter(5, 3).stride(2).act(fourcc("sigm")),
        KernelCase("conv 3x3 on 2x2", fourcc("co2d")).size(2, 2, 3).out(2).filter(3, 3),
        KernelCase("point-wise float4", fourcc("co2d")).size(7, 5, 8).out(5).filter(1, 1).act(fourcc("lre1")),
        KernelCase("point-wise stride 2", fourcc("co2d")).size(9, 7, 3).out(4).filter(1, 1).stride(2),
        // Rows wide enough for items of 8 pixels inside the image besides the
        // edge items and a short last item; output channels filling whole
        // blocks of 16, ending in a part block, and grouped 2 or 3 blocks at a time.
        KernelCase("conv 3x3 37 wide 8 to 16", fourcc("co2d")).size(37, 6, 8).out(16).filter(3, 3).act(fourcc("relu")),
        KernelCase("conv 3x3 37 wide 5 to 40", fourcc("co2d")).size(37, 5, 5).out(40).filter(3, 3).act(fourcc("elu ")),
        KernelCase("conv 3x3 stride 2 41 wide 3 to 32", fourcc("co2d")).size(41, 9, 3).out(32).filter(3, 3).stride(2),
        KernelCase("conv 3x3 dilation 2 35 wide 4 to 48", fourcc("co2d")).size(35, 7, 4).out(48).filter(3, 3).dilate(2),
        KernelCase("conv 5x3 29 wide 20 to 17", fourcc("co2d")).size(29, 5, 20).out(17).filter(5, 3).act(fourcc("lre1")),
        KernelCase("point-wise 27 wide 12 to 33", fourcc("co2d")).size(27, 3, 12).out(33).filter(1, 1).act(fourcc("sigm")),
        KernelCase("point-wise stride 2 35 wide 6 to 16", fourcc("co2d")).size(35, 5, 6).out(16).filter(1, 1).stride(2),
        // Whole blocks of 16 go out in one vector store, which applies each
        // activation to all 16 lanes at once.
        KernelCase("conv 3x3 37 wide 5 to 16 elu", fourcc("co2d")).size(37, 4, 5).out(16).filter(3, 3).act(fourcc("elu ")),
        KernelCase("conv 3x3 37 wide 5 to 32 elu", fourcc("co2d")).size(37, 4, 5).out(32).filter(3, 3).act(fourcc("elu ")),
        KernelCase("conv 3x3 37 wide 5 to 48 elu", fourcc("co2d")).size(37, 4, 5).out(48).filter(3, 3).act(fourcc("elu ")),
        KernelCase("point-wise 27 wide 6 to 16 elu", fourcc("co2d")).size(27, 3, 6).out(16).filter(1, 1).act(fourcc("elu ")),
        KernelCase("point-wise 27 wide 6 to 32 elu", fourcc("co2d")).size(27, 3, 6).out(32).filter(1, 1).act(fourcc("elu ")),
        KernelCase("point-wise 27 wide 6 to 48 elu", fourcc("co2d")).size(27, 3, 6).out(48).filter(1, 1).act(fourcc("elu ")),
        KernelCase("conv 3x3 37 wide 5 to 16 leaky relu 0.1", fourcc("co2d")).size(37, 4, 5).out(16).filter(3, 3).act(fourcc("lre1")),
        KernelCase("conv 3x3 37 wide 5 to 32 leaky relu 0.1", fourcc("co2d")).size(37, 4, 5).out(32).filter(3, 3).act(fourcc("lre1")),
        KernelCase("conv 3x3 37 wide 5 to 48 leaky relu 0.1", fourcc("co2d")).size(37, 4, 5).out(48).filter(3, 3).act(fourcc("lre1")),
        KernelCase("point-wise 27 wide 6 to 16 leaky relu 0.1", fourcc("co2d")).size(27, 3, 6).out(16).filter(1, 1).act(fourcc("lre1")),
        KernelCase("point-wise 27 wide 6 to 32 leaky relu 0.1", fourcc("co2d")).size(27, 3, 6).out(32).filter(1, 1).act(fourcc("lre1")),
        KernelCase("point-wise 27 wide 6 to 48 leaky relu 0.1", fourcc("co2d")).size(27, 3, 6).out(48).filter(1, 1).act(fourcc("lre1")),
        KernelCase("conv 3x3 37 wide 5 to 16 leaky relu 0.3", fourcc("co2d")).size(37, 4, 5).out(16).filter(3, 3).act(fourcc("lre3")),
        KernelCase("conv 3x3 37 wide 5 to 32 leaky relu 0.3", fourcc("co2d")).size(37, 4, 5).out(32).filter(3, 3).act(fourcc("lre3")),
        KernelCase("conv 3x3 37 wide 5 to 48 leaky relu 0.3", fourcc("co2d")).size(37, 4, 5).out(48).filter(3, 3).act(fourcc("lre3")),
        KernelCase("point-wise 27 wide 6 to 16 leaky relu 0.3", fourcc("co2d")).size(27, 3, 6).out(16).filter(1, 1).act(fourcc("lre3")),
        KernelCase("point-wise 27 wide 6 to 32 leaky relu 0.3", fourcc("co2d")).size(27, 3, 6).out(32).filter(1, 1).act(fourcc("lre3")),
        KernelCase("point-wise 27 wide 6 to 48 leaky relu 0.3", fourcc("co2d")).size(27, 3, 6).out(48).filter(1, 1).act(fourcc("lre3")),
        KernelCase("conv 3x3 37 wide 5 to 16 sigmoid", fourcc("co2d")).size(37, 4, 5).out(16).filter(3, 3).act(fourcc("sigm")),
        KernelCase("conv 3x3 37 wide 5 to 32 sigmoid", fourcc("co2d")).size(37, 4, 5).out(32).filter(3, 3).act(fourcc("sigm")),
        KernelCase("conv 3x3 37 wide 5 to 48 sigmoid", fourcc("co2d")).size(37, 4, 5).out(48).filter(3, 3).act(fourcc("sigm")),
        KernelCase("point-wise 27 wide 6 to 16 sigmoid", fourcc("co2d")).size(27, 3, 6).out(16).filter(1, 1).act(fourcc("sigm")),
        KernelCase("point-wise 27 wide 6 to 32 sigmoid", fourcc("co2d")).size(27, 3, 6).out(32).filter(1, 1).act(fourcc("sigm")),
        KernelCase("point-wise 27 wide 6 to 48 sigmoid", fourcc("co2d")).size(27, 3, 6).out(48).filter(1, 1).act(fourcc("sigm")),
        KernelCase("depth-wise 3x3", fourcc("depw")).size(7, 5, 3).filter(3, 3).act(fourcc("elu ")),
        KernelCase("depth-wise 5x5 8ch", fourcc("depw")).size(11, 7, 8).filter(5, 5),
        KernelCase("depth-wise 3x3 stride 2", fourcc("depw")).size(9, 7, 8).filter(3, 3).stride(2),
        KernelCase("separable 3x3", fourcc("sepa")).size(7, 5, 3).out(5).filter(3, 3),
        KernelCase("separable 3x3 stride 2 float4", fourcc("sepa")).size(11, 7, 8).out(6).filter(3, 3).stride(2).act(fourcc("lre1")),
        KernelCase("separable 5x3 float4", fourcc("sepa")).size(7, 5, 8).out(4).filter(5, 3).act(fourcc("relu")),
        KernelCase("dense 3 to 5", fourcc("dens")).size(1, 1, 3).out(5).act(fourcc("sigm")),
        KernelCase("dense 8 to 7", fourcc("dens")).size(1, 1, 8).out(7).act(fourcc("relu")),

        // Filters.
        KernelCase("blur row example", fourcc("IIRH")).size(5, 1, 1).values({0, 0, 1, 0, 0}).par({0.5f, 10.0f})
            .expect({0.0859375f, 0.171875f, 0.34375f, 0.1875f, 0.125f}).exact(),
        KernelCase("blur rows", fourcc("IIRH")).size(7, 5, 3).par({0.3f, 0.2f}),
        KernelCase("blur rows k 1", fourcc("IIRH")).size(7, 5, 3).par({1.0f, 0.5f}).exact(),
        KernelCase("blur columns", fourcc("IIRV")).size(5, 7, 8).par({0.4f, 0.5f}),
        KernelCase("blur columns threshold 0", fourcc("IIRV")).size(5, 7, 3).par({0.4f, 0.0f}).exact(),
        KernelCase("bilateral sigma 1.7", fourcc("Bila")).size(7, 5, 3).par({1.7f, 2.0f}).range(0, 1),
        KernelCase("bilateral halo 50", fourcc("Bila")).size(5, 4, 3).par({30.0f, 4.0f}).range(0, 1),
        KernelCase("bilateral 4ch", fourcc("Bila")).size(6, 5, 4).par({1.0f, 1.0f}).range(0, 1),
        KernelCase("median centre threshold 255", fourcc("ideM")).size(3, 3, 1).values({0, 0, 0, 0, 1, 0, 0, 0, 0})
            .par({1.0f, 255.0f}).expect(std::vector<float>(9, 0.0f)).exact(),
        KernelCase("median centre threshold 100", fourcc("ideM")).size(3, 3, 1).values({0, 0, 0, 0, 1, 0, 0, 0, 0})
            .par({1.0f, 100.0f}).expect({0, 0, 0, 0, 155.0f / 255.0f, 0, 0, 0, 0}).tolerance(1e-6),
        KernelCase("median threshold 0", fourcc("ideM")).size(7, 5, 3).par({2.0f, 0.0f}).range(0, 1).tolerance(1e-6),
        KernelCase("median", fourcc("ideM")).size(7, 5, 3).par({2.0f, 30.0f}).range(0, 1).tolerance(1e-6),
        KernelCase("median 8ch", fourcc("ideM")).size(6, 5, 8).par({1.0f, 60.0f}).range(0, 1).tolerance(1e-6),
        KernelCase("median radius beyond width", fourcc("ideM")).size(3, 5, 1).par({4.0f, 90.0f}).range(0, 1).tolerance(1e-6),
        // A radius of 10^9 counts every sample the window repeats without walking it.
        KernelCase("median radius 1e9", fourcc("ideM")).size(6, 5, 3).par({1e9f, 40.0f}).range(0, 1).tolerance(1e-6),
        KernelCase("median radius 1e30", fourcc("ideM")).size(4, 3, 2).par({1e30f, 200.0f}).range(0, 1).tolerance(1e-6),
        KernelCase("saturation", fourcc("Satu")).par({0.4f}),
        KernelCase("saturation 0", fourcc("Satu")).size(5, 3, 4).par({0.0f}),
        KernelCase("mix", fourcc("Mix2")).second(3).par({0.8f, 1.3f, 0.05f, 0.6f, 0.3f, 0.4f}),
        KernelCase("mix copies first", fourcc("Mix2")).second(3).par({1.0f, 0.0f, 0.0f, 1.0f, 0.1f, 0.0f}).exact(),

        // Layers that may write into their first input's buffer.
        KernelCase("add in place", fourcc("add ")).size(5, 3, 8).second(8).inFirstBuffer().exact(),
        KernelCase("mult in place", fourcc("mult")).second(1).inFirstBuffer().exact(),
        KernelCase("mix in place", fourcc("Mix2")).second(3).par({0.8f, 1.3f, 0.05f, 0.6f, 0.3f, 0.4f}).inFirstBuffer(),
        KernelCase("a x + b in place", fourcc("AX+B")).par({-1.5f, 0.25f}).inFirstBuffer().tolerance(1e-6),
        KernelCase("saturation in place", fourcc("Satu")).par({1.7f}).inFirstBuffer(),
        KernelCase("blur rows in place", fourcc("IIRH")).size(7, 5, 3).par({0.3f, 0.2f}).inFirstBuffer(),
        KernelCase("sigmoid in place", fourcc("mre1")).size(5, 3, 8).inFirstBuffer(),

        // Multi-kernel layers.
        KernelCase("recursive blur", fourcc("IIRB")).size(7, 5, 3).par({5.0f, 0.1f}),
        KernelCase("blur layer mode 0 8ch", fourcc("SBlu")).size(6, 5, 8).par({2.0f, 0.3f}),
        KernelCase("blur layer bilateral", fourcc("SBlu")).size(7, 5, 3).par({3.0f, 0.5f}).runMode(1).range(0, 1),
        KernelCase("blur layer median", fourcc("SBlu")).size(7, 5, 3).par({2.0f, 0.1f}).runMode(2).range(0, 1).tolerance(1e-6),
        KernelCase("blur layer luma median", fourcc("SBlu")).size(6, 5, 3).par({1.0f, 0.2f}).runMode(3).range(0, 1),
        KernelCase("blur layer luma median 4ch", fourcc("SBlu")).size(5, 3, 4).par({1.0f, 0.2f}).runMode(3).range(0, 1),
        KernelCase("group norm 2 groups of 4", fourcc("grpn")).size(7, 5, 8).out(8).groupCount(2).tolerance(1e-3),
        KernelCase("group norm 3 groups of 2", fourcc("grpn")).size(5, 3, 6).out(6).groupCount(3).tolerance(1e-3),
    };
}

// The array reference takes only four-character literals plus their terminator, so a misspelt code
// of another length does not compile.
bool is(int32_t type, const char (&name)[5]) { return type == fourcc(name); }

// The channel count a layer's image gets when the network is sized.
int sizedOutputChannels(const KernelCase& k) {
    // Layers that set their own channel count. Concatenation adds both inputs ("concatenate 3+8"
    // gives 11), and every other type keeps the first input's channels.
    if (is(k.type, "co2d") || is(k.type, "sepa") || is(k.type, "dens") || is(k.type, "spli") || is(k.type, "zero") ||
        is(k.type, "grpn"))
        return k.outputChannels;
    if (is(k.type, "conc")) return k.c + k.c2;
    return k.c;
}

// Inputs, weights and the expected result of one case.
struct Prepared {
    // second stays a default Tensor when the case has no second input.
    Tensor first, second;
    cpuref::LayerDesc desc;
    // CPU result. Its width and height size the device output, and its element count decides
    // whether the output buffer starts as a copy of the input.
    Tensor expected;
};

// Each tensor gets its own seed offset: first input seed, second seed+1, weights seed+2,
// point-wise weights seed+3, biases seed+4.
Prepared prepare(const KernelCase& k, uint32_t seed) {
    Prepared p;
    // A given input is used as is. Otherwise w*h*c values are drawn between lo and hi.
    p.first = Tensor(k.w, k.h, k.c, k.input.empty() ? randomTensor(size_t(k.w) * k.h * k.c, seed, k.lo, k.hi) : k.input);
    if (k.c2) p.second = Tensor(k.w, k.h, k.c2, randomTensor(size_t(k.w) * k.h * k.c2, seed + 1, k.lo, k.hi));
    cpuref::LayerDesc& d = p.desc;
    d.type = k.type;
    d.activation = k.activation;
    d.filterWidth = k.fw;
    d.filterHeight = k.fh;
    d.strides = k.strides;
    d.dilation = k.dilation;
    d.pool = k.pool;
    d.groupCount = k.groups;
    d.outputChannels = k.outputChannels;
    d.splitBegin = k.splitBegin;
    d.mode = k.mode;
    d.params = k.params;
    // Weight and bias sizes follow the sized channel count, so for split or zero this is the split
    // count or the requested count.
    const int out = sizedOutputChannels(k);
    // One value per filter tap, input channel and output channel: "conv 3x3 float4" gets 3*3*8*5 =
    // 360.
    if (is(k.type, "co2d")) d.weights = randomTensor(size_t(k.fw) * k.fh * k.c * out, seed + 2, -0.5f, 0.5f);
    // Depth-wise filters have one kernel per channel, so there is no output factor.
    if (is(k.type, "depw")) d.weights = randomTensor(size_t(k.fw) * k.fh * k.c, seed + 2, -0.5f, 0.5f);
    if (is(k.type, "sepa")) {
        d.weights = randomTensor(size_t(k.fw) * k.fh * k.c, seed + 2, -0.5f, 0.5f);
        // The point-wise step maps c channels to out, for example 8 to 6 weights = 48 values.
        d.pointwiseWeights = randomTensor(size_t(k.c) * out, seed + 3, -0.5f, 0.5f);
    }
    if (is(k.type, "dens")) d.weights = randomTensor(size_t(k.c) * out, seed + 2, -0.5f, 0.5f);
    // One bias per output channel. For depw, out equals c.
    if (is(k.type, "co2d") || is(k.type, "depw") || is(k.type, "sepa") || is(k.type, "dens"))
        d.biases = randomTensor(out, seed + 4, -0.5f, 0.5f);
    if (is(k.type, "grpn")) {
        // Scales drawn between 0.5 and 1.5, so none is near zero.
        d.weights = randomTensor(out, seed + 2, 0.5f, 1.5f);
        d.biases = randomTensor(out, seed + 4, -0.5f, 0.5f);
    }
    // Only the reference gets this default; the layer is given k.params unchanged.
    if (is(k.type, "AX+B") && d.params.empty()) d.params = {1.0f, 0.0f};
    // The second input is passed only when the case declares one.
    p.expected = cpuref::runLayer(d, p.first, k.c2 ? &p.second : nullptr);
    return p;
}

// Every case becomes one layer of one shared OpenCL program. The program is built once for the
// whole suite, and the cases are then run one after another against it.
class KernelCases : public ::testing::Test {
public:
    // On an unusable device it returns before creating the case tables, which leaves them null.
    // The test checks the runner first for this reason.
    static void SetUpTestSuite() {
        runner_ = new ClRunner();
        if (!runner_->ok()) return;
        cases_ = new std::vector<KernelCase>(allCases());
        layers_ = new std::vector<std::unique_ptr<NNLayer>>();
        prepared_ = new std::vector<Prepared>();
        // The activation prelude opens the program, and every layer's text is appended after it.
        std::string text = kernel_activations;
        for (size_t i = 0; i < cases_->size(); ++i) {
            const KernelCase& k = (*cases_)[i];
            // The CPU result is computed before the layer is configured, because its output size
            // is needed below.
            prepared_->push_back(prepare(k, static_cast<uint32_t>(1000 + 17 * i)));
            const Prepared& p = prepared_->back();
            auto layer = makeLayer(k.type);
            layer->activationType = k.activation;
            layer->filterWidth = k.fw;
            layer->filterHeight = k.fh;
            layer->strides = k.strides;
            layer->dilationRate = k.dilation;
            layer->pool = k.pool;
            layer->groupCount = k.groups;
            layer->splitBegin = k.splitBegin;
            layer->mode = k.mode;
            layer->params = k.params;
            // The kernel name given here is the one kernelNamed looks up later. On failure, setup
            // stops with program_ still null and the message in buildLog_.
            if (!layer->loadKernel(nullptr, nullptr, "kernel" + std::to_string(i))) {
                buildLog_ = "selection failed for case " + k.label;
                return;
            }
            // Shape fields are set only after loadKernel and before applyMacros, which substitutes
            // them into the text.
            layer->inputChannels = k.c;
            layer->inputChannels2 = k.c2;
            layer->outputChannels = sizedOutputChannels(k);
            layer->sourceWidth = k.w;
            layer->sourceHeight = k.h;
            // The output size is taken from the reference rather than computed here.
            layer->outputWidth = p.expected.width;
            layer->outputHeight = p.expected.height;
            if (!layer->applyMacros()) {
                buildLog_ = "substitution failed for case " + k.label;
                return;
            }
            text += layer->buildText;
            layers_->push_back(std::move(layer));
        }
        // The program pointer is released from its holder, so TearDownTestSuite must free it with
        // clReleaseProgram.
        program_ = runner_->build(text, kProgramBuildOptions, &buildLog_).release();
    }
    // The program is released and the tables are deleted before the runner. The pointers may still
    // be null if setup stopped early.
    static void TearDownTestSuite() {
        if (program_) clReleaseProgram(program_);
        delete prepared_;
        delete layers_;
        delete cases_;
        delete runner_;
        program_ = nullptr;
    }

    static void checkCase(size_t index);

protected:
    // Heap objects owned by the suite and shared by every case; index i of the three vectors
    // refers to the same case.
    static ClRunner* runner_;
    static std::vector<KernelCase>* cases_;
    static std::vector<std::unique_ptr<NNLayer>>* layers_;
    static std::vector<Prepared>* prepared_;
    static cl_program program_;
    static std::string buildLog_;
};

ClRunner* KernelCases::runner_ = nullptr;
std::vector<KernelCase>* KernelCases::cases_ = nullptr;
std::vector<std::unique_ptr<NNLayer>>* KernelCases::layers_ = nullptr;
std::vector<Prepared>* KernelCases::prepared_ = nullptr;
cl_program KernelCases::program_ = nullptr;
std::string KernelCases::buildLog_;

// Returns an empty ClKernel when the name is not in the program, so the caller's assertion reports
// the missing name.
ClKernel kernelNamed(cl_program program, const std::string& name) {
    cl_int status = 0;
    ClKernel kernel(clCreateKernel(program, name.c_str(), &status));
    return status == CL_SUCCESS ? std::move(kernel) : nullptr;
}

// Uploads the prepared tensors, chooses the argument list and launch sequence from the layer type,
// runs the kernels and compares the output buffer with the reference and with any worked example.
void KernelCases::checkCase(size_t index) {
    const KernelCase& k = (*cases_)[index];
    const Prepared& p = (*prepared_)[index];
    NNLayer& layer = *(*layers_)[index];
    const ClRunner& cl = *runner_;
    const std::string name = "kernel" + std::to_string(index);

    ClBuffer in = cl.buffer(p.first.data);
    ClBuffer in2 = cl.buffer(p.second.data);
    // Channels a kernel does not write keep the buffer's former values, which
    // the reference takes from the first input.
    const bool sameShape = p.expected.data.size() == p.first.data.size();
    // Same element count: the output starts as a copy of the first input. Otherwise it starts as
    // zeros; "split 1..2 of 4" has 30 output values against 60 input values.
    ClBuffer ownOut = cl.buffer(sameShape ? p.first.data : std::vector<float>(p.expected.data.size(), 0.0f));
    // In place, the separately allocated output stays unused.
    const cl_mem outMem = k.inPlace ? in.get() : ownOut.get();
    // Convolution weights go to the device in the engine's blocked layout.
    const std::vector<float> deviceWeights =
        is(k.type, "co2d") ? blockedConvolutionWeights(p.desc.weights, layer.outputChannels, int64_t(k.fw) * k.fh, k.c)
                           : p.desc.weights;
    // Empty tensors get no buffer. The null handles then keep those arguments out of the
    // single-kernel list below.
    ClBuffer weights = deviceWeights.empty() ? nullptr : cl.buffer(deviceWeights);
    ClBuffer pointwise = p.desc.pointwiseWeights.empty() ? nullptr : cl.buffer(p.desc.pointwiseWeights);
    ClBuffer biases = p.desc.biases.empty() ? nullptr : cl.buffer(p.desc.biases);
    // Output size, which differs from the source size for pooling, strides and upsampling.
    const int W = p.expected.width, H = p.expected.height;
    using A = KernelArg;

    // Each launch runs only when every earlier one of the case succeeded.
    bool launched = true;
    // A failed ASSERT returns only from this lambda and leaves launched false. Later launches are
    // then skipped, and so is the final comparison. Layers with several kernels name them
    // "kernel<i>_<k>". The third global dimension is the output channel count.
    auto run = [&](int kernelIndex, const std::vector<KernelArg>& args, kernelDimensionsEnum kind, int w, int h,
                   int localX) {
        if (!launched) return;
        launched = false;
        const std::string kernelName = layer.kernelCount > 1 ? name + "_" + std::to_string(kernelIndex) : name;
        ClKernel kernel = kernelNamed(program_, kernelName);
        ASSERT_TRUE(kernel) << kernelName;
        int failed = -1;
        ASSERT_TRUE(cl.bind(kernel.get(), args, &failed)) << "argument " << failed;
        ASSERT_TRUE(cl.launch(kernel.get(), kind, w, h, layer.outputChannels, localX, 1));
        ASSERT_TRUE(cl.finish());
        launched = true;
    };

    // Two-input layers take both buffers, the output, first-input channels, output channels and
    // width, followed by any params as floats.
    if (k.c2) {
        std::vector<KernelArg> args{A::mem(in.get()), A::mem(in2.get()), A::mem(outMem),
                                    A::integer(layer.inputChannels), A::integer(p.expected.channels), A::integer(W)};
        for (float v : layer.params) args.push_back(A::real(v));
        run(0, args, KD_PIXELS, W, H, layer.localWorkSizeX);
    } else if (is(k.type, "IIRB") || is(k.type, "SBlu")) {
        // Both multi-kernel types need two params; every such case supplies them.
        const float p0 = layer.params[0], p1 = layer.params[1];
        const std::vector<KernelArg> shape{A::integer(layer.inputChannels), A::integer(layer.outputChannels)};
        // Puts the two channel counts between the buffer arguments and the trailing arguments.
        auto with = [&](std::vector<KernelArg> head, std::vector<KernelArg> tail) {
            head.insert(head.end(), shape.begin(), shape.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return head;
        };
        // Bilateral pass, kernel 2. With p0 = 3 and p1 = 0.5 it gets 1.5 and 0.01/0.25 = 0.04.
        if (k.mode == 1) {
            run(2, with({A::mem(in.get()), A::mem(outMem)},
                        {A::integer(W), A::integer(H), A::real(0.5f * p0), A::real(0.01f / (p1 * p1))}),
                KD_PIXELS, k.w, k.h, 32);
        } else if (k.mode == 2) {
            // Median pass, kernel 3. The radius is raised to at least 1 and the threshold scaled
            // by 256: p0 = 2 and p1 = 0.1 give 2 and 25.6.
            run(3, with({A::mem(in.get()), A::mem(outMem)},
                        {A::integer(W), A::real(std::max(1.0f, p0)), A::real(256.0f * p1)}),
                KD_ROWS, k.w, k.h, 32);
        } else if (k.mode == 3) {
            // Kernel 4 rewrites the input in place before the median reads it. Kernel 6 is then
            // applied to the output and to the input, and the check below expects kernels 4 and 6
            // together to match the reference's rgb2yuv then yuv2rgb.
            run(4, {A::mem(in.get()), A::mem(in.get())}, KD_PIXELS, k.w, k.h, 32);
            run(5, with({A::mem(in.get()), A::mem(outMem)},
                        {A::integer(W), A::real(std::max(1.0f, p0)), A::real(256.0f * p1)}),
                KD_ROWS, k.w, k.h, 32);
            run(6, {A::mem(outMem), A::mem(outMem)}, KD_PIXELS, W, H, 32);
            run(6, {A::mem(in.get()), A::mem(in.get())}, KD_PIXELS, k.w, k.h, 32);
            // The input itself went through the colour round trip.
            EXPECT_TRUE(tensorsNear(cl.read(in.get(), p.first.data.size()),
                                    cpuref::yuv2rgb(cpuref::rgb2yuv(p.first)).data, 1e-5));
        } else {
            // Mode 0, and IIRB: the coefficient comes from the reference helper, so both sides use
            // the same value.
            const float kc = cpuref::iirCoefficient(p0);
            run(0, with({A::mem(in.get()), A::mem(outMem)}, {A::integer(k.w), A::real(kc), A::real(p1)}), KD_ROWS,
                k.w, k.h, 32);
            // The column pass reads and writes the row pass's output, so the rows must run first.
            run(1, with({A::mem(outMem), A::mem(outMem)}, {A::integer(k.h), A::real(kc), A::real(p1)}),
                KD_COLUMNS, k.w, k.h, 32);
        }
    } else if (is(k.type, "grpn")) {
        // Scratch space of outputChannels values per column, plus one factor per channel, both
        // starting at zero.
        ClBuffer sums = cl.buffer(std::vector<float>(size_t(layer.outputChannels) * k.w, 0.0f));
        ClBuffer factors = cl.buffer(std::vector<float>(layer.outputChannels, 0.0f));
        const int g = layer.groupCount;
        // Sums come from the input, a single work item turns them into factors, and the factors
        // are applied from input to output. The same steps then run on the output in place. The
        // last launch reuses kernel 1 with the biases in the factor slot.
        run(0, {A::mem(in.get()), A::mem(sums.get()), A::integer(k.h)}, KD_COLUMNS, k.w, k.h, 8);
        run(4, {A::mem(sums.get()), A::mem(factors.get()), A::mem(weights.get()), A::integer(g), A::integer(k.w),
                A::integer(k.h)},
            KD_SINGLE, 1, 1, 1);
        run(1, {A::mem(in.get()), A::mem(outMem), A::mem(factors.get()), A::integer(k.h)}, KD_PIXELS, k.w, k.h, 8);
        run(2, {A::mem(outMem), A::mem(sums.get()), A::integer(k.h)}, KD_COLUMNS, W, H, 8);
        run(5, {A::mem(sums.get()), A::mem(factors.get()), A::mem(weights.get()), A::integer(g), A::integer(k.w),
                A::integer(k.h)},
            KD_SINGLE, 1, 1, 1);
        run(3, {A::mem(outMem), A::mem(outMem), A::mem(factors.get()), A::integer(k.h)}, KD_PIXELS, W, H, 8);
        run(1, {A::mem(outMem), A::mem(outMem), A::mem(biases.get()), A::integer(k.h)}, KD_PIXELS, W, H, 8);
    } else {
        // The single-kernel argument list of the layer execution.
        std::vector<KernelArg> args{A::mem(in.get()), A::mem(outMem)};
        // Argument order: input, output, optional weights, point-wise weights (sepa), optional
        // biases, channel counts, width, extra height, split start, params. The kernel signatures
        // must follow this order.
        if (weights) args.push_back(A::mem(weights.get()));
        if (is(k.type, "sepa")) args.push_back(A::mem(pointwise.get()));
        if (biases) args.push_back(A::mem(biases.get()));
        args.push_back(A::integer(layer.inputChannels));
        args.push_back(A::integer(layer.outputChannels));
        // Column blurs get the output height in the slot where every other type gets the width.
        args.push_back(A::integer(is(k.type, "IIRV") ? H : W));
        if (is(k.type, "Bila") || is(k.type, "gavg") || is(k.type, "gmax")) args.push_back(A::integer(H));
        if (is(k.type, "spli")) args.push_back(A::integer(layer.splitBegin));
        for (float v : layer.params) args.push_back(A::real(v));
        // The grid shape and local size come from the layer's own selection.
        run(0, args, layer.kernelDimensions, W, H, layer.localWorkSizeX);
    }
    // A failed launch has already recorded its assertion, and the output would be meaningless to
    // compare.
    if (!launched) return;

    const std::vector<float> result = cl.read(outMem, p.expected.data.size());
    // A tolerance of 0 demands identical floats.
    EXPECT_TRUE(tensorsNear(result, p.expected.data, k.tol));
    if (!k.expected.empty()) {
        EXPECT_TRUE(tensorsNear(result, k.expected, std::max(k.tol, 1e-7)));
    }
}

// One table, one program: every case runs in turn and reports under its label.
TEST_F(KernelCases, EveryCaseMatchesTheReference) {
    // Checked first because setup leaves the case tables null when there is no device.
    ASSERT_TRUE(runner_ && runner_->ok()) << "no OpenCL device";
    // A null program means kernel selection, macro substitution or the build failed; buildLog_
    // says which.
    ASSERT_TRUE(program_) << buildLog_;
    for (size_t i = 0; i < cases_->size(); ++i) {
        // A failing case returns from checkCase without stopping the loop, so every case reports,
        // each under its label.
        SCOPED_TRACE("case \"" + (*cases_)[i].label + "\"");
        checkCase(i);
    }
}

}  // namespace
