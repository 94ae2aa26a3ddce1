// make-sample-network OUT.cnn: writes a small network that uses the main layer
// types, for trying the tools on.
#include <cstdio>

#include "netwriter.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.cnn\n", argv[0]);
        return 2;
    }
    using namespace netwriter;
    Network net;
    net.version = 5;
    net.timestamp = 20250107;
    // The comment numbers are list positions, and each layer names its inputs by those positions.
    // For example, 6 joins 5 with 1, and 8 adds 7 to 1.
    net.layers = {
        input(3),                                // 0
        conv2d(0, 3, 8, 3, 3, "relu"),           // 1
        depthwise(1, 8, 3, 3, "lre1", 1, 2),     // 2
        groupNorm(2, 4, 8),                      // 3
        separable(3, 8, 8, 3, 3, "elu ", 2),     // 4
        elementwise("ups2", {4}),                // 5
        elementwise("conc", {5, 1}),             // 6
        split(6, 0, 8),                          // 7
        elementwise("add ", {7, 1}),             // 8
        conv2d(8, 8, 3, 1, 1, "sigm"),           // 9
        withParams("Satu", 9, {1.2f}),           // 10
        elementwise("gavg", {10}),               // 11
        dense(11, 3, 2),                         // 12
    };
    // Two outputs are written: layer 10 and the dense result 12.
    net.outputs = {10, 12};
    // A failed write exits with 1; a wrong argument count has already exited with 2.
    if (!writeFile(argv[1], net.bytes())) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
