// Well-formed network files of every header version and every layer type land
// in the right NNModel and NNLayer fields.
#include <cstdlib>
#include <functional>

#include "memory_stream.h"
#include "reader_support.h"

namespace {

using namespace netwriter;

struct VersionCase {
    int32_t version;
    int32_t expectedTimestamp;
    int32_t expectedInputChannels;  // "inpu" written with 4 channels
    int32_t expectedDilation;       // convolution written with dilation 1, 3
    bool hasOutputs;
};
// Google Test calls this overload when it prints a parameter, so a failure names only the version
// of the failing row.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << "version " << c.version; }

// Each VersionCase runs with the load helper and model that ReaderTest supplies.
class HeaderVersions : public ReaderTest, public ::testing::WithParamInterface<VersionCase> {};

// One network, the same for every row, is written with the row's header version. Only the fields
// that the rows below vary should change with the version.
TEST_P(HeaderVersions, FieldsFollowTheVersion) {
    const VersionCase& c = GetParam();
    Network net;
    net.version = c.version;
    net.timestamp = 4242;
    // Nonzero reserved words make any misreading of them show up in the checked fields.
    net.reserved = {7, 8, 9, 10};
    // Layer 0 feeds four inputs into two outputs through a 3x3 filter. The weight count checked
    // below is 3*3*4*2 = 72 in every version.
    Layer conv = conv2d(0, 4, 2, 3, 3, "relu");
    conv.dilationX = 1;
    conv.dilationY = 3;
    net.layers = {input(4), conv};
    // Outputs are written only for the rows that expect them back, versions 5 and up.
    if (c.hasOutputs) net.outputs = {1, 0};
    // Before version 4 the "inpu" record has no channel field, so the
    // convolution reads its own count as written.
    ASSERT_TRUE(load(net)) << engine_texts::errorLog();
    // The version is reported as written, including -1 and 9.
    EXPECT_EQ(modelFileVersion, c.version);
    EXPECT_EQ(model.timestamp, c.expectedTimestamp);
    EXPECT_EQ(model.layerCount, 2);
    ASSERT_EQ(model.layers.size(), 2u);
    EXPECT_EQ(model.layers[0]->inputChannels, c.expectedInputChannels);
    // An input layer reports the same count for its inputs and its outputs.
    EXPECT_EQ(model.layers[0]->outputChannels, c.expectedInputChannels);
    // Only the y dilation of 3 survives, and only from version 2 on. Otherwise it reads as 1.
    EXPECT_EQ(model.layers[1]->dilationRate, c.expectedDilation);
    EXPECT_EQ(model.layers[1]->weights.size(), 3u * 3 * 4 * 2);
    // A version without outputs must leave the list empty, not hold a default entry.
    EXPECT_EQ(model.outputs, c.hasOutputs ? std::vector<int32_t>({1, 0}) : std::vector<int32_t>());
    EXPECT_EQ(engine_texts::errorLog(), "");
}

// Version 0 is headerless and reads timestamp 0. Versions 1, 2 and -1 read 19000 in place of the
// written 4242, which versions 3 and up keep. Dilation is read from 2 on, the input channel field
// from 4 on, and outputs from 5 on. Version 9 reads like 5, and -1 reads like 1.
INSTANTIATE_TEST_SUITE_P(Reader, HeaderVersions,
                         ::testing::Values(VersionCase{0, 0, 3, 1, false}, VersionCase{1, 19000, 3, 1, false},
                                           VersionCase{2, 19000, 3, 3, false}, VersionCase{3, 4242, 3, 3, false},
                                           VersionCase{4, 4242, 4, 3, false}, VersionCase{5, 4242, 4, 3, true},
                                           VersionCase{9, 4242, 4, 3, true}, VersionCase{-1, 19000, 3, 1, false}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             // Test names may not contain a minus sign, so -1 becomes "vminus1"
                             // and 9 becomes "v9".
                             return "v" + std::string(info.param.version < 0 ? "minus" : "") +
                                    std::to_string(std::abs(info.param.version));
                         });

// One layer type's record after an "inpu" layer 0, and what it must set.
struct LayerCase {
    // Shown by SCOPED_TRACE so a failure names the case.
    const char* name;
    // Builds the record that is written as layer 1.
    std::function<Layer()> make;
    // Compares the layer that was read against the record that was written.
    std::function<void(const NNLayer&, const Layer&)> check;
};

// This is what a record that carries no weights, stride, dilation or activation must read as:
// linear activation, stride and dilation 1, and no arrays or buffers.
void expectDefaults(const NNLayer& l) {
    EXPECT_EQ(l.activationType, fourcc("line"));
    EXPECT_EQ(l.strides, 1);
    EXPECT_EQ(l.dilationRate, 1);
    EXPECT_EQ(l.weights.size() + l.biases.size() + l.pointwiseWeights.size(), 0u);
    EXPECT_EQ(l.weightsBuffer, nullptr);
    EXPECT_EQ(l.biasBuffer, nullptr);
}

// The arrays must come back value for value. Each buffer pointer is set exactly when its matching
// array is nonempty, so an empty array leaves it null.
void expectWeights(const NNLayer& l, const Layer& w) {
    EXPECT_EQ(l.weights, w.weights);
    EXPECT_EQ(l.pointwiseWeights, w.pointwiseWeights);
    EXPECT_EQ(l.biases, w.biases);
    EXPECT_EQ(l.weightsBuffer != nullptr, !w.weights.empty());
    EXPECT_EQ(l.pointwiseBuffer != nullptr, !w.pointwiseWeights.empty());
    EXPECT_EQ(l.biasBuffer != nullptr, !w.biases.empty());
}

// Each call builds fresh cases, so no state carries over from one version's run to the next.
std::vector<LayerCase> layerCases() {
    std::vector<LayerCase> cases = {
        {"none", [] { Layer l = none(); l.inputs[0] = 0; return l; },
         [](const NNLayer& l, const Layer&) { expectDefaults(l); EXPECT_EQ(l.outputChannels, 0); }},
        {"inpu", [] { return input(5); },
         [](const NNLayer& l, const Layer&) { EXPECT_EQ(l.inputChannels, 5); EXPECT_EQ(l.outputChannels, 5); }},
        {"zero", [] { return zero(7); },
         [](const NNLayer& l, const Layer&) { EXPECT_EQ(l.inputChannels, 7); EXPECT_EQ(l.outputChannels, 7); }},
        {"grpn", [] { Layer l = groupNorm(0, 2, 6); l.biases = {1, 2, 3}; l.outputChannels = 3; return l; },
         [](const NNLayer& l, const Layer& w) {
             // The record is written with 2 groups over 6 channels. Overriding the output count
             // and biases to 3 shows that the output count is read as written, not copied from the
             // input count.
             EXPECT_EQ(l.groupCount, 2);
             EXPECT_EQ(l.inputChannels, 6);
             EXPECT_EQ(l.outputChannels, 3);
             expectWeights(l, w);
         }},
        {"dens", [] { return dense(0, 4, 3, "sigm"); },
         [](const NNLayer& l, const Layer& w) {
             EXPECT_EQ(l.activationType, fourcc("sigm"));
             EXPECT_EQ(l.inputChannels, 4);
             EXPECT_EQ(l.outputChannels, 3);
             // A dense layer holds one weight per input-output pair: 4*3 = 12.
             EXPECT_EQ(l.weights.size(), 12u);
             expectWeights(l, w);
         }},
        {"dens without weights", [] { Layer l = dense(0, 0, 0); return l; },
         [](const NNLayer& l, const Layer&) { expectDefaults(l); }},
        {"co2d", [] {
             // The filter is 5 wide and 3 high. Stride 1, 2 and dilation 9, 3 differ in x and y,
             // so the check can tell which axis is kept.
             Layer l = conv2d(0, 3, 4, 5, 3, "lre3");
             l.strideX = 1; l.strideY = 2; l.dilationX = 9; l.dilationY = 3;
             return l; },
         [](const NNLayer& l, const Layer& w) {
             EXPECT_EQ(l.activationType, fourcc("lre3"));
             EXPECT_EQ(l.strides, 2);       // only y is kept
             // As with the stride, the y dilation of 3 is kept and the x value of 9 is dropped.
             EXPECT_EQ(l.dilationRate, 3);
             EXPECT_EQ(l.filterWidth, 5);
             EXPECT_EQ(l.filterHeight, 3);
             EXPECT_EQ(l.inputChannels, 3);
             EXPECT_EQ(l.outputChannels, 4);
             // Width times height times inputs times outputs: 5*3*3*4 = 180.
             EXPECT_EQ(l.weights.size(), 5u * 3 * 3 * 4);
             expectWeights(l, w);
         }},
        {"co2d without biases", [] { Layer l = conv2d(0, 3, 4, 1, 1); l.biases.clear(); return l; },
         [](const NNLayer& l, const Layer& w) { expectWeights(l, w); }},
        {"depw", [] { Layer l = depthwise(0, 6, 3, 3, "elu "); l.outputChannels = 2;
                      // The weights are resized to 108 = 3*3*6*2 so the array matches the
                      // overridden output count of 2.
                      l.weights.resize(3 * 3 * 6 * 2, 0.5f); return l; },
         [](const NNLayer& l, const Layer& w) {
             EXPECT_EQ(l.activationType, fourcc("elu "));
             EXPECT_EQ(l.weights.size(), 3u * 3 * 6 * 2);  // sized with the file's output count
             EXPECT_EQ(l.outputChannels, 6);              // then one output per input channel
             expectWeights(l, w);
         }},
        {"sepa", [] {
             Layer l = separable(0, 3, 5, 3, 3, "relu");
             // Three differing point-wise input counts show which count each size uses. The last
             // one, 8, also becomes the layer's input count.
             l.pointwiseInputChannels = {3, 3, 8};
             l.pointwiseOutputChannels = 5;
             l.pointwiseWeights.assign(8 * 5, 0.25f);
             return l; },
         [](const NNLayer& l, const Layer& w) {
             EXPECT_EQ(l.weights.size(), 3u * 3 * 3);          // depth-wise with the first count
             EXPECT_EQ(l.pointwiseWeights.size(), 8u * 5);     // point-wise with the last one
             EXPECT_EQ(l.inputChannels, 8);
             EXPECT_EQ(l.outputChannels, 5);
             expectWeights(l, w);
         }},
        {"avg2", [] { Layer l = pool("avg2", 0, 2, 3); l.strideX = 5; l.poolX = 6; return l; },
         [](const NNLayer& l, const Layer&) { EXPECT_EQ(l.strides, 2); EXPECT_EQ(l.pool, 3); }},
        {"maxp", [] { Layer l = pool("maxp", 0, 2, 3); l.strideX = 1; return l; },
         [](const NNLayer& l, const Layer&) { EXPECT_EQ(l.strides, 2); EXPECT_EQ(l.pool, 3); }},
        {"spli", [] { return split(0, 3, 5); },
         [](const NNLayer& l, const Layer&) { EXPECT_EQ(l.splitBegin, 3); EXPECT_EQ(l.outputChannels, 2); }},
    };
    // These types carry a parameter list and no weights. Each is written with exactly
    // paramCount(t) values and must read them back unchanged.
    for (const char* type : {"Bila", "Mix2", "Satu", "SBlu", "IIRB", "IIRH", "IIRV", "ideM"}) {
        std::string t = type;
        cases.push_back({type,
                         [t] {
                             std::vector<float> p;
                             // The distinct values 0.5, 1.5, 2.5 and so on make a reordered or
                             // shifted list fail the comparison.
                             for (int i = 0; i < paramCount(t); ++i) p.push_back(0.5f + i);
                             return withParams(t, 0, p);
                         },
                         [t](const NNLayer& l, const Layer& w) {
                             EXPECT_EQ(l.params, w.params);
                             EXPECT_EQ(l.params.size(), static_cast<size_t>(paramCount(t)));
                             expectDefaults(l);
                         }});
    }
    // These records carry only their inputs. Each is written reading layer 0 twice and must read
    // with the defaults.
    for (const char* type : {"add ", "subt", "mult", "inve", "conc", "elu ", "relu", "lre1", "lre3", "mre1", "AX+B",
                             "ups2", "upsb", "gavg", "gmax", "what"}) {
        // The type is captured as a std::string by value, so the stored lambda owns its copy.
        cases.push_back({type, [t = std::string(type)] { return elementwise(t, {0, 0}); },
                         [](const NNLayer& l, const Layer&) {
                             expectDefaults(l);
                             // "AX+B" gets its identity parameters from the kernel selection.
                             if (l.layerType == fourcc("AX+B"))
                                 EXPECT_EQ(l.params, (std::vector<float>{1.0f, 0.0f}));
                             else
                                 EXPECT_EQ(l.params.size(), 0u);
                             // The second input slot is read from the record, not left at a
                             // default.
                             EXPECT_EQ(l.inputs[1], 0);
                         }});
    }
    return cases;
}

// Every case from layerCases is run once in version 4 and once in version 5.
TEST_F(ReaderTest, EveryLayerTypeReadsItsFields) {
    for (int32_t version : {4, 5}) {
        for (const LayerCase& c : layerCases()) {
            SCOPED_TRACE(std::string(c.name) + " in version " + std::to_string(version));
            Layer written = c.make();
            Network net;
            net.version = version;
            // A trailing layer proves the record consumed exactly its own bytes.
            net.layers = {input(3), written, elementwise("relu", {1})};
            // A failed load shows the engine's log in the assertion message.
            ASSERT_TRUE(load(net)) << engine_texts::errorLog();
            ASSERT_EQ(model.layers.size(), 3u);
            const NNLayer& l = *model.layers[1];
            // The layer type is a four-character code, so only the first four characters of the
            // written type are compared.
            EXPECT_EQ(fourccText(l.layerType), written.type.substr(0, 4));
            // All kMaxInputs slots are checked, not only the ones the case sets.
            for (int k = 0; k < NNLayer::kMaxInputs; ++k) EXPECT_EQ(l.inputs[k], written.inputs[k]) << k;
            c.check(l, written);
            EXPECT_EQ(model.layers[2]->layerType, fourcc("relu"));
            // The trailing layer keeps the input it was written with, so reading layer 1 did not
            // shift the records after it.
            EXPECT_EQ(model.layers[2]->inputs[0], 1);
            // Kernel selection may report a type or shape it has no kernel
            // for; reading the record itself reports nothing.
            EXPECT_EQ(engine_texts::errorLog().find("Fatal NN error"), std::string::npos);
        }
    }
}

// Unload must empty the model fully, and a reload of the same bytes must rebuild it identically.
TEST_F(ReaderTest, ReloadAfterUnloadGivesTheSameNetwork) {
    Network net;
    // This network mixes record kinds. The last layer adds layer 2 to itself.
    net.layers = {input(3), conv2d(0, 3, 4, 3, 3), separable(1, 4, 2, 3, 3), elementwise("add ", {2, 2})};
    net.outputs = {3, 1};
    ASSERT_TRUE(load(net));
    std::vector<int32_t> types;
    for (NNLayer* l : model.layers) types.push_back(l->layerType);
    // A copy is taken because unload discards the model's layers.
    std::vector<float> weights = model.layers[2]->pointwiseWeights;

    model.unload();
    EXPECT_TRUE(model.layers.empty());
    EXPECT_TRUE(model.outputs.empty());
    EXPECT_EQ(model.layerCount, 0);

    ASSERT_TRUE(load(net));
    std::vector<int32_t> again;
    for (NNLayer* l : model.layers) again.push_back(l->layerType);
    EXPECT_EQ(again, types);
    EXPECT_EQ(model.outputs, std::vector<int32_t>({3, 1}));
    EXPECT_EQ(model.layers[2]->pointwiseWeights, weights);

    // Loading over a loaded network replaces it rather than appending to it.
    ASSERT_TRUE(load(net));
    // Four layers, not eight, after the third load.
    EXPECT_EQ(model.layers.size(), 4u);
}

TEST_F(ReaderTest, BytesAfterTheLastRecordAreIgnored) {
    Network net;
    net.layers = {input(3), elementwise("relu", {0})};
    std::vector<unsigned char> bytes = net.bytes();
    // 0xff bytes would read as negative or huge counts if the reader went on past the last record.
    bytes.insert(bytes.end(), {'j', 'u', 'n', 'k', 0xff, 0xff, 0xff});
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(model.layers.size(), 2u);
}

// Version 0 writes no header. The file opens directly with the layer count, and the reader must
// recognise this.
TEST_F(ReaderTest, HeaderlessFileStartsWithTheLayerCount) {
    Network net;
    net.version = 0;
    net.layers = {input(9), elementwise("relu", {0})};
    std::vector<unsigned char> bytes = net.bytes();
    ASSERT_EQ(bytes[0], 2);  // the count, not "NNin"
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(model.timestamp, 0);
    // input(9) was written, but a version 0 record has no channel field, so the layer reads as 3.
    EXPECT_EQ(model.layers[0]->outputChannels, 3);  // no channel field before version 4
    EXPECT_TRUE(model.outputs.empty());
}

// A null context or a null device is refused before any message is logged.
TEST_F(ReaderTest, MissingContextOrDeviceFailsWithoutMessage) {
    Network net;
    net.layers = {input(3)};
    const std::vector<unsigned char> bytes = net.bytes();
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    // The null context is checked with a real device, and the next line does the reverse, so each
    // argument is tested alone.
    EXPECT_FALSE(model.loadModelFromStream(nullptr, OpenCLContext::get().device(), in));
    EXPECT_FALSE(model.loadModelFromStream(OpenCLContext::get().context(), nullptr, in));
    EXPECT_EQ(engine_texts::errorLog(), "");
}

// A stream that cannot seek, so the reader cannot ask how much is left.
class OneWayBuffer : public std::streambuf {
public:
    // The bytes are moved into the member, and the get area spans all of them. std::streambuf's
    // default seekoff and seekpos return -1, so every seek fails.
    explicit OneWayBuffer(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {
        char* p = reinterpret_cast<char*>(bytes_.data());
        setg(p, p, p + bytes_.size());
    }

private:
    // This member owns the bytes, so the get area's pointers stay valid as long as the buffer
    // lives.
    std::vector<unsigned char> bytes_;
};

// Without a seekable stream the reader cannot check counts against the remaining size. It must
// still load good data and fail on counts the data cannot fill.
TEST_F(ReaderTest, StreamWithoutSeekingLoadsAndRefusesLikeAnyOther) {
    Network net;
    // The 9x9 filter from 3 to 300 channels needs 72,900 weights, enough data to cross many buffer
    // refills.
    net.layers = {input(3), conv2d(0, 3, 300, 9, 9), dense(1, 30, 40)};
    OneWayBuffer good(net.bytes());
    std::istream goodStream(&good);
    ASSERT_TRUE(model.loadModelFromStream(OpenCLContext::get().context(), OpenCLContext::get().device(), goodStream));
    EXPECT_EQ(model.layers[1]->weights, net.layers[1].weights);

    // A count that asks for gigabytes fails once the data runs out.
    Network huge;
    Layer conv = conv2d(0, 3, 4, 1, 1);
    // A 30000x30000 filter from 3 to 4 channels claims about 1.08e10 floats, but the record holds
    // only the 12 of a 1x1 filter.
    conv.filterWidth = conv.filterHeight = 30000;
    huge.layers = {input(3), conv};
    OneWayBuffer bad(huge.bytes());
    std::istream badStream(&bad);
    EXPECT_FALSE(model.loadModelFromStream(OpenCLContext::get().context(), OpenCLContext::get().device(), badStream));
    // The refusal names layer 1, the record whose data ran out.
    EXPECT_EQ(engine_texts::errorLog(), fatal("load layer exception:1"));
}

// A network held in memory is read through the engine's own stream, which
// the reader asks for its size by seeking to its end and back.
TEST(MemoryStream, SeeksAnywhereWithinTheBytesAndNowhereElse) {
    const char bytes[] = "abcdef";
    // The size is six, excluding the literal's terminating NUL.
    const std::streamoff size = 6;
    struct Case {
        const char* what;
        std::streamoff from;
        std::ios_base::seekdir direction;
        std::streamoff offset;
        std::streamoff expected;  // -1: refused
    };
    // Each direction is tried with an in-range offset, an exact-end offset and offsets one step
    // past either end. Most cases start from position 3.
    const Case cases[] = {
        {"start", 3, std::ios_base::beg, 0, 0},
        {"exact end from the start", 0, std::ios_base::beg, size, size},
        {"past the end from the start", 0, std::ios_base::beg, size + 1, -1},
        {"before the start", 3, std::ios_base::beg, -1, -1},
        {"exact end", 3, std::ios_base::end, 0, size},
        {"start from the end", 3, std::ios_base::end, -size, 0},
        {"before the start from the end", 3, std::ios_base::end, -size - 1, -1},
        {"past the end from the end", 3, std::ios_base::end, 1, -1},
        {"here", 3, std::ios_base::cur, 0, 3},
        {"exact end from here", 3, std::ios_base::cur, 3, size},
        {"past the end from here", 3, std::ios_base::cur, 4, -1},
        {"start from here", 3, std::ios_base::cur, -3, 0},
        {"before the start from here", 3, std::ios_base::cur, -4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh stream, so one refusal cannot leave state behind for the next.
        MemoryInputStream in(bytes, size);
        ASSERT_TRUE(in.seekg(c.from));
        // pubseekoff returns the new position, or -1 when it refuses.
        EXPECT_EQ(std::streamoff(in.rdbuf()->pubseekoff(c.offset, c.direction, std::ios_base::in)), c.expected);
        // A refused seek leaves the position where it was.
        const std::streamoff at = c.expected < 0 ? c.from : c.expected;
        // Reading at position 6 gives eof. Otherwise the next byte shows the position: "here" from
        // 3 reads 'd'.
        EXPECT_EQ(in.get(), at < size ? bytes[at] : std::char_traits<char>::eof());
    }
    // Only the get area exists.
    MemoryInputStream in(bytes, size);
    // A seek in output mode is refused because the stream has no put area.
    EXPECT_EQ(std::streamoff(in.rdbuf()->pubseekoff(0, std::ios_base::beg, std::ios_base::out)), -1);
    EXPECT_EQ(std::streamoff(in.rdbuf()->pubseekpos(size, std::ios_base::in)), size);
    // No bytes at all, whatever size comes with them: nothing to read.
    MemoryInputStream none(nullptr, size);
    EXPECT_EQ(none.get(), std::char_traits<char>::eof());
    EXPECT_EQ(std::streamoff(none.rdbuf()->pubseekoff(0, std::ios_base::end, std::ios_base::in)), 0);
}

}  // namespace
