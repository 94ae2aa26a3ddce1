// tessaron-inspect MODEL.cnn: loads a network file on the first OpenCL device
// and prints its header and one line per layer. On a file the engine refuses
// it prints the engine's error text to stderr and exits with status 1.
// tessaron-inspect --devices: lists the OpenCL devices as the engine rates and
// orders them (position, rating, memory, limits).
// tessaron-inspect --program WxH MODEL.cnn: sizes the network for an input of
// W x H pixels and prints the program text built for it.
#include <CL/cl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "NNModel.h"
#include "cl_info_text.h"
#include "device_report.h"
#include "engine_log.h"
#include "kernel_library.h"
#include "runtime_cache.h"

namespace {

struct Options {
    std::string modelPath;
    bool listDevices = false;
    int programWidth = 0;  // > 0: print the program text for this input size
    int programHeight = 0;
};

// "WxH" with both numbers positive.
bool parseSize(const std::string& text, int& width, int& height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    try {
        size_t used = 0;
        const int w = std::stoi(text.substr(0, x), &used);
        if (used != x) return false;
        const std::string rest = text.substr(x + 1);
        const int h = std::stoi(rest, &used);
        if (used != rest.size() || w < 1 || h < 1) return false;
        width = w;
        height = h;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Options that take no value or one value; new options are rows here.
struct OptionSpec {
    const char* name;
    bool takesValue;
    const char* help;
    std::function<bool(Options&, const std::string& value)> apply;
};

const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = {
        {"--devices", false, "list the OpenCL devices with the engine's ratings, best first",
         [](Options& o, const std::string&) {
             o.listDevices = true;
             return true;
         }},
        {"--program", true, "WxH: print the program text the network builds for a W x H input",
         [](Options& o, const std::string& value) { return parseSize(value, o.programWidth, o.programHeight); }},
    };
    return table;
}

void printUsage(const char* program) {
    std::fprintf(stderr, "usage: %s [options] MODEL.cnn\n       %s --devices\n       %s --program WxH MODEL.cnn\n",
                 program, program, program);
    for (const OptionSpec& o : optionTable())
        std::fprintf(stderr, "  %s%s  %s\n", o.name, o.takesValue ? " VALUE" : "", o.help);
}

bool parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() > 1 && arg[0] == '-') {
            const OptionSpec* spec = nullptr;
            for (const OptionSpec& o : optionTable())
                if (arg == o.name) spec = &o;
            if (!spec) {
                std::fprintf(stderr, "unknown option %s\n", arg.c_str());
                return false;
            }
            std::string value;
            if (spec->takesValue) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "option %s needs a value\n", arg.c_str());
                    return false;
                }
                value = argv[++i];
            }
            if (!spec->apply(options, value)) {
                std::fprintf(stderr, "bad value for %s: %s\n", arg.c_str(), value.c_str());
                return false;
            }
        } else if (options.modelPath.empty()) {
            options.modelPath = arg;
        } else {
            std::fprintf(stderr, "more than one network file given\n");
            return false;
        }
    }
    return !options.modelPath.empty() || options.listDevices;
}

// Prints the engine's collected error texts to stderr.
void printEngineErrors() {
    std::string collected, errorLog;
    engine_texts::drain(collected, errorLog);
    std::cerr << collected << errorLog;
    if (!errorLog.empty() && errorLog.back() != '\n') std::cerr << "\n";
}

// A context on the first device of the first platform that has one.
class FirstDeviceContext {
public:
    FirstDeviceContext() {
        cl_uint platformCount = 0;
        if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) return;
        std::vector<cl_platform_id> platforms(platformCount);
        if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) return;
        for (cl_platform_id p : platforms) {
            // A runtime whose cache setting would end the process is never asked.
            const std::string unusable =
                runtime_cache::unusableSetting(clInfoText(clGetPlatformInfo, p, CL_PLATFORM_NAME));
            if (!unusable.empty()) {
                std::cerr << unusable << "\n";
                continue;
            }
            if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr) != CL_SUCCESS) continue;
            cl_int status = CL_SUCCESS;
            context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
            if (status == CL_SUCCESS && context_) return;
            context_ = nullptr;
        }
        device_ = nullptr;
    }
    ~FirstDeviceContext() {
        if (context_) clReleaseContext(context_);
    }
    FirstDeviceContext(const FirstDeviceContext&) = delete;
    FirstDeviceContext& operator=(const FirstDeviceContext&) = delete;
    cl_context context() const { return context_; }
    cl_device_id device() const { return device_; }
    std::string deviceName() const {
        char name[256] = {};
        clGetDeviceInfo(device_, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
        return name;
    }

private:
    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
};

std::string inputList(const NNLayer& layer) {
    std::string text;
    for (int32_t input : layer.inputs) {
        if (input == -1) continue;
        if (!text.empty()) text += ",";
        text += std::to_string(input);
    }
    return text.empty() ? "-" : text;
}

void printModel(const NNModel& model) {
    std::cout << "version " << modelFileVersion << "\n";
    std::cout << "timestamp " << model.timestamp << "\n";
    std::cout << "outputs";
    if (model.outputs.empty()) std::cout << " -";
    for (int32_t o : model.outputs) std::cout << " " << o;
    std::cout << "\n";
    std::cout << "layers " << model.layerCount << "\n";
    for (size_t i = 0; i < model.layers.size(); ++i) {
        const NNLayer& l = *model.layers[i];
        std::cout << i << " " << fourccText(l.layerType) << " inputs " << inputList(l) << " channels "
                  << l.inputChannels << "->" << l.outputChannels << " filter " << l.filterWidth << "x"
                  << l.filterHeight << " strides " << l.strides << " dilation " << l.dilationRate << " activation "
                  << fourccText(l.activationType) << " weights " << l.weights.size();
        if (!l.pointwiseWeights.empty()) std::cout << "+" << l.pointwiseWeights.size();
        std::cout << " biases " << l.biases.size() << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, options)) {
        printUsage(argv[0]);
        return 2;
    }
    if (options.listDevices) {
        std::string devices;
        if (!describeDevices(0, devices)) {
            printEngineErrors();
            return 1;
        }
        std::cout << devices << std::flush;
        if (options.modelPath.empty()) return 0;
    }
    std::ifstream file(options.modelPath, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot open %s: %s\n", options.modelPath.c_str(), std::strerror(errno));
        return 1;
    }
    FirstDeviceContext cl;
    if (!cl.context()) {
        std::fprintf(stderr, "no OpenCL device found\n");
        return 1;
    }
    NNModel model;
    if (!model.loadModelFromStream(cl.context(), cl.device(), file)) {
        printEngineErrors();
        return 1;
    }
    if (options.programWidth > 0) {
        // The sizing substitutes every layer's shape into its kernel texts
        // and builds the program from them; its text is the prelude followed
        // by each layer's build text.
        if (!model.calculateImageSizes(cl.context(), cl.device(), options.programWidth, options.programHeight, 3)) {
            printEngineErrors();
            return 1;
        }
        std::cout << kernel_activations;
        for (const NNLayer* layer : model.layers) std::cout << layer->buildText;
        std::cout << std::flush;
        return 0;
    }
    std::cout << "device " << cl.deviceName() << "\n";
    printModel(model);
    return 0;
}
