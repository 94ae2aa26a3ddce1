// Shape properties the products rely on: the tiled networks keep the image
// size at any input size and look only a few pixels around each pixel (well
// inside the tiling margin), and every weighted layer's weights differ across
// channels and taps so that an engine reading them in a wrong order shows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "stand_in_fixtures.h"

namespace {

std::vector<StandInCase> tiledCases() {
    std::vector<StandInCase> out;
    for (const StandInCase& c : standInCases())
        if (c.tile > 0) out.push_back(c);
    return out;
}

class TiledStandIn : public ::testing::TestWithParam<StandInCase> {};

std::string caseName(const ::testing::TestParamInfo<StandInCase>& info) { return info.param.name; }

TEST_P(TiledStandIn, KeepsTheInputSizeAtOddSizes) {
    const NetworkFile net = loadStandIn(GetParam().name);
    for (auto [w, h] : {std::pair{37, 23}, std::pair{5, 5}, std::pair{64, 17}}) {
        const cpuref::Tensor out = runStandIn(net, testCard(w, h, 2));
        EXPECT_EQ(out.width, w);
        EXPECT_EQ(out.height, h);
        EXPECT_EQ(out.channels, GetParam().outputChannels);
    }
}

TEST_P(TiledStandIn, ReceptiveFieldLiesWellInsideTheTilingMargin) {
    const NetworkFile net = loadStandIn(GetParam().name);
    const int side = 41, mid = 20;
    cpuref::Tensor card = testCard(side, side, 3);
    const cpuref::Tensor before = runStandIn(net, card);
    // A bright red dot changes every part of the networks (detail, redness).
    paint(card, mid, mid, 1.0f, 0.1f, 0.1f);
    const cpuref::Tensor after = runStandIn(net, card);
    int reach = -1;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < after.channels; ++c)
                if (after.at(x, y, c) != before.at(x, y, c))
                    reach = std::max(reach, std::max(std::abs(x - mid), std::abs(y - mid)));
    EXPECT_GE(reach, 2) << "the network should look at a neighbourhood";
    EXPECT_LE(reach, GetParam().tilingMargin() / 8) << "tile seams would show";
}

INSTANTIATE_TEST_SUITE_P(Products, TiledStandIn, ::testing::ValuesIn(tiledCases()), caseName);

// ---- Weight layout ----

// A wrong way of reading a layer's weights: the index the engine would read
// for the element stored at `stored`.
struct WrongLayout {
    const char* name;
    const char* type;  // layer type it applies to
    bool spatial;      // moves taps, not channels
    std::function<size_t(const FileLayer&, size_t)> misread;
};

// co2d weights are [output][row][column][input]; dense weights [input][output].
const std::vector<WrongLayout>& wrongLayouts() {
    static const std::vector<WrongLayout> list = {
        {"rows and columns swapped", "co2d", true,
         [](const FileLayer& l, size_t k) {
             const size_t I = l.inputChannels, W = l.desc.filterWidth, H = l.desc.filterHeight;
             const size_t i = k % I, c = (k / I) % W, r = (k / I / W) % H, o = k / I / W / H;
             return ((o * W + c) * H + r) * I + i;  // assumes W == H
         }},
        {"input channels reversed", "co2d", false,
         [](const FileLayer& l, size_t k) {
             const size_t I = l.inputChannels;
             return k - k % I + (I - 1 - k % I);
         }},
        {"output channels reversed", "co2d", false,
         [](const FileLayer& l, size_t k) {
             const size_t per = static_cast<size_t>(l.inputChannels) * l.desc.filterWidth * l.desc.filterHeight;
             const size_t O = l.desc.outputChannels;
             return (O - 1 - k / per) * per + k % per;
         }},
        {"channel-planar [output][input][row][column]", "co2d", false,
         [](const FileLayer& l, size_t k) {
             const size_t I = l.inputChannels, W = l.desc.filterWidth, H = l.desc.filterHeight;
             const size_t i = k % I, c = (k / I) % W, r = (k / I / W) % H, o = k / I / W / H;
             return ((o * I + i) * H + r) * W + c;
         }},
        {"dense read as [output][input]", "dens", false,
         [](const FileLayer& l, size_t k) {
             const size_t I = l.inputChannels, O = l.desc.outputChannels;
             return (k % O) * I + k / O;
         }},
    };
    return list;
}

// A photo each network reacts to everywhere: texture, light spots, red lines,
// and for the face-size network a skin-toned disc.
cpuref::Tensor probeImage(const StandInCase& c) {
    const int side = c.fixedSize ? c.fixedSize : 33;
    cpuref::Tensor t = testCard(side, side, 4);
    for (int x = 3; x < side - 3; ++x) paint(t, x, side / 3, 0.8f, 0.2f, 0.25f);
    for (int y = 4; y < side - 4; y += 7) paint(t, side / 2, y, 1.0f, 1.0f, 0.95f);
    if (c.fixedSize) {
        const float r = side * 0.3f;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                if (std::hypot(x - side / 2.0f, y - side / 2.0f) < r) paint(t, x, y, 0.85f, 0.64f, 0.52f);
    }
    return t;
}

// Every misreading must change the weights; it must also change the result,
// except that a global average hides where taps sit (the face-size network),
// so there the products' networks show spatial misreadings.
TEST(StandInWeights, EveryWrongReadingOfEveryWeightedLayerChangesTheResult) {
    for (const StandInCase& c : standInCases()) {
        const NetworkFile net = loadStandIn(c.name);
        const cpuref::Tensor probe = probeImage(c);
        const cpuref::Tensor right = runStandIn(net, probe);
        for (size_t li = 0; li < net.layers.size(); ++li) {
            const FileLayer& layer = net.layers[li];
            for (const WrongLayout& wrong : wrongLayouts()) {
                if (fourccText(layer.desc.type) != wrong.type) continue;
                if (std::string(wrong.name) == "rows and columns swapped" &&
                    layer.desc.filterWidth != layer.desc.filterHeight)
                    continue;
                NetworkFile misread = net;
                std::vector<float>& w = misread.layers[li].desc.weights;
                bool differs = false;
                for (size_t k = 0; k < w.size(); ++k) {
                    w[k] = layer.desc.weights[wrong.misread(layer, k)];
                    differs = differs || w[k] != layer.desc.weights[k];
                }
                const bool trivial = (std::string(wrong.name) == "output channels reversed" &&
                                      layer.desc.outputChannels == 1) ||
                                     (std::string(wrong.name) == "input channels reversed" && layer.inputChannels == 1);
                if (trivial) continue;
                EXPECT_TRUE(differs) << c.name << " layer " << li << ": " << wrong.name << " reads the same weights";
                if (wrong.spatial && c.fixedSize) continue;
                const cpuref::Tensor out = runStandIn(misread, probe);
                float largest = 0.0f;
                for (size_t k = 0; k < out.data.size(); ++k)
                    largest = std::max(largest, std::fabs(out.data[k] - right.data[k]));
                EXPECT_GT(largest, 0.01f) << c.name << " layer " << li << ": " << wrong.name << " does not show";
            }
        }
    }
}

}  // namespace
