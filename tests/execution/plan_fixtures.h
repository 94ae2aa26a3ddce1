/*
 * Builders that fill buffer_plan::LayerDescription records for the sizing and plan tests. layer()
 * turns a four-character type name into its fourcc code, copies the given inputs into the input
 * slots in order, and sets reuseInput for a fixed list of types. input(), conv() and groupNorm()
 * build on layer() and add channel counts, filter size and weight and bias counts. conv() and
 * groupNorm() also mark weight and bias buffers as present.
 */
#pragma once
// Small builders of layer descriptions for the sizing and plan tables.
#include <initializer_list>
#include <string>
#include <vector>

#include "buffer_plan.h"
#include "fourcc.h"
#include "layer_type_rules.h"

namespace plan_fixtures {

using buffer_plan::LayerDescription;

inline LayerDescription layer(const std::string& type, std::initializer_list<int> inputs, int outputChannels = 0) {
    LayerDescription d;
    // Only the first four characters are read, so type must hold at least four characters, as "add
    // " does with its trailing space.
    char code[5] = {type[0], type[1], type[2], type[3], 0};
    d.type = fourcc(code);
    int k = 0;
    for (int input : inputs) d.inputs[k++] = input;
    d.outputChannels = outputChannels;
    const LayerTypeInfo* info = findLayerType(d.type);
    // The reuse flag the kernel selection gives these types.
    static const char* const kReuse[] = {"add ", "subt", "mult", "inve", "Mix2", "elu ", "relu", "lre1", "lre3",
                                         "mre1", "AX+B", "Satu", "IIRH", "IIRV", "IIRB", "grpn"};
    // The whole name is compared, so a type string longer than four characters never gets the
    // reuse flag even if its first four match.
    for (const char* reusing : kReuse)
        if (type == reusing) d.reuseInput = true;
    (void)info;
    return d;
}

inline LayerDescription input(int channels) { return layer("inpu", {}, channels); }

// A 3 x 3 convolution with complete weights for inputChannels -> outputChannels.
inline LayerDescription conv(int from, int inputChannels, int outputChannels) {
    LayerDescription d = layer("co2d", {from}, outputChannels);
    d.inputChannels = inputChannels;
    d.filterWidth = d.filterHeight = 3;
    // The weight count is one 3 x 3 kernel for each pair of input and output channels, so conv(0,
    // 3, 3) gives 9 x 3 x 3 = 81.
    d.weightCount = 9ull * inputChannels * outputChannels;
    d.biasCount = outputChannels;
    d.hasWeightsBuffer = d.hasBiasBuffer = true;
    return d;
}

// The third argument is stored as the group count. Weights and biases are one per channel.
inline LayerDescription groupNorm(int from, int channels, int groups) {
    LayerDescription d = layer("grpn", {from}, channels);
    d.inputChannels = channels;
    d.groupCount = groups;
    d.weightCount = channels;
    d.biasCount = channels;
    d.hasWeightsBuffer = d.hasBiasBuffer = true;
    return d;
}

}  // namespace plan_fixtures
