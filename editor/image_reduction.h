#pragma once
// Reducing a photo by whole-pixel boxes: the display image (at most 3000
// pixels on its longer side) and the face-size network's 256 x 256 input.
//
// Box rule: a source axis of N pixels is divided into n cells; cell i ends at
// (N - 1) x (i + 1) / (n - 1) (integer division, capped at N, 1 when 0) and
// starts where the previous cell ended (capped at N - 1, 0 for the first). A
// single cell covers the whole axis. When n exceeds N some cells come out
// empty; such a cell takes the one source pixel at its start.
#include <cstdint>

#include "utils_image.h"

struct BoxSpan {
    int64_t begin;  // first source pixel
    int64_t end;    // one past the last
};

BoxSpan BoxCell(int64_t sourceSize, int64_t cellCount, int64_t index);

// Longest display side.
inline constexpr int kMaxDisplaySide = 3000;

struct DisplaySize {
    int32_t width;
    int32_t height;
    float scale;  // display size over source size
};

// Sources up to 3000 pixels on both sides keep their size (scale 1); larger
// ones are scaled by 3000 / the longer side, in single precision, each axis
// truncated and at least 1.
DisplaySize ComputeDisplaySize(int32_t width, int32_t height);

// Averages the first `destination.numChannels` channels (at most the
// source's) over each box; single-precision sums, rows outer.
void BoxAverage(const image_template<float>& source, image_template<float>& destination);

// A 3-channel image into a 4-channel display image with alpha 1: copied
// pixel by pixel when the sizes match, otherwise box-averaged.
void ResizeImageForDisplay34(const image_template<float>& source, image_template<float>& destination);
