/*
 * Turns a launch kind and an image's size into OpenCL global and local work sizes, formats a shape
 * for error messages, and retries an enqueue with smaller local sizes when the device refuses it.
 * Callers build the shape with makeLaunchShape, pass it to launchWithRetries together with a
 * callback that does the real enqueue, and then report the shape as it was last tried through
 * describeLaunch.
 */
#include "launch_shape.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "NNLayer.h"
#include "engine_log.h"

cl_int makeLaunchShape(int kind, int width, int height, int channels, int outputChannels, int localX, int localY,
                       LaunchShape& shape) {
    // Starting from an empty shape keeps every dimension past the chosen count at 0, which
    // describeLaunch relies on.
    shape = LaunchShape{};
    shape.local[0] = static_cast<size_t>(std::max(localX, 0));
    shape.local[1] = static_cast<size_t>(std::max(localY, 0));
    // Negative sizes become 0, so the check below rejects them instead of wrapping to huge
    // unsigned values.
    auto extent = [](int value) { return static_cast<size_t>(std::max(value, 0)); };
    switch (kind) {
        case KD_ALL_ELEMENTS: {
            // An outputChannels of 0 falls back to the image's channels; for example, 16 x 8
            // pixels with 3 channels gives a global size of 384.
            const int perPixel = outputChannels != 0 ? outputChannels : channels;
            shape.dimensions = 1;
            shape.global[0] = extent(perPixel) * extent(width) * extent(height);
            break;
        }
        case KD_SINGLE:
            shape.dimensions = 1;
            shape.global[0] = 1;
            shape.local[0] = 1;
            break;
        case KD_COLUMNS:
            shape.dimensions = 1;
            shape.global[0] = extent(width);
            break;
        case KD_PIXELS:
            shape.dimensions = 2;
            shape.global[0] = extent(width);
            shape.global[1] = extent(height);
            break;
        case KD_PIXELS_CHANNELS:
            shape.dimensions = 3;
            shape.global[0] = extent(width);
            shape.global[1] = extent(height);
            shape.global[2] = extent(outputChannels);
            shape.local[2] = 1;
            break;
        case KD_CHANNELS:
            shape.dimensions = 1;
            shape.global[0] = extent(outputChannels);
            break;
        case KD_ROWS:
            shape.dimensions = 1;
            shape.global[0] = extent(height);
            break;
        default:
            // An unknown kind leaves no usable local size behind.
            shape.local[0] = shape.local[1] = 0;
            return CL_INVALID_WORK_DIMENSION;
    }
    for (cl_uint d = 0; d < shape.dimensions; ++d)
        if (shape.global[d] == 0) return CL_INVALID_GLOBAL_WORK_SIZE;
    // Largest local x not above the start value that divides the global x size.
    if (shape.local[0] != 0)
        while (shape.global[0] % shape.local[0] != 0) --shape.local[0];
    return CL_SUCCESS;
}

std::string describeLaunch(const LaunchShape& shape) {
    std::string text = "GlobalWorkSize:";
    for (cl_uint d = 0; d < 3; ++d) text += " " + std::to_string(d < shape.dimensions ? shape.global[d] : 0);
    text += ", localWorkSize:";
    for (cl_uint d = 0; d < 3; ++d) text += " " + std::to_string(d < shape.dimensions ? shape.local[d] : 0);
    return text;
}

cl_int launchWithRetries(LaunchShape& shape, int kind, const std::function<cl_int(const LaunchShape&)>& enqueue) {
    cl_int status = enqueue(shape);
    if (status == CL_OUT_OF_RESOURCES) {
        engineLog("ExecuteKernel error for workdim " + std::to_string(kind) + ". Reducing localWorkSize");
        // For example, 32 becomes 8, and anything below 4 becomes 1.
        shape.local[0] = shape.local[0] < 4 ? 1 : shape.local[0] / 4;
        shape.local[1] = 1;
        status = enqueue(shape);
    }
    if (status == CL_INVALID_WORK_GROUP_SIZE) {
        shape.local[0] = 1;
        shape.local[1] = 1;
        status = enqueue(shape);
    }
    return status;
}
