// The 8-bit tiled prediction: byte input scaled into float tiles, the
// network's output converted back to bytes or to the index of its largest channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TessaronClass.h"
#include "fake_model_logic.h"

namespace {

// The facade owns the fake engine. The raw pointer lets a test still reach the fake after
// ownership has moved into the facade.
struct Made {
    Tessaron facade;
    FakeModelLogic* engine;
};

std::unique_ptr<Made> makeFacade(int radius) {
    auto engine = std::make_unique<FakeModelLogic>(radius);
    FakeModelLogic* raw = engine.get();
    return std::unique_ptr<Made>(new Made{Tessaron(std::move(engine)), raw});
}

// The same seed always gives the same bytes.
std::vector<unsigned char> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes) b = static_cast<unsigned char>(generator());
    return bytes;
}

TEST(ByteTiles, IdentityNetworkRoundTripsTheBytes) {
    const unsigned W = 123, H = 77;
    const auto image = randomBytes(size_t(W) * H * 3, 1);
    auto made = makeFacade(0);
    // An identity network with scales of 1/255 and 255 must return every byte unchanged.
    const unsigned char* result = made->facade.predictByTiles(image.data(), W, H, 3, 40, 32, false, 1.0f / 255.0f,
                                                              255.0f, -1, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(result, result + image.size()), image);
}

// The scales are the caller's, not 1/255 and 255: bytes x inScale go into the
// network, its output x outScale comes back as bytes.
TEST(ByteTiles, InputAndOutputScalesAreTheCallersOwn) {
    const unsigned W = 61, H = 47;
    const float inScale = 1.0f / 510.0f, outScale = 510.0f;
    const auto image = randomBytes(size_t(W) * H * 3, 6);
    auto made = makeFacade(1);
    const unsigned char* result = made->facade.predictByTiles(image.data(), W, H, 3, 24, 16, false, inScale,
                                                              outScale, 1, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    // With cores of 16 pixels, 61 columns take 4 tiles and 47 rows take 3, so the fake runs 12
    // times.
    EXPECT_EQ(made->engine->runs, 4 * 3);

    // The reference: the same box filter over the whole scaled photograph
    // (the tile margins repeat the edges as the filter does), the same sums
    // in the same order, so the bytes agree exactly.
    std::vector<float> scaled(image.size());
    for (size_t i = 0; i < image.size(); ++i) scaled[i] = static_cast<float>(image[i]) * inScale;
    const std::vector<float> filtered = boxFilter(scaled.data(), W, H, 3, 1);
    std::vector<unsigned char> expected(filtered.size());
    for (size_t i = 0; i < filtered.size(); ++i)
        expected[i] = static_cast<unsigned char>(std::clamp(static_cast<int>(filtered[i] * outScale + 0.5f), 0, 255));
    EXPECT_EQ(std::vector<unsigned char>(result, result + expected.size()), expected);
}

TEST(ByteTiles, ConversionRoundsHalfUpAndSaturates) {
    auto made = makeFacade(0);
    // Each value is paired below with its expected byte; NaN is expected to become 0.
    const float values[] = {-3.0f, 0.4f, 0.5f, 0.99f, 1.49f, 1.5f, 254.4f, 254.5f, 300.0f, NAN};
    const unsigned char expected[] = {0, 0, 1, 1, 1, 2, 254, 255, 255, 0};
    const size_t count = sizeof values / sizeof values[0];
    // The fake returns one channel per pixel, cycling through the table, so pixel i gets values[i
    // % count].
    made->engine->network = [&](const float*, unsigned w, unsigned h, unsigned, std::vector<float>& out, int& n) {
        out.assign(size_t(w) * h, 0.0f);
        for (size_t i = 0; i < out.size(); ++i) out[i] = values[i % count];
        n = 1;
    };
    // One tile whose core is the whole 10 x 1 image: tile 10, step 10, no margin.
    const auto image = randomBytes(30, 2);
    const unsigned char* result =
        made->facade.predictByTiles(image.data(), 10, 1, 3, 10, 10, false, 1.0f, 1.0f, 1, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(result[i], expected[i]) << values[i];
}

TEST(ByteTiles, ArgmaxTakesTheFirstLargestChannel) {
    const unsigned W = 50, H = 30;
    auto image = randomBytes(size_t(W) * H * 3, 3);
    // The first 40 pixels get three equal channels to test how ties are resolved.
    for (size_t p = 0; p < 40; ++p) image[p * 3 + 1] = image[p * 3 + 2] = image[p * 3];  // ties
    auto made = makeFacade(0);
    const unsigned char* result =
        made->facade.predictByTiles(image.data(), W, H, 3, 24, 16, true, 1.0f, 1.0f, 0, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(made->facade.byteResult.numChannels, 1);
    for (size_t p = 0; p < size_t(W) * H; ++p) {
        const unsigned char* px = &image[p * 3];
        // Strict comparisons keep the earlier channel on a tie, so equal channels give 0.
        const int best = px[1] > px[0] ? (px[2] > px[1] ? 2 : 1) : (px[2] > px[0] ? 2 : 0);
        ASSERT_EQ(result[p], best) << p;
    }
}

TEST(ByteTiles, RefusalsAndTheirTexts) {
    const auto image = randomBytes(20 * 20 * 4, 4);
    {
        auto made = makeFacade(0);
        // A fake that reports itself as not loaded.
        made->engine->loaded = false;
        EXPECT_EQ(nullptr, made->facade.predictByTiles(image.data(), 20, 20, 3, 16, 8, false, 1, 1, 1, nullptr, nullptr));
        EXPECT_EQ(made->facade.errorText, "Tessaron error: model not loaded, can't predict");
    }
    {
        auto made = makeFacade(0);
        // 4 channels are refused before the network runs at all.
        EXPECT_EQ(nullptr, made->facade.predictByTiles(image.data(), 20, 20, 4, 16, 8, false, 1, 1, 1, nullptr, nullptr));
        EXPECT_EQ(made->facade.errorText, "Tessaron error - invalid input image");
        EXPECT_EQ(made->engine->runs, 0);
    }
    {
        auto made = makeFacade(0);
        // An exception from the network is turned into a returned null, with its message in
        // errorText.
        made->engine->network = [](const float*, unsigned, unsigned, unsigned, std::vector<float>&, int&) {
            throw std::runtime_error("lost");
        };
        EXPECT_EQ(nullptr, made->facade.predictByTiles(image.data(), 20, 20, 3, 16, 8, false, 1, 1, 1, nullptr, nullptr));
        EXPECT_EQ(made->facade.errorText, "Exception in modelLogic.runModel: lost");
    }
    {
        auto made = makeFacade(0);
        // An empty output gives null with an empty errorText.
        made->engine->network = [](const float*, unsigned, unsigned, unsigned, std::vector<float>& out, int& n) {
            out.clear();
            n = 0;
        };
        EXPECT_EQ(nullptr, made->facade.predictByTiles(image.data(), 20, 20, 3, 16, 8, false, 1, 1, 1, nullptr, nullptr));
        EXPECT_EQ(made->facade.errorText, "");
    }
}

// Counts the calls through user and returns true, meaning cancel, on the second call.
bool cancelSecond(void* user, float) { return ++*static_cast<int*>(user) == 2; }

TEST(ByteTiles, ProgressComesBeforeEachTileAndCancels) {
    const auto image = randomBytes(40 * 40 * 3, 5);
    auto made = makeFacade(0);
    int calls = 0;
    EXPECT_EQ(nullptr, made->facade.predictByTiles(image.data(), 40, 40, 3, 24, 16, false, 1, 1, 1, cancelSecond, &calls));
    EXPECT_EQ(calls, 2);
    // Progress is reported before each tile, so cancelling at the second report stops the
    // prediction after one tile has run.
    EXPECT_EQ(made->engine->runs, 1);
    EXPECT_EQ(made->facade.errorText, "");
}

}  // namespace
