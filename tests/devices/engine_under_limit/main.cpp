// Runs a network through an engine object with little address space left:
// after the device is open and the network loaded, the process's address
// space is limited to what it holds plus the given room, then one run of
// width x width pixels is made. With "warm" the same run is made once before
// the limit, so the compiled program comes from the cache and only the
// buffers still need room. ROOM_MB 0 sets no limit (for runs that meet
// another shortage). Prints the engine's error text; exit status 0 when the
// run failed, 3 when it gave a result, 2 for bad arguments or when no device
// could be opened for the network.
// Usage: engine-under-limit NETWORK.cnn WIDTH ROOM_MB cold|warm
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ModelLogicOpenCL.h"
#include "address_space.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> network((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int width = std::atoi(argv[2]);
    const uint64_t room = std::strtoull(argv[3], nullptr, 10) << 20;
    const std::string mode = argv[4];
    if (network.empty() || width < 1 || (mode != "cold" && mode != "warm")) return 2;

    std::vector<float> image(size_t(width) * width * 3, 0.5f);
    ModelLogicOpenCL engine(0, "limited");
    if (!engine.initModel(network.data(), static_cast<unsigned>(network.size()), "", "")) {
        std::printf("%s\n", engine.getErrorText().c_str());
        return 2;
    }
    int channels = 0;
    if (mode == "warm") {
        if (!engine.runModel(image.data(), width, width, 3, &channels)) return 2;
        // A fresh load: the buffers go, the program stays in the cache.
        engine.deallocate();
        if (!engine.initModel(network.data(), static_cast<unsigned>(network.size()), "", "")) return 2;
    }
    engine.getErrorText();

    if (room > 0) {
        const rlim_t limit = addressSpaceInUse() + room;
        const rlimit asLimit{limit, limit};
        if (setrlimit(RLIMIT_AS, &asLimit) != 0) return 2;
    }
    const float* result = engine.runModel(image.data(), width, width, 3, &channels);
    std::printf("%s\n", engine.getErrorText().c_str());
    return result ? 3 : 0;
}
