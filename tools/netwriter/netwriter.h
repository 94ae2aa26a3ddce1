#pragma once
// Builds network files in the engine's layered format, for tests and tools.
//
//   netwriter::Network net;                       // version 5 by default
//   net.layers.push_back(netwriter::input(3));
//   net.layers.push_back(netwriter::conv2d(0, 3, 8, 3, 3, "relu"));
//   net.outputs = {1};
//   std::vector<unsigned char> bytes = net.bytes();
//
// The writer writes what it is given: shapes and arrays are not checked
// against each other, so tests can build damaged files on purpose.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace netwriter {

// Little-endian byte sink for network files.
class ByteWriter {
public:
    void i32(int32_t v);
    void f32(float v);
    void tag(const std::string& fourChars);  // exactly four characters
    void floats(const std::vector<float>& values);
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// One layer record. Only the fields of its type are written, in file order.
struct Layer {
    std::string type;                   // four characters, e.g. "co2d", "add "
    std::array<int32_t, 10> inputs;     // -1: none
    std::string activation = "line";    // "dens", "co2d", "depw", "sepa"
    int32_t strideX = 1, strideY = 1;   // "avg2", "maxp", convolutions
    int32_t dilationX = 1, dilationY = 1;  // convolutions, version >= 2
    int32_t poolX = 0, poolY = 0;       // "avg2", "maxp"
    int32_t filterWidth = 0, filterHeight = 0;
    int32_t inputChannels = 0;          // "inpu" (version >= 4), "grpn", "dens", convolutions
    int32_t outputChannels = 0;         // "zero", "grpn", "dens", convolutions
    int32_t groupCount = 0;             // "grpn"
    int32_t splitBegin = 0, splitEnd = 0;  // "spli"
    // "sepa" point-wise step: its output count and the three repeated input counts.
    int32_t pointwiseOutputChannels = 0;
    std::array<int32_t, 3> pointwiseInputChannels{};
    std::vector<float> weights;         // "grpn" scales, "dens" and convolution weights
    std::vector<float> pointwiseWeights;  // "sepa"
    std::vector<float> biases;          // "grpn" offsets, "dens" and convolution biases
    std::vector<float> params;          // "Bila", "Mix2", "Satu", blurs, "ideM"
    // Written instead of biases.size() when set (damaged files).
    std::optional<int32_t> biasCount;

    Layer();
    Layer(std::string type, std::initializer_list<int32_t> inputs);
};

// Layer constructors with consistent shapes; weights and biases are filled
// with a repeatable ramp so that files differ from layer to layer.
Layer none();
Layer input(int32_t channels);
Layer zero(int32_t channels);
Layer elementwise(const std::string& type, std::initializer_list<int32_t> inputs);  // "add ", "relu", ...
Layer groupNorm(int32_t in, int32_t groups, int32_t channels);
Layer dense(int32_t in, int32_t inChannels, int32_t outChannels, const std::string& activation = "line");
Layer pool(const std::string& type, int32_t in, int32_t stride, int32_t size);  // "avg2", "maxp"
Layer conv2d(int32_t in, int32_t inChannels, int32_t outChannels, int32_t filterWidth, int32_t filterHeight,
             const std::string& activation = "line", int32_t stride = 1, int32_t dilation = 1);
Layer depthwise(int32_t in, int32_t channels, int32_t filterWidth, int32_t filterHeight,
                const std::string& activation = "line", int32_t stride = 1, int32_t dilation = 1);
Layer separable(int32_t in, int32_t inChannels, int32_t outChannels, int32_t filterWidth, int32_t filterHeight,
                const std::string& activation = "line", int32_t stride = 1, int32_t dilation = 1);
Layer withParams(const std::string& type, int32_t in, std::vector<float> params);  // "Bila", "Mix2", ...
Layer split(int32_t in, int32_t begin, int32_t end);

// The number of floats each parameter type carries, 0 for other types.
int paramCount(const std::string& type);

// A whole file.
struct Network {
    int32_t version = 5;                // 0: no header, the file starts with the layer count
    int32_t timestamp = 0;              // written from version 3
    std::array<int32_t, 4> reserved{};  // written from version 3
    std::vector<int32_t> outputs;       // written from version 5
    std::string marker = "LAYS";        // written from version 5
    std::optional<int32_t> layerCount;  // written instead of layers.size() when set
    std::optional<int32_t> outputCount;  // written instead of outputs.size() when set
    std::vector<Layer> layers;

    std::vector<unsigned char> bytes() const;
    // Offset of each layer record in bytes(), for tests that damage one.
    std::vector<size_t> layerOffsets() const;
};

// Appends one layer record as a file of the given version holds it.
void writeLayer(ByteWriter& out, const Layer& layer, int32_t version);

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace netwriter
