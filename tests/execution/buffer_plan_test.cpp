// Sizing and buffer plan on plain layer descriptions: the worked examples,
// size rules per type, chain maxima and the refusals of malformed shapes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "buffer_plan.h"
#include "plan_fixtures.h"

using namespace plan_fixtures;
using buffer_plan::BufferPlan;
using buffer_plan::SizingResult;

namespace {

// 2^40 bytes as the allocation limit, far above any image here, so only the cases built to do so
// hit the too-large refusal.
constexpr uint64_t kPlenty = 1ull << 40;

struct PlanCase {
    std::string name;
    std::vector<LayerDescription> layers;
    std::vector<int32_t> outputs;
    int width, height;
    std::vector<int32_t> sources;          // expected bufferSource per layer
    std::vector<uint64_t> ownedFloats;     // expected bufferFloats per layer (0 where shared)
    // How many layers own a buffer rather than borrowing one.
    int ownedBuffers;
};
// Makes gtest print only the case name instead of dumping the struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// A case's sentence as a test name: its words capitalised and run together.
std::string sentenceName(const std::string& sentence) {
    // Example: "two-input layer runs in place" becomes "TwoInputLayerRunsInPlace".
    std::string name;
    bool wordStart = true;
    for (char ch : sentence) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            wordStart = false;
        } else if (ch != '\'') {
            // An apostrophe is dropped without starting a new word, so "input's" gives "Inputs".
            // Any other non-alphanumeric character starts a new word.
            wordStart = true;
        }
    }
    return name;
}

std::vector<PlanCase> planCases() {
    const int W = 7, H = 5;
    // 35 floats per channel, the unit the expected sizes below are written in.
    const uint64_t px = W * H;
    // 0 "inpu" 3 ch, 1 "co2d" -> 16, 2 "relu" on 1, 3 "co2d" -> 3.
    std::vector<LayerDescription> chain = {input(3), conv(0, 3, 16), layer("relu", {1}), conv(2, 16, 3)};
    // In the first case the relu runs in place on layer 1, and layer 3 takes layer 0's buffer,
    // since only layer 1 read it. In the second, output 1 keeps its buffer, so the relu takes 0's
    // buffer and raises it to 16 channels, and layer 3 needs its own. In the last, the
    // concatenation may not reuse inputs it still reads, so it owns 3 + 3 = 6 channels.
    return {
        {"relu runs in place, last conv takes the input's buffer", chain, {}, W, H, {-1, -1, 1, 0},
         {px * 3, px * 16, 0, 0}, 2},
        {"listed output keeps its image, relu takes the input's buffer", chain, {1}, W, H, {-1, -1, 0, -1},
         {px * 16, px * 16, 0, px * 3}, 3},
        // 1 -> 4 ch owns; 2 (8 ch) takes 0's; 3 (2 ch) takes 1's; 4 (16 ch) takes 2's, whose chain ends at 0.
        {"chain owner holds the largest image placed in it",
         {input(1), conv(0, 1, 4), conv(1, 4, 8), conv(2, 8, 2), conv(3, 2, 16)},
         {}, W, H, {-1, -1, 0, 1, 2}, {px * 16, px * 4, 0, 0, 0}, 2},
        {"a none layer with nothing free owns a buffer of 0 floats", {input(3), layer("none", {})}, {0}, W, H,
         {-1, -1}, {px * 3, 0}, 2},
        {"a later layer rescues the none layer's empty buffer", {input(3), layer("none", {}), conv(0, 3, 3)}, {},
         W, H, {-1, -1, 1}, {px * 3, px * 3, 0}, 2},
        {"two-input layer runs in place on its first input when last reader",
         {input(3), layer("inve", {0}), layer("relu", {0}), layer("add ", {1, 2})}, {}, W, H, {-1, -1, 0, 1},
         {px * 3, px * 3, 0, 0}, 2},
        {"a layer's own inputs never qualify as free",
         {input(3), conv(0, 3, 3), layer("conc", {0, 1})}, {}, W, H, {-1, -1, -1}, {px * 3, px * 3, px * 6}, 3},
    };
}

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, MatchesWorkedExample) {
    const PlanCase& c = GetParam();
    // On success this returns one sized entry per layer, which planBuffers consumes together with
    // the same layers and outputs.
    SizingResult sizing = buffer_plan::sizeLayers(c.layers, c.outputs, c.width, c.height, 3, kPlenty);
    // When sizing fails, the last report explains why.
    ASSERT_TRUE(sizing.ok) << (sizing.reports.empty() ? "" : sizing.reports.back());
    BufferPlan plan = buffer_plan::planBuffers(c.layers, sizing.layers, c.outputs);
    ASSERT_EQ(plan.layers.size(), c.layers.size());
    for (size_t i = 0; i < c.layers.size(); ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        EXPECT_EQ(plan.layers[i].bufferSource, c.sources[i]);
        // A layer either owns a buffer or borrows exactly one, so ownership must match a source of
        // -1.
        EXPECT_EQ(plan.layers[i].ownsBuffer, c.sources[i] == -1);
        if (c.sources[i] == -1) {
            // Sizes are checked only for owners. The zeros written for borrowers in the table are
            // never compared.
            EXPECT_EQ(plan.layers[i].bufferFloats, c.ownedFloats[i]);
        }
    }
    EXPECT_EQ(plan.ownedBuffers, c.ownedBuffers);
}

INSTANTIATE_TEST_SUITE_P(Examples, PlanTable, ::testing::ValuesIn(planCases()),
                         [](const auto& info) { return sentenceName(info.param.name); });

TEST(BufferPlan, LogLinesNameSourceAndSizes) {
    std::vector<LayerDescription> layers = {input(3), conv(0, 3, 16), layer("relu", {1}), conv(2, 16, 3)};
    // 4 by 2 is 8 pixels, so image 0 holds 24 floats and images 1 and 2 hold 128.
    SizingResult sizing = buffer_plan::sizeLayers(layers, {}, 4, 2, 3, kPlenty);
    ASSERT_TRUE(sizing.ok);
    BufferPlan plan = buffer_plan::planBuffers(layers, sizing.layers, {});
    // One log line per layer.
    ASSERT_EQ(plan.logLines.size(), 4u);
    EXPECT_EQ(plan.logLines[0], "Alloc:layer 0, image index -1, current image size 24");
    // Layer 2 reuses layer 1's buffer of 8 × 16 = 128 floats.
    EXPECT_EQ(plan.logLines[2], "Coloc:layer 2, image index 1, buffer size 128, current image size 128 steal from 1");
    // Layer 3 reuses layer 0's buffer, and its 3-channel image fits the 8 × 3 = 24 floats.
    EXPECT_EQ(plan.logLines[3], "Coloc:layer 3, image index 0, buffer size 24, current image size 24 steal from 0");
}

TEST(BufferPlan, ReadersCountEveryReferenceAndTakeOver) {
    // Layer 0 is read twice by the "add " and once by the "conc", and listed as an output.
    std::vector<LayerDescription> layers = {input(3), layer("add ", {0, 0}), layer("conc", {0, 1})};
    SizingResult sizing = buffer_plan::sizeLayers(layers, {0}, 5, 5, 3, kPlenty);
    ASSERT_TRUE(sizing.ok);
    BufferPlan plan = buffer_plan::planBuffers(layers, sizing.layers, {0});
    // 4 readers are both add references, the concatenation and the output listing. The 3 uses are
    // the same without the listing.
    EXPECT_EQ(plan.layers[0].readers, 4);
    EXPECT_EQ(plan.layers[0].uses, 3);
    EXPECT_EQ(plan.layers[1].bufferSource, -1);  // 0 still has readers: no in-place
}

TEST(BufferPlan, DeviceBytesCountOwnedBuffersAtTheirPlannedSizeAndWorkBuffers) {
    // Image 1 (16 ch) is an output; 2 takes over 0's buffer and raises it to
    // 16 channels; 3 runs in place on it and adds its two work buffers.
    const std::vector<LayerDescription> layers = {input(3), conv(0, 3, 16), layer("relu", {1}),
                                                  groupNorm(2, 16, 4)};
    SizingResult sizing = buffer_plan::sizeLayers(layers, {1}, 7, 5, 3, kPlenty);
    ASSERT_TRUE(sizing.ok);
    BufferPlan plan = buffer_plan::planBuffers(layers, sizing.layers, {1});
    uint64_t floats = 0;
    for (const buffer_plan::PlannedLayer& p : plan.layers) floats += p.ownsBuffer ? p.bufferFloats : 0;
    // 7 × 5 × 16 × 2 = 1120 floats.
    EXPECT_EQ(floats, 7u * 5 * 16 * 2);  // images 0 and 1 own buffers of 16 channels
    // 16 × 7 and 16 are the group-norm work buffers for 16 channels at width 7, as in the test
    // below. In all, (1120 + 112 + 16) × 4 = 4992 bytes.
    EXPECT_EQ(buffer_plan::deviceBytes(plan, sizing.layers), (floats + 16 * 7 + 16) * sizeof(float));
    // A figure past 64 bits saturates.
    BufferPlan huge;
    huge.layers.resize(3);
    for (buffer_plan::PlannedLayer& p : huge.layers) {
        p.ownsBuffer = true;
        p.bufferFloats = std::numeric_limits<uint64_t>::max() / 2;
    }
    // Three owned buffers of max/2 floats overflow 64 bits, and the total clamps to the largest
    // value.
    EXPECT_EQ(buffer_plan::deviceBytes(huge, {}), std::numeric_limits<uint64_t>::max());
}

TEST(BufferPlan, DeviceMemoryShortTextRoundsTheNeedUpAndTheDeviceDown) {
    const uint64_t mib = uint64_t(1) << 20;
    // The need rounds up to whole MiB and the device size rounds down. For example, mib + 1 needs
    // 2 and 2.5 MiB offers 2. The largest 64-bit value rounds up to 2^44 MiB.
    const struct {
        uint64_t needed, device;
        const char* text;
    } cases[] = {
        {1, 0, "Network needs 1 MB of device memory for 640 x 480, the device has 0 MB"},
        {mib, mib - 1, "Network needs 1 MB of device memory for 640 x 480, the device has 0 MB"},
        {mib + 1, mib, "Network needs 2 MB of device memory for 640 x 480, the device has 1 MB"},
        {3 * mib - 1, 2 * mib + mib / 2, "Network needs 3 MB of device memory for 640 x 480, the device has 2 MB"},
        // A saturated plan figure must not wrap round to a small need.
        {std::numeric_limits<uint64_t>::max(), 4096 * mib,
         "Network needs 17592186044416 MB of device memory for 640 x 480, the device has 4096 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needed);
        EXPECT_EQ(buffer_plan::deviceMemoryShortText(c.needed, 640, 480, c.device), c.text);
    }
}

TEST(BufferPlan, SameShapesGiveSamePlanAtAnotherSize) {
    std::vector<LayerDescription> layers = {input(3), conv(0, 3, 8), layer("relu", {1}), conv(2, 8, 8),
                                            layer("add ", {3, 2}), conv(4, 8, 3)};
    // Returns the buffer source of each layer at the given size.
    auto sources = [&](int w, int h) {
        SizingResult sizing = buffer_plan::sizeLayers(layers, {}, w, h, 3, kPlenty);
        EXPECT_TRUE(sizing.ok);
        std::vector<int32_t> s;
        for (const auto& p : buffer_plan::planBuffers(layers, sizing.layers, {}).layers) s.push_back(p.bufferSource);
        return s;
    };
    // The plan depends on shapes alone, so a large square and a small odd size give the same
    // sources.
    EXPECT_EQ(sources(640, 640), sources(31, 17));
}

struct SizeCase {
    std::string name;
    std::vector<LayerDescription> layers;
    int width, height;
    // Expected width, height and channels of the last layer's image.
    buffer_plan::ImageShape last;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTable, LastImageHasExpectedShape) {
    const SizeCase& c = GetParam();
    SizingResult sizing = buffer_plan::sizeLayers(c.layers, {}, c.width, c.height, 3, kPlenty);
    ASSERT_TRUE(sizing.ok) << (sizing.reports.empty() ? "" : sizing.reports.back());
    // Only the last image is checked.
    const auto& image = sizing.layers.back().image;
    EXPECT_EQ(image.width, c.last.width);
    EXPECT_EQ(image.height, c.last.height);
    EXPECT_EQ(image.channels, c.last.channels);
}

LayerDescription strided(LayerDescription d, int strides) {
    d.strides = strides;
    return d;
}

// Channels add up, 16 + 8 = 24. Both upsampling types double width and height. Stride 2 halves by
// rounding down, so 11 × 7 gives 5 × 3. The global average gives 1 × 1. An input of 0 channels
// takes the 3 passed to sizeLayers. The split keeps its 2 channels starting at 3 of 8.
INSTANTIATE_TEST_SUITE_P(
    Types, SizeTable,
    ::testing::Values(
        SizeCase{"conc", {input(3), conv(0, 3, 16), conv(0, 3, 8), layer("conc", {1, 2})}, 9, 9, {9, 9, 24}},
        SizeCase{"ups2", {input(3), layer("ups2", {0})}, 10, 6, {20, 12, 3}},
        SizeCase{"upsb", {input(8), layer("upsb", {0})}, 3, 1, {6, 2, 8}},
        SizeCase{"gavg", {input(8), layer("gavg", {0})}, 13, 7, {1, 1, 8}},
        SizeCase{"strides2", {input(3), strided(conv(0, 3, 4), 2)}, 11, 7, {5, 3, 4}},
        SizeCase{"avg2", {input(3), strided(layer("avg2", {0}), 2)}, 11, 7, {5, 3, 3}},
        SizeCase{"inpu0", {input(0)}, 4, 4, {4, 4, 3}},
        SizeCase{"spli", {input(8), [] { auto d = layer("spli", {0}, 2); d.splitBegin = 3; return d; }()}, 5, 3,
                 {5, 3, 2}},
        SizeCase{"grpn", {input(8), groupNorm(0, 8, 2)}, 5, 3, {5, 3, 8}}),
    [](const auto& info) { return info.param.name; });

TEST(Sizing, GroupNormWorkBuffersFollowTheInput) {
    // 88 is width 11 × 8 channels, and 8 is one factor per channel.
    SizingResult sizing = buffer_plan::sizeLayers({input(8), groupNorm(0, 8, 4)}, {}, 11, 3, 8, kPlenty);
    ASSERT_TRUE(sizing.ok);
    EXPECT_EQ(sizing.layers[1].groupSumsFloats, 88u);
    EXPECT_EQ(sizing.layers[1].groupFactorsFloats, 8u);
}

TEST(Sizing, UnknownTypeIsReportedButSized) {
    // The unknown type is reported, yet sizing still succeeds and uses the layer's given channel
    // count of 5.
    SizingResult sizing = buffer_plan::sizeLayers({input(3), layer("xyzw", {0}, 5)}, {}, 4, 4, 3, kPlenty);
    EXPECT_TRUE(sizing.ok);
    ASSERT_EQ(sizing.reports.size(), 1u);
    EXPECT_EQ(sizing.reports[0], "NNModel Unknown layer in calculateImageSizes");
    EXPECT_EQ(sizing.layers[1].image.channels, 5);
}

struct RefusalCase {
    std::string name;
    std::vector<LayerDescription> layers;
    std::vector<int32_t> outputs;
    std::string report;
    int width = 8, height = 6;
    // Most cases use 8 by 6 at the 2^40-byte limit. Only the two size cases override these.
    uint64_t maxAllocation = kPlenty;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, FailWithText) {
    const RefusalCase& c = GetParam();
    SizingResult sizing = buffer_plan::sizeLayers(c.layers, c.outputs, c.width, c.height, 3, c.maxAllocation);
    EXPECT_FALSE(sizing.ok);
    ASSERT_FALSE(sizing.reports.empty());
    // Each case is matched on its last report, the refusal itself.
    EXPECT_EQ(sizing.reports.back(), c.report);
}

// Turns a layer's weights or bias buffer on or off.
LayerDescription without(LayerDescription d, bool weights, bool bias) {
    d.hasWeightsBuffer = weights;
    d.hasBiasBuffer = bias;
    return d;
}

// With stride 2, 8 × 6 becomes 4 × 3, so the multiply sees sizes that differ. Stride 4 twice
// shrinks 8 × 6 to 2 × 1 and then to an empty image. tooLarge needs 8 × 6 × 64 × 4 = 12288 bytes
// against a limit one byte smaller. int32 upsamples 2^30 wide to 2^31, past int32 even at the
// 2^40-byte limit. A split of 2 channels from index 2 runs past 3 channels. 4 groups do not divide
// 6 channels.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Refusals,
    ::testing::Values(
        RefusalCase{"unconnected", {input(3), layer("relu", {})}, {}, "Input not connected for layer 1"},
        RefusalCase{"channels", {input(3), conv(0, 4, 8)}, {}, "1: co2d Convolution channels mismatch!!!\n"},
        RefusalCase{"noSecond", {input(3), layer("relu", {0}), layer("add ", {1})}, {},
                    "Second input not connected for layer 2"},
        RefusalCase{"sizes", {input(3), strided(conv(0, 3, 3), 2), layer("mult", {0, 1})}, {},
                    "Image sizes mismatch 2"},
        RefusalCase{"addChannels", {input(3), conv(0, 3, 4), layer("add ", {0, 1})}, {},
                    "Image channels mismatch 2"},
        RefusalCase{"subtChannels", {input(3), conv(0, 3, 1), layer("subt", {1, 0})}, {},
                    "Image channels mismatch 2"},
        RefusalCase{"mix2", {input(4), layer("inve", {0}), layer("Mix2", {0, 1})}, {}, "Layer 2 needs 3 channels"},
        RefusalCase{"satu", {input(1), layer("Satu", {0})}, {}, "Layer 1 needs at least 3 channels"},
        RefusalCase{"split", {input(3), [] { auto d = layer("spli", {0}, 2); d.splitBegin = 2; return d; }()}, {},
                    "Split outside the input channels for layer 1"},
        RefusalCase{"splitNegative", {input(3), [] { auto d = layer("spli", {0}, 1); d.splitBegin = -1; return d; }()},
                    {}, "Split outside the input channels for layer 1"},
        RefusalCase{"groups", {input(6), groupNorm(0, 6, 4)}, {}, "Group count does not divide the channels for layer 1"},
        RefusalCase{"secondInput", {input(3), layer("relu", {0, 0})}, {}, "Second input not used by layer 1"},
        RefusalCase{"weights", {input(3), without(conv(0, 3, 8), false, true)}, {}, "Missing weights for layer 1"},
        RefusalCase{"bias", {input(3), [] { auto d = conv(0, 3, 8); d.biasCount = 7; return d; }()}, {},
                    "Bias count mismatch for layer 1"},
        RefusalCase{"weightCount", {input(3), [] { auto d = conv(0, 3, 8); d.weightCount -= 1; return d; }()}, {},
                    "Weight count mismatch for layer 1"},
        RefusalCase{"strides", {input(3), strided(conv(0, 3, 8), 0)}, {}, "Invalid strides for layer 1"},
        RefusalCase{"output", {input(3), layer("relu", {0})}, {2}, "Output index not a layer: 2"},
        RefusalCase{"empty", {input(3), strided(conv(0, 3, 3), 4), strided(conv(1, 3, 3), 4)}, {},
                    "Empty image for layer 2"},
        RefusalCase{"tooLarge", {input(3), conv(0, 3, 64)}, {}, "Image too large for layer 1", 8, 6, 8 * 6 * 64 * 4 - 1},
        RefusalCase{"int32", {input(1), layer("ups2", {0})}, {}, "Image too large for layer 1", 1 << 30, 1,
                    kPlenty}),
    [](const auto& info) { return info.param.name; });

}  // namespace
