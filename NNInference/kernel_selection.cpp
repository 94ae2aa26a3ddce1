// Which kernel texts a layer runs, under which names and launch defaults, and
// the substitution of the layer's shape values into those texts.
#include <string>
#include <vector>

#include "NNLayer.h"
#include "engine_log.h"
#include "fourcc.h"
#include "kernel_library.h"

namespace {

// Replaces every occurrence of `find` in `text`, continuing behind each
// inserted replacement so a replacement is never searched again.
void replaceAll(std::string& text, const std::string& find, const std::string& replacement) {
    // An empty pattern would match at every position without advancing, so the text is left
    // unchanged.
    if (find.empty()) return;
    size_t position = 0;
    while ((position = text.find(find, position)) != std::string::npos) {
        text.replace(position, find.size(), replacement);
        // Skipping past the insertion matters when the replacement contains the pattern: replacing
        // "A" by "AA" in "A" gives "AA" instead of looping forever.
        position += replacement.size();
    }
}

// Used only by loadKernel: Keep leaves the layer's reuseInput as it was, Yes sets it true and No
// sets it false.
enum class Reuse { Keep, Yes, No };

// One source of a layer: an optional macro defined around a library text.
struct KernelPart {
    // A pointer to the library's text pointer, dereferenced each time a part is built or matched
    // against the library.
    const char* const* text;
    const char* variant;  // nullptr: the text alone
};

// One row of the selection table. `applies` narrows rows of the same type;
// rows of a type are tested in table order.
struct KernelSelection {
    int32_t layerType;
    // Rows whose type matches but whose predicate fails are passed over for the next row of that
    // type.
    bool (*applies)(const NNLayer&);
    // Parts are loaded in order; with more than one, each gets its own kernel name ending in its
    // index.
    std::vector<KernelPart> parts;
    int localX;
    int localY;
    // Replaces the KD_PIXELS default that loadKernel sets before looking up a row.
    kernelDimensionsEnum kind;
    Reuse reuse;
};

bool always(const NNLayer&) { return true; }
bool stride2(const NNLayer& l) { return l.strides == 2; }
bool stride1Pool3(const NNLayer& l) { return l.strides == 1 && l.pool == 3; }
bool stride1(const NNLayer& l) { return l.strides == 1; }
bool pointFilter(const NNLayer& l) { return l.filterWidth == 1 && l.filterHeight == 1; }

const std::vector<KernelSelection>& selectionTable() {
    // The first matching row wins, so order within a type matters. For example, avg2 at strides 1
    // with pool 3 passes both stride1Pool3 and stride1, so the 3x3 row must come first. Likewise,
    // a 1x1 co2d takes the point-wise row because it sits above the general one. An avg2 at
    // strides 3 matches no row, and loadKernel then reports "kernel not found". The function-local
    // static is built once, on the first call.
    static const std::vector<KernelSelection> table = {
        {fourcc("add "), always, {{&kernel_add, nullptr}}, 8, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("subt"), always, {{&kernel_subtract, nullptr}}, 8, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("mult"), always, {{&kernel_mult, nullptr}}, 8, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("inve"), always, {{&kernel_invert, nullptr}}, 8, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("Mix2"), always, {{&kernel_mix2, nullptr}}, 8, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("conc"), always, {{&kernel_concatenate, nullptr}}, 8, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("zero"), always, {{&kernel_zero, nullptr}}, 8, 1, KD_PIXELS, Reuse::No},
        {fourcc("elu "), always, {{&kernel_activation_elu, nullptr}}, 16, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("relu"), always, {{&kernel_activation_relu, nullptr}}, 16, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("lre1"), always, {{&kernel_activation_leakyrelu1, nullptr}}, 16, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("lre3"), always, {{&kernel_activation_leakyrelu3, nullptr}}, 16, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("mre1"), always, {{&kernel_activation_sigmoid, nullptr}}, 16, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("AX+B"), always, {{&kernel_linear_axplusb, nullptr}}, 32, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("Satu"), always, {{&kernel_saturation, nullptr}}, 32, 1, KD_PIXELS, Reuse::Yes},
        {fourcc("avg2"), stride2, {{&kernel_average_pooling, nullptr}}, 16, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("avg2"), stride1Pool3, {{&kernel_average_pooling_3x3strides1, nullptr}}, 16, 1, KD_PIXELS,
         Reuse::Keep},
        {fourcc("avg2"), stride1, {{&kernel_average_pooling_strides1, nullptr}}, 16, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("maxp"), always, {{&kernel_max_pooling, nullptr}}, 16, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("ups2"), always, {{&kernel_upsampling2d, nullptr}}, 16, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("upsb"), always, {{&kernel_upsamplingbilinear2d, nullptr}}, 16, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("co2d"), pointFilter, {{&kernel_point_wise_conv, nullptr}}, 32, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("co2d"), always, {{&kernel_conv2dt, nullptr}}, 32, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("depw"), always, {{&kernel_depthwiseconv, nullptr}}, 16, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("sepa"), always, {{&kernel_separableconv, nullptr}}, 32, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("dens"), always, {{&kernel_dense, nullptr}}, 16, 1, KD_CHANNELS, Reuse::Keep},
        {fourcc("gavg"), always, {{&kernel_global_average_pooling2d, nullptr}}, 32, 1, KD_CHANNELS, Reuse::Keep},
        {fourcc("gmax"), always, {{&kernel_global_max_pooling, nullptr}}, 32, 1, KD_CHANNELS, Reuse::Keep},
        {fourcc("spli"), always, {{&kernel_split, nullptr}}, 32, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("Bila"), always, {{&kernel_bilateral_filter, nullptr}}, 16, 1, KD_PIXELS, Reuse::Keep},
        {fourcc("ideM"), always, {{&kernel_median_filter, nullptr}}, 32, 1, KD_ROWS, Reuse::Keep},
        {fourcc("IIRH"), always, {{&kernel_iir_blur_horizontal, nullptr}}, 32, 1, KD_ROWS, Reuse::Yes},
        {fourcc("IIRV"), always, {{&kernel_iir_blur_vertical, nullptr}}, 32, 1, KD_COLUMNS, Reuse::Yes},
        {fourcc("IIRB"), always,
         {{&kernel_iir_blur_horizontal, nullptr}, {&kernel_iir_blur_vertical, nullptr}}, 32, 1, KD_PIXELS,
         Reuse::Yes},
        {fourcc("SBlu"), always,
         {{&kernel_iir_blur_horizontal, nullptr},
          {&kernel_iir_blur_vertical, nullptr},
          {&kernel_bilateral_filter, nullptr},
          {&kernel_median_filter, nullptr},
          {&kernel_rgb2yuv, nullptr},
          {&kernel_median_luma_filter, nullptr},
          {&kernel_yuv2rgb, nullptr}},
         32, 1, KD_PIXELS, Reuse::No},
        {fourcc("grpn"), always,
         {{&kernel_groupnorm, "SUM"},
          {&kernel_matrix_vector, "PLUS"},
          {&kernel_groupnorm, "SQUARE"},
          {&kernel_matrix_vector, "MULTIPLY"},
          {&kernel_groupnorm_step2, "AVERAGE"},
          {&kernel_groupnorm_step2, "DEVIATION"}},
         8, 1, KD_PIXELS, Reuse::Yes},
    };
    return table;
}

// The selection row of a layer, or null.
const KernelSelection* findSelection(const NNLayer& layer) {
    // Returns a pointer into the static table, which stays valid for the whole run.
    for (const KernelSelection& candidate : selectionTable())
        if (candidate.layerType == layer.layerType && candidate.applies(layer)) return &candidate;
    return nullptr;
}

std::string partSource(const KernelPart& part) {
    if (!part.variant) return *part.text;
    const std::string name = part.variant;
    // For example, variant "SUM" yields "#define SUM 1\n", then the text, then "#undef SUM\n". The
    // undef keeps the next copy of the same text, such as the one built with "SQUARE", from seeing
    // the earlier macro.
    return "#define " + name + " 1\n" + *part.text + "\n#undef " + name + "\n";
}

}  // namespace

// Only maxp and the three convolution types are restricted; every other type passes. For example,
// a 3 x 3 filter passes, while widths 0 and 4 fail.
bool NNLayer::shapeIsSupported(int32_t layerType, int32_t strides, int32_t filterWidth, int32_t filterHeight) {
    // The pooling kernel reads a fixed 2 x 2 window at stride 2.
    if (layerType == fourcc("maxp")) return strides == 2;
    // The filter loops run from -size / 2 to size / 2, which is one tap more
    // than an even filter holds.
    if (layerType == fourcc("co2d") || layerType == fourcc("depw") || layerType == fourcc("sepa")) {
        return filterWidth >= 1 && filterWidth % 2 == 1 && filterHeight >= 1 && filterHeight % 2 == 1;
    }
    return true;
}

bool NNLayer::loadKernel(cl_context context, cl_device_id device, std::string name) {
    // Reset before the lookup, so that a failed load leaves the default launch kind.
    kernelDimensions = KD_PIXELS;
    const KernelSelection* row = findSelection(*this);
    if (!row) {
        NNreportError("kernel not found " + fourccText(layerType) + "\n");
        return false;
    }
    // Checked after the lookup, so a type with no matching row reports "kernel not found" instead.
    if (!shapeIsSupported(layerType, strides, filterWidth, filterHeight)) {
        NNreportError("Unsupported layer shape " + fourccText(layerType) + "\n");
        return false;
    }
    // The kernel's a and b are always bound, also for a record that gives none.
    if (layerType == fourcc("AX+B")) {
        // An empty list becomes {1, 0}, and a single value p becomes {p, 0}, so the default is the
        // identity.
        if (params.empty()) params.push_back(1.0f);
        if (params.size() < 2) params.push_back(0.0f);
    }
    const bool several = row->parts.size() > 1;
    for (size_t i = 0; i < row->parts.size(); ++i) {
        // For example, name "L" with three parts gives "L_0", "L_1" and "L_2"; a single part keeps
        // "L".
        const std::string kernelName = several ? name + "_" + std::to_string(i) : name;
        loadKernelFromString(partSource(row->parts[i]), kernelName, context, device, row->localX, row->localY);
    }
    // For example, 7 for SBlu and 6 for grpn.
    kernelCount = static_cast<int32_t>(row->parts.size());
    if (row->kind != KD_PIXELS) kernelDimensions = row->kind;
    if (row->reuse == Reuse::Yes) reuseInput = true;
    if (row->reuse == Reuse::No) reuseInput = false;
    return true;
}

// Returns an empty list when no row matches. A text used by several parts, like the groupnorm text
// in grpn, is listed once per part.
std::vector<std::string> NNLayer::libraryTextNames() const {
    std::vector<std::string> names;
    const KernelSelection* row = findSelection(*this);
    if (!row) return names;
    for (const KernelPart& part : row->parts) {
        for (size_t i = 0; i < kernelLibrarySize; ++i)
            if (kernelLibrary[i].text == *part.text) names.push_back(kernelLibrary[i].name);
    }
    return names;
}

bool NNLayer::loadKernelFromString(std::string source, std::string name, cl_context, cl_device_id, int localSizeX,
                                   int localSizeY) {
    // Zero or negative sizes keep the layer's current local sizes.
    if (localSizeX > 0) localWorkSizeX = localSizeX;
    if (localSizeY > 0) localWorkSizeY = localSizeY;
    kernelSource += source;
    kernelSource += "\n";
    // Sources accumulate across calls, and the replacement runs over the whole text each time.
    // Earlier parts were already renamed, so only the part just appended still holds the
    // placeholder, and each part keeps its own name.
    replaceAll(kernelSource, "KERNEL_NAME", name);
    return true;
}

std::string NNLayer::getActivationFunctionName() {
    static const struct {
        int32_t tag;
        const char* function;
    } names[] = {
        {fourcc("elu "), "activationElu"},       {fourcc("relu"), "activationRelu"},
        {fourcc("lre1"), "activationLeakyRelu1"}, {fourcc("lre3"), "activationLeakyRelu3"},
        {fourcc("sigm"), "activationSigmoid"},   {fourcc("line"), "activationLinear"},
    };
    for (const auto& entry : names)
        if (entry.tag == activationType) return entry.function;
    NNreportError("No activation functions found!\n");
    // An unknown activation is reported, and its tag text goes into the ACTIVATION substitution
    // instead.
    return fourccText(activationType);
}

bool NNLayer::applyMacros() {
    // Cleared first, so every early return leaves no stale build text behind.
    buildText.clear();
    // These two types carry no kernel source; they succeed with an empty build text.
    if (layerType == fourcc("none") || layerType == fourcc("inpu")) return true;
    if (kernelSource.empty()) {
        NNreportError("No kernel source for layer " + fourccText(layerType));
        return false;
    }
    std::string text = kernelSource;
    // For example, 3 input channels give INPUT_CHANNELS_T "3" and leave INPUTS_4 in place, while 8
    // give "2" and set INPUTS_4 to "TRUE".
    if (inputChannels % 4 != 0) {
        replaceAll(text, "INPUT_CHANNELS_T", std::to_string(inputChannels));
    } else {
        replaceAll(text, "INPUT_CHANNELS_T", std::to_string(inputChannels / 4));
        replaceAll(text, "INPUTS_4", "TRUE");
    }
    // The halves use integer division: a width of 5 gives 2, matching loops from -2 to 2.
    // ACTIVATION is looked up, and an unknown one reported, for every layer that reaches this
    // point.
    const std::pair<const char*, std::string> macros[] = {
        {"INPUT_CHANNELS_1", std::to_string(inputChannels)},
        {"INPUT_CHANNELS_2", std::to_string(inputChannels2)},
        {"OUTPUT_CHANNELS", std::to_string(outputChannels)},
        {"SOURCE_IMAGE_WIDTH", std::to_string(sourceWidth)},
        {"SOURCE_IMAGE_HEIGHT", std::to_string(sourceHeight)},
        {"STRIDES", std::to_string(strides)},
        {"DILATION_RATE", std::to_string(dilationRate)},
        {"FILTER_WIDTH", std::to_string(filterWidth)},
        {"FILTER_HEIGHT", std::to_string(filterHeight)},
        {"HALF_WIDTH", std::to_string(filterWidth / 2)},
        {"HALF_HEIGHT", std::to_string(filterHeight / 2)},
        {"ACTIVATION", getActivationFunctionName()},
        {"MEDIANCOEF", std::to_string(medianCoef)},
    };
    // Substitution works on a copy, so kernelSource keeps its placeholders and this can run again
    // after the shape changes.
    for (const auto& macro : macros) replaceAll(text, macro.first, macro.second);
    buildText = std::move(text);
    return true;
}
