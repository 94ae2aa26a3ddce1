#pragma once
// The benchmark network: a U-Net of the shape photo-retouching networks
// have, with seeded weights, written with netwriter.
#include <cstdint>

#include "netwriter.h"

// 3 input channels; 16, 32, 64 and 128 channels per level, two 3 x 3
// convolutions with relu per level, "avg2" down, "ups2" and "conc" up, and a
// final 1 x 1 convolution to 4 channels. Inputs must be multiples of 8 wide and high.
netwriter::Network makeUNet(uint32_t seed);

// Multiply-adds of one run over a width x height input, counted over the
// convolutions (the other layers are a fraction of a percent).
uint64_t multiplyAdds(const netwriter::Network& net, int width, int height);
