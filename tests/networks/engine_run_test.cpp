// Known answers: each committed network, run by the OpenCL engine, gives what
// the CPU reference of the same file gives; run tile by tile through the
// facade it gives the whole-image reference away from the photo's border,
// so the tiles join without seams.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "ModelLogic.h"
#include "TessaronClass.h"
#include "cpu_model_logic.h"
#include "stand_in_fixtures.h"
#include "tensor_compare.h"

namespace {

// Device results differ from the reference by rounding only (sums in another
// grouping, the device's exp).
constexpr double kTolerance = 2e-4;

cpuref::Tensor probeFor(const StandInCase& c, int width, int height) {
    cpuref::Tensor t = testCard(width, height, 7);
    for (int x = 2; x < width - 2; ++x) paint(t, x, height / 3, 0.8f, 0.22f, 0.25f);  // a vessel
    for (int y = 3; y < height - 3; y += 9) paint(t, width / 2, y, 1.0f, 0.98f, 0.95f);  // catch-lights
    if (c.fixedSize) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::hypot(x - width / 2.0f, y - height / 2.0f) < width * 0.2f) paint(t, x, y, 0.86f, 0.66f, 0.55f);
    }
    return t;
}

class EngineRun : public ::testing::TestWithParam<StandInCase> {
protected:
    void SetUp() override {
        bytes_ = readFileBytes(resourcePath(GetParam().name));
        engine_ = createModelLogicOpenCL(0, GetParam().name);
        if (!engine_) GTEST_SKIP() << "this build has no OpenCL engine";
        ASSERT_TRUE(engine_->initModel(reinterpret_cast<const char*>(bytes_.data()),
                                       static_cast<unsigned int>(bytes_.size()), "", ""))
            << engine_->getErrorText();
    }

    std::vector<unsigned char> bytes_;  // the engine keeps a pointer to them
    std::unique_ptr<ModelLogic> engine_;
};

std::string caseName(const ::testing::TestParamInfo<StandInCase>& info) { return info.param.name; }

// At the size the product runs it (a whole tile, or the fixed input size), so
// the tiled runs below reuse the compiled program.
TEST_P(EngineRun, EqualsTheCpuReference) {
    const StandInCase& c = GetParam();
    const int side = c.runSize();
    const cpuref::Tensor input = probeFor(c, side, side);
    const cpuref::Tensor expected = runStandIn(loadStandIn(c.name), input);
    engine_->invalidateCache();
    int channels = 0;
    const float* out =
        engine_->runModel(input.data.data(), static_cast<unsigned>(side), static_cast<unsigned>(side), 3, &channels);
    ASSERT_NE(out, nullptr) << engine_->getErrorText();
    ASSERT_EQ(channels, c.outputChannels);
    const size_t count = expected.data.size();
    EXPECT_TRUE(tensorsNear(std::vector<float>(out, out + count), expected.data, kTolerance)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Resources, EngineRun, ::testing::ValuesIn(standInCases()), caseName);

struct TiledCase {
    std::string name;
    int tile, step;
    int width, height;
    int border;  // pixels along the photo's edge where edge repetition and zero padding differ
};

void PrintTo(const TiledCase& c, std::ostream* os) { *os << c.name << " " << c.width << " x " << c.height; }

enum class EngineKind { CpuReference, OpenCL };
void PrintTo(EngineKind kind, std::ostream* os) { *os << (kind == EngineKind::OpenCL ? "OpenCL" : "CPU reference"); }

class TiledRun : public ::testing::TestWithParam<std::tuple<TiledCase, EngineKind>> {};

std::string tiledName(const ::testing::TestParamInfo<std::tuple<TiledCase, EngineKind>>& info) {
    return std::get<0>(info.param).name + (std::get<1>(info.param) == EngineKind::OpenCL ? "_OpenCL" : "_CpuReference");
}

// With the CPU reference behind the facade every pixel of a tile's core sees
// the same neighbourhood as in the whole image, so the results are identical;
// the device differs by rounding.
TEST_P(TiledRun, TilesJoinIntoTheWholeImageReference) {
    const auto& [c, kind] = GetParam();
    std::unique_ptr<ModelLogic> engine;
    if (kind == EngineKind::OpenCL) {
        engine = createModelLogicOpenCL(0, c.name);
        if (!engine) GTEST_SKIP() << "this build has no OpenCL engine";
    } else {
        engine = std::make_unique<CpuModelLogic>();
    }
    Tessaron facade(std::move(engine));
    const std::vector<unsigned char> bytes = readFileBytes(resourcePath(c.name));
    ASSERT_TRUE(facade.loadModel(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                 "", ""))
        << facade.getErrorText(2048);

    const StandInCase any{c.name, 3, 0, 0, c.tile, c.step};
    const cpuref::Tensor photo = probeFor(any, c.width, c.height);
    const cpuref::Tensor expected = runStandIn(loadStandIn(c.name), photo);
    const float* out = facade.predictByTilesFloat(photo.data.data(), static_cast<unsigned>(c.width),
                                                  static_cast<unsigned>(c.height), 3, c.tile, c.step, -1, nullptr,
                                                  nullptr);
    ASSERT_NE(out, nullptr) << facade.getErrorText(2048);
    std::vector<float> inner, innerExpected;
    for (int y = c.border; y < c.height - c.border; ++y)
        for (int x = c.border; x < c.width - c.border; ++x)
            for (int ch = 0; ch < expected.channels; ++ch) {
                inner.push_back(out[(static_cast<size_t>(y) * c.width + x) * expected.channels + ch]);
                innerExpected.push_back(expected.at(x, y, ch));
            }
    EXPECT_TRUE(tensorsNear(inner, innerExpected, kind == EngineKind::OpenCL ? kTolerance : 0.0));
}

// Two tile columns and two tile rows each, so seams cross the photo both ways.
INSTANTIATE_TEST_SUITE_P(
    Products, TiledRun,
    ::testing::Combine(::testing::Values(TiledCase{"Pellaro", 640, 512, 700, 560, 6},
                                         TiledCase{"segmentationOrnilla", 480, 384, 500, 420, 4}),
                       ::testing::Values(EngineKind::CpuReference, EngineKind::OpenCL)),
    tiledName);

}  // namespace
