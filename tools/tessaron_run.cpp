// tessaron-run MODEL.cnn INPUT.npy OUTPUT.npy [--tile T --step S --downscale D]
// Runs a network through the inference facade on the OpenCL engine over a
// float32 image (.npy, height x width x channels) and writes the network's
// output as float32 .npy. Without --tile the image goes through the network
// whole; with it, in overlapping tiles (step defaults to the tile, downscale
// to 1). Exit status 0 on success, 1 when loading or the prediction fails
// (the facade's error text on stderr), 2 for bad arguments or files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ModelLogicOpenCL.h"
#include "TessaronClass.h"
#include "engine_log.h"
#include "npy_file.h"

namespace {

const char* const kUsage =
    "usage: tessaron-run MODEL.cnn INPUT.npy OUTPUT.npy [--tile T --step S --downscale D]\n";

struct Options {
    std::string model, input, output;
    int tile = 0;
    int step = 0;  // the tile when not given
    int downscale = 1;
    bool haveTile = false, haveStep = false, haveDownscale = false;  // without a tile: one run over the whole image
};

bool parseInt(const std::string& text, int& value) {
    try {
        size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

// Options with one integer value; a new option is a row here.
struct IntOption {
    const char* name;
    int Options::*field;
    bool Options::*seen;
};
const IntOption kIntOptions[] = {
    {"--tile", &Options::tile, &Options::haveTile},
    {"--step", &Options::step, &Options::haveStep},
    {"--downscale", &Options::downscale, &Options::haveDownscale},
};

bool parseArguments(int argc, char** argv, Options& options, std::string& error) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const IntOption* option = nullptr;
        for (const IntOption& o : kIntOptions)
            if (arg == o.name) option = &o;
        if (!option) {
            if (arg.size() > 1 && arg[0] == '-') {
                error = "unknown option " + arg;
                return false;
            }
            positional.push_back(arg);
            continue;
        }
        if (i + 1 >= argc || !parseInt(argv[i + 1], options.*(option->field))) {
            error = std::string(option->name) + " needs an integer value";
            return false;
        }
        ++i;
        options.*(option->seen) = true;
    }
    if (positional.size() != 3) {
        error = "expected MODEL.cnn INPUT.npy OUTPUT.npy";
        return false;
    }
    if (!options.haveTile && (options.haveStep || options.haveDownscale)) {
        error = "--step and --downscale need --tile";
        return false;
    }
    if (options.haveTile && !options.haveStep) options.step = options.tile;
    options.model = positional[0];
    options.input = positional[1];
    options.output = positional[2];
    return true;
}

bool readBytes(const std::string& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The facade's collected texts, or a plain one when it has none.
int facadeFailure(Tessaron& facade, const std::string& fallback) {
    std::string text = facade.getErrorText(0);
    if (text.find_first_not_of(" \n") == std::string::npos) text = fallback;
    std::cerr << text << (text.back() == '\n' ? "" : "\n");
    return 1;
}

// The shape of what predictFloat returned: the engine's last image.
bool lastImageShape(Tessaron& facade, npy::FloatImage& output) {
    auto* engine = dynamic_cast<ModelLogicOpenCL*>(facade.modelLogic.get());
    if (!engine || engine->inference.model.images.empty()) return false;
    const NNImage* last = engine->inference.model.images.back();
    output.width = last->width;
    output.height = last->height;
    output.channels = last->channels;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseArguments(argc, argv, options, error)) {
        std::cerr << "tessaron-run: " << error << "\n" << kUsage;
        return 2;
    }
    // Failures are collected for the error text, never shown in a dialog.
    errorCallback = &collectErrorMessage;

    // The network bytes stay alive for the whole run: the engine keeps them.
    std::vector<char> model;
    if (!readBytes(options.model, model) || model.empty()) {
        std::cerr << "tessaron-run: cannot read " << options.model << "\n";
        return 2;
    }
    // The facade takes the size as unsigned int.
    if (model.size() > std::numeric_limits<unsigned>::max()) {
        std::cerr << "tessaron-run: " << options.model << " is too large for a network file\n";
        return 2;
    }
    npy::FloatImage input;
    if (!npy::readFile(options.input, input, error)) {
        std::cerr << "tessaron-run: " << error << "\n";
        return 2;
    }

    Tessaron facade(0, std::filesystem::path(options.model).stem().string(), ModelSystemOpenCL);
    if (!facade.modelLogic) return facadeFailure(facade, "no inference engine available");
    // The facade's settings (its log switch, the tiled-run count) are read here.
    char build[1000] = {};
    facade.initializeTessaron("tessaron-run", build);
    if (!facade.loadModel(model.data(), static_cast<unsigned>(model.size()), "", ""))
        return facadeFailure(facade, "cannot load the network " + options.model);

    const auto width = static_cast<unsigned>(input.width), height = static_cast<unsigned>(input.height);
    const auto channels = static_cast<unsigned>(input.channels);
    npy::FloatImage output;
    const float* result = nullptr;
    if (!options.haveTile) {
        result = facade.predictFloat(input.data.data(), width, height, channels, false, true);
        if (result && !lastImageShape(facade, output)) result = nullptr;
    } else {
        try {
            result = facade.predictByTilesFloat(input.data.data(), width, height, channels, options.tile,
                                                options.step, options.downscale, nullptr, nullptr);
        } catch (const TessaronException& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
        output.width = facade.floatResult.width;
        output.height = facade.floatResult.height;
        output.channels = facade.floatResult.numChannels;
    }
    if (!result) return facadeFailure(facade, "the prediction failed");

    output.data.assign(result, result + output.width * output.height * output.channels);
    if (!npy::writeFile(options.output, output, error)) {
        std::cerr << "tessaron-run: " << error << "\n";
        return 1;
    }
    return 0;
}
