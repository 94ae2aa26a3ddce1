#pragma once
// A reader of network files for the tests, written apart from the engine's
// loader and the generator: it turns a file into the layer descriptions of
// the CPU reference and insists that every byte belongs to a record.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu_reference.h"

struct FileLayer {
    std::array<int32_t, 10> inputs{};
    int inputChannels = 0;  // as the record states it (0 where it states none)
    cpuref::LayerDesc desc;
};

struct NetworkFile {
    int32_t version = 0;
    int32_t timestamp = 0;
    std::vector<int32_t> outputs;
    std::vector<FileLayer> layers;
};

// Throws std::runtime_error for anything but a well-formed version-5 file
// that ends exactly after its last layer record.
NetworkFile parseNetworkFile(const std::vector<unsigned char>& bytes);

std::vector<unsigned char> readFileBytes(const std::string& path);

// Runs the network on the CPU reference; returns the image of every layer
// (index = layer), the "inpu" layer holding the input.
std::vector<cpuref::Tensor> runOnCpu(const NetworkFile& net, const cpuref::Tensor& input);
