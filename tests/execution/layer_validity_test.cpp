// Which layers a pass computes again after a parameter change, and a model of
// the device buffers checking that a partial pass always ends with the same
// results as a fresh one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "buffer_plan.h"
#include "layer_validity.h"
#include "plan_fixtures.h"

using namespace plan_fixtures;
using layer_validity::Node;

namespace {

// A network sized and planned at 4 x 4, as validity nodes.
std::vector<Node> plannedNodes(const std::vector<LayerDescription>& layers, const std::vector<int32_t>& outputs) {
    buffer_plan::SizingResult sizing = buffer_plan::sizeLayers(layers, outputs, 4, 4, 3, 1ull << 40);
    EXPECT_TRUE(sizing.ok) << (sizing.reports.empty() ? "" : sizing.reports.back());
    buffer_plan::BufferPlan plan = buffer_plan::planBuffers(layers, sizing.layers, outputs);
    std::vector<Node> nodes(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        nodes[i].inputs = layers[i].inputs;
        nodes[i].bufferSource = plan.layers[i].bufferSource;
        nodes[i].valid = true;
        nodes[i].readsInputs = !readsNoInputs(layers[i].type);
        nodes[i].writesImage = layers[i].type != fourcc("none");
    }
    return nodes;
}

std::string validity(const std::vector<Node>& nodes) {
    std::string text;
    for (const Node& n : nodes) text += n.valid ? 'v' : '-';
    return text;
}

std::vector<LayerDescription> diamond() {
    // 0 inpu, 1 conv, 2 conv, 3 conv on 2, 4 conv on 1, 5 add of 3 and 4.
    return {input(3), conv(0, 3, 3), conv(1, 3, 3), conv(2, 3, 3), conv(1, 3, 3), layer("add ", {3, 4})};
}

TEST(Invalidation, ChangedLayerAndEveryReaderBecomeInvalid) {
    // Every image listed as an output: no buffer is shared.
    auto nodes = plannedNodes(diamond(), {0, 1, 2, 3, 4, 5});
    layer_validity::invalidate(nodes, 2);
    EXPECT_EQ(validity(nodes), "vv--v-");
}

TEST(Invalidation, LayerWhoseBufferIsOverwrittenBecomesInvalid) {
    // Layer 2 lives in layer 0's buffer, so the input is uploaded again and
    // everything reading it runs.
    auto nodes = plannedNodes(diamond(), {});
    ASSERT_EQ(nodes[2].bufferSource, 0);
    layer_validity::invalidate(nodes, 2);
    EXPECT_EQ(validity(nodes), "------");
}

TEST(Invalidation, InvalidLayerStopsTheWalk) {
    auto nodes = plannedNodes({input(3), conv(0, 3, 3), conv(1, 3, 3)}, {0, 1, 2});
    nodes[1].valid = false;
    layer_validity::invalidate(nodes, 1);
    EXPECT_EQ(validity(nodes), "v-v");
}

TEST(Invalidation, InputOverwrittenInPlaceIsComputedAgain) {
    // 0 inpu; 1 Satu on 0; 2 Satu on 0 in place; 3 Satu on 1 in place. Layer 3's
    // change re-runs 1, whose input 0 now holds layer 2's result.
    auto nodes = plannedNodes({input(3), layer("Satu", {0}), layer("Satu", {0}), layer("Satu", {1})}, {});
    ASSERT_EQ(nodes[2].bufferSource, 0);
    ASSERT_EQ(nodes[3].bufferSource, 1);
    layer_validity::invalidate(nodes, 3);
    EXPECT_EQ(validity(nodes), "----");
}

TEST(Invalidation, ResultReadBackIsComputedAgainWhenOverwritten) {
    // 0 inpu; 1 conv; 2 conv on 1; 3 conv on 0 lives in 1's buffer and is the result.
    auto nodes = plannedNodes({input(3), conv(0, 3, 3), conv(1, 3, 3), conv(0, 3, 3)}, {});
    ASSERT_EQ(nodes[3].bufferSource, 1);
    layer_validity::invalidate(nodes, 1);
    EXPECT_TRUE(nodes[3].valid);
    std::vector<int32_t> contents = {0, 3, 2, -1};  // after a full pass
    layer_validity::invalidateOverwritten(nodes, contents, {3});
    EXPECT_FALSE(nodes[3].valid);
}

// ---- A model of the device: each buffer holds a value standing for one result ----

uint64_t mix(uint64_t a, uint64_t b) {
    a ^= b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2);
    return a * 0xff51afd7ed558ccdull;
}

struct Simulation {
    std::vector<LayerDescription> layers;
    std::vector<Node> nodes;
    std::vector<uint64_t> buffers;     // by owning layer
    std::vector<int32_t> contents;     // by owning layer: whose result it holds
    std::vector<uint64_t> params;
    uint64_t inputValue = 12345;

    uint64_t compute(int i, const std::vector<uint64_t>& inputValues) const {
        if (layers[i].type == fourcc("inpu")) return inputValue;
        uint64_t v = mix(static_cast<uint64_t>(i), params[i]);
        for (uint64_t in : inputValues) v = mix(v, in);
        return v;
    }

    // A pass as the engine runs it: every invalid layer in order, reading the
    // buffers of its inputs and writing its own.
    void pass(const std::vector<int32_t>& readBack) {
        layer_validity::invalidateOverwritten(nodes, contents, readBack);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].valid) continue;
            std::vector<uint64_t> in;
            if (nodes[i].readsInputs)
                for (int32_t f : nodes[i].inputs)
                    if (f >= 0) in.push_back(buffers[layer_validity::owner(nodes, f)]);
            const int32_t o = layer_validity::owner(nodes, static_cast<int32_t>(i));
            buffers[o] = compute(static_cast<int>(i), in);
            contents[o] = static_cast<int32_t>(i);
            nodes[i].valid = true;
        }
    }

    // Every layer's result computed with a buffer of its own.
    std::vector<uint64_t> reference() const {
        std::vector<uint64_t> value(layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            std::vector<uint64_t> in;
            if (nodes[i].readsInputs)
                for (int32_t f : nodes[i].inputs)
                    if (f >= 0) in.push_back(value[f]);
            value[i] = compute(static_cast<int>(i), in);
        }
        return value;
    }
};

// A random network of single-input layers (some running in place) and
// two-input layers, all of 3 channels.
std::vector<LayerDescription> randomNetwork(std::mt19937& rng, int count) {
    std::vector<LayerDescription> layers = {input(3)};
    const char* single[] = {"relu", "Satu", "inve", "avg2"};
    const char* two[] = {"add ", "subt", "mult"};
    for (int i = 1; i < count; ++i) {
        std::uniform_int_distribution<int> pick(std::max(0, i - 4), i - 1);
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        if (kind < 3) {
            layers.push_back(layer(two[kind], {pick(rng), pick(rng)}));
        } else if (kind < 5) {
            layers.push_back(conv(pick(rng), 3, 3));
        } else {
            LayerDescription d = layer(single[kind % 4], {pick(rng)});
            d.strides = 1;
            layers.push_back(d);
        }
    }
    return layers;
}

TEST(Invalidation, ChangedParametersGiveTheResultsOfAFreshRun) {
    std::mt19937 rng(7);
    for (int network = 0; network < 3000; ++network) {
        Simulation sim;
        const int count = std::uniform_int_distribution<int>(2, 12)(rng);
        sim.layers = randomNetwork(rng, count);
        std::vector<int32_t> outputs;
        if (rng() % 3 == 0) outputs.push_back(static_cast<int32_t>(rng() % count));
        sim.nodes = plannedNodes(sim.layers, outputs);
        for (Node& n : sim.nodes) n.valid = false;
        sim.buffers.assign(count, 0);
        sim.contents.assign(count, -1);
        sim.params.assign(count, 0);
        std::vector<int32_t> readBack = outputs;
        readBack.push_back(count - 1);

        sim.pass(readBack);
        for (int change = 0; change < 6; ++change) {
            const int layerIndex = static_cast<int>(rng() % count);
            sim.params[layerIndex] += 1;
            layer_validity::invalidate(sim.nodes, layerIndex);
            sim.pass(readBack);
            const std::vector<uint64_t> expected = sim.reference();
            for (int32_t o : readBack) {
                ASSERT_EQ(sim.buffers[layer_validity::owner(sim.nodes, o)], expected[o])
                    << "network " << network << ", change " << change << " of layer " << layerIndex
                    << ", result of layer " << o;
            }
        }
    }
}

}  // namespace
