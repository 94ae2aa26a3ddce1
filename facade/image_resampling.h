#pragma once
// Reduction and enlargement of interleaved float images for the tiled
// prediction. Records passed by value are views; no helper frees a buffer it
// did not allocate. All arithmetic is single precision in a fixed order, so
// results are reproducible sample for sample.
#include <cstddef>  // size_t for utils_image.h
#include <cstdint>
#include "utils_image.h"

// Box average of factor x factor blocks into the destination's existing
// buffer (its width, height and channels are used). Source rows and columns
// beyond destination size x factor are ignored.
void imageDownscaleIntegral(const image_template<float>& source, image_template<float> destination, int factor);

// The tiled prediction's reduction straight from the photograph: box-averages
// by factor the size x size window whose top-left pixel lies at (originX,
// originY) of image (width x height x channels), coordinates clamped to the
// image as the tile fill clamps them, into small (size / factor square,
// allocated or kept). The same sums in the same order as filling the tile and
// imageDownscale, so the same floats, without the tile. False when small
// cannot be allocated.
bool imageDownscaleWindow(const float* image, int64_t width, int64_t height, int64_t channels, int64_t originX,
                          int64_t originY, int64_t size, int factor, image_template<float>& small);

// Allocates destination (source size / factor, source channels) and box-averages
// into it; on allocation failure the destination is left empty. A destination
// that already owns a buffer of that size and channel count keeps it (as do
// the other helpers that allocate their outputs), so buffers are reused from
// tile to tile.
void imageDownscale(const image_template<float>& source, int factor, image_template<float>& destination);

// Allocates and fills small as imageDownscale does, and residue (the source's
// size) with small enlarged back to the source's size minus the source. On
// allocation failure both are left empty.
void imageNonDestructiveDownscale(const image_template<float>& source, int factor, image_template<float>& small,
                                  image_template<float>& residue);

// A new image factor times the size of image, enlarged bilinearly, minus the
// residue's samples (first min(channels) of each pixel) when the residue has
// data and the result's size. Empty when it cannot be allocated; the caller
// frees the result.
image_template<float> imageArrNonDestructiveUpsample(image_template<float> image, image_template<float> residue,
                                                     int factor);
// The same into result (an owned or empty record); false, with result empty,
// when it cannot be allocated.
bool imageNonDestructiveUpsampleInto(image_template<float> image, image_template<float> residue, int factor,
                                     image_template<float>& result);

// The part of one tile that goes into the result: the network's output of a
// network x network tile, enlarged by factor, at tile pixels (margin + j,
// margin + i) for 0 <= j < width, 0 <= i < height, which are the image's
// pixels (x0 + j, y0 + i).
struct EnlargedCore {
    const float* output;  // network x network x result channels
    const float* small;   // the reduced tile (network x network x image channels), or null
    int64_t network, factor, margin;
    int64_t x0, y0, width, height;
};

// Writes the core into result (the photograph's size, its channel count the
// output's): the output enlarged bilinearly and, with small given, minus the
// residue (small enlarged minus the image) in the first min(channels) samples
// of each pixel. The same floats as imageNonDestructiveDownscale,
// imageNonDestructiveUpsampleInto and a copy of the core, computed only where
// the core lies and without the tile-sized images.
void imagePasteEnlargedCore(const EnlargedCore& core, const float* image, int64_t imageChannels,
                            image_template<float>& result);

// Bilinear resampling with a quarter-pixel shift toward the origin and taps
// clamped to the source.
void imageUpscaleBilinear(const float* source, float* destination, int sourceWidth, int sourceHeight,
                          int destinationWidth, int destinationHeight, int channels);
