// unet-bench: times the OpenCL engine on the benchmark U-Net through the
// facade's tiled prediction (tile 640, step 512) over a seeded 12-megapixel
// image after a warm-up, and prints seconds per tile, megapixels per second,
// achieved GFLOP/s and peak resident memory.
//
//   unet-bench [--width W --height H --seed N]
//   unet-bench --export DIR [--repeat N]
//
// --export writes DIR/unet.cnn, DIR/tile.npy (a seeded 640 x 640 x 3 input)
// and DIR/engine.npy (the engine's output for it), times N single runs of
// that tile and prints the median; bench/compare_cpu_libraries.sh reads them.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "TessaronClass.h"
#include "engine_log.h"
#include "npy_file.h"
#include "unet_network.h"

namespace {

const int kTile = 640, kStep = 512;

struct Options {
    int width = 4000, height = 3000;  // 12 megapixels
    uint32_t seed = 1;
    std::string exportDir;
    int repeat = 5;
};

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

std::vector<float> seededImage(int width, int height, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> image(static_cast<size_t>(width) * height * 3);
    for (float& v : image) v = value(generator);
    return image;
}

[[noreturn]] void fail(Tessaron& facade, const std::string& what) {
    std::cerr << "unet-bench: " << what << "\n" << facade.getErrorText(0) << "\n";
    std::exit(1);
}

// The facade on the OpenCL engine with the network loaded.
struct Engine {
    std::vector<unsigned char> bytes;
    Tessaron facade{0, "unet-bench", ModelSystemOpenCL};

    explicit Engine(const netwriter::Network& net) : bytes(net.bytes()) {
        if (!facade.modelLogic) fail(facade, "no OpenCL engine");
        if (!facade.loadModel(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()), "",
                              ""))
            fail(facade, "the network did not load");
    }
};

int runTiled(const Options& options) {
    const netwriter::Network net = makeUNet(options.seed);
    Engine engine(net);
    const std::vector<float> image = seededImage(options.width, options.height, options.seed + 1);

    // Warm-up: builds the program for the tile size and touches every buffer.
    const std::vector<float> warmUp = seededImage(kTile, kTile, options.seed + 2);
    if (!engine.facade.predictByTilesFloat(warmUp.data(), kTile, kTile, 3, kTile, kStep, 1, nullptr, nullptr))
        fail(engine.facade, "the warm-up failed");

    const Clock::time_point start = Clock::now();
    if (!engine.facade.predictByTilesFloat(image.data(), options.width, options.height, 3, kTile, kStep, 1, nullptr,
                                           nullptr))
        fail(engine.facade, "the tiled prediction failed");
    const double seconds = secondsSince(start);

    const int64_t tiles = int64_t((options.width + kStep - 1) / kStep) * ((options.height + kStep - 1) / kStep);
    const double megapixels = double(options.width) * options.height / 1e6;
    const uint64_t macsPerTile = multiplyAdds(net, kTile, kTile);
    std::printf("network: U-Net 16/32/64/128, %zu layers, %.2f G multiply-adds per %dx%d tile\n", net.layers.size(),
                macsPerTile / 1e9, kTile, kTile);
    std::printf("image: %dx%d (%.1f MP), tile %d, step %d: %lld tiles in %.2f s\n", options.width, options.height,
                megapixels, kTile, kStep, static_cast<long long>(tiles), seconds);
    std::printf("seconds per tile: %.3f\n", seconds / double(tiles));
    std::printf("megapixels per second: %.3f\n", megapixels / seconds);
    std::printf("achieved GFLOP/s: %.1f\n", 2.0 * double(macsPerTile) * double(tiles) / seconds / 1e9);
    std::printf("peak resident memory: %.0f MB\n", peakResidentMegabytes());
    return 0;
}

int runExport(const Options& options) {
    const netwriter::Network net = makeUNet(options.seed);
    const std::string dir = options.exportDir;
    if (!netwriter::writeFile(dir + "/unet.cnn", net.bytes())) {
        std::cerr << "unet-bench: cannot write " << dir << "/unet.cnn\n";
        return 1;
    }
    npy::FloatImage tile;
    tile.width = tile.height = kTile;
    tile.channels = 3;
    tile.data = seededImage(kTile, kTile, options.seed + 1);
    std::string error;
    if (!npy::writeFile(dir + "/tile.npy", tile, error)) {
        std::cerr << "unet-bench: " << error << "\n";
        return 1;
    }

    Engine engine(net);
    const float* output = nullptr;
    std::vector<double> times;
    for (int run = 0; run <= options.repeat; ++run) {  // run 0 is the warm-up
        const Clock::time_point start = Clock::now();
        output = engine.facade.predictFloat(tile.data.data(), kTile, kTile, 3, false, true);
        if (!output) fail(engine.facade, "the prediction failed");
        if (run > 0) times.push_back(secondsSince(start));
    }
    std::sort(times.begin(), times.end());

    npy::FloatImage result;
    result.width = result.height = kTile;
    result.channels = 4;
    result.data.assign(output, output + result.width * result.height * result.channels);
    if (!npy::writeFile(dir + "/engine.npy", result, error)) {
        std::cerr << "unet-bench: " << error << "\n";
        return 1;
    }
    std::printf("engine seconds per tile: %.4f\n", times[times.size() / 2]);
    std::printf("multiply-adds per tile: %llu\n", static_cast<unsigned long long>(multiplyAdds(net, kTile, kTile)));
    return 0;
}

bool parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        try {
            if (arg == "--width") options.width = std::stoi(value);
            else if (arg == "--height") options.height = std::stoi(value);
            else if (arg == "--seed") options.seed = static_cast<uint32_t>(std::stoul(value));
            else if (arg == "--repeat") options.repeat = std::stoi(value);
            else if (arg == "--export") options.exportDir = value;
            else return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return options.width >= 8 && options.height >= 8 && options.repeat >= 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::cerr << "usage: unet-bench [--width W --height H --seed N] | --export DIR [--repeat N]\n";
        return 2;
    }
    errorCallback = &collectErrorMessage;
    return options.exportDir.empty() ? runTiled(options) : runExport(options);
}
