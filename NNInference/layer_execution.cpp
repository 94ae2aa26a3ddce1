// Running a sized network: argument overrides, validity of layer results,
// the pass over the layers, argument binding of single-kernel layers and the
// kernel launcher shared with the multi-kernel layers.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "NNImage.h"
#include "NNInference.h"
#include "NNLayer.h"
#include "NNModel.h"
#include "engine_log.h"
#include "fourcc.h"
#include "kernel_arguments.h"
#include "launch_shape.h"
#include "layer_type_rules.h"
#include "layer_validity.h"

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the whole process, all threads.
double processCpuSeconds() {
    // CPU time of all threads, so parallel host work can exceed the wall time measured alongside
    // it.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

float wholeMillisecondsSince(Clock::time_point start) {
    // Truncated to whole milliseconds, so a layer faster than 1 ms adds 0 to its elapsedMs.
    return static_cast<float>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The layers as the validity rules see them.
std::vector<layer_validity::Node> validityNodes(const std::vector<NNLayer*>& layers) {
    // Node i mirrors layer i, so the indices the validity rules return are layer indices.
    std::vector<layer_validity::Node> nodes(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        const NNLayer& layer = *layers[i];
        for (int k = 0; k < NNLayer::kMaxInputs; ++k) nodes[i].inputs[k] = layer.inputs[k];
        nodes[i].bufferSource = layer.bufferSource;
        nodes[i].valid = layer.valid;
        nodes[i].readsInputs = !readsNoInputs(layer.layerType);
        nodes[i].writesImage = layer.layerType != fourcc("none");
    }
    return nodes;
}

void storeValidity(std::vector<NNLayer*>& layers, const std::vector<layer_validity::Node>& nodes) {
    // Only the valid flags are copied back; the other node fields are derived from the layers.
    for (size_t i = 0; i < layers.size(); ++i) layers[i]->valid = nodes[i].valid;
}

void debugReadBack(NNImage& image, cl_command_queue queue) {
    image.readFromGPU(queue, nullptr);
    // Finishing the queue makes sure the read-back has completed before the pass continues.
    oclCheckError(clFlush(queue), "clFlush");
    oclCheckError(clFinish(queue), "clFinish");
}

}  // namespace

// ---- Overrides and validity ----

void NNInference::setArgumentsToModel() {
    const int count = static_cast<int>(model.layers.size());
    for (const auto& [key, value] : floatArguments) {
        // A key packs layer * 16 + argument: key 37 gives layer 2, argument 5. Key -5 gives layer
        // 0 and argument -5, which setLayerArgumentsFloat rejects.
        const int layer = key / 16;
        const int argument = key - layer * 16;
        if (layer >= 0 && layer < count) model.setLayerArgumentsFloat(layer, argument, value);
    }
    for (const auto& [key, value] : intArguments) {
        const int layer = key / 16;
        // Integer overrides use only the layer part of the key and set its mode.
        if (layer >= 0 && layer < count) model.setLayerArgumentInt(layer, value);
    }
}

void NNModel::setLayerArgumentsFloat(int layer, int argument, float value) {
    if (layer < 0 || static_cast<size_t>(layer) >= layers.size()) return;
    std::vector<float>& params = layers[layer]->params;
    if (argument < 0 || static_cast<size_t>(argument) >= params.size()) return;
    const float stored = params[argument];
    // Equal values leave the layer valid; a NaN on either side always counts as a change.
    if (stored != value || std::isnan(stored) || std::isnan(value)) {
        params[argument] = value;
        invalidateLayer(layer);
    }
}

void NNModel::setLayerArgumentInt(int layer, int value) {
    if (layer < 0 || static_cast<size_t>(layer) >= layers.size()) return;
    if (layers[layer]->mode != value) {
        layers[layer]->mode = value;
        invalidateLayer(layer);
    }
}

void NNModel::invalidateLayer(int layer) {
    std::vector<layer_validity::Node> nodes = validityNodes(layers);
    layer_validity::invalidate(nodes, layer);
    storeValidity(layers, nodes);
}

void NNModel::invalidateOverwrittenImages() {
    // Runs only while bufferContents holds one entry per layer.
    if (bufferContents.size() != layers.size() || layers.empty()) return;
    std::vector<layer_validity::Node> nodes = validityNodes(layers);
    std::vector<int32_t> readBack(outputs.begin(), outputs.end());
    // The last layer is added to the outputs, so its image is treated as read back like theirs.
    readBack.push_back(static_cast<int32_t>(layers.size()) - 1);
    layer_validity::invalidateOverwritten(nodes, bufferContents, readBack);
    storeValidity(layers, nodes);
}

// ---- The pass ----

bool NNModel::processImage(cl_command_queue queue, const float* input, bool debug) {
    const bool logging = !logFileName.empty();
    if (logging) addLineToTempLog(logFileName, "* Process image started");
    if (!queue) {
        if (logging) addLineToTempLog(logFileName, "processImage Error: no command_queue");
        return false;
    }
    if (layers.empty() || !sizesCalculated || images.size() != layers.size()) return false;

    // Runs before layer 0's flag is read, since overwritten images can clear it.
    invalidateOverwrittenImages();
    if (!layers[0]->valid) {
        // An input is needed only when layer 0 must be refilled; a null input then fails the pass.
        if (!input || !images[0]->copyFrom(input, queue)) {
            if (logging) addLineToTempLog(logFileName, "processImage Error: copyFrom source data");
            return false;
        }
        if (bufferContents.size() == layers.size())
            bufferContents[layer_validity::owner(validityNodes(layers), 0)] = 0;
    }
    return processLayers(queue, debug);
}

bool NNModel::processLayers(cl_command_queue queue, bool debug) {
    const bool logging = !logFileName.empty();
    const Clock::time_point passStart = Clock::now();
    if (!queue || layers.empty() || images.size() != layers.size()) return false;
    if (debug) debugReadBack(*images[0], queue);
    if (timeLayers) {
        layerSeconds.resize(layers.size(), 0.0);
        layerCpuSeconds.resize(layers.size(), 0.0);
        // Draining the queue first keeps earlier work out of the first layer's timing.
        clFinish(queue);
    }

    invalidateOverwrittenImages();
    // A snapshot taken after invalidation, used only for buffer-owner lookups; the layers' own
    // flags are updated during the loop.
    const std::vector<layer_validity::Node> nodes = validityNodes(layers);
    const bool tracking = bufferContents.size() == layers.size();
    const int count = static_cast<int>(layers.size());

    for (int i = 0; i < count; ++i) {
        NNLayer& layer = *layers[i];
        if (layer.valid) continue;
        const std::string type = fourccText(layer.layerType);
        if (logging) addLineToTempLog(logFileName, "Processing layer " + std::to_string(i) + " " + type);
        if (debug) {
            printf("Processing layer %i. %s. \n", i, type.c_str());
            printf("Input channels: %i, %i, output channels %i, strides %i, dilation %i, kernel width %i. \n",
                   layer.inputChannels, layer.inputChannels2, layer.outputChannels, layer.strides,
                   layer.dilationRate, layer.filterWidth);
        }

        const Clock::time_point layerStart = Clock::now();
        const double layerCpuStart = timeLayers ? processCpuSeconds() : 0.0;
        const int first = layer.inputs[0];
        const int second = layer.inputs[1];
        // Inputs always name earlier layers once sized; a layer without one reads image 0.
        NNImage& input = *images[first >= 0 && first < count ? first : 0];
        NNImage& output = *images[i];
        bool ok = true;
        bool ran = true;
        // An input layer is marked valid without a launch and adds nothing to runs or timings.
        if (layer.layerType == fourcc("inpu")) {
            ran = false;
        } else if (second >= 0) {
            ok = second < count && layer.processImages2Inputs(input, *images[second], output, queue);
        } else if (layer.layerType == fourcc("IIRB") || layer.layerType == fourcc("SBlu")) {
            ok = layer.processImagesIIRBlur(input, output, queue);
        } else if (layer.layerType == fourcc("grpn")) {
            // A nonzero result counts as success.
            ok = layer.processImagesGroupNorm(input, output, queue) != 0;
        } else if (layer.layerType == fourcc("none")) {
            // Nothing to launch; the layer counts as a successful run.
        } else {
            ok = layer.processImages(input, output, queue);
        }
        if (ran) {
            if (timeLayers) {
                clFinish(queue);
                layerSeconds[i] += std::chrono::duration<double>(Clock::now() - layerStart).count();
                layerCpuSeconds[i] += processCpuSeconds() - layerCpuStart;
            }
            layer.elapsedMs += wholeMillisecondsSince(layerStart);
            layer.runs += 1;
        }
        if (debug) debugReadBack(output, queue);

        if (!ok) {
            if (tracking) {
                // What the layer's buffer (and, for the blur modes, its input's) now holds is unknown.
                bufferContents[layer_validity::owner(nodes, i)] = -1;
                if (first >= 0 && first < count) bufferContents[layer_validity::owner(nodes, first)] = -1;
            }
            if (logging) addLineToTempLog(logFileName, "Error processing layer " + std::to_string(i) + type);
            NNreportError(libraryName + "\nError processing layer " + std::to_string(i) + type);
            // Let the layers already queued finish: a failed pass may be followed at once by
            // freeing the network (device fall-over), and nothing may still run on its buffers.
            clFinish(queue);
            return false;
        }
        // A none layer writes no image, so no buffer changes owner.
        if (tracking && layer.layerType != fourcc("none")) bufferContents[layer_validity::owner(nodes, i)] = i;
        layer.valid = true;
    }

    // Pass totals grow only when every layer succeeds.
    totalMs += wholeMillisecondsSince(passStart);
    passes += 1;
    if (logging) addLineToTempLog(logFileName, "* Process image finished:1");
    return true;
}

// ---- Binding and launching single-kernel layers ----

bool NNLayer::processImages(NNImage& input, NNImage& output, cl_command_queue queue) {
    const LayerTypeInfo* info = findLayerType(layerType);
    const std::string type = fourccText(layerType);
    // Only a warning; the layer still runs on the shared buffer.
    if (input.buffer == output.buffer && !reuseInput) NNreportError("WARNING!!! Same buffers " + type);

    KernelArguments args(kernels[0], true);
    // Only a failure binding the input stops the layer. The later bindings are reported together
    // through combined() below, which does not prevent the launch.
    if (args.buffer(input.buffer) != CL_SUCCESS) return false;
    args.restartStatus();
    args.buffer(output.buffer);
    // Arguments are positional: input, output, optional weights, the pointwise buffer for sepa,
    // optional bias, the channel counts, the extent, an optional splitBegin, then every param.
    // This order must match the kernel's parameter list.
    if (weightsBuffer) args.buffer(weightsBuffer);
    if (layerType == fourcc("sepa")) args.buffer(pointwiseBuffer);
    if (biasBuffer) args.buffer(biasBuffer);
    args.integer(inputChannels);
    args.integer(outputChannels);
    // A type missing from the rules table binds only the width. For example, IIRV binds the
    // height, while Bila binds the width and then the height.
    const ExtentArgs extent = info ? info->extent : ExtentArgs::Width;
    if (extent == ExtentArgs::Height) {
        args.integer(output.height);
    } else {
        args.integer(output.width);
        if (extent == ExtentArgs::WidthAndHeight) args.integer(output.height);
    }
    if (info && info->bindsSplitBegin) args.integer(splitBegin);
    for (float value : params) args.real(value);
    if (args.combined() != CL_SUCCESS) NNreportError("setKernelArg error " + std::to_string(args.combined()));

    // Zero local sizes fall back to the layer's own local work sizes.
    const bool launched = executeKernel(output, queue, kernels[0], 0, kernelDimensions, 0);
    runs += 1;
    return launched;
}

bool NNLayer::processImages2Inputs(NNImage& input1, NNImage& input2, NNImage& output, cl_command_queue queue) {
    KernelArguments args(kernels[0], false);
    args.buffer(input1.buffer);
    args.buffer(input2.buffer);
    args.buffer(output.buffer);
    args.integer(inputChannels);
    // Binds the output image's channels, not the layer's outputChannels.
    args.integer(output.channels);
    args.integer(output.width);
    for (float value : params) args.real(value);
    runs += 1;
    // Always launches over pixels, whatever kernelDimensions holds.
    return executeKernel(output, queue, kernels[0], 0, KD_PIXELS, 0);
}

bool NNLayer::executeKernel(NNImage& output, cl_command_queue queue, cl_kernel kernel, int localX,
                            kernelDimensionsEnum kind, int localY) {
    LaunchShape shape;
    cl_int status = makeLaunchShape(kind, output.width, output.height, output.channels, outputChannels,
                                    localX > 0 ? localX : localWorkSizeX, localY > 0 ? localY : localWorkSizeY, shape);
    // A shape error takes precedence. Otherwise a null kernel gives CL_INVALID_KERNEL, and a null
    // queue with a kernel gives CL_INVALID_COMMAND_QUEUE.
    if (status == CL_SUCCESS && (!kernel || !queue)) status = kernel ? CL_INVALID_COMMAND_QUEUE : CL_INVALID_KERNEL;
    if (status == CL_SUCCESS) {
        status = launchWithRetries(shape, kind, [&](const LaunchShape& s) {
            return clEnqueueNDRangeKernel(queue, kernel, s.dimensions, nullptr, s.global, s.local, 0, nullptr,
                                          nullptr);
        });
    }
    // Called on success too; on failure the message carries the shape as it was last tried.
    oclCheckError(status, describeLaunch(shape));
    return status == CL_SUCCESS;
}
