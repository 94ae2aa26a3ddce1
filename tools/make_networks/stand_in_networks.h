#pragma once
// The stand-in networks the product bundles carry in place of trained ones.
// Each is written out as "<name>.cnn" in the bundle's resources.
#include <string>
#include <vector>

#include "netwriter.h"

namespace standin {

// Pellaro: RGB in; retouched RGB and an effect mask (0..1) out. Brightens
// light detail (catch-lights, eye whites) a little wider than high.
netwriter::Network pellaro();
// Ornilla: RGB in, retouched RGB out. Pulls thin, strongly red structures
// (vessels) toward the colour of their surroundings; flat areas pass through.
netwriter::Network ornilla();
// Face size: a 256 x 256 RGB image in; output value 0 is the estimated face
// size as a fraction of the image side (0 when no skin-toned area is found),
// value 1 the share of warm tones.
netwriter::Network faceSize();

struct StandIn {
    std::string resourceName;  // bundle resource name, type "cnn"
    netwriter::Network (*build)();
};
const std::vector<StandIn>& standInNetworks();

}  // namespace standin
