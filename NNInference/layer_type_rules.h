#pragma once
// One row per layer type: how the sizing derives the layer's image, what it
// must check before the layer may run, how the layer is dispatched and which
// scalar arguments its single kernel takes after the two image buffers.
#include <cstdint>

// How the output channel count is derived.
enum class ChannelRule : uint8_t {
    FromInput,   // the first input's channel count
    AsLoaded,    // the value read from the network file
    Concatenated,  // first input's channels + second input's channels
};

// How the output width and height are derived from the first input.
enum class SizeRule : uint8_t {
    Divided,   // input size divided by the stride
    Doubled,   // input size divided by the stride, times two
    OnePixel,  // 1 x 1
};

// The weight arrays a type needs and how many values its kernel reads from
// each (ic: input channels, oc: output channels, fw x fh: filter size).
enum class WeightRule : uint8_t {
    None,
    Convolution,  // weights fw*fh*ic*oc, biases oc
    Depthwise,    // weights fw*fh*ic, biases oc
    Separable,    // weights fw*fh*ic, point-wise ic*oc, biases oc
    Dense,        // weights ic*oc, biases oc
    GroupNorm,    // gamma ic, beta oc
};

// Which routine runs the layer.
enum class Runner : uint8_t {
    Nothing,     // "none" and "inpu"
    Single,      // one kernel, one input
    TwoInputs,   // one kernel, two inputs
    RecursiveBlur,  // "IIRB" and "SBlu"
    GroupNorm,   // "grpn"
};

// The image extent bound behind the channel counts of a single-kernel layer.
enum class ExtentArgs : uint8_t {
    Width,           // output width
    Height,          // output height
    WidthAndHeight,  // output width, output height
};

struct LayerTypeInfo {
    int32_t type;
    ChannelRule channels;
    SizeRule size;
    Runner runner;
    WeightRule weights;
    ExtentArgs extent;
    bool usesStrides;       // the kernel steps through its input by STRIDES / DILATION_RATE
    bool bindsSplitBegin;   // "spli": the first channel follows the extent
    uint8_t exactChannels;  // both inputs and the output must have this many channels (0: any)
    uint8_t minChannels;    // the input must have at least this many channels
    bool equalChannels;     // both inputs must have the same channel count
};

// The row of a type, or nullptr for a type the engine does not know.
const LayerTypeInfo* findLayerType(int32_t type);

// Types whose layers read none of their inputs.
bool readsNoInputs(int32_t type);
