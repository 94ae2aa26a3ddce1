// Tiled prediction through the facade on the OpenCL engine: the assembled
// result against the CPU reference of the network run once over the whole
// image with its edges repeated, across image sizes and downscales.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TessaronClass.h"
#include "engine_log.h"
#include "network_reference.h"
#include "tensor_compare.h"

namespace {

// Two 3 x 3 convolutions at stride 1: a receptive radius of 2 pixels.
netwriter::Network radiusTwoNetwork() {
    using namespace netwriter;
    Network net;
    net.layers = {input(3), conv2d(0, 3, 6, 3, 3, "relu"), conv2d(1, 6, 3, 3, 3, "line")};
    net.outputs = {2};
    return netref::withSeededWeights(net, 700);
}

// A 1 x 1 convolution that copies its three channels.
netwriter::Network identityNetwork() {
    using namespace netwriter;
    Network net;
    net.layers = {input(3), conv2d(0, 3, 3, 1, 1, "line")};
    net.layers[1].weights = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    net.layers[1].biases = {0, 0, 0};
    net.outputs = {1};
    return net;
}

// A facade on the OpenCL engine with one network loaded; the bytes live as
// long as the facade.
struct LoadedFacade {
    std::vector<unsigned char> bytes;
    std::unique_ptr<Tessaron> facade;

    explicit LoadedFacade(const netwriter::Network& net) : bytes(net.bytes()) {
        errorCallback = &collectErrorMessage;
        facade = std::make_unique<Tessaron>(0, "tiles", ModelSystemOpenCL);
        if (facade->modelLogic &&
            !facade->loadModel(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "", ""))
            ADD_FAILURE() << "the network did not load: " << facade->getErrorText(0);
    }
};

cpuref::Tensor seededImage(int width, int height, uint32_t seed, float low = 0.0f, float high = 1.0f) {
    return cpuref::Tensor(width, height, 3, randomTensor(size_t(width) * height * 3, seed, low, high));
}

// The tiled pipeline computed once over the whole image: the image padded by
// repeating its edges (far enough that no tile sees past the padding, and to
// a multiple of K so the reduction blocks fall where the tiles' do), box-
// reduced by K, run through the network, enlarged bilinearly (sample X sits
// at X / K - 0.25 of the reduced image, taps clamped) and, for a negative
// downscale, the detail the reduction removed put back.
cpuref::Tensor tiledReference(const netwriter::Network& net, const cpuref::Tensor& image, int downscale) {
    const int K = std::max(1, std::abs(downscale));
    const int pad = 16 * K;
    const cpuref::Tensor padded = netref::replicatePad(image, pad + K);  // extra K: round up to K multiples
    const int RW = (image.width + 2 * pad + K - 1) / K, RH = (image.height + 2 * pad + K - 1) / K;
    const int C = image.channels;
    // Padded pixel (X, Y) of the reference grid, whose origin is pad pixels before the image.
    auto source = [&](int X, int Y, int c) { return padded.at(X + K, Y + K, c); };
    if (K == 1) return netref::crop(netref::runNetwork(net, {padded}), pad + 1, pad + 1, image.width, image.height);

    cpuref::Tensor reduced(RW, RH, C);
    for (int y = 0; y < RH; ++y)
        for (int x = 0; x < RW; ++x)
            for (int c = 0; c < C; ++c) {
                double sum = 0;
                for (int b = 0; b < K; ++b)
                    for (int a = 0; a < K; ++a) sum += source(x * K + a, y * K + b, c);
                reduced.at(x, y, c) = static_cast<float>(sum / (K * K));
            }
    const cpuref::Tensor output = netref::runNetwork(net, {reduced});
    auto bilinear = [&](const cpuref::Tensor& small, int X, int Y, int c) {
        const double py = Y / double(K) - 0.25, px = X / double(K) - 0.25;
        const double y0 = std::floor(py), x0 = std::floor(px), fy = py - y0, fx = px - x0;
        auto at = [&](double y, double x) {
            return double(small.at(std::clamp(int(x), 0, small.width - 1), std::clamp(int(y), 0, small.height - 1), c));
        };
        return at(y0, x0) * (1 - fy) * (1 - fx) + at(y0 + 1, x0) * fy * (1 - fx) + at(y0, x0 + 1) * (1 - fy) * fx +
               at(y0 + 1, x0 + 1) * fy * fx;
    };
    cpuref::Tensor result(image.width, image.height, output.channels);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < output.channels; ++c) {
                const int X = x + pad, Y = y + pad;
                double v = bilinear(output, X, Y, c);
                if (downscale < 0) v += source(X, Y, c) - bilinear(reduced, X, Y, c);
                result.at(x, y, c) = static_cast<float>(v);
            }
    return result;
}

// Tile 128, step 112: a margin of 8 pixels at the network's scale, which
// holds the radius of 2 and the bilinear taps. Every run is 128 x 128, so the
// engine builds its program once.
const int kTile = 128, kStep = 112;

TEST(TiledEngine, MatchesTheEdgeRepeatedReferenceWhenTheRadiusFitsTheMargin) {
    const netwriter::Network net = radiusTwoNetwork();
    LoadedFacade loaded(net);
    if (!loaded.facade->modelLogic) GTEST_SKIP() << "this build has no OpenCL engine";
    Tessaron& facade = *loaded.facade;

    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {7, 5}, {513, 512}, {1000, 700}};
    for (const auto& size : sizes) {
        const cpuref::Tensor image = seededImage(size.width, size.height, size.width * 31 + size.height);
        for (int downscale : {1, -2, 2}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " downscale " << downscale);
            const float* result = facade.predictByTilesFloat(image.data.data(), size.width, size.height, 3, kTile,
                                                             kStep, downscale, nullptr, nullptr);
            ASSERT_NE(result, nullptr) << facade.getErrorText(0);
            ASSERT_EQ(facade.floatResult.width, size.width);
            ASSERT_EQ(facade.floatResult.height, size.height);
            ASSERT_EQ(facade.floatResult.numChannels, 3);
            const cpuref::Tensor expected = tiledReference(net, image, downscale);
            EXPECT_TRUE(tensorsNear(std::vector<float>(result, result + expected.data.size()), expected.data, 1e-4));
        }
    }
}

// The reduction's lost detail comes back around an identity network. Samples
// in [1, 1.9) keep every difference exact, so the source returns bit for bit.
TEST(TiledEngine, IdentityNetworkReturnsTheSourceAtNegativeDownscale) {
    LoadedFacade loaded(identityNetwork());
    if (!loaded.facade->modelLogic) GTEST_SKIP() << "this build has no OpenCL engine";
    Tessaron& facade = *loaded.facade;
    const cpuref::Tensor image = seededImage(700, 500, 9, 1.0f, 1.9f);
    for (int downscale : {-2, -3}) {
        SCOPED_TRACE(downscale);
        const float* result = facade.predictByTilesFloat(image.data.data(), image.width, image.height, 3, kTile,
                                                         kStep, downscale, nullptr, nullptr);
        ASSERT_NE(result, nullptr) << facade.getErrorText(0);
        EXPECT_TRUE(tensorsNear(std::vector<float>(result, result + image.data.size()), image.data, 0.0));
    }
}

// A network that ends smaller than its input gives less than a tile: both
// tiled predictions fail with null instead of reading past its output.
TEST(TiledEngine, NetworkEndingSmallerThanItsInputFailsCleanly) {
    using namespace netwriter;
    const struct {
        const char* what;
        std::vector<Layer> layers;
    } endings[] = {
        {"pooling", {input(3), pool("avg2", 0, 2, 2)}},
        {"global average and dense", {input(3), elementwise("gavg", {0}), dense(1, 3, 3)}},
    };
    const cpuref::Tensor image = seededImage(40, 30, 11);
    const std::vector<unsigned char> bytes(image.data.size(), 128);
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.what);
        Network net;
        net.layers = ending.layers;
        net.outputs = {static_cast<int32_t>(net.layers.size()) - 1};
        LoadedFacade loaded(netref::withSeededWeights(net, 710));
        ASSERT_NE(loaded.facade->modelLogic, nullptr);
        Tessaron& facade = *loaded.facade;
        for (int downscale : {1, -2}) {
            SCOPED_TRACE(downscale);
            EXPECT_EQ(facade.predictByTilesFloat(image.data.data(), 40, 30, 3, 32, 24, downscale, nullptr, nullptr),
                      nullptr);
            EXPECT_NE(facade.getErrorText(0).find("\nModel returned 0 channels\n"), std::string::npos);
            EXPECT_EQ(facade.predictByTiles(bytes.data(), 40, 30, 3, 32, 24, false, 1.0f / 255, 255.0f, downscale,
                                            nullptr, nullptr),
                      nullptr);
        }
    }
}

}  // namespace
