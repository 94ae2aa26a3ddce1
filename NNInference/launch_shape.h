#pragma once
// The work sizes of one kernel launch: the global size a launch kind stands
// for on an image, the local size fitted to it, and the retries with smaller
// local sizes when the device refuses a launch.
#include <CL/cl.h>

#include <cstddef>
#include <functional>
#include <string>

struct LaunchShape {
    cl_uint dimensions = 0;
    size_t global[3] = {0, 0, 0};
    size_t local[3] = {0, 0, 0};
};

// Fills shape for a launch of the given kind (kernelDimensionsEnum) on an image
// of width x height x channels; localX and localY are the local size to start
// from. The local x size is lowered until it divides the global x size.
// Returns CL_SUCCESS, CL_INVALID_WORK_DIMENSION for an unknown kind or
// CL_INVALID_GLOBAL_WORK_SIZE when a global size would be 0.
cl_int makeLaunchShape(int kind, int width, int height, int channels, int outputChannels, int localX, int localY,
                       LaunchShape& shape);

// "GlobalWorkSize: g0 g1 g2, localWorkSize: l0 l1 l2", entries beyond the
// dimension count shown as 0.
std::string describeLaunch(const LaunchShape& shape);

// Enqueues through enqueue; when the device answers CL_OUT_OF_RESOURCES it
// retries once with a quarter of the local x size (at least 1) and local y 1,
// and when the answer (first or second) is CL_INVALID_WORK_GROUP_SIZE it
// retries once more at 1 x 1. shape ends as last tried; returns the last status.
cl_int launchWithRetries(LaunchShape& shape, int kind, const std::function<cl_int(const LaunchShape&)>& enqueue);
