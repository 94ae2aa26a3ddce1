// Damaged and hostile network files: every one is refused with the engine's
// text, leaves the model unloaded, allocates nothing huge and never crashes.
#include <climits>
#include <random>

#include "reader_support.h"

namespace {

using namespace netwriter;

// A network with a record of every kind that has variable-length fields.
Network fixture() {
    // Each layer reads the one before it. The closing add reads layers 7 and 6, and layers 8 and 5
    // are the outputs.
    Network net;
    net.version = 5;
    net.timestamp = 77;
    net.layers = {
        input(3),
        conv2d(0, 3, 2, 3, 1, "relu"),
        depthwise(1, 2, 3, 3),
        separable(2, 2, 3, 1, 1),
        groupNorm(3, 1, 3),
        dense(4, 3, 2),
        withParams("Mix2", 5, {1, 2, 3, 4, 5, 6}),
        split(6, 0, 1),
        elementwise("add ", {7, 6}),
    };
    net.outputs = {8, 5};
    return net;
}

// These are the message prefixes a refused load may log. The last two are followed by the number
// of the failing layer.
const char* const kRefusals[] = {
    "Model has 0 size", "No layers in model", "File corrupt", "Model truncated", "load layer exception:",
    "load layer error, model corrupt:",
};

// The kernel selection of a damaged record may report a type or shape it has
// no kernel for before the loader refuses the file.
bool isRefusal(const std::string& log) {
    // rfind with position 0 matches only at the start, so this checks that the log begins with
    // "GPU \n".
    if (log.rfind("GPU \n", 0) != 0) return false;
    // A refusal may come after other lines. Any "Fatal NN error: " line with a known prefix
    // counts.
    for (const char* r : kRefusals)
        if (log.find("\nFatal NN error: " + std::string(r)) != std::string::npos) return true;
    return false;
}

void expectUnloaded(const NNModel& m) {
    EXPECT_TRUE(m.layers.empty());
    EXPECT_TRUE(m.outputs.empty());
    EXPECT_EQ(m.layerCount, 0);
}

// Every prefix of the fixture, from empty to one byte short, must be refused. The log text must
// match the place where the data stops.
TEST_F(ReaderTest, TruncationAtEveryOffsetIsRefused) {
    const Network net = fixture();
    const std::vector<unsigned char> bytes = net.bytes();
    // These are the byte offsets where each layer record starts. They map a cut to the record it
    // falls in.
    const std::vector<size_t> records = net.layerOffsets();
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The log is reset so each cut is judged by its own messages alone.
        engine_texts::resetForTesting();
        ASSERT_FALSE(load(std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut)));
        expectUnloaded(model);
        // Which text follows from where the data stops.
        std::string expected;
        if (cut < 4) expected = "Model has 0 size";
        else if (cut < 44) expected = "Model truncated";  // header fields and the two outputs
        else if (cut < 48) expected = "File corrupt";                                   // the marker
        else {
            size_t layer = 0;
            while (layer + 1 < records.size() && records[layer + 1] <= cut) ++layer;
            expected = cut == records[layer] ? "Model truncated" : "load layer exception:" + std::to_string(layer);
        }
        ASSERT_EQ(engine_texts::errorLog(), fatal(expected));
    }
    // After all the cuts, the complete bytes still load.
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(model.layers.size(), net.layers.size());
}

TEST_F(ReaderTest, HostileCountsAreRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        std::function<void(Layer&)> damage;
    };
    const int32_t big = 1 << 16;  // four of these multiply to 2^64: zero after wrapping
    // A convolution record with the given shape and small arrays.
    auto conv = [](int32_t in, int32_t out, int32_t w, int32_t h) {
        Layer l = conv2d(0, 1, 1, 1, 1);
        l.inputChannels = in;
        l.outputChannels = out;
        l.filterWidth = w;
        l.filterHeight = h;
        return l;
    };
    // Each product is hostile in its own way. Four times 2^8 wraps 32 bits to zero. Two negative
    // counts multiply to a positive 9. A dense layer from 3 to 4 claims 5 biases. Some counts are
    // INT_MAX or INT_MIN. A convolution of all-zero shape carries no arrays at all.
    const Case cases[] = {
        {"conv shape wraps to zero", [&](Layer& l) { l = conv(big, big, big, big); }},
        {"conv shape wraps 32 bits", [&](Layer& l) { l = conv(1 << 8, 1 << 8, 1 << 8, 1 << 8); }},
        {"negative conv input", [&](Layer& l) { l = conv(-3, 4, 1, 1); }},
        {"negative times negative", [&](Layer& l) { l = conv(-1, -1, 3, 3); }},
        {"int max filter", [&](Layer& l) { l = conv(3, 4, INT_MAX, 1); }},
        {"bias count huge", [](Layer& l) { l = conv2d(0, 3, 4, 1, 1); l.biasCount = INT_MAX; }},
        {"bias count negative", [](Layer& l) { l = conv2d(0, 3, 4, 1, 1); l.biasCount = -1; }},
        {"bias count one too many", [](Layer& l) { l = dense(0, 3, 4); l.biasCount = 5; }},
        {"dense product wraps", [](Layer& l) { l = dense(0, 1, 1); l.inputChannels = l.outputChannels = INT_MAX; }},
        {"dense negative", [](Layer& l) { l = dense(0, 1, 3); l.inputChannels = -2; }},
        {"grpn scale count huge", [](Layer& l) { l = groupNorm(0, 1, 3); l.inputChannels = INT_MAX; }},
        {"grpn offset count negative", [](Layer& l) { l = groupNorm(0, 1, 3); l.outputChannels = INT_MIN; }},
        {"sepa point-wise wraps", [&](Layer& l) {
             l = separable(0, 3, 4, 1, 1);
             l.pointwiseInputChannels = {3, 3, INT_MAX};
             // INT_MAX times INT_MAX wraps, so a wrapped point-wise size must not pass as small.
             l.pointwiseOutputChannels = INT_MAX;
         }},
        {"sepa depth-wise negative", [](Layer& l) { l = separable(0, 3, 4, 1, 1); l.filterWidth = -1; }},
        {"conv without any weights", [&](Layer& l) { l = conv(0, 0, 0, 0); l.weights.clear(); l.biases.clear(); }},
        {"split range overflows", [](Layer& l) { l = split(0, -2, INT_MAX); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_texts::resetForTesting();
        Network net;
        Layer l;
        // Every case starts from a default Layer and replaces it in full or in part.
        c.damage(l);
        net.layers = {input(3), l};  // the damaged record is the last one
        EXPECT_FALSE(load(net));
        // Each damage is refused as an exception in layer 1.
        EXPECT_EQ(engine_texts::errorLog(), fatal("load layer exception:1"));
        expectUnloaded(model);
    }
}

TEST_F(ReaderTest, HeaderCountsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Network&)> damage;
        std::string message;
    };
    // Layer counts of zero or less mean no layers. Counts the records cannot fill mean truncation.
    // A wrong marker or an output index outside 0 to layerCount-1 means corruption.
    const Case cases[] = {
        {"no layers", [](Network& n) { n.layerCount = 0; }, "No layers in model"},
        {"minus one layers", [](Network& n) { n.layerCount = -1; }, "No layers in model"},
        {"headerless zero", [](Network& n) { n.version = 0; n.layerCount = 0; }, "No layers in model"},
        {"more layers than records", [](Network& n) { n.layerCount = 3; }, "Model truncated"},
        {"layer count int max", [](Network& n) { n.layerCount = INT_MAX; }, "Model truncated"},
        {"output count huge", [](Network& n) { n.outputCount = INT_MAX; }, "Model truncated"},
        {"output count short by one", [](Network& n) { n.outputCount = 2; }, "File corrupt"},
        {"no marker", [](Network& n) { n.marker = "LAYZ"; }, "File corrupt"},
        {"no marker with no outputs", [](Network& n) { n.outputs.clear(); n.marker = "lays"; }, "File corrupt"},
        {"output past the layers", [](Network& n) { n.outputs = {2}; }, "File corrupt"},
        {"negative output", [](Network& n) { n.outputs = {0, -1}; }, "File corrupt"},
        {"output int min", [](Network& n) { n.outputs = {INT_MIN}; }, "File corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_texts::resetForTesting();
        Network net;
        net.layers = {input(3), elementwise("relu", {0})};
        net.outputs = {1};
        // Every case damages the same two-layer network with one output.
        c.damage(net);
        EXPECT_FALSE(load(net));
        EXPECT_EQ(engine_texts::errorLog(), fatal(c.message));
        expectUnloaded(model);
    }
    // A negative output count means no outputs; the marker must still follow.
    Network net;
    net.layers = {input(3)};
    // A negative output count loads with no outputs, unlike the refused cases above. The marker
    // must still follow.
    net.outputCount = -5;
    EXPECT_TRUE(load(net));
    EXPECT_TRUE(model.outputs.empty());
}

TEST_F(ReaderTest, ShortFilesHaveNoSize) {
    // Fewer than four bytes cannot hold the first field, so even 'N' bytes are refused as having
    // no size.
    for (size_t size : {0, 1, 3}) {
        engine_texts::resetForTesting();
        EXPECT_FALSE(load(std::vector<unsigned char>(size, 'N')));
        EXPECT_EQ(engine_texts::errorLog(), fatal("Model has 0 size"));
    }
}

// Each input slot may hold -1 or the index of an earlier layer, and nothing else.
TEST_F(ReaderTest, InputsMustNameEarlierLayers) {
    struct Case {
        int slot;
        int32_t value;
        bool accepted;
    };
    // Layer 2 of 3 names each value in one of its ten input slots.
    const Case cases[] = {{0, -1, true}, {0, 0, true}, {0, 1, true}, {0, 2, false}, {0, 3, false},
                          {0, -2, false}, {9, 2, false}, {9, 1, true}, {5, INT_MAX, false}, {5, INT_MIN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + " value " + std::to_string(c.value));
        engine_texts::resetForTesting();
        Network net;
        Layer add = elementwise("add ", {0, 1});
        add.inputs[c.slot] = c.value;
        net.layers = {input(3), elementwise("relu", {0}), add};
        EXPECT_EQ(load(net), c.accepted);
        // The refusal names layer 2, the one holding the bad input.
        EXPECT_EQ(engine_texts::errorLog(), c.accepted ? "" : fatal("load layer error, model corrupt:2"));
    }
}

TEST_F(ReaderTest, ShapesTheKernelsCannotRunAreRefusedAtLoad) {
    struct Case {
        Layer layer;
        bool accepted;
    };
    // Filters with odd width and height load, and an even size in either dimension is refused. Max
    // pooling with a 2 pool loads only at stride 2, while avg2 also loads at stride 1.
    const Case cases[] = {
        {pool("maxp", 0, 2, 2), true},          {pool("maxp", 0, 1, 2), false},
        {pool("maxp", 0, 3, 2), false},         {conv2d(0, 3, 2, 1, 1), true},
        {conv2d(0, 3, 2, 3, 5), true},          {conv2d(0, 3, 2, 2, 3), false},
        {conv2d(0, 3, 2, 3, 4), false},         {depthwise(0, 3, 4, 4), false},
        {separable(0, 3, 2, 2, 2), false},      {pool("avg2", 0, 1, 2), true},
    };
    for (const Case& c : cases) {
        // The trace names the type, the y stride and the filter size, the fields these cases vary.
        SCOPED_TRACE(c.layer.type + " stride " + std::to_string(c.layer.strideY) + " filter " +
                     std::to_string(c.layer.filterWidth) + "x" + std::to_string(c.layer.filterHeight));
        engine_texts::resetForTesting();
        Network net;
        net.layers = {input(3), c.layer};
        EXPECT_EQ(load(net), c.accepted);
        if (!c.accepted) {
            // find is used because kernel selection may log its own lines before the refusal.
            EXPECT_NE(engine_texts::errorLog().find("load layer exception:1"), std::string::npos);
        }
    }
}

// A long network of tiny records. Room for one more layer per record copied
// the whole list for every layer: quadratic, minutes for a damaged file of a
// million records. The list must grow as lists grow, by a factor, so it has
// room to spare once loaded.
TEST_F(ReaderTest, TheLayerListGrowsByAFactorWhileLoading) {
    // The network has 20001 layers: one input layer followed by empty records.
    Network net;
    net.version = 5;
    net.layers.assign(20001, none());
    net.layers[0] = input(3);
    ASSERT_TRUE(load(net));
    EXPECT_EQ(model.layers.size(), net.layers.size());
    // Capacity above size shows factor growth. Growing by exactly one slot per layer would end
    // with capacity equal to size.
    EXPECT_GT(model.layers.capacity(), model.layers.size());
}

TEST_F(ReaderTest, RandomDamageNeverCrashes) {
    const std::vector<unsigned char> original = fixture().bytes();
    // A fixed seed makes every run apply the same damage.
    std::mt19937 random(12345);
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<unsigned char> bytes = original;
        // Each round makes one to four edits.
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = random() % bytes.size();
            switch (random() % 3) {
            case 0: bytes[at] = static_cast<unsigned char>(random()); break;
            // A random byte, a 0xff byte, or a cut at the chosen position.
            case 1: bytes[at] = 0xff; break;  // pushes counts negative or huge
            default: bytes.resize(at); break;
            }
            // Once the bytes are empty, random() % bytes.size() would divide by zero, so editing
            // stops.
            if (bytes.empty()) break;
        }
        engine_texts::resetForTesting();
        if (load(bytes)) {
            ++accepted;
            for (size_t i = 0; i < model.layers.size(); ++i)
                for (int32_t input : model.layers[i]->inputs) ASSERT_TRUE(input == -1 || (input >= 0 && input < int32_t(i)));
            // Every output of an accepted file must name a layer that exists.
            for (int32_t o : model.outputs) ASSERT_TRUE(o >= 0 && o < model.layerCount);
        } else {
            // A rejected file must log a known refusal and leave the model fully unloaded.
            ASSERT_TRUE(isRefusal(engine_texts::errorLog())) << engine_texts::errorLog();
            expectUnloaded(model);
        }
    }
    EXPECT_GT(accepted, 0);  // some edits hit weights only
}

}  // namespace
