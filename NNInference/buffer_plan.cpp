/*
 * Sizes each layer's image from the network's input size, checks shapes, weights and allocation
 * limits, then plans which layers share device buffers and totals the device memory the plan
 * needs. sizeLayers walks the layers in file order. Each output shape comes from the already-sized
 * images of the layer's inputs and the rules findLayerType gives for its type. Its SizedLayer list
 * feeds planBuffers and deviceBytes. planBuffers counts how often each image is read, then lets a
 * layer take over the buffer of an earlier layer whose readers have all run, growing that buffer
 * to the largest image it carries.
 */
#include "buffer_plan.h"

#include <algorithm>
#include <limits>

#include "fourcc.h"
#include "layer_type_rules.h"

namespace buffer_plan {

// Zero when any extent is zero or negative, so an unsized layer adds no buffer; the casts make the
// product in 64 bits.
uint64_t ImageShape::floats() const {
    if (width <= 0 || height <= 0 || channels <= 0) return 0;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(channels);
}

namespace {

std::string layerText(int i) { return std::to_string(i); }

// Checks the weight arrays of a weighted layer against what its kernel reads.
// Returns an empty text when they fit.
std::string checkWeights(const LayerDescription& d, const SizedLayer& s, WeightRule rule, int i) {
    if (rule == WeightRule::None) return {};
    const uint64_t ic = static_cast<uint64_t>(std::max(s.inputChannels, 0));
    const uint64_t oc = static_cast<uint64_t>(std::max(s.outputChannels, 0));
    const uint64_t taps = static_cast<uint64_t>(std::max(d.filterWidth, 0)) *
                          static_cast<uint64_t>(std::max(d.filterHeight, 0));
    uint64_t weightsRead = 0;
    uint64_t pointwiseRead = 0;
    // Floats each kernel reads: a 3 x 3 convolution from 16 to 32 channels reads 9 * 16 * 32 =
    // 4608 weights; a separable one reads 9 * 16 depthwise weights plus 16 * 32 point-wise ones.
    switch (rule) {
        case WeightRule::Convolution: weightsRead = taps * ic * oc; break;
        case WeightRule::Depthwise: weightsRead = taps * ic; break;
        case WeightRule::Separable: weightsRead = taps * ic; pointwiseRead = ic * oc; break;
        case WeightRule::Dense: weightsRead = ic * oc; break;
        case WeightRule::GroupNorm: weightsRead = ic; break;
        case WeightRule::None: break;
    }
    const bool needsPointwise = rule == WeightRule::Separable;
    // The device copies must exist; the point-wise one is required only for separable layers.
    if (!d.hasWeightsBuffer || !d.hasBiasBuffer || (needsPointwise && !d.hasPointwiseBuffer))
        return "Missing weights for layer " + layerText(i);
    // The bias array must match the output channels exactly.
    if (d.biasCount != oc) return "Bias count mismatch for layer " + layerText(i);
    // Longer weight arrays pass and shorter ones fail; zero expected reads (a zero channel count
    // or filter extent) fails as well.
    if (weightsRead == 0 || d.weightCount < weightsRead || d.pointwiseCount < pointwiseRead)
        return "Weight count mismatch for layer " + layerText(i);
    return {};
}

// Checks the extent of an image against the int32 fields and the device's
// largest allocation. Returns an empty text when it fits.
std::string checkExtent(int64_t width, int64_t height, int64_t channels, uint64_t maxFloats, int i) {
    // Limits each extent to 1 through INT32_MAX because the sized shapes store them as int32.
    if (width < 1 || height < 1 || channels < 1) return "Empty image for layer " + layerText(i);
    const int64_t limit = std::numeric_limits<int32_t>::max();
    if (width > limit || height > limit || channels > limit) return "Image too large for layer " + layerText(i);
    // Width times height stays below 2^62 and fits; the channel factor is checked by dividing
    // maxFloats rather than multiplying, which could wrap.
    const uint64_t floats = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (floats > maxFloats / static_cast<uint64_t>(channels)) return "Image too large for layer " + layerText(i);
    return {};
}

}  // namespace

SizingResult sizeLayers(const std::vector<LayerDescription>& layers, const std::vector<int32_t>& outputs,
                        int width, int height, int channels, uint64_t maxAllocationBytes) {
    SizingResult result;
    const int count = static_cast<int>(layers.size());
    // Buffer sizes are kept in 32-bit float counts by the images.
    const uint64_t maxFloats =
        std::min<uint64_t>(maxAllocationBytes / sizeof(float), std::numeric_limits<uint32_t>::max());
    // Each failure records its report, marks the result failed and returns it holding the layers
    // sized so far.
    auto fail = [&result](std::string text) {
        result.reports.push_back(std::move(text));
        result.ok = false;
        return result;
    };

    for (int32_t o : outputs)
        if (o < 0 || o >= count) return fail("Output index not a layer: " + std::to_string(o));

    for (int i = 0; i < count; ++i) {
        const LayerDescription& d = layers[i];
        const LayerTypeInfo* info = findLayerType(d.type);
        const bool twoInputType = info && info->runner == Runner::TwoInputs;
        SizedLayer s;

        // Inputs may only name earlier layers (or -1 for none), so every input is sized before a
        // later layer reads its shape.
        for (int32_t input : d.inputs)
            if (input < -1 || input >= i) return fail("Input not connected for layer " + layerText(i));
        if (d.inputs[1] >= 0 && !twoInputType && d.type != fourcc("inpu"))
            return fail("Second input not used by layer " + layerText(i));

        // A none layer still takes a place so that result.layers stays indexed like layers.
        if (d.type == fourcc("none")) {
            result.layers.push_back(s);  // 0 x 0 x 0
            continue;
        }
        if (d.type == fourcc("zero") || d.type == fourcc("inpu")) {
            // Input and zero layers take the requested extent; an output count of 0 means the
            // caller's channel count.
            s.outputChannels = d.outputChannels == 0 ? channels : d.outputChannels;
            s.inputChannels = d.inputChannels;
            std::string extent = checkExtent(width, height, s.outputChannels, maxFloats, i);
            if (!extent.empty()) return fail(extent);
            s.image = {width, height, s.outputChannels};
            s.sourceWidth = s.image.width;
            s.sourceHeight = s.image.height;
            result.layers.push_back(s);
            continue;
        }

        if (d.inputs[0] == -1) return fail("Input not connected for layer " + layerText(i));
        const ImageShape& a = result.layers[d.inputs[0]].image;
        const ImageShape* b = d.inputs[1] >= 0 ? &result.layers[d.inputs[1]].image : nullptr;
        s.sourceWidth = a.width;
        s.sourceHeight = a.height;

        // A channel count of 0 in the record accepts any input; otherwise it must equal the first
        // input image's channels.
        if (d.inputChannels != 0 && d.inputChannels != a.channels)
            return fail(layerText(i) + ": " + fourccText(d.type) + " Convolution channels mismatch!!!\n");
        s.inputChannels = a.channels;
        s.inputChannels2 = b ? b->channels : 0;

        if (twoInputType) {
            if (!b) return fail("Second input not connected for layer " + layerText(i));
            if (b->width != a.width || b->height != a.height) return fail("Image sizes mismatch " + layerText(i));
            if (info->equalChannels && b->channels != a.channels)
                return fail("Image channels mismatch " + layerText(i));
        }
        if (info) {
            if (info->exactChannels != 0 &&
                (a.channels != info->exactChannels || (b && b->channels != info->exactChannels)))
                return fail("Layer " + layerText(i) + " needs " + std::to_string(info->exactChannels) + " channels");
            if (a.channels < info->minChannels)
                return fail("Layer " + layerText(i) + " needs at least " + std::to_string(info->minChannels) +
                            " channels");
            if (info->usesStrides && (d.strides < 1 || d.dilationRate < 1))
                return fail("Invalid strides for layer " + layerText(i));
        } else {
            // An unknown type is reported but still sized: its extent is divided by the strides,
            // its channels are taken as loaded, and its weights go unchecked.
            result.reports.push_back("NNModel Unknown layer in calculateImageSizes");
        }

        int64_t outWidth = a.width;
        int64_t outHeight = a.height;
        // Integer division truncates: a 101-pixel-wide input with stride 2 gives 50, and a
        // doubling type then gives 100.
        if (d.strides > 0) {
            outWidth /= d.strides;
            outHeight /= d.strides;
        }
        const SizeRule sizeRule = info ? info->size : SizeRule::Divided;
        if (sizeRule == SizeRule::Doubled) {
            outWidth *= 2;
            outHeight *= 2;
        } else if (sizeRule == SizeRule::OnePixel) {
            outWidth = outHeight = 1;
        }
        const ChannelRule channelRule = info ? info->channels : ChannelRule::AsLoaded;
        int64_t outChannels = d.outputChannels;
        if (channelRule == ChannelRule::FromInput) outChannels = s.inputChannels;
        if (channelRule == ChannelRule::Concatenated)
            outChannels = static_cast<int64_t>(a.channels) + (b ? b->channels : 0);

        std::string extent = checkExtent(outWidth, outHeight, outChannels, maxFloats, i);
        if (!extent.empty()) return fail(extent);
        s.outputChannels = static_cast<int32_t>(outChannels);
        s.image = {static_cast<int32_t>(outWidth), static_cast<int32_t>(outHeight), s.outputChannels};

        // The channel range taken from the input, splitBegin up to splitBegin plus the output
        // count, must lie inside it; the sum is made in 64 bits.
        if (info && info->bindsSplitBegin &&
            (d.splitBegin < 0 || static_cast<int64_t>(d.splitBegin) + s.outputChannels > s.inputChannels))
            return fail("Split outside the input channels for layer " + layerText(i));
        if (d.type == fourcc("grpn")) {
            if (d.groupCount < 1 || s.inputChannels % d.groupCount != 0)
                return fail("Group count does not divide the channels for layer " + layerText(i));
            if (s.outputChannels != s.inputChannels)
                return fail("Group normalisation channels mismatch " + layerText(i));
            // One sum per channel and input column, so the sums buffer scales with the input
            // width, not the output's.
            s.groupSumsFloats = static_cast<uint64_t>(s.outputChannels) * static_cast<uint64_t>(a.width);
            s.groupFactorsFloats = static_cast<uint64_t>(s.outputChannels);
            if (s.groupSumsFloats > maxFloats) return fail("Image too large for layer " + layerText(i));
        }
        std::string weights = checkWeights(d, s, info ? info->weights : WeightRule::None, i);
        if (!weights.empty()) return fail(weights);

        result.layers.push_back(s);
    }
    result.ok = true;
    return result;
}

BufferPlan planBuffers(const std::vector<LayerDescription>& layers, const std::vector<SizedLayer>& sized,
                       const std::vector<int32_t>& outputs) {
    BufferPlan plan;
    const int count = static_cast<int>(std::min(layers.size(), sized.size()));
    plan.layers.resize(count);
    std::vector<PlannedLayer>& p = plan.layers;
    // Only indices of planned layers count; -1 and anything out of range are ignored.
    auto named = [count](int32_t input) { return input >= 0 && input < count; };

    // Every reference to an image: each input entry of a layer that reads its
    // inputs, and each entry of the output list.
    for (int i = 0; i < count; ++i) {
        // Types that read no inputs add no references, so their listed inputs are not kept alive
        // on their account.
        if (readsNoInputs(layers[i].type)) continue;
        for (int32_t input : layers[i].inputs)
            if (named(input)) ++p[input].readers;
    }
    // Output-list entries are never used up, so an output's buffer is never taken over.
    for (int32_t o : outputs)
        if (named(o)) ++p[o].readers;

    // Example: input 0, convolution 1 reading 0, convolution 2 reading 1, outputs {2}: layers 0
    // and 1 own buffers; by layer 2 the one reader of layer 0 has run, so layer 2 borrows buffer
    // 0.
    for (int i = 0; i < count; ++i) {
        const uint64_t size = sized[i].image.floats();
        const int32_t first = layers[i].inputs[0];
        int32_t source = -1;
        // readers == uses + 1 means this layer is the first input's last pending reader, since its
        // own use is counted only below; it then writes over its input in place.
        if (layers[i].reuseInput && named(first) && p[first].readers == p[first].uses + 1) {
            source = first;
        } else {
            // Otherwise the earliest layer whose readers have all run gives up its buffer; a layer
            // nobody reads is free as soon as the next layer is planned.
            for (int j = 0; j < i; ++j) {
                if (p[j].readers == p[j].uses) {
                    source = j;
                    break;
                }
            }
        }

        if (source >= 0) {
            ++p[source].readers;  // never handed on a second time
            p[i].ownsBuffer = false;
            p[i].bufferSource = source;
            // Walks from the source back along the borrowing chain to the owning layer, so the
            // owner's buffer grows to the largest image it ever carries.
            for (int32_t k = source; k != -1; k = p[k].bufferSource) p[k].bufferFloats = std::max(p[k].bufferFloats, size);
            plan.logLines.push_back("Coloc:layer " + std::to_string(i) + ", image index " + std::to_string(source) +
                                    ", buffer size " + std::to_string(p[source].bufferFloats) +
                                    ", current image size " + std::to_string(size) + " steal from " +
                                    std::to_string(source));
        } else {
            p[i].ownsBuffer = true;
            p[i].bufferFloats = size;
            ++plan.ownedBuffers;
            plan.logLines.push_back("Alloc:layer " + std::to_string(i) + ", image index -1, current image size " +
                                    std::to_string(size));
        }

        // Counted after the choice, so a layer never takes the buffer of an input it is still
        // reading.
        if (!readsNoInputs(layers[i].type))
            for (int32_t input : layers[i].inputs)
                if (named(input)) ++p[input].uses;
    }
    return plan;
}

uint64_t deviceBytes(const BufferPlan& plan, const std::vector<SizedLayer>& sized) {
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    uint64_t floats = 0;
    // Saturates at the uint64 maximum instead of wrapping, as does the final conversion to bytes.
    auto add = [&](uint64_t count) { floats = count > most - floats ? most : floats + count; };
    for (size_t i = 0; i < plan.layers.size(); ++i) {
        if (plan.layers[i].ownsBuffer) add(plan.layers[i].bufferFloats);
        if (i < sized.size()) {
            // Group normalisation scratch buffers are counted for every layer, whether or not it
            // owns its image buffer.
            add(sized[i].groupSumsFloats);
            add(sized[i].groupFactorsFloats);
        }
    }
    return floats > most / sizeof(float) ? most : floats * sizeof(float);
}

std::string deviceMemoryShortText(uint64_t neededBytes, int width, int height, uint64_t deviceMemory) {
    const uint64_t mib = uint64_t(1) << 20;
    // Needed megabytes round up and the device's round down: 1.5 MiB needed reads as 2 MB.
    const uint64_t neededMb = neededBytes / mib + (neededBytes % mib != 0);
    return "Network needs " + std::to_string(neededMb) + " MB of device memory for " + std::to_string(width) + " x " +
           std::to_string(height) + ", the device has " + std::to_string(deviceMemory / mib) + " MB";
}

}  // namespace buffer_plan
