#include "stand_in_networks.h"

#include <cmath>

#include "weight_design.h"

namespace standin {

namespace {

constexpr int32_t kTimestamp = 20250301;

// Channel mixes (R, G, B).
const std::vector<double> kLuma = {0.299, 0.587, 0.114};
// Redness as blood shows it: red against a green that it absorbs more than blue.
const std::vector<double> kRedness = {1.0, -0.6, -0.4};

netwriter::Network versionFiveFile(std::vector<netwriter::Layer> layers, std::vector<int32_t> outputs) {
    netwriter::Network net;
    net.version = 5;
    net.timestamp = kTimestamp;
    net.layers = std::move(layers);
    net.outputs = std::move(outputs);
    return net;
}

}  // namespace

// Receptive field: 7 x 7 then 5 x 5, a radius of 5 pixels.
netwriter::Network pellaro() {
    const Taps wide = gaussian(7, 7, 2.0, 1.3);  // eye-shaped: wider than high
    const Taps near = gaussian(7, 7, 1.0, 1.0);
    const Taps soft = gaussian(3, 3, 0.9, 0.7);
    const Taps halo = gaussian(5, 5, 1.4, 1.0);
    const Taps one7 = centre(7, 7), one3 = centre(3, 3);

    // 0 light detail: luma above its surroundings; 1 light level: luma above mid-grey.
    ConvDesign detect(3, 2, 7, 7, "relu");
    detect.term(0, kLuma, one7 - wide).bias(0, -0.02);
    detect.term(1, kLuma, near).bias(1, -0.45);

    // Retouched RGB from [R, G, B, detail, level]: the pixel plus a slightly
    // cool lift where detail is, and a little where it is light.
    const double detailGain[3] = {1.0, 1.1, 1.25};
    const double levelGain[3] = {0.10, 0.11, 0.14};
    ConvDesign retouch(5, 3, 3, 3, "line");
    for (int c = 0; c < 3; ++c) {
        retouch.channel(c, c, 1.0, one3);
        retouch.channel(c, 3, detailGain[c], soft);
        retouch.channel(c, 4, levelGain[c], one3);
    }

    // Soft effect mask from [detail, level].
    ConvDesign mask(2, 1, 5, 5, "sigm");
    mask.channel(0, 0, 80.0, halo).channel(0, 1, 3.0, halo).bias(0, -3.0);

    return versionFiveFile(
        {
            netwriter::input(3),                          // 0 RGB
            detect.layer(0),                              // 1 detail, level
            netwriter::elementwise("conc", {0, 1}),       // 2 RGB, detail, level
            retouch.layer(2),                             // 3 retouched RGB
            mask.layer(1),                                // 4 mask
            netwriter::elementwise("conc", {3, 4}),       // 5 RGB + mask
        },
        {5});
}

// Receptive field: 7 x 7, a radius of 3 pixels.
netwriter::Network ornilla() {
    const Taps one = centre(7, 7);
    // The ring beyond the 3 x 3 core, reaching further along the eye's width.
    const Taps around = surround(7, 7, 1, 3.0, 2.0);

    // Vessel weight: how much redder a pixel is than its surroundings, turned
    // into a sharp but smooth 0..1 switch.
    std::vector<double> rednessContrast = kRedness;
    for (double& m : rednessContrast) m *= 24.0;
    ConvDesign vessel(3, 1, 7, 7, "sigm");
    vessel.term(0, rednessContrast, one - around).bias(0, -6.0);

    // Towards the surroundings' colour: background (a slightly whitened mix of
    // the ring's channels) minus the pixel itself.
    const double background[3][3] = {{0.86, 0.09, 0.05}, {0.03, 0.93, 0.04}, {0.02, 0.06, 0.92}};
    ConvDesign towardBackground(3, 3, 7, 7, "line");
    for (int c = 0; c < 3; ++c) {
        towardBackground.term(c, {background[c][0], background[c][1], background[c][2]}, around);
        towardBackground.channel(c, c, -1.0, one);
    }

    return versionFiveFile(
        {
            netwriter::input(3),                          // 0 RGB
            vessel.layer(0),                              // 1 vessel weight
            towardBackground.layer(0),                    // 2 background - pixel
            netwriter::elementwise("mult", {2, 1}),       // 3 weighted change
            netwriter::elementwise("add ", {0, 3}),       // 4 retouched RGB
        },
        {4});
}

netwriter::Network faceSize() {
    const Taps smooth5 = gaussian(5, 5, 1.0, 1.2);
    const Taps smooth3 = gaussian(3, 3, 0.6, 0.9);  // faces are taller than wide

    // Tone features: warm (R over B), yellow-green over blue, too red, too dark.
    ConvDesign tones(3, 4, 5, 5, "relu");
    tones.term(0, {1.0, 0.0, -1.0}, smooth5).bias(0, -0.08);
    tones.term(1, {0.0, 1.0, -1.0}, smooth5).bias(1, -0.02);
    tones.term(2, {1.0, -1.0, 0.0}, smooth5).bias(2, -0.30);
    tones.term(3, {-0.299, -0.587, -0.114}, smooth5).bias(3, 0.25);

    // 0 skin likelihood, 1 warm-tone likelihood.
    ConvDesign skin(4, 2, 3, 3, "sigm");
    skin.channel(0, 0, 60.0, smooth3).channel(0, 1, 60.0, smooth3);
    skin.channel(0, 2, -120.0, smooth3).channel(0, 3, -60.0, smooth3).bias(0, -8.0);
    skin.channel(1, 0, 12.0, smooth3).channel(1, 2, -12.0, smooth3).bias(1, -2.0);

    // Face size from the skin area share a: the diameter of a disc covering
    // that share, sqrt(4 a / pi) of the image side, drawn as a polyline
    // through these knots. Below the first knot (no face) the answer is 0.
    const double knots[] = {0.0008, 0.01, 0.04, 0.12, 0.35, 1.0};
    const int hinges = 5;
    auto side = [](double area) { return std::sqrt(4.0 * area / 3.14159265358979323846); };
    DenseDesign hinge(2, hinges + 1, "relu");
    DenseDesign sum(hinges + 1, 2, "line");
    double previousSlope = 0.0;
    for (int j = 0; j < hinges; ++j) {
        const double from = j == 0 ? 0.0 : side(knots[j]);
        const double slope = (side(knots[j + 1]) - from) / (knots[j + 1] - knots[j]);
        hinge.weight(0, j, 1.0).bias(j, -knots[j]);
        sum.weight(j, 0, slope - previousSlope);
        previousSlope = slope;
    }
    hinge.weight(1, hinges, 1.0);
    sum.weight(hinges, 1, 1.0);

    return versionFiveFile(
        {
            netwriter::input(3),                          // 0 RGB 256 x 256
            netwriter::pool("avg2", 0, 2, 2),             // 1 128 x 128
            tones.layer(1),                               // 2 tone features
            skin.layer(2),                                // 3 skin, warm
            netwriter::elementwise("gavg", {3}),          // 4 skin area, warm share
            hinge.layer(4),                               // 5 polyline hinges
            sum.layer(5),                                 // 6 face size, warm share
        },
        {6});
}

const std::vector<StandIn>& standInNetworks() {
    static const std::vector<StandIn> list = {
        {"Pellaro", pellaro},
        {"segmentationOrnilla", ornilla},
        {"regression_facesize", faceSize},
    };
    return list;
}

}  // namespace standin
