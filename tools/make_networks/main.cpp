// make-networks OUTDIR: writes the stand-in networks of the product bundles
// ("<name>.cnn" each) into OUTDIR. The committed files in resources/ are its
// output; a test checks that running it again gives the same bytes.
#include <cstdio>

#include "stand_in_networks.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const standin::StandIn& net : standin::standInNetworks()) {
        const std::string path = dir + "/" + net.resourceName + ".cnn";
        if (!netwriter::writeFile(path, net.build().bytes())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
