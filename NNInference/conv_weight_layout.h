#pragma once
// The device layout of convolution weights. The file holds them as
// [output channel][filter row][filter column][input channel]; the kernels read
// them in blocks of output channels, [block][filter row][filter column]
// [input channel][output channel within the block], so that one vector load
// gives the weights of a whole block for one tap and input channel. The last
// block is padded with zero weights.
#include <cstddef>
#include <cstdint>
#include <vector>

// Output channels per block; the kernels' CONV_BLOCK.
constexpr int kConvOutputBlock = 16;

// The blocked copy of weights for outputs x taps x inputs values (taps = filter
// width x height). Values beyond the array (a short array) are taken as 0.
std::vector<float> blockedConvolutionWeights(const std::vector<float>& weights, int64_t outputs, int64_t taps,
                                             int64_t inputs);
