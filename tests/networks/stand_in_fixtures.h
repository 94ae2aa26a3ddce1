#pragma once
// The committed stand-in networks and small synthetic photos to run them on.
#include <ostream>
#include <string>
#include <vector>

#include "cpu_reference.h"
#include "network_file.h"

struct StandInCase {
    std::string name;        // resource name, type "cnn"
    int inputChannels;
    int outputChannels;
    int fixedSize;           // 0: any size (tiled by the product); else width = height
    int tile, step;          // the product's tiled prediction; 0 when not tiled

    int tilingMargin() const { return (tile - step) / 2; }
    // The size the network is run at: a whole tile, or its fixed size.
    int runSize() const { return fixedSize ? fixedSize : tile; }
};

inline void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

// Pellaro: tile 640, step 512; Ornilla: tile 480, step 384; face size: 256 x 256.
inline const std::vector<StandInCase>& standInCases() {
    static const std::vector<StandInCase> cases = {
        {"Pellaro", 3, 4, 0, 640, 512},
        {"segmentationOrnilla", 3, 3, 0, 480, 384},
        {"regression_facesize", 3, 2, 256, 0, 0},
    };
    return cases;
}

inline std::string resourcePath(const std::string& name) {
    return std::string(MAROLVENTA_RESOURCES_DIR) + "/" + name + ".cnn";
}

inline NetworkFile loadStandIn(const std::string& name) { return parseNetworkFile(readFileBytes(resourcePath(name))); }

// The image of the network's first output layer.
inline cpuref::Tensor runStandIn(const NetworkFile& net, const cpuref::Tensor& input) {
    return runOnCpu(net, input).at(static_cast<size_t>(net.outputs.at(0)));
}

inline cpuref::Tensor flatImage(int w, int h, float r, float g, float b) {
    cpuref::Tensor t(w, h, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            t.at(x, y, 0) = r;
            t.at(x, y, 1) = g;
            t.at(x, y, 2) = b;
        }
    return t;
}

inline void paint(cpuref::Tensor& t, int x, int y, float r, float g, float b) {
    t.at(x, y, 0) = r;
    t.at(x, y, 1) = g;
    t.at(x, y, 2) = b;
}

// A photo-like test card: smooth colour ramps with some texture, values in 0..1.
inline cpuref::Tensor testCard(int w, int h, unsigned seed) {
    cpuref::Tensor t(w, h, 3);
    unsigned s = seed * 2654435761u + 1u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const float noise = static_cast<float>((s >> 8) & 0xffff) / 65535.0f * 0.2f;
            paint(t, x, y, 0.2f + 0.6f * x / w + noise, 0.15f + 0.5f * y / h + 0.5f * noise,
                  0.7f - 0.5f * (x + y) / (w + h) + 0.3f * noise);
        }
    return t;
}
