/*
 * Builds the benchmark U-Net as an ordered netwriter layer list and counts its multiply-adds.
 * makeUNet appends layers through a helper that returns each layer's index, which later layers
 * name as their inputs, so every input precedes its user; weights are drawn only after the whole
 * structure exists. multiplyAdds walks that same order, deriving each layer's output shape from
 * shapes already computed.
 */
#include "unet_network.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// He-uniform weights keep the activations of a deep relu stack near unit size.
void seedWeights(netwriter::Layer& layer, std::mt19937& generator) {
    // For the first convolution, 3 x 3 x 3 = 27 gives a bound of sqrt(6 / 27), about 0.47; a 3 x 3
    // x 16 layer gives sqrt(6 / 144), about 0.20.
    const float fanIn = static_cast<float>(layer.filterWidth * layer.filterHeight * layer.inputChannels);
    std::uniform_real_distribution<float> weight(-std::sqrt(6.0f / fanIn), std::sqrt(6.0f / fanIn));
    std::uniform_real_distribution<float> bias(-0.05f, 0.05f);
    for (float& w : layer.weights) w = weight(generator);
    for (float& b : layer.biases) b = bias(generator);
}

}  // namespace

netwriter::Network makeUNet(uint32_t seed) {
    using namespace netwriter;
    const int widths[] = {16, 32, 64, 128};
    const int levels = 4;
    Network net;
    net.timestamp = 20260101;
    std::vector<Layer>& layers = net.layers;
    // Returns the new layer's index, which later layers use as their input reference.
    auto add = [&layers](Layer layer) {
        layers.push_back(std::move(layer));
        return static_cast<int32_t>(layers.size() - 1);
    };
    // Two 3 x 3 relu convolutions in a row; returns the second one's index.
    auto doubleConv = [&add](int32_t in, int inChannels, int outChannels) {
        const int32_t first = add(conv2d(in, inChannels, outChannels, 3, 3, "relu"));
        return add(conv2d(first, outChannels, outChannels, 3, 3, "relu"));
    };

    int32_t x = add(input(3));
    int channels = 3;
    std::vector<int32_t> skips;
    // Level 0 runs at full size; each later level halves first, so after four levels x is 128
    // channels at one eighth of the input. skips ends with four entries, the last being x itself.
    for (int level = 0; level < levels; ++level) {
        if (level > 0) x = add(pool("avg2", x, 2, 2));
        x = doubleConv(x, channels, widths[level]);
        channels = widths[level];
        skips.push_back(x);
    }
    // Levels 2 down to 0: upsample, join with the skip at the same size, then convolve, e.g. level
    // 2 takes 128 + 64 = 192 channels to 64.
    for (int level = levels - 2; level >= 0; --level) {
        const int32_t up = add(Layer("ups2", {x}));
        const int32_t joined = add(Layer("conc", {up, skips[level]}));
        x = doubleConv(joined, channels + widths[level], widths[level]);
        channels = widths[level];
    }
    x = add(conv2d(x, channels, 4, 1, 1, "line"));
    net.outputs = {x};

    // One generator over all layers in order, so a given seed always yields the same weights.
    std::mt19937 generator(seed);
    for (Layer& layer : layers)
        if (layer.type == "co2d") seedWeights(layer, generator);
    return net;
}

// A layer with a negative first input takes the given size with 0 channels. Only co2d adds to the
// total; a type not handled here throws invalid_argument, and a reference to a later layer throws
// from at().
uint64_t multiplyAdds(const netwriter::Network& net, int width, int height) {
    struct Shape {
        int64_t width, height, channels;
    };
    std::vector<Shape> shapes;
    uint64_t total = 0;
    for (const netwriter::Layer& l : net.layers) {
        const Shape in = l.inputs[0] >= 0 ? shapes.at(static_cast<size_t>(l.inputs[0])) : Shape{width, height, 0};
        Shape out = in;
        if (l.type == "inpu") {
            out.channels = l.inputChannels;
        } else if (l.type == "co2d") {
            out = {in.width / l.strideX, in.height / l.strideY, l.outputChannels};
            // The pixel-channel product is converted before multiplying by filter sizes and input
            // channels.
            total += static_cast<uint64_t>(out.width * out.height * out.channels) * l.filterWidth * l.filterHeight *
                     l.inputChannels;
        } else if (l.type == "avg2") {
            out = {in.width / 2, in.height / 2, in.channels};
        } else if (l.type == "ups2") {
            out = {in.width * 2, in.height * 2, in.channels};
        } else if (l.type == "conc") {
            out.channels += shapes.at(static_cast<size_t>(l.inputs[1])).channels;
        } else {
            throw std::invalid_argument("multiplyAdds: layer type " + l.type + " not counted");
        }
        shapes.push_back(out);
    }
    return total;
}
