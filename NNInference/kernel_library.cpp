// OpenCL C texts of the engine's kernels. Layout of every tensor: element
// (x, y, c) of a W x H x C image at (x + y * W) * C + c. A launch with one
// work item per pixel gives pixel p = g0 + g1 * G0. Kernels test none of their
// indices: the global size is exactly what the kernel expects.
//
// Shape values (filter size, strides, channel counts, source size) are macros
// substituted before the build, so loop bounds are compile-time numbers the
// compiler can unroll. Macros a text defines for itself are removed at its end
// so that the same text can appear again with other shape values.
#include "kernel_library.h"

// Scalar activation functions for kernels that apply one activation per value; the CONV_VEC_
// macros in CONV_HELPERS repeat the same expressions. Worked values at x = -1: elu gives exp(-1) -
// 1, about -0.632; relu gives 0; the two leaky forms give -0.3 and -0.1; linear gives -1. Sigmoid
// of 0 is 0.5. The text has no include guard, so a program can hold it only once, since defining
// these functions twice fails the build.
const char* const kernel_activations = R"CL(
#define TRUE 1
float activationElu(float x) { return x >= 0.0f ? x : exp(x) - 1.0f; }
float activationRelu(float x) { return x >= 0.0f ? x : 0.0f; }
float activationLeakyRelu3(float x) { return x >= 0.0f ? x : 0.3f * x; }
float activationLeakyRelu1(float x) { return x >= 0.0f ? x : 0.1f * x; }
float activationSigmoid(float x) { return 1.0f / (1.0f + exp(-x)); }
float activationLinear(float x) { return x; }
)CL";

// ---------------------------------------------------------------------------
// Element-wise kernels: one work item per output pixel.

const char* const kernel_zero = R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    __global float* d = destination + p * outputChannels;
    for (int i = 0; i < outputChannels; i++) d[i] = 0.0f;
}
)CL";

// Element-wise sum of two images of the same layout. Both inputs are read at the destination's own
// offset p * outputChannels + i, so each must have outputChannels floats per pixel and the same
// pixel count. With 3 channels, pixel 5 covers floats 15 to 17 of all three buffers. inputChannels
// and imageWidth are accepted but not read, which keeps the leading arguments the same as in the
// other element-wise kernels.
const char* const kernel_add = R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global const float* data2, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * outputChannels;
    for (int i = 0; i < outputChannels; i++) destination[base + i] = data1[base + i] + data2[base + i];
}
)CL";

const char* const kernel_subtract = R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global const float* data2, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * outputChannels;
    for (int i = 0; i < outputChannels; i++) destination[base + i] = data1[base + i] - data2[base + i];
}
)CL";

// The second input's channels repeat across the output channels, so a
// one-channel second input scales every channel.
const char* const kernel_mult = R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global const float* data2, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * outputChannels;
    const int base2 = p * INPUT_CHANNELS_2;
    for (int i = 0; i < outputChannels; i++)
        destination[base + i] = data1[base + i] * data2[base2 + i % INPUT_CHANNELS_2];
}
)CL";

// Writes 1 - x for every value with no clamping, so 0.2 gives 0.8 and 1.5 gives -0.5. The input is
// addressed with the destination stride, so it must have outputChannels channels per pixel.
const char* const kernel_invert = R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * outputChannels;
    for (int i = 0; i < outputChannels; i++) destination[base + i] = 1.0f - data1[base + i];
}
)CL";

// Each output pixel holds the first input's INPUT_CHANNELS_1 values followed by the second input's
// INPUT_CHANNELS_2 values. outputChannels, the destination stride, must equal their sum, or pixels
// overlap or leave gaps. With 3 + 1 channels, pixel p's floats 4p to 4p + 2 come from data1[3p] to
// data1[3p + 2], and float 4p + 3 comes from data2[p].
const char* const kernel_concatenate = R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global const float* data2, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    __global float* d = destination + p * outputChannels;
    __global const float* a = data1 + p * INPUT_CHANNELS_1;
    __global const float* b = data2 + p * INPUT_CHANNELS_2;
    for (int i = 0; i < INPUT_CHANNELS_1; i++) d[i] = a[i];
    for (int i = 0; i < INPUT_CHANNELS_2; i++) d[INPUT_CHANNELS_1 + i] = b[i];
}
)CL";

// Copies outputChannels consecutive channels, starting at startChannel, out of every input pixel
// of inputChannels floats. With inputChannels 6, startChannel 2 and outputChannels 3, pixel 1
// reads source floats 8 to 10 into destination floats 3 to 5. startChannel + outputChannels must
// stay within inputChannels, or the copy runs into the next pixel's values.
const char* const kernel_split = R"CL(
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, int startChannel)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    __global const float* s = sourceData + p * inputChannels + startChannel;
    __global float* d = destination + p * outputChannels;
    for (int c = 0; c < outputChannels; c++) d[c] = s[c];
}
)CL";

// Calls activationElu, so kernel_activations must be part of the same program. Input and output
// share the outputChannels layout. Positive values pass unchanged, and -2 becomes exp(-2) - 1,
// about -0.865, approaching -1 for large negative inputs.
const char* const kernel_activation_elu = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * outputChannels;
    for (int i = 0; i < outputChannels; i++) destination[base + i] = activationElu(data[base + i]);
}
)CL";

// The rectifier is written out inline, so this text does not need kernel_activations. Every
// negative value becomes 0, and 0.0 and above pass unchanged; input and output share the
// outputChannels layout.
const char* const kernel_activation_relu = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * outputChannels;
    for (int i = 0; i < outputChannels; i++) {
        const float v = data[base + i];
        destination[base + i] = v >= 0.0f ? v : 0.0f;
    }
}
)CL";

// Sigmoid written out inline: 2 gives about 0.881, and 0 gives 0.5. For large negative inputs
// exp(-x) overflows to infinity, and 1 / infinity yields 0, so the output stays within 0 to 1.
// Input and output share the outputChannels layout.
const char* const kernel_activation_sigmoid = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * outputChannels;
    for (int i = 0; i < outputChannels; i++) destination[base + i] = 1.0f / (1.0f + exp(-data[base + i]));
}
)CL";

// Negative values are scaled by 0.3 and others pass unchanged, so -2 becomes -0.6. The same
// outputChannels stride addresses input and output.
const char* const kernel_activation_leakyrelu3 = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * outputChannels;
    for (int i = 0; i < outputChannels; i++) {
        const float v = data[base + i];
        destination[base + i] = v >= 0.0f ? v : v * 0.3f;
    }
}
)CL";

// Negative values are scaled by 0.1 and others pass unchanged, so -2 becomes -0.2. The same
// outputChannels stride addresses input and output.
const char* const kernel_activation_leakyrelu1 = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * outputChannels;
    for (int i = 0; i < outputChannels; i++) {
        const float v = data[base + i];
        destination[base + i] = v >= 0.0f ? v : v * 0.1f;
    }
}
)CL";

// Writes a * x + b for each channel: with a = 2 and b = -1, 0.5 becomes 0 and 1 becomes 1. The
// pixel offset uses the runtime inputChannels while the loop bound is the build-time
// INPUT_CHANNELS_1, so the two must agree. The output takes the input's layout, with
// outputChannels not read.
const char* const kernel_linear_axplusb = R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float a, float b)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int base = p * inputChannels;
    for (int c = 0; c < INPUT_CHANNELS_1; c++) destination[base + c] = a * data1[base + c] + b;
}
)CL";

// ---------------------------------------------------------------------------
// Pooling and resampling: the channel count is kept, outputChannels is the
// pixel stride of input and output alike.

const char* const kernel_average_pooling = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int C = outputChannels;
    __global const float* r0 = data + ((2 * x) + (2 * y) * SOURCE_IMAGE_WIDTH) * C;
    __global const float* r1 = r0 + SOURCE_IMAGE_WIDTH * C;
    __global float* d = destination + (x + y * imageWidth) * C;
    for (int i = 0; i < C; i++) d[i] = 0.25f * (r0[i] + r0[C + i] + r1[i] + r1[C + i]);
}
)CL";

// Output keeps the source size. Each value is the mean of a 3 by 3 neighbourhood, with coordinates
// clamped to the image, so border pixels are counted more than once. At the corner (0, 0), xs and
// ys are both {0, 0, 1}, so the corner pixel itself counts four times out of nine. Rows are
// stepped with imageWidth, the output width, which at stride 1 equals the source width.
const char* const kernel_average_pooling_3x3strides1 = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int C = outputChannels;
    const int xs[3] = { max(x - 1, 0), x, min(x + 1, SOURCE_IMAGE_WIDTH - 1) };
    const int ys[3] = { max(y - 1, 0), y, min(y + 1, SOURCE_IMAGE_HEIGHT - 1) };
    __global float* d = destination + (x + y * imageWidth) * C;
    for (int i = 0; i < C; i++) {
        float sum = 0.0f;
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) sum += data[(xs[k] + ys[j] * imageWidth) * C + i];
        d[i] = sum * 0.11111111f;
    }
}
)CL";

// Averages the pixel with its right, lower and lower-right neighbours, each clamped to the last
// column and row. On the last column b and e repeat a and c. At the bottom-right corner all four
// reads are the same pixel, so its value passes unchanged. Output and source have the same size.
const char* const kernel_average_pooling_strides1 = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int C = outputChannels;
    const int x1 = min(x + 1, SOURCE_IMAGE_WIDTH - 1);
    const int y1 = min(y + 1, SOURCE_IMAGE_HEIGHT - 1);
    __global const float* a = data + (x + y * imageWidth) * C;
    __global const float* b = data + (x1 + y * imageWidth) * C;
    __global const float* c = data + (x + y1 * imageWidth) * C;
    __global const float* e = data + (x1 + y1 * imageWidth) * C;
    __global float* d = destination + (x + y * imageWidth) * C;
    for (int i = 0; i < C; i++) d[i] = 0.25f * (a[i] + b[i] + c[i] + e[i]);
}
)CL";

// Two by two maximum at stride 2: output (x, y) reads source pixels (2x, 2y), (2x + 1, 2y) and the
// two below them, stepping source rows by SOURCE_IMAGE_WIDTH. For a source 4 pixels wide, output
// (1, 0) reads pixels 2, 3, 6 and 7. fmax returns the other operand when one is NaN, so a single
// NaN does not win.
const char* const kernel_max_pooling = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int C = outputChannels;
    __global const float* r0 = data + ((2 * x) + (2 * y) * SOURCE_IMAGE_WIDTH) * C;
    __global const float* r1 = r0 + SOURCE_IMAGE_WIDTH * C;
    __global float* d = destination + (x + y * imageWidth) * C;
    for (int i = 0; i < C; i++) d[i] = fmax(fmax(r0[i], r0[C + i]), fmax(r1[i], r1[C + i]));
}
)CL";

// One work item per channel, so the global size is the channel count, and the output is a single
// pixel of C values. The whole source is summed for that channel in row order, then divided by
// height and by width. A 2 by 2 source whose values are 1, 2, 3 and 4 gives 10 / 2 / 2 = 2.5.
// imageWidth and imageHeight are not read.
const char* const kernel_global_average_pooling2d = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, int imageHeight)
{
    const int c = get_global_id(0);
    const int C = outputChannels;
    float sum = 0.0f;
    for (int y = 0; y < SOURCE_IMAGE_HEIGHT; y++) {
        __global const float* row = data + y * SOURCE_IMAGE_WIDTH * C + c;
        for (int x = 0; x < SOURCE_IMAGE_WIDTH; x++) sum += row[x * C];
    }
    destination[c] = sum / SOURCE_IMAGE_HEIGHT / SOURCE_IMAGE_WIDTH;
}
)CL";

// One work item per channel, like the average above. The running maximum starts at the first
// pixel's value, so no starting constant is needed. The first pixel is compared again with itself,
// which changes nothing. Values 0.3, -1 and 0.7 give 0.7.
const char* const kernel_global_max_pooling = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, int imageHeight)
{
    const int c = get_global_id(0);
    const int C = outputChannels;
    float best = data[c];
    for (int y = 0; y < SOURCE_IMAGE_HEIGHT; y++) {
        __global const float* row = data + y * SOURCE_IMAGE_WIDTH * C + c;
        for (int x = 0; x < SOURCE_IMAGE_WIDTH; x++) best = fmax(best, row[x * C]);
    }
    destination[c] = best;
}
)CL";

// Nearest-neighbour doubling. Output (x, y) copies input (x / 2, y / 2), and input rows are
// imageWidth / 2 long, where imageWidth is the output width. With an output 8 wide, output (5, 3)
// reads input (2, 1), which is input pixel 2 + 1 * 4 = 6. The output width must be twice the input
// width for the rows to line up.
const char* const kernel_upsampling2d = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int C = outputChannels;
    __global const float* s = data + ((x / 2) + (y / 2) * (imageWidth / 2)) * C;
    __global float* d = destination + (x + y * imageWidth) * C;
    for (int i = 0; i < C; i++) d[i] = s[i];
}
)CL";

// x2 is the neighbour on the far side of x1: left for even x (0 at the
// border), right for odd x; both are limited to the input.
const char* const kernel_upsamplingbilinear2d = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int C = outputChannels;
    const int inW = imageWidth / 2;
    const int inH = (int)get_global_size(1) / 2;
    const int x1 = clamp(x / 2, 0, inW - 1);
    const int x2 = clamp((x - 1) / 2 + (x % 2), 0, inW - 1);
    const int y1 = clamp(y / 2, 0, inH - 1);
    const int y2 = clamp((y - 1) / 2 + (y % 2), 0, inH - 1);
    __global const float* s11 = data + (x1 + y1 * inW) * C;
    __global const float* s12 = data + (x1 + y2 * inW) * C;
    __global const float* s21 = data + (x2 + y1 * inW) * C;
    __global const float* s22 = data + (x2 + y2 * inW) * C;
    __global float* d = destination + (x + y * imageWidth) * C;
    for (int i = 0; i < C; i++) d[i] = (9.0f * s11[i] + 3.0f * s12[i] + 3.0f * s21[i] + s22[i]) * 0.0625f;
}
)CL";

// ---------------------------------------------------------------------------
// Convolutions and the dense layer.
//
// The convolution weights live on the device in output-channel blocks of 16
// (conv_weight_layout.h): [block][filter row][filter column][input channel]
// [16 outputs], the last block padded with zeros. One work item of every 8
// along a row computes 8 neighbouring output pixels for all output channels,
// a block of 16 at a time: each weight vector it loads feeds 8 pixels, and
// each input value feeds 16 outputs, all sums held in registers. The other
// items of the row return at once. The sum of every output channel runs over
// the taps (rows, then columns) and the input channels in ascending order;
// taps outside the input are skipped, which equals zero padding. The input
// channel loop is not unrolled, so a kernel's code does not grow with the
// channel count.

// The activations of the prelude applied to a whole float16 at once, lane by
// lane the same expressions; CONV_VEC_ + the function's name.
#define CONV_HELPERS                                                                     \
    "#ifndef CONV_PIXELS\n"                                                              \
    "#define CONV_PIXELS 8\n"                                                            \
    "#define CONV_BLOCK 16\n"                                                            \
    "#define CONV_VEC_activationElu(v) ((v) >= 0.0f ? (v) : exp(v) - 1.0f)\n"            \
    "#define CONV_VEC_activationRelu(v) ((v) >= 0.0f ? (v) : (float16)(0.0f))\n"         \
    "#define CONV_VEC_activationLeakyRelu3(v) ((v) >= 0.0f ? (v) : 0.3f * (v))\n"        \
    "#define CONV_VEC_activationLeakyRelu1(v) ((v) >= 0.0f ? (v) : 0.1f * (v))\n"        \
    "#define CONV_VEC_activationSigmoid(v) (1.0f / (1.0f + exp(-(v))))\n"                \
    "#define CONV_VEC_activationLinear(v) (v)\n"                                         \
    "#endif\n"

// Bias, activation and store of one block's 16 sums of one pixel, written to
// o[first] on: one vector store when the output channels fill whole blocks.
#define CONV_STORE                                                                       \
    "#ifdef CONV_VEC_ACTIVATION\n"                                                       \
    "#define CONV_ACTIVATE16(r) CONV_VEC_ACTIVATION(r)\n"                                \
    "#else\n"                                                                            \
    "#define CONV_ACTIVATE16(r) (float16)(ACTIVATION((r).s0), ACTIVATION((r).s1), ACTIVATION((r).s2), ACTIVATION((r).s3), ACTIVATION((r).s4), ACTIVATION((r).s5), ACTIVATION((r).s6), ACTIVATION((r).s7), ACTIVATION((r).s8), ACTIVATION((r).s9), ACTIVATION((r).sa), ACTIVATION((r).sb), ACTIVATION((r).sc), ACTIVATION((r).sd), ACTIVATION((r).se), ACTIVATION((r).sf))\n"                                      \
    "#endif\n"                                                                           \
    "#if OUTPUT_CHANNELS % CONV_BLOCK == 0\n"                                            \
    "#define CONV_STORE(sums, o, first) do { \\\n"                                       \
    "        const float16 r_ = (sums) + vload16(0, biases + (first)); \\\n"             \
    "        vstore16(CONV_ACTIVATE16(r_), 0, (o) + (first)); \\\n"                        \
    "    } while (0)\n"                                                                  \
    "#else\n"                                                                            \
    "#define CONV_STORE(sums, o, first) do { \\\n"                                       \
    "        float t_[CONV_BLOCK]; \\\n"                                                 \
    "        vstore16((sums), 0, t_); \\\n"                                              \
    "        for (int j_ = 0; j_ < min(CONV_BLOCK, OUTPUT_CHANNELS - (first)); j_++) \\\n" \
    "            (o)[(first) + j_] = ACTIVATION(t_[j_] + biases[(first) + j_]); \\\n"   \
    "    } while (0)\n"                                                                  \
    "#endif\n"

// Output x samples around input column x * STRIDES + STRIDES / 2, so at stride 2 x0 = 8 centres on
// column 17. The fast path needs every column tap of all 8 pixels inside the row; rows are tested
// in both paths. CONV_GROUP is the largest of 3, 2 and 1 that divides the block count, so the
// grouped loop never passes the last block: 48 channels give 3 blocks in one group of 3, 32
// channels give 2, and 80 channels give 5 blocks taken one at a time. Neighbouring blocks' weights
// lie 144 float16s apart for a 3 by 3 filter over 16 inputs.
const char* const kernel_conv2dt = CONV_HELPERS CONV_STORE R"CL(
#define CONV_BLOCKS ((OUTPUT_CHANNELS + CONV_BLOCK - 1) / CONV_BLOCK)
#define CONV_GROUP (CONV_BLOCKS % 3 == 0 ? 3 : CONV_BLOCKS % 2 == 0 ? 2 : 1)
#define CONV_BLOCK_STRIDE (FILTER_HEIGHT * FILTER_WIDTH * INPUT_CHANNELS_1)
__kernel void KERNEL_NAME(__global const float* restrict data, __global float* restrict destination,
                          __global const float16* restrict weights, __global const float* restrict biases,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int x0 = get_global_id(0);
    if (x0 % CONV_PIXELS != 0) return;
    const int y = get_global_id(1);
    const int outWidth = get_global_size(0);
    const int count = min(CONV_PIXELS, outWidth - x0);
    const int sy = y * STRIDES + STRIDES / 2;
    const int sx = x0 * STRIDES + STRIDES / 2;
    __global float* out = destination + (x0 + y * outWidth) * OUTPUT_CHANNELS;

    // At the edges (a tap outside the input, or fewer pixels left in the row)
    // one pixel and one block at a time, testing every tap.
    if (count < CONV_PIXELS || sx - HALF_WIDTH * DILATION_RATE < 0 ||
        sx + (CONV_PIXELS - 1) * STRIDES + HALF_WIDTH * DILATION_RATE >= SOURCE_IMAGE_WIDTH) {
        for (int k = 0; k < count; k++) {
            for (int block = 0; block < CONV_BLOCKS; block++) {
                float16 sum = (float16)(0.0f);
                for (int ky = 0; ky < FILTER_HEIGHT; ky++) {
                    const int iy = sy + (ky - HALF_HEIGHT) * DILATION_RATE;
                    if (iy < 0 || iy >= SOURCE_IMAGE_HEIGHT) continue;
                    for (int kx = 0; kx < FILTER_WIDTH; kx++) {
                        const int ix = sx + k * STRIDES + (kx - HALF_WIDTH) * DILATION_RATE;
                        if (ix < 0 || ix >= SOURCE_IMAGE_WIDTH) continue;
                        __global const float* src = data + (ix + iy * SOURCE_IMAGE_WIDTH) * INPUT_CHANNELS_1;
                        __global const float16* w =
                            weights + block * CONV_BLOCK_STRIDE + (ky * FILTER_WIDTH + kx) * INPUT_CHANNELS_1;
                        for (int c = 0; c < INPUT_CHANNELS_1; c++) sum = fma((float16)(src[c]), w[c], sum);
                    }
                }
                CONV_STORE(sum, out + k * OUTPUT_CHANNELS, block * CONV_BLOCK);
            }
        }
        return;
    }

    // Inside: CONV_GROUP blocks by CONV_PIXELS pixels of sums in registers.
    for (int block = 0; block < CONV_BLOCKS; block += CONV_GROUP) {
        float16 acc[CONV_GROUP][CONV_PIXELS];
        #pragma unroll
        for (int g = 0; g < CONV_GROUP; g++) {
            #pragma unroll
            for (int k = 0; k < CONV_PIXELS; k++) acc[g][k] = (float16)(0.0f);
        }
        for (int ky = 0; ky < FILTER_HEIGHT; ky++) {
            const int iy = sy + (ky - HALF_HEIGHT) * DILATION_RATE;
            if (iy < 0 || iy >= SOURCE_IMAGE_HEIGHT) continue;
            for (int kx = 0; kx < FILTER_WIDTH; kx++) {
                const int ix = sx + (kx - HALF_WIDTH) * DILATION_RATE;
                __global const float* src = data + (ix + iy * SOURCE_IMAGE_WIDTH) * INPUT_CHANNELS_1;
                __global const float16* w =
                    weights + block * CONV_BLOCK_STRIDE + (ky * FILTER_WIDTH + kx) * INPUT_CHANNELS_1;
                for (int c = 0; c < INPUT_CHANNELS_1; c++) {
                    float16 wv[CONV_GROUP];
                    #pragma unroll
                    for (int g = 0; g < CONV_GROUP; g++) wv[g] = w[g * CONV_BLOCK_STRIDE + c];
                    #pragma unroll
                    for (int k = 0; k < CONV_PIXELS; k++) {
                        const float16 v = (float16)(src[k * STRIDES * INPUT_CHANNELS_1 + c]);
                        #pragma unroll
                        for (int g = 0; g < CONV_GROUP; g++) acc[g][k] = fma(v, wv[g], acc[g][k]);
                    }
                }
            }
        }
        #pragma unroll
        for (int g = 0; g < CONV_GROUP; g++) {
            #pragma unroll
            for (int k = 0; k < CONV_PIXELS; k++) CONV_STORE(acc[g][k], out + k * OUTPUT_CHANNELS, (block + g) * CONV_BLOCK);
        }
    }
}
#undef CONV_BLOCKS
#undef CONV_GROUP
#undef CONV_BLOCK_STRIDE
#undef CONV_STORE
#undef CONV_ACTIVATE16
)CL";

// A 1 by 1 convolution reads input pixel (x S, y S); otherwise as above.
const char* const kernel_point_wise_conv = CONV_HELPERS CONV_STORE R"CL(
#define CONV_BLOCKS ((OUTPUT_CHANNELS + CONV_BLOCK - 1) / CONV_BLOCK)
__kernel void KERNEL_NAME(__global const float* restrict data, __global float* restrict destination,
                          __global const float16* restrict weights, __global const float* restrict biases,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int x0 = get_global_id(0);
    if (x0 % CONV_PIXELS != 0) return;
    const int y = get_global_id(1);
    const int outWidth = get_global_size(0);
    const int count = min(CONV_PIXELS, outWidth - x0);
    __global const float* src = data + (x0 + y * SOURCE_IMAGE_WIDTH) * STRIDES * INPUT_CHANNELS_1;
    __global float* out = destination + (x0 + y * outWidth) * OUTPUT_CHANNELS;

    // The end of a row, one pixel at a time.
    if (count < CONV_PIXELS) {
        for (int k = 0; k < count; k++) {
            for (int block = 0; block < CONV_BLOCKS; block++) {
                __global const float16* w = weights + block * INPUT_CHANNELS_1;
                float16 sum = (float16)(0.0f);
                for (int c = 0; c < INPUT_CHANNELS_1; c++)
                    sum = fma((float16)(src[k * STRIDES * INPUT_CHANNELS_1 + c]), w[c], sum);
                CONV_STORE(sum, out + k * OUTPUT_CHANNELS, block * CONV_BLOCK);
            }
        }
        return;
    }

    for (int block = 0; block < CONV_BLOCKS; block++) {
        float16 acc[CONV_PIXELS];
        #pragma unroll
        for (int k = 0; k < CONV_PIXELS; k++) acc[k] = (float16)(0.0f);
        __global const float16* w = weights + block * INPUT_CHANNELS_1;
        for (int c = 0; c < INPUT_CHANNELS_1; c++) {
            const float16 wv = w[c];
            #pragma unroll
            for (int k = 0; k < CONV_PIXELS; k++)
                acc[k] = fma((float16)(src[k * STRIDES * INPUT_CHANNELS_1 + c]), wv, acc[k]);
        }
        #pragma unroll
        for (int k = 0; k < CONV_PIXELS; k++) CONV_STORE(acc[k], out + k * OUTPUT_CHANNELS, block * CONV_BLOCK);
    }
}
#undef CONV_BLOCKS
#undef CONV_STORE
#undef CONV_ACTIVATE16
)CL";
// One filter per channel. Taps are taken around the strided input position
// (sx, sy) of the output pixel with the input's row length; at stride 1 that
// is the output pixel's own position.
const char* const kernel_depthwiseconv = R"CL(
__kernel void KERNEL_NAME(__global const float* restrict data, __global float* restrict destination,
                          __global const float* restrict filter, __global const float* restrict biases,
                          int inputChannelsNotUsed, int outputChannels, int imageWidth)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int sx = x * STRIDES + STRIDES / 2;
    const int sy = y * STRIDES + STRIDES / 2;
    float sums[OUTPUT_CHANNELS];
    for (int o = 0; o < OUTPUT_CHANNELS; o++) sums[o] = 0.0f;
    #pragma unroll
    for (int dy = -HALF_HEIGHT; dy <= HALF_HEIGHT; dy++) {
        const int iy = sy + dy;
        if (iy < 0 || iy >= SOURCE_IMAGE_HEIGHT) continue;
        #pragma unroll
        for (int dx = -HALF_WIDTH; dx <= HALF_WIDTH; dx++) {
            const int ix = sx + dx;
            if (ix < 0 || ix >= SOURCE_IMAGE_WIDTH) continue;
            __global const float* src = data + (ix + iy * SOURCE_IMAGE_WIDTH) * OUTPUT_CHANNELS;
            __global const float* f = filter + ((dy + HALF_HEIGHT) * FILTER_WIDTH + dx + HALF_WIDTH) * OUTPUT_CHANNELS;
            for (int o = 0; o < OUTPUT_CHANNELS; o++) sums[o] += src[o] * f[o];
        }
    }
    __global float* out = destination + (x + y * (int)get_global_size(0)) * OUTPUT_CHANNELS;
    for (int o = 0; o < OUTPUT_CHANNELS; o++) out[o] = ACTIVATION(sums[o] + biases[o]);
}
)CL";

// The depth-wise sums of a pixel stay in private memory, one per input
// channel (group), sized from the channel count.
const char* const kernel_separableconv = R"CL(
#if INPUTS_4
#define CONV_VEC float4
#define CONV_DOT(a, b) dot(a, b)
#else
#define CONV_VEC float
#define CONV_DOT(a, b) ((a) * (b))
#endif
__kernel void KERNEL_NAME(__global const CONV_VEC* restrict data, __global float* restrict destination,
                          __global const CONV_VEC* restrict weightsDW, __global const CONV_VEC* restrict weightsPW,
                          __global const float* restrict biases, int inputChannels, int outputChannels,
                          int imageWidth)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int sx = x * STRIDES + STRIDES / 2;
    const int sy = y * STRIDES + STRIDES / 2;
    CONV_VEC acc[INPUT_CHANNELS_T];
    for (int g = 0; g < INPUT_CHANNELS_T; g++) acc[g] = 0.0f;
    #pragma unroll
    for (int dy = -HALF_HEIGHT; dy <= HALF_HEIGHT; dy++) {
        const int iy = sy + dy;
        if (iy < 0 || iy >= SOURCE_IMAGE_HEIGHT) continue;
        #pragma unroll
        for (int dx = -HALF_WIDTH; dx <= HALF_WIDTH; dx++) {
            const int ix = sx + dx;
            if (ix < 0 || ix >= SOURCE_IMAGE_WIDTH) continue;
            __global const CONV_VEC* src = data + (ix + iy * SOURCE_IMAGE_WIDTH) * INPUT_CHANNELS_T;
            __global const CONV_VEC* w =
                weightsDW + ((dy + HALF_HEIGHT) * FILTER_WIDTH + dx + HALF_WIDTH) * INPUT_CHANNELS_T;
            for (int g = 0; g < INPUT_CHANNELS_T; g++) acc[g] += src[g] * w[g];
        }
    }
    __global float* out = destination + (x + y * (int)get_global_size(0)) * OUTPUT_CHANNELS;
    int o = 0;
    for (; o + 4 <= OUTPUT_CHANNELS; o += 4) {
        __global const CONV_VEC* w = weightsPW + o * INPUT_CHANNELS_T;
        float4 sum = (float4)(0.0f);
        #pragma unroll
        for (int g = 0; g < INPUT_CHANNELS_T; g++) {
            sum.x += CONV_DOT(acc[g], w[g]);
            sum.y += CONV_DOT(acc[g], w[g + INPUT_CHANNELS_T]);
            sum.z += CONV_DOT(acc[g], w[g + 2 * INPUT_CHANNELS_T]);
            sum.w += CONV_DOT(acc[g], w[g + 3 * INPUT_CHANNELS_T]);
        }
        out[o] = ACTIVATION(sum.x + biases[o]);
        out[o + 1] = ACTIVATION(sum.y + biases[o + 1]);
        out[o + 2] = ACTIVATION(sum.z + biases[o + 2]);
        out[o + 3] = ACTIVATION(sum.w + biases[o + 3]);
    }
    for (; o < OUTPUT_CHANNELS; o++) {
        __global const CONV_VEC* w = weightsPW + o * INPUT_CHANNELS_T;
        float s = 0.0f;
        for (int g = 0; g < INPUT_CHANNELS_T; g++) s += CONV_DOT(acc[g], w[g]);
        out[o] = ACTIVATION(s + biases[o]);
    }
}
#undef CONV_VEC
#undef CONV_DOT
)CL";

// One work item per output channel; the input is a flat vector.
const char* const kernel_dense = R"CL(
__kernel void KERNEL_NAME(__global const float* restrict data, __global float* restrict destination,
                          __global const float* restrict weights, __global const float* restrict biases,
                          int inputChannels, int outputChannels, int imageWidth)
{
    const int o = get_global_id(0);
    float s = 0.0f;
    for (int i = 0; i < INPUT_CHANNELS_1; i++) s += data[i] * weights[i * OUTPUT_CHANNELS + o];
    destination[o] = ACTIVATION(s + biases[o]);
}
)CL";

// ---------------------------------------------------------------------------
// Filter kernels.

// Edge-limited exponential smoothing, forward then backward over the forward
// result, one work item per line. The line's pixels are `step` floats apart.
#define IIR_HELPER                                                                          \
    "#ifndef IIR_BLUR_LINE\n"                                                               \
    "#define IIR_BLUR_LINE 1\n"                                                             \
    "float iirStep(float a, float s, float k, float nk, float threshold)\n"                 \
    "{\n"                                                                                   \
    "    float b = a * k + s * nk;\n"                                                       \
    "    if (b > a + threshold) b = a + threshold;\n"                                       \
    "    if (b < a - threshold) b = a - threshold;\n"                                       \
    "    return b;\n"                                                                       \
    "}\n"                                                                                   \
    "#endif\n"

// One work item per row, so the global size is the image height. Each row has imageWidth pixels of
// INPUT_CHANNELS_1 floats. Seeding the state with the first pixel makes the first step return it
// unchanged. k weights the current pixel, so k = 1 leaves the row as it is. For a current value 1,
// state 0 and k = 0.5, the blend is 0.5; a threshold of 0.2 pulls it up to 0.8. The backward pass
// continues from the forward pass's last state and reads the forward result from destination.
const char* const kernel_iir_blur_horizontal = IIR_HELPER R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float k, float threshold)
{
    const int C = INPUT_CHANNELS_1;
    const int start = get_global_id(0) * imageWidth * C;
    const float nk = 1.0f - k;
    float s[INPUT_CHANNELS_1];
    for (int c = 0; c < C; c++) s[c] = data1[start + c];
    for (int x = 0; x < imageWidth; x++) {
        const int i = start + x * C;
        for (int c = 0; c < C; c++) {
            s[c] = iirStep(data1[i + c], s[c], k, nk, threshold);
            destination[i + c] = s[c];
        }
    }
    for (int x = imageWidth - 1; x >= 0; x--) {
        const int i = start + x * C;
        for (int c = 0; c < C; c++) {
            s[c] = iirStep(destination[i + c], s[c], k, nk, threshold);
            destination[i + c] = s[c];
        }
    }
}
)CL";

// One work item per column, so the global size is the image width, and successive rows of a column
// lie width * C floats apart. The height arrives in the argument position the horizontal kernel
// uses for the width. The recurrence, the seeding from the first pixel and the backward pass over
// the forward result are the same as in the horizontal kernel.
const char* const kernel_iir_blur_vertical = IIR_HELPER R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global float* destination,
                          int inputChannels, int outputChannels, int imageHeight, float k, float threshold)
{
    const int C = INPUT_CHANNELS_1;
    const int start = get_global_id(0) * C;
    const int step = (int)get_global_size(0) * C;
    const float nk = 1.0f - k;
    float s[INPUT_CHANNELS_1];
    for (int c = 0; c < C; c++) s[c] = data1[start + c];
    for (int y = 0; y < imageHeight; y++) {
        const int i = start + y * step;
        for (int c = 0; c < C; c++) {
            s[c] = iirStep(data1[i + c], s[c], k, nk, threshold);
            destination[i + c] = s[c];
        }
    }
    for (int y = imageHeight - 1; y >= 0; y--) {
        const int i = start + y * step;
        for (int c = 0; c < C; c++) {
            s[c] = iirStep(destination[i + c], s[c], k, nk, threshold);
            destination[i + c] = s[c];
        }
    }
}
)CL";

// Reads and writes only the first three channels, stepping pixels by INPUT_CHANNELS_1, so further
// channels of the destination are not written. The window radius is 2 * sigma truncated and capped
// at 50: sigma 3.4 gives 6, a 13 by 13 window. Edge reads repeat the border pixel. The range
// weight uses the sum of absolute channel differences. For sigma > 0 the centre tap has weight
// exp(0) * exp(0) = 1, so weightSum is at least 1. The GETPIXFUNCTION guard keeps the helpers
// defined once if the text appears twice.
const char* const kernel_bilateral_filter = R"CL(
#ifndef GETPIXFUNCTION
#define GETPIXFUNCTION 1
float3 bilateralPixel(__global const float* data, int x, int y, int width, int height, int channels)
{
    x = clamp(x, 0, width - 1);
    y = clamp(y, 0, height - 1);
    __global const float* p = data + (x + y * width) * channels;
    return (float3)(p[0], p[1], p[2]);
}
float bilateralSpatialWeight(int dx, int dy, float invSigmaSqr2)
{
    return exp(-(float)(dx * dx + dy * dy) * invSigmaSqr2);
}
float bilateralRangeWeight(float d, float invEdgeThreshold)
{
    return exp(-0.5f * d * d * invEdgeThreshold);
}
#endif
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, int imageHeight,
                          float sigma, float invEdgeThreshold)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    const int C = INPUT_CHANNELS_1;
    const float invSigmaSqr2 = 0.5f / (sigma * sigma);
    const int halo = (int)fmin(50.0f, 2.0f * sigma);
    const float3 centre = bilateralPixel(sourceData, x, y, imageWidth, imageHeight, C);
    float3 sum = (float3)(0.0f, 0.0f, 0.0f);
    float weightSum = 0.0f;
    for (int dx = -halo; dx <= halo; dx++) {
        for (int dy = -halo; dy <= halo; dy++) {
            const float3 v = bilateralPixel(sourceData, x + dx, y + dy, imageWidth, imageHeight, C);
            const float3 diff = fabs(centre - v);
            const float d = diff.x + diff.y + diff.z;
            const float w = bilateralSpatialWeight(dx, dy, invSigmaSqr2) * bilateralRangeWeight(d, invEdgeThreshold);
            sum += w * v;
            weightSum += w;
        }
    }
    __global float* out = destination + (x + y * imageWidth) * C;
    out[0] = sum.x / weightSum;
    out[1] = sum.y / weightSum;
    out[2] = sum.z / weightSum;
}
)CL";

// Thresholded median over a sliding (2r + 1) x (2r + 1) window with repeated
// edges. One work item per row keeps a histogram of the window's levels and
// 16 block counts of 16 levels, so neither counting nor the median search
// visits more than a block's worth of single levels at either end. The window
// is clamped to the image: each of its own rows and columns is counted as
// often as the window repeats it, which gives the same histogram as walking
// every position. Counts are 64-bit, and the radius is limited to 8 (w + h)^2
// + 2 (where the result stops changing: every level's count is a polynomial
// in r of degree two whose roots lie below that) and to 10^9 (where the counts
// still fit).
#define MEDIAN_HELPERS                                                                        \
    "#ifndef MEDIAN_HISTOGRAM\n"                                                              \
    "#define MEDIAN_HISTOGRAM 1\n"                                                            \
    "int medianLevel(float v, int levels)\n"                                                  \
    "{\n"                                                                                     \
    "    return clamp(convert_int_sat(v * (float)(levels - 1)), 0, levels - 1);\n"              \
    "}\n"                                                                                     \
    "void medianCount(long* hist, long* blocks, int level, long delta)\n"                     \
    "{\n"                                                                                     \
    "    hist[level] += delta;\n"                                                             \
    "    blocks[level >> 4] += delta;\n"                                                      \
    "}\n"                                                                                     \
    "long medianSamplesIn(const long* hist, const long* blocks, int lo, int hi)\n"            \
    "{\n"                                                                                     \
    "    long n = 0;\n"                                                                       \
    "    int l = lo;\n"                                                                       \
    "    while (l <= hi && (l & 15) != 0) n += hist[l++];\n"                                  \
    "    while (l + 15 <= hi) { n += blocks[l >> 4]; l += 16; }\n"                            \
    "    while (l <= hi) n += hist[l++];\n"                                                   \
    "    return n;\n"                                                                         \
    "}\n"                                                                                     \
    "int medianFrom(const long* hist, const long* blocks, int lo, long need, int levels)\n"   \
    "{\n"                                                                                     \
    "    if (need <= 0) return lo;\n"                                                         \
    "    long count = 0;\n"                                                                   \
    "    int l = lo;\n"                                                                       \
    "    while ((l & 15) != 0 && l < levels) {\n"                                             \
    "        count += hist[l];\n"                                                             \
    "        if (count >= need) return l;\n"                                                  \
    "        l++;\n"                                                                          \
    "    }\n"                                                                                 \
    "    while (l + 16 <= levels && count + blocks[l >> 4] < need) { count += blocks[l >> 4]; l += 16; }\n" \
    "    while (l < levels) {\n"                                                              \
    "        count += hist[l];\n"                                                             \
    "        if (count >= need) return l;\n"                                                  \
    "        l++;\n"                                                                          \
    "    }\n"                                                                                 \
    "    return levels - 1;\n"                                                                \
    "}\n"                                                                                     \
    "long medianRepeats(int i, long c, long r, int size)\n"                                   \
    "{\n"                                                                                     \
    "    const long first = max(i == 0 ? c - r : (long)i, c - r);\n"                          \
    "    const long last = min(i == size - 1 ? c + r : (long)i, c + r);\n"                    \
    "    return last >= first ? last - first + 1 : 0;\n"                                      \
    "}\n"                                                                                     \
    "void medianFilterLine(__global const float* src, __global float* dst, int y, int width,\n"  \
    "                      int height, int stride, int channel, float radius, float threshold,\n" \
    "                      long* hist, long* blocks, int levels)\n"                              \
    "{\n"                                                                                     \
    "    const long span = (long)width + height;\n"                                           \
    "    const long most = span > 11180 ? 1000000000L : 8 * span * span + 2;\n"                \
    "    const long r = radius >= (float)most ? most : (radius >= 0.0f ? (long)radius : -1L);\n" \
    "    const int top = (int)max(0L, y - r);\n"                                              \
    "    const int bottom = (int)min((long)height - 1, y + r);\n"                             \
    "    for (int l = 0; l < levels; l++) hist[l] = 0;\n"                                     \
    "    for (int b = 0; b < (levels + 15) / 16; b++) blocks[b] = 0;\n"                       \
    "    for (int row = top; row <= bottom; row++) {\n"                                       \
    "        const long rowRepeats = medianRepeats(row, y, r, height);\n"                     \
    "        for (int col = 0; col <= (int)min((long)width - 1, r); col++) {\n"               \
    "            const long repeats = rowRepeats * medianRepeats(col, 0, r, width);\n"        \
    "            medianCount(hist, blocks, medianLevel(src[(row * width + col) * stride + channel], levels), repeats);\n" \
    "        }\n"                                                                             \
    "    }\n"                                                                                 \
    "    for (int x = 0; x < width; x++) {\n"                                                 \
    "        const int at = (x + y * width) * stride + channel;\n"                            \
    "        const int c = medianLevel(src[at], levels);\n"                                   \
    "        const int lo = clamp(convert_int_sat((float)c - threshold), 0, levels - 1);\n"  \
    "        const int hi = clamp(convert_int_sat((float)c + threshold), 0, levels - 1);\n"  \
    "        const long n = medianSamplesIn(hist, blocks, lo, hi);\n"                         \
    "        const int m = medianFrom(hist, blocks, lo, n / 2, levels);\n"                    \
    "        dst[at] = (float)m / (float)(levels - 1);\n"                                     \
    "        if (r < 0) continue;\n"                                                          \
    "        const int addCol = (int)min(x + r + 1, (long)width - 1);\n"                      \
    "        const int removeCol = (int)max(x - r, 0L);\n"                                    \
    "        for (int row = top; row <= bottom; row++) {\n"                                   \
    "            const long repeats = medianRepeats(row, y, r, height);\n"                    \
    "            medianCount(hist, blocks, medianLevel(src[(row * width + addCol) * stride + channel], levels), repeats);\n" \
    "            medianCount(hist, blocks, medianLevel(src[(row * width + removeCol) * stride + channel], levels), -repeats);\n" \
    "        }\n"                                                                             \
    "    }\n"                                                                                 \
    "}\n"                                                                                     \
    "#endif\n"

// One work item per row, so the global size is the height; channels are filtered one after another
// through the same private histogram of MEDIANCOEF levels. A value maps to the level v * (levels -
// 1), truncated and clamped: with 256 levels, 0.5 gives level 127. Window edges repeat border
// samples through medianRepeats: at x = 0 with r = 2, column 0 counts three times and columns 1
// and 2 once each, 5 = 2r + 1 in all. threshold is in levels: with threshold 10, level 127 counts
// only levels 117 to 137.
const char* const kernel_median_filter = MEDIAN_HELPERS R"CL(
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float radiusf, float threshold)
{
    const int y = get_global_id(0);
    const int height = get_global_size(0);
    long hist[MEDIANCOEF];
    long blocks[(MEDIANCOEF + 15) / 16];
    for (int ch = 0; ch < INPUT_CHANNELS_1; ch++)
        medianFilterLine(sourceData, destination, y, imageWidth, height, INPUT_CHANNELS_1, ch, radiusf, threshold,
                         hist, blocks, MEDIANCOEF);
}
)CL";

// Filters channel 0 only, with the same histogram search as above, and copies channels 1 and 2 of
// this row unchanged from the source. Each pixel needs at least three channels, and channels past
// the third are not written. This suits images from kernel_rgb2yuv, whose channel 0 holds the
// weighted brightness.
const char* const kernel_median_luma_filter = MEDIAN_HELPERS R"CL(
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float radiusf, float threshold)
{
    const int y = get_global_id(0);
    const int height = get_global_size(0);
    long hist[MEDIANCOEF];
    long blocks[(MEDIANCOEF + 15) / 16];
    medianFilterLine(sourceData, destination, y, imageWidth, height, INPUT_CHANNELS_1, 0, radiusf, threshold, hist,
                     blocks, MEDIANCOEF);
    for (int x = 0; x < imageWidth; x++) {
        const int at = (x + y * imageWidth) * INPUT_CHANNELS_1;
        destination[at + 1] = sourceData[at + 1];
        destination[at + 2] = sourceData[at + 2];
    }
}
)CL";

// Reads the first three channels of each pixel and writes three channels back at the same
// INPUT_CHANNELS_1 stride. It takes only the two buffers, with none of the shape arguments of the
// element-wise kernels. The Y weights sum to 1, so grey (v, v, v) gives Y = v. U and V then stay
// within 0.0002 * v of 0.5: at v = 1, U is about 0.49994 and V is about 0.49981.
const char* const kernel_rgb2yuv = R"CL(
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int at = p * INPUT_CHANNELS_1;
    const float r = sourceData[at];
    const float g = sourceData[at + 1];
    const float b = sourceData[at + 2];
    destination[at] = 0.299f * r + 0.587f * g + 0.114f * b;
    destination[at + 1] = -0.147108f * r - 0.28886f * g + 0.435912f * b + 0.5f;
    destination[at + 2] = 0.614777f * r - 0.51499f * g - 0.099978f * b + 0.5f;
}
)CL";

// Takes U and V back to zero-centred values before mixing, so u = v = 0.5 returns yy in all three
// channels. For yy = 0.4 and V = 0.6 with U = 0.5, red is 0.4 + 1.13983 * 0.1, about 0.514. The
// layout and argument list match kernel_rgb2yuv.
const char* const kernel_yuv2rgb = R"CL(
__kernel void KERNEL_NAME(__global const float* sourceData, __global float* destination)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int at = p * INPUT_CHANNELS_1;
    const float yy = sourceData[at];
    const float u = sourceData[at + 1] - 0.5f;
    const float v = sourceData[at + 2] - 0.5f;
    destination[at] = yy + 1.13983f * v;
    destination[at + 1] = yy - 0.39465f * u - 0.58060f * v;
    destination[at + 2] = yy + 2.03211f * u;
}
)CL";

// Pixels are fixed at 3 floats. The detail v from data2 is first scaled so that its weighted mean
// (x + 2y + z) / 4 does not exceed limit2: a mean of 0.8 under limit 0.5 scales by 0.625. Means
// below gate2 halve v; between gate2 and 2 * gate2 the factor rises linearly from 0.5 to 1. The
// base s * mix1 + bias is blended back toward s where s is darker than blackMask, with w = 1 - (1
// - u)^2: at half of blackMask w is 0.75. The output is base plus detail.
const char* const kernel_mix2 = R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global const float* data2, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float mix1, float mix2,
                          float bias, float limit2, float gate2, float blackMask)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int at = p * 3;
    const float3 s = (float3)(data1[at], data1[at + 1], data1[at + 2]);
    float3 v = (float3)(data2[at], data2[at + 1], data2[at + 2]);
    float m = (v.x + 2.0f * v.y + v.z) * 0.25f;
    if (m > limit2 || m < -limit2) v = v * limit2 / fabs(m);
    m = fabs(v.x + 2.0f * v.y + v.z) * 0.25f;
    if (m < gate2) {
        v = v * 0.5f;
    } else if (m < 2.0f * gate2) {
        const float m2 = (m - 2.0f * gate2) * 1.5f + 2.0f * gate2;
        v = v * m2 / m;
    }
    v = v * mix2;
    float3 a = s * mix1 + bias;
    if (blackMask > 0.000001f) {
        const float t = (s.x + 2.0f * s.y + s.z) * 0.25f;
        if (t < blackMask) {
            const float u = t / blackMask;
            const float w = 1.0f - (1.0f - u) * (1.0f - u);
            a = s * (1.0f - w) + a * w;
        }
    }
    const float3 r = a + v;
    destination[at] = r.x;
    destination[at + 1] = r.y;
    destination[at + 2] = r.z;
}
)CL";

// Moves each of the first three channels away from, or toward, their plain mean: saturation 0
// gives grey, and 1 leaves the pixel unchanged. (0.6, 0.3, 0.0) has grey 0.3, so saturation 2
// gives (0.9, 0.3, -0.3), unclamped. outputChannels is the pixel stride of input and output alike,
// and channels past the third are not written.
const char* const kernel_saturation = R"CL(
__kernel void KERNEL_NAME(__global const float* data1, __global float* destination,
                          int inputChannels, int outputChannels, int imageWidth, float saturation)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int at = p * outputChannels;
    const float c0 = data1[at];
    const float c1 = data1[at + 1];
    const float c2 = data1[at + 2];
    const float grey = (c0 + c1 + c2) * 0.3333333333333333333f;
    destination[at] = (c0 - grey) * saturation + grey;
    destination[at + 1] = (c1 - grey) * saturation + grey;
    destination[at + 2] = (c2 - grey) * saturation + grey;
}
)CL";

// ---------------------------------------------------------------------------
// Group normalisation pieces, each built in two variants (SUM or SQUARE,
// PLUS or MULTIPLY, AVERAGE or DEVIATION) defined around the text.

const char* const kernel_groupnorm = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* partialSums, int imageHeight)
{
    const int x = get_global_id(0);
    const int step = (int)get_global_size(0) * INPUT_CHANNELS_1;
    float sums[INPUT_CHANNELS_1];
    for (int ch = 0; ch < INPUT_CHANNELS_1; ch++) sums[ch] = 0.0f;
    __global const float* src = data + x * INPUT_CHANNELS_1;
    for (int y = 0; y < imageHeight; y++) {
        for (int ch = 0; ch < INPUT_CHANNELS_1; ch++) {
            const float v = src[ch];
#ifdef SQUARE
            sums[ch] += v * v;
#else
            sums[ch] += v;
#endif
        }
        src += step;
    }
    for (int ch = 0; ch < INPUT_CHANNELS_1; ch++) partialSums[x * INPUT_CHANNELS_1 + ch] = sums[ch];
}
)CL";

const char* const kernel_matrix_vector = R"CL(
__kernel void KERNEL_NAME(__global const float* data, __global float* destination, __global const float* biases,
                          int imageWidth)
{
    const int p = get_global_id(0) + get_global_id(1) * get_global_size(0);
    const int at = p * INPUT_CHANNELS_1;
    for (int i = 0; i < INPUT_CHANNELS_1; i++) {
#ifdef MULTIPLY
        destination[at + i] = data[at + i] * biases[i];
#else
        destination[at + i] = data[at + i] + biases[i];
#endif
    }
}
)CL";

// A group count of 0, or above the channel count, leaves every channel with
// its own value instead of dividing by zero.
const char* const kernel_groupnorm_step2 = R"CL(
__kernel void KERNEL_NAME(__global const float* tempBuffer, __global float* tempBuffer2, __global const float* weights,
                          int groupNum, int imageWidth, int imageHeight)
{
    const int C = INPUT_CHANNELS_1;
    const int N = imageHeight * imageWidth;
    for (int ch = 0; ch < C; ch++) {
        float t = 0.0f;
        for (int j = 0; j < imageWidth; j++) t += tempBuffer[j * C + ch];
#ifdef DEVIATION
        tempBuffer2[ch] = t / N;
#else
        tempBuffer2[ch] = -t / N;
#endif
    }
    const int groupSize = groupNum > 0 ? C / groupNum : 0;
    if (groupSize <= 0) return;
    for (int g = 0; g < groupNum; g++) {
        const int first = g * groupSize;
        float a = 0.0f;
        for (int ch = first; ch < first + groupSize; ch++) a += tempBuffer2[ch];
        a = a / groupSize;
        for (int ch = first; ch < first + groupSize; ch++) {
#ifdef DEVIATION
            tempBuffer2[ch] = weights[ch] / sqrt(a + 0.01f);
#else
            tempBuffer2[ch] = a;
#endif
        }
    }
}
)CL";

// Pairs each kernel text with a name string equal to its variable's name. kernel_activations is
// the one text defined here that has no entry.
const KernelText kernelLibrary[] = {
    {"kernel_zero", kernel_zero},
    {"kernel_add", kernel_add},
    {"kernel_subtract", kernel_subtract},
    {"kernel_mult", kernel_mult},
    {"kernel_invert", kernel_invert},
    {"kernel_concatenate", kernel_concatenate},
    {"kernel_split", kernel_split},
    {"kernel_activation_elu", kernel_activation_elu},
    {"kernel_activation_relu", kernel_activation_relu},
    {"kernel_activation_sigmoid", kernel_activation_sigmoid},
    {"kernel_activation_leakyrelu3", kernel_activation_leakyrelu3},
    {"kernel_activation_leakyrelu1", kernel_activation_leakyrelu1},
    {"kernel_linear_axplusb", kernel_linear_axplusb},
    {"kernel_average_pooling", kernel_average_pooling},
    {"kernel_average_pooling_3x3strides1", kernel_average_pooling_3x3strides1},
    {"kernel_average_pooling_strides1", kernel_average_pooling_strides1},
    {"kernel_max_pooling", kernel_max_pooling},
    {"kernel_global_average_pooling2d", kernel_global_average_pooling2d},
    {"kernel_global_max_pooling", kernel_global_max_pooling},
    {"kernel_upsampling2d", kernel_upsampling2d},
    {"kernel_upsamplingbilinear2d", kernel_upsamplingbilinear2d},
    {"kernel_conv2dt", kernel_conv2dt},
    {"kernel_point_wise_conv", kernel_point_wise_conv},
    {"kernel_depthwiseconv", kernel_depthwiseconv},
    {"kernel_separableconv", kernel_separableconv},
    {"kernel_dense", kernel_dense},
    {"kernel_iir_blur_horizontal", kernel_iir_blur_horizontal},
    {"kernel_iir_blur_vertical", kernel_iir_blur_vertical},
    {"kernel_bilateral_filter", kernel_bilateral_filter},
    {"kernel_median_filter", kernel_median_filter},
    {"kernel_median_luma_filter", kernel_median_luma_filter},
    {"kernel_rgb2yuv", kernel_rgb2yuv},
    {"kernel_yuv2rgb", kernel_yuv2rgb},
    {"kernel_mix2", kernel_mix2},
    {"kernel_saturation", kernel_saturation},
    {"kernel_groupnorm", kernel_groupnorm},
    {"kernel_matrix_vector", kernel_matrix_vector},
    {"kernel_groupnorm_step2", kernel_groupnorm_step2},
};
// Derived from the array itself, so adding or removing an entry keeps it right; the table holds 38
// entries.
const size_t kernelLibrarySize = sizeof(kernelLibrary) / sizeof(kernelLibrary[0]);
