// Layers that run several kernels: the blur layers ("IIRB", "SBlu") in their
// four modes and group normalisation ("grpn"). Every launch goes to the same
// in-order queue right behind the previous one.
#include <string>

#include "NNImage.h"
#include "NNLayer.h"
#include "engine_log.h"
#include "filter_coefficients.h"
#include "fourcc.h"
#include "kernel_arguments.h"

namespace {

// Kernel slots of the blur layers.
enum BlurKernel { kHorizontal = 0, kVertical = 1, kBilateral = 2, kMedian = 3, kToYuv = 4, kMedianLuma = 5, kToRgb = 6 };

// Kernel slots of group normalisation.
enum GroupNormKernel { kSum = 0, kPlus = 1, kSquare = 2, kMultiply = 3, kAverage = 4, kDeviation = 5 };

}  // namespace

bool NNLayer::processImagesIIRBlur(NNImage& input, NNImage& output, cl_command_queue queue) {
    const std::string type = fourccText(layerType);
    if (params.size() < 2) {
        NNreportError("Missing blur parameters for " + type);
        return false;
    }
    const float p0 = params[0];
    const float p1 = params[1];
    KernelArguments args(nullptr, true);

    if (mode == 1 || mode == 3) {
        // The bilateral and luma filters work on channels 0 to 2 of every pixel.
        if (inputChannels < 3 || outputChannels < 3) {
            NNreportError("Blur mode " + std::to_string(mode) + " needs 3 channels: " + type);
            return false;
        }
    }

    if (mode == 1) {
        args.nextKernel(kernels[kBilateral]);
        args.buffer(input.buffer);
        args.buffer(output.buffer);
        args.integer(inputChannels);
        args.integer(outputChannels);
        args.integer(output.width);
        args.integer(output.height);
        args.real(bilateralSigma(p0));
        args.real(bilateralInvEdgeThreshold(p1));
        const bool launched = executeKernel(input, queue, kernels[kBilateral], 0, KD_PIXELS, 0);
        return args.combined() == CL_SUCCESS && launched;
    }

    // The median kernels (RGB and luma) bind the same arguments: one work item per row.
    auto bindMedian = [&](int slot) {
        args.nextKernel(kernels[slot]);
        args.buffer(input.buffer);
        args.buffer(output.buffer);
        args.integer(inputChannels);
        args.integer(outputChannels);
        args.integer(output.width);
        args.real(medianRadius(p0));
        args.real(medianThreshold(medianCoef, p1));
    };

    if (mode == 2) {
        bindMedian(kMedian);
        const bool launched = executeKernel(input, queue, kernels[kMedian], 0, KD_ROWS, 0);
        return args.combined() == CL_SUCCESS && launched;
    }

    if (mode == 3) {
        // Median on luma: the input goes to YUV in place, the luma is filtered
        // into the output, and both go back to RGB in place.
        args.nextKernel(kernels[kToYuv]);
        args.buffer(input.buffer);
        args.buffer(input.buffer);
        if (!executeKernel(input, queue, kernels[kToYuv], 0, KD_PIXELS, 0)) {
            NNreportError("Execute kernel in IIRBlurHorizontal error");
            return false;
        }
        bindMedian(kMedianLuma);
        if (!executeKernel(input, queue, kernels[kMedianLuma], 0, KD_ROWS, 0)) {
            NNreportError("Execute kernel in IIRBlurHorizontal error");
            return false;
        }
        args.nextKernel(kernels[kToRgb]);
        args.buffer(output.buffer);
        args.buffer(output.buffer);
        if (!executeKernel(output, queue, kernels[kToRgb], 0, KD_PIXELS, 0)) {
            NNreportError("Execute kernel in YUV2RGB error");
            return false;
        }
        args.nextKernel(kernels[kToRgb]);
        args.buffer(input.buffer);
        args.buffer(input.buffer);
        if (!executeKernel(input, queue, kernels[kToRgb], 0, KD_PIXELS, 0)) {
            NNreportError("Execute kernel in YUV2RGB2 error");
            return false;
        }
        return args.combined() == CL_SUCCESS;
    }

    // Mode 0 and every other value: the recursive blur, rows then columns,
    // the second pass in place on the first pass's result.
    const float k = recursiveBlurCoefficient(p0);
    struct Pass {
        int slot;
        cl_mem source;
        int length;
        kernelDimensionsEnum kind;
        const char* failure;
    };
    const Pass passes[] = {
        {kHorizontal, input.buffer, input.width, KD_ROWS, "Execute kernel in IIRBlurHorizontal error"},
        {kVertical, output.buffer, input.height, KD_COLUMNS, "Execute kernel in IIRBlurVertical error"},
    };
    for (const Pass& pass : passes) {
        args.nextKernel(kernels[pass.slot]);
        args.buffer(pass.source);
        args.buffer(output.buffer);
        args.integer(inputChannels);
        args.integer(outputChannels);
        args.integer(pass.length);
        args.real(k);
        for (size_t i = 1; i < params.size(); ++i) args.real(params[i]);
        if (!executeKernel(input, queue, kernels[pass.slot], 0, pass.kind, 0)) {
            NNreportError(pass.failure);
            return false;
        }
    }
    return args.combined() == CL_SUCCESS;
}

int NNLayer::processImagesGroupNorm(NNImage& input, NNImage& output, cl_command_queue queue) {
    const int32_t height = input.height;
    const int32_t width = input.width;
    KernelArguments args(nullptr, true);

    // One step: bind through `bind`, then launch with the given kind on the given image.
    auto step = [&](int slot, auto bind, kernelDimensionsEnum kind, NNImage& image, int local) {
        args.nextKernel(kernels[slot]);
        bind();
        if (executeKernel(image, queue, kernels[slot], local, kind, local)) return true;
        NNreportError("Execute kernel in groupNorm error");
        return false;
    };
    auto factorsFrom = [&]() {
        args.buffer(groupSums);
        args.buffer(groupFactors);
        args.buffer(weightsBuffer);
        args.integer(groupCount);
        args.integer(width);
        args.integer(height);
    };

    // Per-column channel sums, then minus each group's mean per channel.
    if (!step(kSum, [&] { args.buffer(input.buffer); args.buffer(groupSums); args.integer(height); },
              KD_COLUMNS, input, 0))
        return 0;
    if (!step(kAverage, factorsFrom, KD_SINGLE, input, 1)) return 0;
    // Centre the values, then sum their squares per column.
    if (!step(kPlus, [&] { args.buffer(input.buffer); args.buffer(output.buffer); args.buffer(groupFactors);
                           args.integer(height); },
              KD_PIXELS, input, 0))
        return 0;
    if (!step(kSquare, [&] { args.buffer(output.buffer); args.buffer(groupSums); args.integer(height); },
              KD_COLUMNS, output, 0))
        return 0;
    // gamma / sqrt(variance + eps) per channel, applied in place, then beta added.
    if (!step(kDeviation, factorsFrom, KD_SINGLE, input, 1)) return 0;
    if (!step(kMultiply, [&] { args.buffer(output.buffer); args.buffer(output.buffer); args.buffer(groupFactors);
                               args.integer(height); },
              KD_PIXELS, output, 0))
        return 0;
    if (!step(kPlus, [&] { args.buffer(output.buffer); args.buffer(output.buffer); args.buffer(biasBuffer);
                           args.integer(height); },
              KD_PIXELS, output, 0))
        return 0;
    return args.combined() == CL_SUCCESS ? 1 : 0;
}
