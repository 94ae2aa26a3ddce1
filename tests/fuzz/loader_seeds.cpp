// fuzz_loader_seeds DIR: writes small well-formed network files of every
// header version and layer type into DIR as a starting corpus.
#include <cstdio>
#include <string>

#include "netwriter.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    using namespace netwriter;
    const std::string dir = argv[1];
    // Each kind sits between a two-channel input and a relu that reads layer 1, so every file is a
    // three-layer network; the list has sixteen kinds.
    std::vector<Layer> kinds = {
        none(), zero(2), groupNorm(0, 1, 2), dense(0, 2, 2), pool("avg2", 0, 2, 2), pool("maxp", 0, 1, 3),
        conv2d(0, 2, 2, 2, 2, "relu", 2, 2), depthwise(0, 2, 3, 3), separable(0, 2, 3, 1, 1), split(0, 1, 2),
        withParams("Bila", 0, {1, 2}), withParams("Mix2", 0, {1, 2, 3, 4, 5, 6}), withParams("Satu", 0, {1}),
        withParams("IIRB", 0, {1, 2}), elementwise("add ", {0, 0}), elementwise("conc", {0, 0}),
    };
    // The counter runs across both loops, so the six versions times sixteen kinds give 96 files
    // numbered 0 to 95, and no two names collide.
    int written = 0;
    for (int32_t version : {0, 1, 2, 3, 4, 5}) {
        for (const Layer& kind : kinds) {
            Network net;
            net.version = version;
            net.timestamp = 1;
            net.layers = {input(2), kind, elementwise("relu", {1})};
            // Only version 5 gets an explicit output list, naming the final relu at index 2.
            if (version >= 5) net.outputs = {2};
            std::string path = dir + "/v" + std::to_string(version) + "_" + std::to_string(written++) + ".cnn";
            // The first failed write ends the run with status 1, and the files already written
            // stay in DIR.
            if (!writeFile(path, net.bytes())) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
