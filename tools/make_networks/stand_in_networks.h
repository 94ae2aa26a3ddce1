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
// size as a fraction of the image side, from the share of skin-toned pixels
// (0 when there are none to speak of), value 1 the share of warm tones. The
// editing run reads above 0.25 as close-up, above 0.14 as half-length and
// above 0.001 as full-length.
netwriter::Network faceSize();

struct StandIn {
    std::string resourceName;  // bundle resource name, type "cnn"
    netwriter::Network (*build)();
};
const std::vector<StandIn>& standInNetworks();

}  // namespace standin
