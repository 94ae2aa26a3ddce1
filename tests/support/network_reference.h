#pragma once
// A whole network file's layers run through the CPU reference, and the edge
// handling a tiled run sees: images padded by repeating their edge pixels.
#include <cstdint>
#include <vector>

#include "cpu_reference.h"
#include "netwriter.h"

namespace netref {

// The CPU reference's view of a written layer, with the values the engine keeps.
cpuref::LayerDesc describe(const netwriter::Layer& layer);

// net with seeded random weights (-0.5..0.5) and biases (-0.1..0.1) in every
// layer, so that a wrong weight layout shows in the result.
netwriter::Network withSeededWeights(netwriter::Network net, uint32_t seed);

// Every layer's image of net on the CPU; input layers take inputs in order.
std::vector<cpuref::Tensor> runLayers(const netwriter::Network& net, const std::vector<cpuref::Tensor>& inputs);

// The last layer's image of net on the CPU; input layers take inputs in order.
cpuref::Tensor runNetwork(const netwriter::Network& net, const std::vector<cpuref::Tensor>& inputs);

// in with pad pixels added on every side, each copying the nearest edge pixel.
cpuref::Tensor replicatePad(const cpuref::Tensor& in, int pad);

// The width x height window of in whose top-left corner is (x0, y0).
cpuref::Tensor crop(const cpuref::Tensor& in, int x0, int y0, int width, int height);

}  // namespace netref
