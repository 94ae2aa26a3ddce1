/*
 * Networks are serialised into a little-endian byte layout: a header whose fields depend on the
 * version, then for each layer its input slots, its four-character type tag and that type's
 * fields. ByteWriter only appends. kFieldFormats maps a tag to its field writer, and other tags
 * fall back to the params list when paramCount is above zero. The builders fill layers with ramp
 * values for exercising the format. layerOffsets repeats the same writing to record where each
 * layer begins.
 */
#include "netwriter.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace netwriter {

void ByteWriter::i32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    // The least significant byte goes first, so 1 becomes 01 00 00 00. The cast to uint32_t makes
    // -1 come out as ff ff ff ff.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>((u >> (8 * i)) & 0xff));
}

void ByteWriter::f32(float v) {
    uint32_t u;
    // memcpy takes the float's bit pattern, which i32 then writes as four little-endian bytes.
    std::memcpy(&u, &v, 4);
    i32(static_cast<int32_t>(u));
}

void ByteWriter::tag(const std::string& fourChars) {
    // Tags must be exactly four characters, which is why activations such as "elu " and types such
    // as "add " carry a trailing space.
    if (fourChars.size() != 4) throw std::invalid_argument("a tag has four characters: '" + fourChars + "'");
    for (char c : fourChars) bytes_.push_back(static_cast<unsigned char>(c));
}

void ByteWriter::floats(const std::vector<float>& values) {
    for (float v : values) f32(v);
}

// -1 marks an unused input slot, and writeLayer writes every slot.
Layer::Layer() { inputs.fill(-1); }

Layer::Layer(std::string t, std::initializer_list<int32_t> in) : type(std::move(t)) {
    inputs.fill(-1);
    size_t i = 0;
    for (int32_t v : in) {
        // Inputs beyond the fixed slot count throw instead of being dropped.
        if (i == inputs.size()) throw std::invalid_argument("a layer has at most ten inputs");
        inputs[i++] = v;
    }
}

namespace {

std::vector<float> ramp(int64_t count, float start) {
    std::vector<float> v(static_cast<size_t>(count < 0 ? 0 : count));
    // The values climb by 0.001 and repeat every 1000 entries: ramp(3, 0.2f) gives 0.2, 0.201,
    // 0.202. A negative count gives an empty vector.
    for (size_t i = 0; i < v.size(); ++i) v[i] = start + 0.001f * static_cast<float>(i % 1000);
    return v;
}

// The fields every convolution kind shares; weights and biases are the caller's.
Layer filterLayer(const std::string& type, int32_t in, int32_t inChannels, int32_t outChannels, int32_t filterWidth,
                  int32_t filterHeight, const std::string& activation, int32_t stride, int32_t dilation) {
    Layer l(type, {in});
    l.activation = activation;
    l.strideX = l.strideY = stride;
    l.dilationX = l.dilationY = dilation;
    l.inputChannels = inChannels;
    l.outputChannels = outChannels;
    l.filterWidth = filterWidth;
    l.filterHeight = filterHeight;
    return l;
}

void pair(ByteWriter& out, int32_t x, int32_t y) {
    out.i32(x);
    out.i32(y);
}

void biasBlock(ByteWriter& out, const Layer& l) {
    // A set biasCount replaces the written count, while all of biases are still written after it.
    out.i32(l.biasCount ? *l.biasCount : static_cast<int32_t>(l.biases.size()));
    out.floats(l.biases);
}

void convolutionShape(ByteWriter& out, const Layer& l, int32_t version) {
    pair(out, l.strideX, l.strideY);
    // Dilation is written only for version 2 and later.
    if (version >= 2) pair(out, l.dilationX, l.dilationY);
    out.tag(l.activation);
    out.i32(l.outputChannels);
    out.i32(l.filterWidth);
    out.i32(l.filterHeight);
    out.i32(l.inputChannels);
}

using FieldWriter = void (*)(ByteWriter&, const Layer&, int32_t version);

struct FieldFormat {
    const char* type;
    FieldWriter write;
};

// One place per layer type: its fields after the type tag.
const FieldFormat kFieldFormats[] = {
    {"inpu", [](ByteWriter& o, const Layer& l, int32_t v) { if (v >= 4) o.i32(l.inputChannels); }},
    {"zero", [](ByteWriter& o, const Layer& l, int32_t) { o.i32(l.outputChannels); }},
    {"grpn",
     [](ByteWriter& o, const Layer& l, int32_t) {
         // Group norm writes the group count and channels, then one scale per channel, then the
         // channel count again ahead of the biases.
         o.i32(l.groupCount);
         o.i32(l.inputChannels);
         o.floats(l.weights);
         o.i32(l.outputChannels);
         o.floats(l.biases);
     }},
    {"dens",
     [](ByteWriter& o, const Layer& l, int32_t) {
         o.tag(l.activation);
         o.i32(l.inputChannels);
         o.i32(l.outputChannels);
         o.floats(l.weights);
         biasBlock(o, l);
     }},
    {"avg2", [](ByteWriter& o, const Layer& l, int32_t) { pair(o, l.strideX, l.strideY); pair(o, l.poolX, l.poolY); }},
    {"maxp", [](ByteWriter& o, const Layer& l, int32_t) { pair(o, l.strideX, l.strideY); pair(o, l.poolX, l.poolY); }},
    {"co2d",
     [](ByteWriter& o, const Layer& l, int32_t v) {
         convolutionShape(o, l, v);
         o.floats(l.weights);
         biasBlock(o, l);
     }},
    {"depw",
     [](ByteWriter& o, const Layer& l, int32_t v) {
         convolutionShape(o, l, v);
         o.floats(l.weights);
         biasBlock(o, l);
     }},
    {"sepa",
     [](ByteWriter& o, const Layer& l, int32_t v) {
         convolutionShape(o, l, v);
         o.floats(l.weights);
         o.i32(l.pointwiseOutputChannels);
         // Every entry of pointwiseInputChannels is written as its own integer.
         for (int32_t c : l.pointwiseInputChannels) o.i32(c);
         o.floats(l.pointwiseWeights);
         biasBlock(o, l);
     }},
    {"spli", [](ByteWriter& o, const Layer& l, int32_t) { o.i32(l.splitBegin); o.i32(l.splitEnd); }},
};

}  // namespace

int paramCount(const std::string& type) {
    if (type == "Bila" || type == "SBlu" || type == "IIRB" || type == "IIRH" || type == "IIRV" || type == "ideM")
        return 2;
    if (type == "Mix2") return 6;
    if (type == "Satu") return 1;
    return 0;
}

void writeLayer(ByteWriter& out, const Layer& layer, int32_t version) {
    // All input slots come first, then the tag, then the fields.
    for (int32_t input : layer.inputs) out.i32(input);
    out.tag(layer.type);
    // The first entry whose tag matches writes the fields, and the function returns.
    for (const FieldFormat& f : kFieldFormats) {
        if (layer.type == f.type) {
            f.write(out, layer, version);
            return;
        }
    }
    // Types outside the table with paramCount 0, such as "conc" or "gavg", write nothing after the
    // tag. Others write all of params, whatever its length.
    if (paramCount(layer.type) > 0) out.floats(layer.params);
}

Layer none() { return Layer("none", {}); }

Layer input(int32_t channels) {
    Layer l("inpu", {});
    l.inputChannels = channels;
    return l;
}

Layer zero(int32_t channels) {
    Layer l("zero", {});
    l.outputChannels = channels;
    return l;
}

Layer elementwise(const std::string& type, std::initializer_list<int32_t> inputs) { return Layer(type, inputs); }

Layer groupNorm(int32_t in, int32_t groups, int32_t channels) {
    Layer l("grpn", {in});
    l.groupCount = groups;
    l.inputChannels = channels;
    l.outputChannels = channels;
    l.weights = ramp(channels, 1.0f);
    l.biases = ramp(channels, 0.0f);
    return l;
}

Layer dense(int32_t in, int32_t inChannels, int32_t outChannels, const std::string& activation) {
    Layer l("dens", {in});
    l.activation = activation;
    l.inputChannels = inChannels;
    l.outputChannels = outChannels;
    l.weights = ramp(int64_t(inChannels) * outChannels, 0.1f);
    l.biases = ramp(outChannels, 0.01f);
    return l;
}

Layer pool(const std::string& type, int32_t in, int32_t stride, int32_t size) {
    Layer l(type, {in});
    l.strideX = l.strideY = stride;
    l.poolX = l.poolY = size;
    return l;
}

Layer conv2d(int32_t in, int32_t inChannels, int32_t outChannels, int32_t filterWidth, int32_t filterHeight,
             const std::string& activation, int32_t stride, int32_t dilation) {
    Layer l = filterLayer("co2d", in, inChannels, outChannels, filterWidth, filterHeight, activation, stride, dilation);
    // For 3 x 3 filters from 3 to 8 channels this makes 216 weights.
    l.weights = ramp(int64_t(filterWidth) * filterHeight * inChannels * outChannels, 0.2f);
    l.biases = ramp(outChannels, 0.02f);
    return l;
}

Layer depthwise(int32_t in, int32_t channels, int32_t filterWidth, int32_t filterHeight,
                const std::string& activation, int32_t stride, int32_t dilation) {
    // Weights are sized w * h * c * d with the file's output count: 1 here.
    Layer l = conv2d(in, channels, 1, filterWidth, filterHeight, activation, stride, dilation);
    // Only the tag changes from conv2d's record. The one-bias ramp is replaced by one bias per
    // channel.
    l.type = "depw";
    l.biases = ramp(channels, 0.03f);
    return l;
}

Layer separable(int32_t in, int32_t inChannels, int32_t outChannels, int32_t filterWidth, int32_t filterHeight,
                const std::string& activation, int32_t stride, int32_t dilation) {
    Layer l = filterLayer("sepa", in, inChannels, outChannels, filterWidth, filterHeight, activation, stride, dilation);
    l.weights = ramp(int64_t(filterWidth) * filterHeight * inChannels, 0.3f);
    l.pointwiseOutputChannels = outChannels;
    // Three entries, each equal to inChannels.
    l.pointwiseInputChannels = {inChannels, inChannels, inChannels};
    l.pointwiseWeights = ramp(int64_t(inChannels) * outChannels, 0.4f);
    l.biases = ramp(outChannels, 0.04f);
    return l;
}

Layer withParams(const std::string& type, int32_t in, std::vector<float> params) {
    Layer l(type, {in});
    l.params = std::move(params);
    return l;
}

Layer split(int32_t in, int32_t begin, int32_t end) {
    Layer l("spli", {in});
    l.splitBegin = begin;
    l.splitEnd = end;
    return l;
}

namespace {

void writeHeader(ByteWriter& out, const Network& net) {
    // A set layerCount replaces the real layer count in the header.
    int32_t count = net.layerCount ? *net.layerCount : static_cast<int32_t>(net.layers.size());
    // Version 0 files hold only the count, with no tag or version.
    if (net.version == 0) {
        out.i32(count);
        return;
    }
    out.tag("NNin");
    out.i32(net.version);
    // The timestamp and reserved fields appear from version 3; the output list and marker appear
    // from version 5.
    if (net.version >= 3) {
        out.i32(net.timestamp);
        for (int32_t r : net.reserved) out.i32(r);
    }
    out.i32(count);
    if (net.version >= 5) {
        out.i32(net.outputCount ? *net.outputCount : static_cast<int32_t>(net.outputs.size()));
        for (int32_t o : net.outputs) out.i32(o);
        out.tag(net.marker);
    }
}

}  // namespace

std::vector<unsigned char> Network::bytes() const {
    ByteWriter out;
    writeHeader(out, *this);
    for (const Layer& l : layers) writeLayer(out, l, version);
    return out.bytes();
}

std::vector<size_t> Network::layerOffsets() const {
    ByteWriter out;
    writeHeader(out, *this);
    std::vector<size_t> offsets;
    for (const Layer& l : layers) {
        // Each offset is taken before the layer is written and counts from the start of the
        // header.
        offsets.push_back(out.bytes().size());
        writeLayer(out, l, version);
    }
    return offsets;
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    // The file is truncated first. The stream state after close() is returned, so a failed open,
    // write or close all give false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace netwriter
