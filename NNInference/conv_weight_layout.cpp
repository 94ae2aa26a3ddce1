#include "conv_weight_layout.h"

std::vector<float> blockedConvolutionWeights(const std::vector<float>& weights, int64_t outputs, int64_t taps,
                                             int64_t inputs) {
    if (outputs <= 0 || taps <= 0 || inputs <= 0) return {};
    const int64_t blocks = (outputs + kConvOutputBlock - 1) / kConvOutputBlock;
    const int64_t perOutput = taps * inputs;
    std::vector<float> blocked(static_cast<size_t>(blocks * kConvOutputBlock * perOutput), 0.0f);
    for (int64_t o = 0; o < outputs; ++o) {
        const int64_t block = o / kConvOutputBlock, lane = o % kConvOutputBlock;
        for (int64_t i = 0; i < perOutput; ++i) {
            const size_t from = static_cast<size_t>(o * perOutput + i);
            if (from >= weights.size()) break;
            blocked[static_cast<size_t>((block * perOutput + i) * kConvOutputBlock + lane)] = weights[from];
        }
    }
    return blocked;
}
