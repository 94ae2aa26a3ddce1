// unet-bench: times the OpenCL engine on the benchmark U-Net through the
// facade's tiled prediction (tile 640, step 512) over a seeded 12-megapixel
// image after a warm-up, and prints seconds per tile (and against one tile
// through the network alone), megapixels per second, achieved GFLOP/s and
// peak resident memory.
//
//   unet-bench [--width W --height H --seed N]
//   unet-bench --export DIR [--repeat N]
//   unet-bench --profile [--repeat N]
//
// --export writes DIR/unet.cnn, DIR/tile.npy (a seeded 640 x 640 x 3 input)
// and DIR/engine.npy (the engine's output for it), times N single runs of
// that tile and prints the median; bench/compare_cpu_libraries.sh reads them.
// --profile runs N passes over one tile, waiting for every layer, and prints
// each layer's kernel, shape, milliseconds and GFLOP/s (or GB/s moved for
// layers without multiply-adds), slowest first.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "ModelLogicOpenCL.h"
#include "TessaronClass.h"
#include "engine_log.h"
#include "fourcc.h"
#include "npy_file.h"
#include "unet_network.h"

namespace {

// Tiles are 640 pixels square and advance by 512, so each step is 128 pixels shorter than a tile;
// both numbers are passed to every predictByTilesFloat call and used in the tile count.
const int kTile = 640, kStep = 512;

// The defaults give a 4000 x 3000 tiled run. repeat is read only by the export and profile modes,
// and main picks --profile over --export when both are given.
struct Options {
    int width = 4000, height = 3000;  // 12 megapixels
    uint32_t seed = 1;
    std::string exportDir;
    int repeat = 5;
    bool profile = false;
};

using Clock = std::chrono::steady_clock;
// duration<double> with its default period counts seconds, so the result is fractional wall-clock
// seconds on the steady clock.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// Interleaved three-channel floats, uniform in [0, 1). The same width, height and seed always give
// the same image; callers offset the seed (+1, +2) so images and the network's weights, seeded
// with the plain seed, use different streams.
std::vector<float> seededImage(int width, int height, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> image(static_cast<size_t>(width) * height * 3);
    for (float& v : image) v = value(generator);
    return image;
}

// Prints the context and the facade's error text for index 0, then exits with status 1;
// [[noreturn]] lets callers use it without a following return.
[[noreturn]] void fail(Tessaron& facade, const std::string& what) {
    std::cerr << "unet-bench: " << what << "\n" << facade.getErrorText(0) << "\n";
    std::exit(1);
}

// The facade on the OpenCL engine with the network loaded.
struct Engine {
    // Declared before facade, so it is initialised from net.bytes() first and destroyed after
    // facade; the constructor body passes its pointer and size to loadModel.
    std::vector<unsigned char> bytes;
    Tessaron facade{0, "unet-bench", ModelSystemOpenCL};

    // Any failure exits the process through fail: no OpenCL engine behind the facade, or a network
    // that does not load.
    explicit Engine(const netwriter::Network& net) : bytes(net.bytes()) {
        if (!facade.modelLogic) fail(facade, "no OpenCL engine");
        if (!facade.loadModel(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()), "",
                              ""))
            fail(facade, "the network did not load");
    }
};

// Builds the network and engine, warms up on one seeded tile, times the network alone, then times
// one tiled pass over the full image and prints the derived rates.
int runTiled(const Options& options) {
    const netwriter::Network net = makeUNet(options.seed);
    Engine engine(net);
    const std::vector<float> image = seededImage(options.width, options.height, options.seed + 1);

    // Warm-up: builds the program for the tile size and touches every buffer.
    const std::vector<float> warmUp = seededImage(kTile, kTile, options.seed + 2);
    // A single 640 x 640 image with the same tile and step, so this prediction does not enter any
    // printed time.
    if (!engine.facade.predictByTilesFloat(warmUp.data(), kTile, kTile, 3, kTile, kStep, 1, nullptr, nullptr))
        fail(engine.facade, "the warm-up failed");

    // The network alone: one tile through a single prediction, best of three.
    double network = 1e30;
    // network starts at 1e30 so the first run always replaces it; the minimum of three runs is
    // kept.
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        if (!engine.facade.predictFloat(warmUp.data(), kTile, kTile, 3, false, true)) fail(engine.facade, "a pass failed");
        network = std::min(network, secondsSince(start));
    }

    const Clock::time_point start = Clock::now();
    if (!engine.facade.predictByTilesFloat(image.data(), options.width, options.height, 3, kTile, kStep, 1, nullptr,
                                           nullptr))
        fail(engine.facade, "the tiled prediction failed");
    const double seconds = secondsSince(start);

    // Ceiling division by the step in each direction: for 4000 x 3000, (4000 + 511) / 512 = 8 and
    // (3000 + 511) / 512 = 6, giving 48 tiles.
    const int64_t tiles = int64_t((options.width + kStep - 1) / kStep) * ((options.height + kStep - 1) / kStep);
    const double megapixels = double(options.width) * options.height / 1e6;
    // The per-tile count assumes a 640 x 640 tile for every tile, so it matches the tile-count
    // estimate rather than partial edge tiles.
    const uint64_t macsPerTile = multiplyAdds(net, kTile, kTile);
    std::printf("network: U-Net 16/32/64/128, %zu layers, %.2f G multiply-adds per %dx%d tile\n", net.layers.size(),
                macsPerTile / 1e9, kTile, kTile);
    std::printf("image: %dx%d (%.1f MP), tile %d, step %d: %lld tiles in %.2f s\n", options.width, options.height,
                megapixels, kTile, kStep, static_cast<long long>(tiles), seconds);
    // The last figure divides per-tile time in the tiled run by the single-prediction time; values
    // above 1 are time the tiled path adds per tile.
    std::printf("seconds per tile: %.3f (the network alone: %.3f; tiled / network %.2f)\n", seconds / double(tiles),
                network, seconds / double(tiles) / network);
    std::printf("megapixels per second: %.3f\n", megapixels / seconds);
    // Two floating-point operations per multiply-add, times the per-tile count and the tile count.
    std::printf("achieved GFLOP/s: %.1f\n", 2.0 * double(macsPerTile) * double(tiles) / seconds / 1e9);
    std::printf("peak resident memory: %.0f MB\n", peakResidentMegabytes());
    return 0;
}

// Writes the network and a seeded tile before building an engine, so a write failure returns 1
// without touching OpenCL; then runs repeat + 1 predictions, timing all but the first.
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
    // Seed + 1 at 640 x 640 is the same tile runProfile uses, so exported results match the
    // profiled input.
    tile.data = seededImage(kTile, kTile, options.seed + 1);
    std::string error;
    if (!npy::writeFile(dir + "/tile.npy", tile, error)) {
        std::cerr << "unet-bench: " << error << "\n";
        return 1;
    }

    Engine engine(net);
    // Holds the last run's result pointer, read after the loop while engine is still alive.
    const float* output = nullptr;
    std::vector<double> times;
    for (int run = 0; run <= options.repeat; ++run) {  // run 0 is the warm-up
        const Clock::time_point start = Clock::now();
        output = engine.facade.predictFloat(tile.data.data(), kTile, kTile, 3, false, true);
        if (!output) fail(engine.facade, "the prediction failed");
        if (run > 0) times.push_back(secondsSince(start));
    }
    // Sorted so the middle element is the median: repeat 5 gives index 2, the third of five; an
    // even count such as 4 also picks index 2, the upper middle.
    std::sort(times.begin(), times.end());

    npy::FloatImage result;
    result.width = result.height = kTile;
    // Four channels, matching makeUNet's final 1 x 1 convolution.
    result.channels = 4;
    // Copies 640 x 640 x 4 = 1,638,400 floats.
    result.data.assign(output, output + result.width * result.height * result.channels);
    if (!npy::writeFile(dir + "/engine.npy", result, error)) {
        std::cerr << "unet-bench: " << error << "\n";
        return 1;
    }
    std::printf("engine seconds per tile: %.4f\n", times[times.size() / 2]);
    std::printf("multiply-adds per tile: %llu\n", static_cast<unsigned long long>(multiplyAdds(net, kTile, kTile)));
    return 0;
}

// Multiply-adds of one run of a sized layer (0 for layers without them).
double layerMultiplyAdds(const NNLayer& l, const NNImage& out) {
    const double pixels = double(out.width) * out.height;
    switch (l.layerType) {
        case fourcc("co2d"): return pixels * out.channels * l.filterWidth * l.filterHeight * l.inputChannels;
        case fourcc("depw"): return pixels * out.channels * l.filterWidth * l.filterHeight;
        case fourcc("sepa"): return pixels * l.inputChannels * (l.filterWidth * l.filterHeight + out.channels);
        case fourcc("dens"): return double(l.inputChannels) * l.outputChannels;
        default: return 0.0;
    }
}

// Formats as width x height x channels, e.g. "640x640x16".
std::string imageShape(const NNImage& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height) + "x" + std::to_string(image.channels);
}

// The dynamic_cast reaches the OpenCL model's per-layer timing, which the facade does not expose.
// After one untimed pass, layer timing is switched on only for the repeat timed passes and off
// again before printing.
int runProfile(const Options& options) {
    const netwriter::Network net = makeUNet(options.seed);
    Engine engine(net);
    auto* logic = dynamic_cast<ModelLogicOpenCL*>(engine.facade.modelLogic.get());
    if (!logic) fail(engine.facade, "no OpenCL engine");
    const std::vector<float> tile = seededImage(kTile, kTile, options.seed + 1);
    if (!engine.facade.predictFloat(tile.data(), kTile, kTile, 3, false, true)) fail(engine.facade, "the warm-up failed");

    NNModel& model = logic->inference.model;
    model.timeLayers = true;
    // Zeroed after the warm-up; the loop below divides these by repeat, reading them as sums over
    // the timed passes.
    model.layerSeconds.assign(model.layers.size(), 0.0);
    const Clock::time_point start = Clock::now();
    for (int run = 0; run < options.repeat; ++run)
        if (!engine.facade.predictFloat(tile.data(), kTile, kTile, 3, false, true)) fail(engine.facade, "a pass failed");
    // Wall-clock per pass, including whatever the facade does outside the layers; printed as the
    // pass with upload and read-back.
    const double seconds = secondsSince(start) / options.repeat;
    model.timeLayers = false;

    struct Row {
        size_t index;
        double ms, cpuMs;
    };
    std::vector<Row> rows;
    double layerTotal = 0.0, cpuTotal = 0.0;
    for (size_t i = 0; i < model.layers.size(); ++i) {
        const double ms = 1e3 * model.layerSeconds[i] / options.repeat;
        const double cpuMs = 1e3 * model.layerCpuSeconds[i] / options.repeat;
        layerTotal += ms;
        cpuTotal += cpuMs;
        // Input layers count toward both totals but are not listed as rows.
        if (model.layers[i]->layerType != fourcc("inpu")) rows.push_back({i, ms, cpuMs});
    }
    // Descending by GPU milliseconds, so the slowest layer prints first.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.ms > b.ms; });

    std::printf("%-5s %-4s %-30s %-24s %9s %9s %6s %14s\n", "layer", "type", "kernel", "shape", "ms", "cpu ms", "%",
                "rate");
    for (const Row& row : rows) {
        const NNLayer& l = *model.layers[row.index];
        const NNImage& out = *model.images[row.index];
        // A negative first input falls back to image 0.
        const NNImage& in = *model.images[l.inputs[0] >= 0 ? l.inputs[0] : 0];
        // Input shape, then output channels, then kernel and stride when there is a filter, e.g.
        // "640x640x16>16 3x3/1".
        std::string shape = imageShape(in) + ">" + std::to_string(out.channels);
        if (l.filterWidth > 0)
            shape += " " + std::to_string(l.filterWidth) + "x" + std::to_string(l.filterHeight) + "/" +
                     std::to_string(l.strides);
        const std::vector<std::string> texts = l.libraryTextNames();
        const double macs = layerMultiplyAdds(l, out);
        char rate[32];
        if (macs > 0) {
            std::snprintf(rate, sizeof rate, "%.1f GFLOP/s", 2.0 * macs / (row.ms * 1e-3) / 1e9);
        } else {
            // Layers without multiply-adds are rated by memory moved: four bytes per float read or
            // written, counting the second input when present; 640 x 640 x 16 in and out is 52.4
            // MB.
            double floats = double(in.elementCount()) + double(out.elementCount());
            if (l.inputs[1] >= 0) floats += double(model.images[l.inputs[1]]->elementCount());
            std::snprintf(rate, sizeof rate, "%.1f GB/s", 4.0 * floats / (row.ms * 1e-3) / 1e9);
        }
        std::printf("%-5zu %-4s %-30s %-24s %9.3f %9.3f %6.1f %14s\n", row.index, fourccText(l.layerType).c_str(),
                    texts.empty() ? "-" : texts[0].c_str(), shape.c_str(), row.ms, row.cpuMs,
                    100.0 * row.ms / layerTotal, rate);
    }
    const double macs = double(multiplyAdds(net, kTile, kTile));
    std::printf("layers: %.3f ms (processor %.3f ms); pass with upload and read-back: %.3f ms; %.1f GFLOP/s over "
                "the pass\n",
                layerTotal, cpuTotal, seconds * 1e3, 2.0 * macs / seconds / 1e9);
    return 0;
}

// --profile is the only flag without a value; every other flag consumes the next argument. A
// missing value, unknown flag or unparsable number returns false, and so does a width or height
// under 8 or a repeat under 1.
bool parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--profile") {
            options.profile = true;
            continue;
        }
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

// Exits with status 2 and usage text on bad arguments; otherwise --profile wins, a non-empty
// export directory selects export, and the tiled benchmark is the default.
int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::cerr << "usage: unet-bench [--width W --height H --seed N] | --export DIR [--repeat N] | --profile "
                     "[--repeat N]\n";
        return 2;
    }
    // Installed before any Engine is built, so every engine call below runs with it in place.
    errorCallback = &collectErrorMessage;
    if (options.profile) return runProfile(options);
    return options.exportDir.empty() ? runTiled(options) : runExport(options);
}
