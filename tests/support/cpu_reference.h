#pragma once
// Plain C++ reference of every engine kernel and of every layer type, used to
// check the device results of single kernels and of whole networks. Tensors
// use the engine's layout: element (x, y, c) at (x + y * width) * channels + c.
// Sums run in single precision in the order the kernels use.
#include <cstdint>
#include <vector>

#include "fourcc.h"

namespace cpuref {

struct Tensor {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> data;

    Tensor() = default;
    Tensor(int w, int h, int c, float fill = 0.0f)
        : width(w), height(h), channels(c), data(static_cast<size_t>(w) * h * c, fill) {}
    Tensor(int w, int h, int c, std::vector<float> values) : width(w), height(h), channels(c), data(std::move(values)) {}

    float& at(int x, int y, int c) { return data[(static_cast<size_t>(y) * width + x) * channels + c]; }
    float at(int x, int y, int c) const { return data[(static_cast<size_t>(y) * width + x) * channels + c]; }
};

// The prelude's activation functions by activation tag ("elu ", "relu",
// "lre1", "lre3", "sigm", "line").
float activate(int32_t activationTag, float x);

// ---- Element-wise ----
Tensor zero(int width, int height, int channels);
Tensor add(const Tensor& a, const Tensor& b);
Tensor subtract(const Tensor& a, const Tensor& b);
// The second input's channels repeat across the first input's channels.
Tensor mult(const Tensor& a, const Tensor& b);
Tensor invert(const Tensor& a);
Tensor concatenate(const Tensor& a, const Tensor& b);
Tensor split(const Tensor& in, int startChannel, int count);
Tensor activation(const Tensor& in, int32_t activationTag);
Tensor linear(const Tensor& in, float a, float b);

// ---- Pooling and resampling (channel count kept) ----
Tensor averagePool2(const Tensor& in);          // 2 x 2 window, stride 2
Tensor averagePool3x3Stride1(const Tensor& in); // edges repeated, x 0.11111111
Tensor averagePool2x2Stride1(const Tensor& in); // window anchored top left
Tensor maxPool2(const Tensor& in);
Tensor globalAveragePool(const Tensor& in);     // 1 x 1 x C
Tensor globalMaxPool(const Tensor& in);
Tensor upsample2(const Tensor& in);             // nearest neighbour
Tensor upsampleBilinear2(const Tensor& in);

// ---- Convolutions and dense; outputs are input size / strides ----
struct ConvParams {
    int filterWidth = 1;
    int filterHeight = 1;
    int strides = 1;
    int dilation = 1;
    int32_t activation = fourcc("line");
};
// Zero-padded convolution centred on input (x S + S / 2, y S + S / 2);
// weights [output][row][column][input channel].
Tensor conv2d(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& biases,
              int outputChannels, const ConvParams& p);
// 1 x 1 convolution reading input pixel (x S, y S); weights [output][input].
Tensor pointwiseConv(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& biases,
                     int outputChannels, const ConvParams& p);
// One filter per channel, [row][column][channel]; no dilation.
Tensor depthwiseConv(const Tensor& in, const std::vector<float>& filter, const std::vector<float>& biases,
                     const ConvParams& p);
// Depth-wise [row][column][input] then point-wise [output][input]; no dilation.
Tensor separableConv(const Tensor& in, const std::vector<float>& weightsDW, const std::vector<float>& weightsPW,
                     const std::vector<float>& biases, int outputChannels, const ConvParams& p);
// The first inputChannels values of the input as a vector; weights [input][output].
Tensor dense(const Tensor& in, const std::vector<float>& weights, const std::vector<float>& biases, int inputChannels,
             int outputChannels, int32_t activationTag);

// ---- Filters ----
Tensor iirBlurHorizontal(const Tensor& in, float k, float threshold);
Tensor iirBlurVertical(const Tensor& in, float k, float threshold);
// Smoothing coefficient of a blur layer from its strength p0.
float iirCoefficient(float p0);
Tensor bilateral(const Tensor& in, float sigma, float invEdgeThreshold);
// radius and threshold as the kernel receives them (threshold in levels).
Tensor median(const Tensor& in, float radius, float thresholdLevels);
Tensor medianLuma(const Tensor& in, float radius, float thresholdLevels);
Tensor rgb2yuv(const Tensor& in);
Tensor yuv2rgb(const Tensor& in);
// params: mix1, mix2, bias, limit2, gate2, blackMask; three-channel images.
Tensor mix2(const Tensor& first, const Tensor& second, const std::vector<float>& params);
Tensor saturation(const Tensor& in, float saturation);

// ---- Group normalisation ----
// Per-column channel sums (or sums of squares): width x channels values.
std::vector<float> groupNormColumnSums(const Tensor& in, bool square);
// Adds (or multiplies by) one value per channel.
Tensor matrixVector(const Tensor& in, const std::vector<float>& perChannel, bool multiply);
// The factors step: minus the group means (deviation false) or
// gamma / sqrt(group mean of the values + 0.01) (deviation true).
std::vector<float> groupNormFactors(const std::vector<float>& columnSums, int channels, int groups,
                                    const std::vector<float>& gamma, int width, int height, bool deviation);
// (x - group mean) * gamma / sqrt(group variance + 0.01) + beta, in double.
Tensor groupNorm(const Tensor& in, int groups, const std::vector<float>& gamma, const std::vector<float>& beta);

// ---- Whole layers ----
// The fields of a layer record that decide its result.
struct LayerDesc {
    int32_t type = 0;
    int32_t activation = fourcc("line");
    int filterWidth = 0;
    int filterHeight = 0;
    int strides = 1;
    int dilation = 1;
    int pool = 0;
    int groupCount = 0;
    int outputChannels = 0;  // as loaded ("co2d", "sepa", "dens", "spli", "zero")
    int splitBegin = 0;
    int mode = 0;  // run mode of "IIRB" and "SBlu"
    std::vector<float> params;
    std::vector<float> weights;
    std::vector<float> pointwiseWeights;
    std::vector<float> biases;
};
// The image a layer of this description computes from its inputs
// (second is needed by "add ", "subt", "mult", "conc" and "Mix2").
Tensor runLayer(const LayerDesc& layer, const Tensor& first, const Tensor* second = nullptr);

}  // namespace cpuref
