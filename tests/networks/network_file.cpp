/*
 * Reads a network file as a sequence of little-endian 32-bit words through a bounds-checked
 * cursor. The file holds a header with magic, version, output indices and a layer marker, then one
 * record per layer with ten input indices, a four-character type tag and type-specific fields.
 * readFields maps each tag onto the fields of a cpuref::LayerDesc and throws on unknown tags.
 * runOnCpu then walks the parsed layers in file order and feeds each one the earlier images it
 * names. This works because parsing only accepts inputs that point to earlier layers.
 */
#include "network_file.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Reads from the front of a borrowed byte vector, which must outlive the cursor. Every read throws
// std::runtime_error instead of going past the end.
class Cursor {
public:
    explicit Cursor(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

    int32_t i32() {
        need(4);
        uint32_t u = 0;
        // Byte i goes to bits 8i, so the file is little-endian whatever the host's byte order.
        for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return static_cast<int32_t>(u);
    }
    float f32() {
        const int32_t bits = i32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    std::vector<float> floats(int64_t count) {
        // A count above the file's byte count cannot be met, so it is refused before any loop or
        // allocation. Smaller counts that are still too large fail in need() at the first missing
        // word.
        if (count < 0 || count > static_cast<int64_t>(bytes_.size())) throw std::runtime_error("bad array count");
        std::vector<float> v;
        for (int64_t i = 0; i < count; ++i) v.push_back(f32());
        return v;
    }
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    void need(size_t n) const {
        // The subtraction comes first and cannot underflow, because pos_ never passes
        // bytes_.size().
        if (bytes_.size() - pos_ < n) throw std::runtime_error("file ends inside a record");
    }
    const std::vector<unsigned char>& bytes_;
    size_t pos_ = 0;
};

int32_t tagOf(const char* fourChars) {
    uint32_t u = 0;
    // Packs the first character into the lowest byte, the same order i32 gives the four tag bytes
    // read from the file.
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(fourChars[i])) << (8 * i);
    return static_cast<int32_t>(u);
}

// Reads nine words; the first and third are read only to move past them.
void convolutionFields(Cursor& in, FileLayer& l) {
    in.i32();
    l.desc.strides = in.i32();
    in.i32();
    l.desc.dilation = in.i32();
    l.desc.activation = in.i32();
    l.desc.outputChannels = in.i32();
    l.desc.filterWidth = in.i32();
    l.desc.filterHeight = in.i32();
    l.inputChannels = in.i32();
}

void biasFields(Cursor& in, FileLayer& l) { l.desc.biases = in.floats(in.i32()); }

// Layer types that carry no fields after the tag.
const char* const kPlainTypes[] = {"add ", "subt", "mult", "inve", "conc", "elu ", "relu", "lre1",
                                   "lre3", "mre1", "AX+B", "ups2", "upsb", "gavg", "gmax", "none"};

void readFields(Cursor& in, FileLayer& l) {
    const int32_t t = l.desc.type;
    for (const char* plain : kPlainTypes)
        if (t == tagOf(plain)) return;
    if (t == fourcc("inpu")) {
        l.inputChannels = l.desc.outputChannels = in.i32();
    } else if (t == fourcc("zero")) {
        l.desc.outputChannels = in.i32();
    } else if (t == fourcc("co2d") || t == fourcc("depw")) {
        convolutionFields(in, l);
        // The product is taken in int64_t. A 3x3 filter from 8 to 16 channels expects 3*3*8*16 =
        // 1152 weights.
        l.desc.weights = in.floats(int64_t(l.desc.filterWidth) * l.desc.filterHeight * l.inputChannels *
                                   l.desc.outputChannels);
        biasFields(in, l);
    } else if (t == fourcc("sepa")) {
        convolutionFields(in, l);
        l.desc.weights = in.floats(int64_t(l.desc.filterWidth) * l.desc.filterHeight * l.inputChannels);
        l.desc.outputChannels = in.i32();
        int32_t c2 = 0;
        // Three words follow, and only the last is kept, as the pointwise input count.
        for (int i = 0; i < 3; ++i) c2 = in.i32();
        l.desc.pointwiseWeights = in.floats(int64_t(c2) * l.desc.outputChannels);
        biasFields(in, l);
    } else if (t == fourcc("dens")) {
        l.desc.activation = in.i32();
        l.inputChannels = in.i32();
        l.desc.outputChannels = in.i32();
        l.desc.weights = in.floats(int64_t(l.inputChannels) * l.desc.outputChannels);
        biasFields(in, l);
    } else if (t == fourcc("avg2") || t == fourcc("maxp")) {
        in.i32();
        l.desc.strides = in.i32();
        in.i32();
        l.desc.pool = in.i32();
    } else if (t == fourcc("grpn")) {
        l.desc.groupCount = in.i32();
        l.inputChannels = in.i32();
        l.desc.weights = in.floats(l.inputChannels);
        l.desc.outputChannels = in.i32();
        l.desc.biases = in.floats(l.desc.outputChannels);
    } else if (t == fourcc("spli")) {
        l.desc.splitBegin = in.i32();
        // The file stores begin and end, so begin 3 and end 6 give 3 channels.
        l.desc.outputChannels = in.i32() - l.desc.splitBegin;
    } else if (t == fourcc("Bila")) {
        l.desc.params = in.floats(2);
    } else if (t == fourcc("Mix2")) {
        l.desc.params = in.floats(6);
    } else if (t == fourcc("Satu")) {
        l.desc.params = in.floats(1);
    } else if (t == fourcc("SBlu") || t == fourcc("IIRB") || t == fourcc("IIRH") || t == fourcc("IIRV") ||
               t == fourcc("ideM")) {
        l.desc.params = in.floats(2);
    } else {
        throw std::runtime_error("unknown layer type " + fourccText(t));
    }
}

}  // namespace

NetworkFile parseNetworkFile(const std::vector<unsigned char>& bytes) {
    Cursor in(bytes);
    NetworkFile net;
    if (in.i32() != fourcc("NNin")) throw std::runtime_error("no NNin magic");
    net.version = in.i32();
    // Any other version, including later ones, is refused.
    if (net.version != 5) throw std::runtime_error("expected a version-5 file");
    net.timestamp = in.i32();
    for (int i = 0; i < 4; ++i) in.i32();
    const int32_t count = in.i32();
    const int32_t outputCount = in.i32();
    if (count < 1 || outputCount < 1) throw std::runtime_error("no layers or no outputs");
    for (int32_t i = 0; i < outputCount; ++i) net.outputs.push_back(in.i32());
    if (in.i32() != fourcc("LAYS")) throw std::runtime_error("no LAYS marker");
    for (int32_t i = 0; i < count; ++i) {
        FileLayer l;
        // Each of the ten slots must be -1 or an earlier layer. So the graph has no cycles, and
        // runOnCpu finds every input already computed.
        for (int32_t& input : l.inputs) {
            input = in.i32();
            if (input < -1 || input >= i) throw std::runtime_error("input index not an earlier layer");
        }
        l.desc.type = in.i32();
        readFields(in, l);
        net.layers.push_back(std::move(l));
    }
    for (int32_t o : net.outputs)
        if (o < 0 || o >= count) throw std::runtime_error("output index outside the layers");
    // Trailing bytes make the file invalid, so the records must account for every byte.
    if (!in.atEnd()) throw std::runtime_error("bytes after the last layer record");
    return net;
}

std::vector<unsigned char> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // Reads the whole file in binary mode. An empty file yields an empty vector, which
    // parseNetworkFile rejects when it reads the magic.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<cpuref::Tensor> runOnCpu(const NetworkFile& net, const cpuref::Tensor& input) {
    std::vector<cpuref::Tensor> images;
    for (const FileLayer& l : net.layers) {
        if (l.desc.type == fourcc("inpu")) {
            if (input.channels != l.inputChannels) throw std::runtime_error("input channel count differs");
            images.push_back(input);
            continue;
        }
        // A non-input layer whose first slot is -1 makes at() throw std::out_of_range. Only the
        // first two slots are used.
        const cpuref::Tensor& first = images.at(static_cast<size_t>(l.inputs[0]));
        const cpuref::Tensor* second = l.inputs[1] >= 0 ? &images.at(static_cast<size_t>(l.inputs[1])) : nullptr;
        images.push_back(cpuref::runLayer(l.desc, first, second));
    }
    return images;
}
