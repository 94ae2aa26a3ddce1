// Tiled float prediction over a CPU stand-in engine: the assembled result
// against the network run over the whole image, the tile fill, progress,
// cancel, the entry guard, failures and the settings written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "TessaronClass.h"
#include "fake_model_logic.h"
#include "image_resampling.h"
#include "owned_image.h"
#include "utils_registry_mac.h"
#include "temp_home.h"
#include "test_images.h"

namespace {

// Same pairing as in the facade tests: the facade and a plain pointer to the engine it owns.
struct Made {
    Tessaron facade;
    FakeModelLogic* engine;
};

// Radius defaults to 1 here, a 3x3 mean, so predictions differ from their inputs.
std::unique_ptr<Made> makeFacade(int radius = 1) {
    auto engine = std::make_unique<FakeModelLogic>(radius);
    FakeModelLogic* raw = engine.get();
    return std::unique_ptr<Made>(new Made{Tessaron(std::move(engine)), raw});
}

// The tiled pipeline computed once over the whole image, in double precision:
// the image padded by edge replication, reduced by K on the block grid the
// tiles share, run through the box filter, enlarged bilinearly (sample X of
// the enlarged image sits at X / K - 0.25 of the reduced one, taps clamped)
// and, for a negative downscale, the detail the reduction removed put back.
std::vector<double> wholeImageReference(const std::vector<float>& image, int64_t W, int64_t H, int64_t C, int K,
                                        bool restoreDetail, int radius) {
    // The pad is a whole number of K-pixel blocks, so blocks start at image pixel 0. K = 2 with
    // radius 1 pads 8 pixels, which is 4 reduced ones.
    const int64_t pad = static_cast<int64_t>(K) * (radius + 3);
    // Padded sizes round up to a multiple of K: width 7 with K 2 and pad 8 is 23, made 24.
    const int64_t PW = (W + 2 * pad + K - 1) / K * K, PH = (H + 2 * pad + K - 1) / K * K;
    auto padded = [&](int64_t X, int64_t Y, int64_t k) {
        // Padding repeats the image's edge samples.
        const int64_t x = std::clamp<int64_t>(X - pad, 0, W - 1), y = std::clamp<int64_t>(Y - pad, 0, H - 1);
        return static_cast<double>(image[(y * W + x) * C + k]);
    };
    const int64_t RW = PW / K, RH = PH / K;
    std::vector<double> reduced(RW * RH * C), filtered(RW * RH * C);
    for (int64_t y = 0; y < RH; ++y)
        for (int64_t x = 0; x < RW; ++x)
            for (int64_t k = 0; k < C; ++k) {
                double sum = 0;
                for (int b = 0; b < K; ++b)
                    for (int a = 0; a < K; ++a) sum += padded(x * K + a, y * K + b, k);
                reduced[(y * RW + x) * C + k] = sum / (K * K);
            }
    for (int64_t y = 0; y < RH; ++y)
        for (int64_t x = 0; x < RW; ++x)
            for (int64_t k = 0; k < C; ++k) {
                double sum = 0;
                for (int dy = -radius; dy <= radius; ++dy)
                    for (int dx = -radius; dx <= radius; ++dx) {
                        const int64_t yy = std::clamp<int64_t>(y + dy, 0, RH - 1);
                        const int64_t xx = std::clamp<int64_t>(x + dx, 0, RW - 1);
                        sum += reduced[(yy * RW + xx) * C + k];
                    }
                // The filter clamps on the reduced grid, as the engine's box filter clamps on its
                // input.
                filtered[(y * RW + x) * C + k] = sum / ((2 * radius + 1) * (2 * radius + 1));
            }
    auto bilinear = [&](const std::vector<double>& small, int64_t X, int64_t Y, int64_t k) {
        // Enlarged sample X lies at X / K - 0.25 on the reduced grid. With K = 2, X = 9 gives
        // 4.25, which weights reduced samples 4 and 5 by 0.75 and 0.25.
        const double py = Y / double(K) - 0.25, px = X / double(K) - 0.25;
        const double fy0 = std::floor(py), fx0 = std::floor(px);
        const double fy = py - fy0, fx = px - fx0;
        auto at = [&](double y, double x) {
            const int64_t yy = std::clamp<int64_t>(int64_t(y), 0, RH - 1);
            const int64_t xx = std::clamp<int64_t>(int64_t(x), 0, RW - 1);
            return small[(yy * RW + xx) * C + k];
        };
        return at(fy0, fx0) * (1 - fy) * (1 - fx) + at(fy0 + 1, fx0) * fy * (1 - fx) +
               at(fy0, fx0 + 1) * (1 - fy) * fx + at(fy0 + 1, fx0 + 1) * fy * fx;
    };
    std::vector<double> result(W * H * C);
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x)
            for (int64_t k = 0; k < C; ++k) {
                // Result pixel (x, y) sits at (x + pad, y + pad) in the padded image.
                const int64_t X = x + pad, Y = y + pad;
                double v = bilinear(filtered, X, Y, k);
                // The detail is the padded source minus the enlarged reduction, both taken at the
                // same point.
                if (restoreDetail) v += padded(X, Y, k) - bilinear(reduced, X, Y, k);
                result[(y * W + x) * C + k] = v;
            }
    return result;
}

struct Size {
    unsigned width, height;
};

// Tile 40, step 32: a margin of 4 pixels at the network's scale. The 3x3 box
// needs 1 (plus one more for the bilinear taps when reduced), so it fits.
TEST(TiledPrediction, MatchesWholeImageRunWhenTheNetworkFitsTheMargin) {
    // 513 is one past 16 steps of 32, so it adds a tile column whose core is one pixel wide; 1x1
    // and 7x5 each fit inside one tile.
    const Size sizes[] = {{1, 1}, {7, 5}, {512, 512}, {513, 512}, {1000, 700}};
    // Negative values restore detail and positive ones do not, as the reference's downscale < 0
    // shows; 1 reduces nothing.
    const int downscales[] = {1, -2, -3, 2};
    const int64_t C = 3;
    for (const Size& size : sizes) {
        const auto image = randomImage(size.width, size.height, C, size.width * 31 + size.height);
        for (int downscale : downscales) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " downscale " << downscale);
            auto made = makeFacade(1);
            const float* result =
                made->facade.predictByTilesFloat(image.data(), size.width, size.height, C, 40, 32, downscale,
                                                 nullptr, nullptr);
            // On failure, the error text is printed with the assertion.
            ASSERT_NE(result, nullptr) << made->facade.getErrorText(2048);
            const size_t count = size_t(size.width) * size.height * C;
            if (downscale == 1) {
                // Same sums in the same order: exactly the network over the whole image.
                const auto expected = boxFilter(image.data(), size.width, size.height, C, 1);
                ASSERT_EQ(0, std::memcmp(result, expected.data(), count * sizeof(float)));
                continue;
            }
            // The reference is computed in double, so reduced runs are checked to a tolerance.
            const auto expected = wholeImageReference(image, size.width, size.height, C, std::abs(downscale),
                                                      downscale < 0, 1);
            double worst = 0;
            for (size_t i = 0; i < count; ++i) worst = std::max(worst, std::abs(result[i] - expected[i]));
            EXPECT_LT(worst, 1e-5);
        }
    }
}

// The tiled pipeline of reduced tiles as separate steps over whole tiles:
// fill with edge repetition, reduce (keeping the residue for a negative
// downscale), run, enlarge, put the detail back and paste the core.
std::vector<float> tileByTileReference(FakeModelLogic& engine, const std::vector<float>& image, int64_t W,
                                       int64_t H, int64_t C, int tile, int step, int downscale) {
    // T and S are tile and step in full pixels, and M is the margin on each side: tile 24, step 16
    // and downscale -2 give 48, 32 and 8.
    const int64_t K = std::abs(downscale), T = tile * K, S = step * K, M = (T - S) / 2;
    std::vector<float> result;
    std::vector<float> filled(size_t(T * T * C));
    for (int64_t y0 = 0; y0 < H; y0 += S)
        for (int64_t x0 = 0; x0 < W; x0 += S) {
            for (int64_t i = 0; i < T; ++i)
                for (int64_t j = 0; j < T; ++j) {
                    // The tile starts M pixels before its core; places outside the image take the
                    // nearest edge sample.
                    const int64_t y = std::clamp<int64_t>(y0 - M + i, 0, H - 1);
                    const int64_t x = std::clamp<int64_t>(x0 - M + j, 0, W - 1);
                    for (int64_t k = 0; k < C; ++k) filled[(i * T + j) * C + k] = image[(y * W + x) * C + k];
                }
            const image_template<float> tileView{int(T), int(T), int(C), filled.data()};
            OwnedImage<float> small, residue, enlarged;
            // A negative downscale keeps the residue. For a positive one the residue stays empty,
            // so the upsample below only enlarges.
            if (downscale < 0) imageNonDestructiveDownscale(tileView, int(K), small.image, residue.image);
            else imageDownscale(tileView, int(K), small.image);
            std::vector<float> output;
            int n = 0;
            // Calls the network directly, so these runs are not counted by the engine.
            engine.network(small.image.data, tile, tile, unsigned(C), output, n);
            // The enlargement adds the residue back when there is one, which restores the detail
            // for a negative downscale.
            enlarged.adopt(imageArrNonDestructiveUpsample(image_template<float>{tile, tile, n, output.data()},
                                                          residue.image, int(K)));
            // The result takes the network's channel count. Resizing again to the same size keeps
            // the earlier pastes.
            result.resize(size_t(W * H * n));
            // Only the S by S core is pasted, cut at the image edge: with W 131 and S 32, the last
            // core column starts at 128 and is 3 wide.
            for (int64_t i = 0; i < std::min(S, H - y0); ++i)
                for (int64_t j = 0; j < std::min(S, W - x0); ++j)
                    for (int64_t k = 0; k < n; ++k)
                        result[((y0 + i) * W + x0 + j) * n + k] = enlarged.image.data[((M + i) * T + M + j) * n + k];
        }
    return result;
}

// Reduced tiles are made from the photograph and enlarged into the result
// without the tile-sized images; every sample must be the one the separate
// steps give, at image edges, for partial cores and for output channel
// counts below, at and above the input's.
TEST(TiledPrediction, ReducedTilesGiveTheFloatsOfTheSeparateSteps) {
    struct Network {
        const char* name;
        int outputs;
    };
    const Network networks[] = {{"one channel", 1}, {"same channels", 3}, {"four channels", 4}};
    const int downscales[] = {-2, 2, -3};
    const int64_t W = 131, H = 97, C = 3;
    const auto image = randomImage(W, H, C, 41);
    for (const Network& net : networks)
        for (int downscale : downscales) {
            SCOPED_TRACE(testing::Message() << net.name << ", downscale " << downscale);
            auto made = makeFacade();
            const int outputs = net.outputs;
            // A box filter mixed across channels, so each output channel differs.
            made->engine->network = [outputs](const float* in, unsigned w, unsigned h, unsigned c,
                                              std::vector<float>& out, int& n) {
                const auto box = boxFilter(in, w, h, c, 1);
                out.assign(size_t(w) * h * outputs, 0.0f);
                for (size_t p = 0; p < size_t(w) * h; ++p)
                    for (int k = 0; k < outputs; ++k)
                        out[p * outputs + k] = box[p * c + k % c] * (1.0f + 0.25f * k) - in[p * c + (k + 1) % c];
                n = outputs;
            };
            // Tile 24 and step 16 leave a 4-pixel margin at the network's scale, enough for the
            // 3x3 box.
            const float* result = made->facade.predictByTilesFloat(image.data(), W, H, C, 24, 16, downscale,
                                                                   nullptr, nullptr);
            ASSERT_NE(result, nullptr) << made->facade.getErrorText(2048);
            // The result takes the network's channel count, not the input's.
            ASSERT_EQ(made->facade.floatResult.numChannels, outputs);
            const auto expected = tileByTileReference(*made->engine, image, W, H, C, 24, 16, downscale);
            ASSERT_EQ(expected.size(), size_t(W * H * outputs));
            // Exact equality: the facade must do the same float operations, in the same order, as
            // the separate steps.
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(result[i], expected[i]) << "sample " << i;
        }
}

// With radius 5 and a 4-pixel margin, only a core's first and last pixel on each axis lack one row
// or column of context; the next pixel in already has all 5. Pixels at the image edges still
// match, because the fill repeats edge pixels just as the filter clamps.
TEST(TiledPrediction, NetworkWiderThanTheMarginLeavesSeams) {
    const unsigned W = 200, H = 150;
    const int64_t C = 3, S = 32;
    const auto image = randomImage(W, H, C, 7);
    auto made = makeFacade(5);  // radius 5 > margin 4
    // Downscale 1, so the seams fall at multiples of 32 image pixels.
    const float* result = made->facade.predictByTilesFloat(image.data(), W, H, C, 40, 32, 1, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    const auto expected = boxFilter(image.data(), W, H, C, 5);
    int differing = 0;
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x)
            for (int64_t k = 0; k < C; ++k) {
                const size_t i = (y * W + x) * C + k;
                if (result[i] == expected[i]) continue;
                ++differing;
                const bool onSeam = x % S == 0 || x % S == S - 1 || y % S == 0 || y % S == S - 1;
                ASSERT_TRUE(onSeam) << "pixel " << x << "," << y;
            }
    EXPECT_GT(differing, 0);
}

// With the network the identity, the restored detail cancels the reduction.
// Samples in [1, 1.9) keep every difference exact (each pair within a factor
// 2 of each other), so the source comes back bit for bit.
TEST(TiledPrediction, IdentityNetworkReturnsTheSourceAtNegativeDownscale) {
    struct Case {
        unsigned width, height;
        int tile, step, downscale;
    };
    // The last case is smaller than one tile on both axes.
    const Case cases[] = {{1500, 1000, 640, 512, -2}, {301, 257, 48, 32, -3}, {5, 3, 48, 32, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " downscale " << c.downscale);
        const auto image = randomImage(c.width, c.height, 3, 99, 1.0f, 1.9f);
        // Radius 0 gives an identity network.
        auto made = makeFacade(0);
        const float* result = made->facade.predictByTilesFloat(image.data(), c.width, c.height, 3, c.tile, c.step,
                                                               c.downscale, nullptr, nullptr);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(0, std::memcmp(result, image.data(), image.size() * sizeof(float)));
        // Each run is at the tile size on the network's scale, not the tile times the downscale.
        for (const auto& run : made->engine->runSizes)
            EXPECT_EQ(run, std::make_pair(unsigned(c.tile), unsigned(c.tile)));
    }
}

TEST(TiledPrediction, TileGridAndRunSizesFollowDownscale) {
    // d = -2, t = 640, s = 512: 1024-pixel pitch, so 1500 x 1000 is 2 x 1 tiles of 640 x 640.
    const auto image = randomImage(1500, 1000, 3, 3);
    auto made = makeFacade(0);
    ASSERT_NE(nullptr, made->facade.predictByTilesFloat(image.data(), 1500, 1000, 3, 640, 512, -2, nullptr, nullptr));
    EXPECT_EQ(made->engine->runs, 2);
    // The cache is invalidated once per tile.
    EXPECT_EQ(made->engine->invalidations, 2);
}

TEST(TiledPrediction, TileMarginsRepeatTheEdgePixels) {
    const int64_t C = 3;
    {
        const float pixel[3] = {0.25f, 0.5f, 0.75f};
        auto made = makeFacade(0);
        made->engine->keepInputs = true;
        // Tile 16 around a single pixel: every sample of the tile is that pixel.
        ASSERT_NE(nullptr, made->facade.predictByTilesFloat(pixel, 1, 1, 3, 16, 8, 1, nullptr, nullptr));
        ASSERT_EQ(made->engine->inputs.size(), 1u);
        const auto& tile = made->engine->inputs[0];
        for (size_t i = 0; i < tile.size(); ++i) ASSERT_EQ(tile[i], pixel[i % 3]);
    }
    // 512 x 512 at t = 640, s = 512: one tile, its 64-pixel margins repeat the edge rows and columns.
    const int64_t W = 512, H = 512, T = 640, M = 64;
    const auto image = randomImage(W, H, C, 11);
    auto made = makeFacade(0);
    made->engine->keepInputs = true;
    // Downscale -1 reduces nothing, so tile and step stay 640 and 512 full pixels and M is (640 -
    // 512) / 2 = 64.
    ASSERT_NE(nullptr, made->facade.predictByTilesFloat(image.data(), W, H, C, 640, 512, -1, nullptr, nullptr));
    ASSERT_EQ(made->engine->inputs.size(), 1u);
    const auto& tile = made->engine->inputs[0];
    // Tile sample (i, j) is image sample (i - 64, j - 64), clamped into the image.
    for (int64_t i = 0; i < T; ++i)
        for (int64_t j = 0; j < T; ++j) {
            const int64_t y = std::clamp<int64_t>(i - M, 0, H - 1), x = std::clamp<int64_t>(j - M, 0, W - 1);
            for (int64_t k = 0; k < C; ++k) ASSERT_EQ(tile[(i * T + j) * C + k], image[(y * W + x) * C + k]);
        }
}

TEST(TiledPrediction, OutputChannelCountOfTheNetworkShapesTheResult) {
    const unsigned W = 70, H = 50;
    const auto image = randomImage(W, H, 3, 5);
    auto made = makeFacade();
    // One output channel: the sum of the input's channels.
    made->engine->network = [](const float* in, unsigned w, unsigned h, unsigned c, std::vector<float>& out, int& n) {
        out.assign(size_t(w) * h, 0.0f);
        for (size_t p = 0; p < out.size(); ++p)
            for (unsigned k = 0; k < c; ++k) out[p] += in[p * c + k];
        n = 1;
    };
    const float* result = made->facade.predictByTilesFloat(image.data(), W, H, 3, 24, 16, 1, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(made->facade.floatResult.numChannels, 1);
    for (size_t p = 0; p < size_t(W) * H; ++p)
        ASSERT_EQ(result[p], (image[p * 3] + image[p * 3 + 1]) + image[p * 3 + 2]);
}

// Records each progress call; `during` runs inside the callback, between tiles.
struct ProgressLog {
    std::vector<float> percents;
    int cancelAt = -1;  // index of the call that answers true
    std::function<void()> during;
};

// Reaches the ProgressLog through the user pointer.
bool recordProgress(void* user, float percent) {
    auto* log = static_cast<ProgressLog*>(user);
    log->percents.push_back(percent);
    if (log->during) log->during();
    // True only on the call whose index is cancelAt, so -1 never cancels.
    return static_cast<int>(log->percents.size()) - 1 == log->cancelAt;
}

TEST(TiledPrediction, ReportsProgressBeforeEachTileAndAtTheEnd) {
    // 1000 x 700 at t = 640, s = 512: 2 x 2 tiles.
    const auto image = randomImage(1000, 700, 3, 21);
    auto made = makeFacade(0);
    ProgressLog log;
    const float* result =
        made->facade.predictByTilesFloat(image.data(), 1000, 700, 3, 640, 512, 1, recordProgress, &log);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(0, std::memcmp(result, image.data(), image.size() * sizeof(float)));
    // Four tiles: the call before tile i reports i / (4 / 100.0f), this exact float expression,
    // and a final call reports 100.
    const float total = 4.0f / 100.0f;
    ASSERT_EQ(log.percents.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log.percents[i], static_cast<float>(i) / total);
        EXPECT_NEAR(log.percents[i], 25.0f * i, 1e-3f);
    }
    EXPECT_EQ(log.percents[4], 100.0f);
}

TEST(TiledPrediction, CancelOnTheThirdTileKeepsTheTwoPastedTiles) {
    TempHome home;
    makeSettingsFolder();
    const auto image = randomImage(1000, 700, 3, 22);
    auto made = makeFacade(0);
    made->facade.initializeTessaron("Marolventa Pellaro", nullptr);
    const int32_t countBefore = made->facade.tilesSplitCount;
    ProgressLog log;
    // The third progress call, made before the third tile, cancels.
    log.cancelAt = 2;
    EXPECT_EQ(nullptr, made->facade.predictByTilesFloat(image.data(), 1000, 700, 3, 640, 512, 1, recordProgress, &log));
    EXPECT_EQ(made->engine->runs, 2);
    EXPECT_EQ(log.percents.size(), 3u);
    // Cancelling is not an error: errorText stays empty, and neither the count nor the stored
    // value changes.
    EXPECT_EQ(made->facade.errorText, "");
    EXPECT_EQ(made->facade.tilesSplitCount, countBefore);
    EXPECT_EQ(getFromRegInt("Tessaron", "tilessplit", -5), countBefore);
    // The first tile row (rows 0..511, all columns) is in place.
    ASSERT_NE(made->facade.floatResult.data, nullptr);
    // Tiles are taken row by row, so the two pasted tiles make up the first row; the identity
    // network makes them equal to the source.
    EXPECT_EQ(0, std::memcmp(made->facade.floatResult.data, image.data(), size_t(1000) * 512 * 3 * sizeof(float)));
}

TEST(TiledPrediction, SecondCallWhileOneRunsIsRefused) {
    const auto image = randomImage(100, 100, 3, 23);
    auto outer = makeFacade(0);
    auto inner = makeFacade(0);
    ProgressLog log;
    int refusals = 0;
    std::string refusalText;
    // Each progress call of the outer run makes two attempts on a different facade, one on this
    // thread and one on a new thread. Both must throw, so refusals ends at twice the number of
    // calls.
    log.during = [&] {
        try {
            // Same image and settings as the running call; only the guard stops it.
            inner->facade.predictByTilesFloat(image.data(), 100, 100, 3, 64, 48, 1, nullptr, nullptr);
        } catch (const TessaronException& e) {
            ++refusals;
            refusalText = e.what();
        }
        // The refusal holds for every thread of the plug-in, not only this one.
        std::thread other([&] {
            try {
                inner->facade.predictByTilesFloat(image.data(), 100, 100, 3, 64, 48, 1, nullptr, nullptr);
            } catch (const TessaronException&) {
                ++refusals;
            }
        });
        other.join();
    };
    const float* result = outer->facade.predictByTilesFloat(image.data(), 100, 100, 3, 64, 48, 1, recordProgress, &log);
    ASSERT_NE(result, nullptr);
    const int calls = static_cast<int>(log.percents.size());
    EXPECT_EQ(refusals, 2 * calls);
    EXPECT_EQ(refusalText, "Tessaron exception: No multithreading allowed!!!");
    // The refusal is thrown, not recorded: the inner engine never ran and its errorText is
    // untouched.
    EXPECT_EQ(inner->engine->runs, 0);
    EXPECT_EQ(inner->facade.errorText, "");
    // Once the running call has ended, the next one runs.
    EXPECT_NE(nullptr, inner->facade.predictByTilesFloat(image.data(), 100, 100, 3, 64, 48, 1, nullptr, nullptr));
}

// Throws from inside the tile loop; the facade turns the exception into error text.
bool throwingProgress(void*, float) { throw std::runtime_error("progress broke"); }

TEST(TiledPrediction, FailuresReturnNullWithTheirTextAndReleaseTheGuard) {
    const auto image = randomImage(50, 40, 3, 24);
    struct Case {
        const char* name;
        std::function<void(FakeModelLogic&)> setup;
        int tile, step, downscale;
        bool nullImage;
        TessaronProgress progress;
        std::string text;
    };
    // Each case fails in one way. Tile 1 << 20 times downscale -4096 is 2^32, which is past int32;
    // INT32_MIN has no positive absolute value; a tile of 1 << 30 holds 3 << 60 floats.
    const Case cases[] = {
        {"no result", [](FakeModelLogic& e) {
             e.network = [](const float*, unsigned, unsigned, unsigned, std::vector<float>& out, int& n) {
                 out.clear();
                 n = 0;
             };
         }, 32, 16, 1, false, nullptr, "\nModel returned 0 channels\n"},
        {"zero channels", [](FakeModelLogic& e) {
             e.network = [](const float*, unsigned, unsigned, unsigned, std::vector<float>& out, int& n) {
                 out.assign(16, 1.0f);
                 n = 0;
             };
         }, 32, 16, 1, false, nullptr, "\nModel returned 0 channels\n"},
        {"engine throws", [](FakeModelLogic& e) {
             e.network = [](const float*, unsigned, unsigned, unsigned, std::vector<float>&, int&) {
                 throw std::runtime_error("device lost");
             };
         }, 32, 16, -2, false, nullptr, "Exception in runModel device lost"},
        {"progress throws", [](FakeModelLogic&) {}, 32, 16, 1, false, throwingProgress,
         "Exception in predictByTilesFloat: progress broke"},
        {"tile 0", [](FakeModelLogic&) {}, 0, 16, 1, false, nullptr, "Tessaron error - invalid tile size, step or downscale"},
        {"step 0", [](FakeModelLogic&) {}, 32, 0, 1, false, nullptr, "Tessaron error - invalid tile size, step or downscale"},
        {"negative step", [](FakeModelLogic&) {}, 32, -8, 1, false, nullptr, "Tessaron error - invalid tile size, step or downscale"},
        {"step above tile", [](FakeModelLogic&) {}, 32, 33, 1, false, nullptr, "Tessaron error - invalid tile size, step or downscale"},
        {"tile x downscale overflows", [](FakeModelLogic&) {}, 1 << 20, 1 << 19, -4096, false, nullptr,
         "Tessaron error - invalid tile size, step or downscale"},
        {"tile x INT_MIN downscale", [](FakeModelLogic&) {}, 32, 16, INT32_MIN, false, nullptr,
         "Tessaron error - invalid tile size, step or downscale"},
        {"no image", [](FakeModelLogic&) {}, 32, 16, 1, true, nullptr, "Tessaron error - invalid input image"},
        {"tile too big for memory", [](FakeModelLogic&) {}, 1 << 30, 1 << 29, 1, false, nullptr,
         "Not enough RAM to process the image. Please try to downscale the image or add more RAM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = makeFacade(1);
        c.setup(*made->engine);
        // The image pointer is null only in the no-image case.
        const float* result = made->facade.predictByTilesFloat(c.nullImage ? nullptr : image.data(), 50, 40, 3,
                                                               c.tile, c.step, c.downscale, c.progress, nullptr);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(made->facade.errorText, c.text);
        // No failure counts as a completed run.
        EXPECT_EQ(made->facade.tilesSplitCount, 0);
        // The guard was released: a sound call on a fresh engine runs.
        made->engine->setBoxFilter(1);
        EXPECT_NE(nullptr, made->facade.predictByTilesFloat(image.data(), 50, 40, 3, 32, 16, 1, nullptr, nullptr));
    }
}

TEST(TiledPrediction, FacadeWithoutEngineReturnsNull) {
    // With ModelSystemNone the facade has no engine, so the call fails with the error text set at
    // construction.
    Tessaron facade(0, "net", ModelSystemNone);
    const float pixel[3] = {};
    EXPECT_EQ(nullptr, facade.predictByTilesFloat(pixel, 1, 1, 3, 16, 8, 1, nullptr, nullptr));
    EXPECT_EQ(facade.errorText, "TessaronClass: modelLogic is null!");
}

// A completed run adds one to the count read from the settings, 41 to 42, and stores it as text
// together with the engine's device information.
TEST(TiledPrediction, CompletedRunsStoreTheCountAndTheDevice) {
    TempHome home;
    makeSettingsFolder();
    setToReg("Tessaron", "tilessplit", "41");
    const auto image = randomImage(30, 20, 3, 25);
    auto made = makeFacade(1);
    // Device information containing a newline, stored whole.
    made->engine->information = "Test device\nMemory needed: 7 Mb";
    made->facade.initializeTessaron("Marolventa Pellaro", nullptr);
    EXPECT_EQ(made->facade.tilesSplitCount, 41);
    ASSERT_NE(nullptr, made->facade.predictByTilesFloat(image.data(), 30, 20, 3, 24, 16, 1, nullptr, nullptr));
    EXPECT_EQ(made->facade.tilesSplitCount, 42);
    EXPECT_EQ(getFromReg("Tessaron", "tilessplit", ""), "42");
    EXPECT_EQ(getFromReg("Tessaron", "Device", ""), "Test device\nMemory needed: 7 Mb");
}

// A zero width or height runs no tile, reports 100 once and returns the last result, and it counts
// as completed: one full run and two empty ones give 3. A fresh facade with no earlier result
// returns null and sets no error text.
TEST(TiledPrediction, EmptyImageRunsNoTileButCompletes) {
    TempHome home;
    makeSettingsFolder();
    const auto image = randomImage(30, 20, 3, 26);
    auto made = makeFacade(1);
    const float* first = made->facade.predictByTilesFloat(image.data(), 30, 20, 3, 24, 16, 1, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    const int runs = made->engine->runs;
    for (auto size : {std::make_pair(0u, 20u), std::make_pair(30u, 0u)}) {
        ProgressLog log;
        EXPECT_EQ(first, made->facade.predictByTilesFloat(nullptr, size.first, size.second, 3, 24, 16, 1,
                                                          recordProgress, &log));
        EXPECT_EQ(log.percents, std::vector<float>{100.0f});
    }
    EXPECT_EQ(made->engine->runs, runs);
    EXPECT_EQ(made->facade.tilesSplitCount, 3);

    auto fresh = makeFacade(1);
    EXPECT_EQ(nullptr, fresh->facade.predictByTilesFloat(nullptr, 0, 0, 3, 24, 16, 1, nullptr, nullptr));
    EXPECT_EQ(fresh->facade.errorText, "");
}

TEST(TiledPrediction, LogsTilesOnlyWhenLoggingIsOn) {
    TempHome home;
    makeSettingsFolder();
    // The log lives in the private temp folder; the check below makes sure that folder's name is
    // not empty.
    const std::string logPath = platform::privateTempFolder() + "tessaron.log";
    ASSERT_NE(logPath, "tessaron.log");
    std::vector<float> image(40 * 16 * 3, 0.5f);
    auto made = makeFacade(0);
    // Logging is read at initialization, so the stored value is set before each initializeTessaron
    // call.
    setToReg("Tessaron", "logging", "0");
    made->facade.initializeTessaron("P", nullptr);
    ASSERT_NE(nullptr, made->facade.predictByTilesFloat(image.data(), 40, 16, 3, 24, 16, 1, nullptr, nullptr));
    // With logging off, the run writes no log file.
    EXPECT_FALSE(std::ifstream(logPath).good());

    // Any stored value but "0" turns logging on.
    setToReg("Tessaron", "logging", "3");
    made->facade.initializeTessaron("P", nullptr);
    ASSERT_NE(nullptr, made->facade.predictByTilesFloat(image.data(), 40, 16, 3, 24, 16, 1, nullptr, nullptr));
    // Turns logging back off in the stored settings.
    setToReg("Tessaron", "logging", "0");
    std::stringstream log;
    log << std::ifstream(logPath).rdbuf();
    const std::string text = log.str();
    // 40 x 16 at step 16 is three tile columns and one row, so tiles 0x0 to 2x0 appear and 0x1
    // does not. Every sample is 0.5, so the done line shows 0.5 whatever sample it prints.
    for (const char* line : {"*predictByTilesFloat start", "*** Processing tile 0x0", "*** Processing tile 1x0",
                             "*** Processing tile 2x0", "PredictByTilesFloat Done, returning 0.500000"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("*** Processing tile 0x1"), std::string::npos);
}

// A call with the same size reuses the result buffer even with another downscale; deallocateImage
// clears the pointer and the size.
TEST(TiledPrediction, ResultBufferIsReusedForTheSameSize) {
    const auto image = randomImage(60, 40, 3, 27);
    auto made = makeFacade(1);
    const float* first = made->facade.predictByTilesFloat(image.data(), 60, 40, 3, 24, 16, 1, nullptr, nullptr);
    const float* second = made->facade.predictByTilesFloat(image.data(), 60, 40, 3, 24, 16, -2, nullptr, nullptr);
    EXPECT_EQ(first, second);
    made->facade.deallocateImage();
    EXPECT_EQ(made->facade.floatResult.data, nullptr);
    EXPECT_EQ(made->facade.floatResult.width, 0);
}

}  // namespace
