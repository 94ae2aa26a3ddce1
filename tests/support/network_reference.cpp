/*
 * Evaluates written networks on the CPU reference, one layer at a time. describe turns each
 * written layer into a cpuref::LayerDesc, and runLayers feeds every layer the results of earlier
 * layers by index, handing out the caller's inputs in order to input layers. runNetwork keeps only
 * the last result; replicatePad and crop build the padded and windowed images a tiled run compares
 * against.
 */
#include "network_reference.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fourcc.h"
#include "tensor_compare.h"

namespace netref {

namespace {

// Takes at most the first four characters and fills a shorter text with spaces, so an empty text
// gives four spaces.
int32_t tagOf(const std::string& text) {
    char four[5] = {' ', ' ', ' ', ' ', '\0'};
    for (size_t i = 0; i < 4 && i < text.size(); ++i) four[i] = text[i];
    return fourcc(four);
}

}  // namespace

cpuref::LayerDesc describe(const netwriter::Layer& layer) {
    cpuref::LayerDesc d;
    d.type = tagOf(layer.type);
    d.activation = tagOf(layer.activation);
    d.filterWidth = layer.filterWidth;
    d.filterHeight = layer.filterHeight;
    // Of each x/y pair the engine keeps the y value.
    d.strides = layer.strideY;
    d.dilation = layer.dilationY;
    d.pool = layer.poolY;
    d.groupCount = layer.groupCount;
    // A split layer's output is the channel range it cuts: begin 2, end 5 gives 3 channels.
    d.outputChannels = layer.type == "spli" ? layer.splitEnd - layer.splitBegin : layer.outputChannels;
    d.splitBegin = layer.splitBegin;
    d.params = layer.params;
    d.weights = layer.weights;
    d.pointwiseWeights = layer.pointwiseWeights;
    d.biases = layer.biases;
    return d;
}

netwriter::Network withSeededWeights(netwriter::Network net, uint32_t seed) {
    for (netwriter::Layer& layer : net.layers) {
        // The seed grows by 3 before each tensor, so with seed 0 the first layer uses 3, 6 and 9
        // and the next 12, 15 and 18; tensor sizes stay as written.
        layer.weights = randomTensor(layer.weights.size(), seed += 3, -0.5f, 0.5f);
        layer.pointwiseWeights = randomTensor(layer.pointwiseWeights.size(), seed += 3, -0.5f, 0.5f);
        layer.biases = randomTensor(layer.biases.size(), seed += 3, -0.1f, 0.1f);
    }
    return net;
}

std::vector<cpuref::Tensor> runLayers(const netwriter::Network& net, const std::vector<cpuref::Tensor>& inputs) {
    std::vector<cpuref::Tensor> results;
    size_t nextInput = 0;
    for (const netwriter::Layer& layer : net.layers) {
        if (layer.type == "inpu") {
            if (nextInput >= inputs.size()) throw std::invalid_argument("network wants more inputs");
            results.push_back(inputs[nextInput++]);
            continue;
        }
        // Each layer pushes exactly one result, so a layer's index is its result's index; at()
        // throws for an index not yet computed.
        const cpuref::Tensor& first = results.at(static_cast<size_t>(layer.inputs[0]));
        const cpuref::Tensor* second =
            layer.inputs[1] >= 0 ? &results.at(static_cast<size_t>(layer.inputs[1])) : nullptr;
        results.push_back(cpuref::runLayer(describe(layer), first, second));
    }
    return results;
}

cpuref::Tensor runNetwork(const netwriter::Network& net, const std::vector<cpuref::Tensor>& inputs) {
    std::vector<cpuref::Tensor> results = runLayers(net, inputs);
    if (results.empty()) throw std::invalid_argument("network without layers");
    return results.back();
}

cpuref::Tensor replicatePad(const cpuref::Tensor& in, int pad) {
    cpuref::Tensor out(in.width + 2 * pad, in.height + 2 * pad, in.channels);
    for (int y = 0; y < out.height; ++y) {
        // Clamping repeats edge rows: with pad 2 and height 4, output rows 0 and 1 read row 0, and
        // rows 6 and 7 read row 3.
        const int sy = std::clamp(y - pad, 0, in.height - 1);
        for (int x = 0; x < out.width; ++x) {
            const int sx = std::clamp(x - pad, 0, in.width - 1);
            for (int c = 0; c < in.channels; ++c) out.at(x, y, c) = in.at(sx, sy, c);
        }
    }
    return out;
}

cpuref::Tensor crop(const cpuref::Tensor& in, int x0, int y0, int width, int height) {
    cpuref::Tensor out(width, height, in.channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < in.channels; ++c) out.at(x, y, c) = in.at(x0 + x, y0 + y, c);
    return out;
}

}  // namespace netref
