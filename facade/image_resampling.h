#pragma once
// Reduction and enlargement of interleaved float images for the tiled
// prediction. Records passed by value are views; no helper frees a buffer it
// did not allocate. All arithmetic is single precision in a fixed order, so
// results are reproducible sample for sample.
#include <cstddef>  // size_t for utils_image.h
#include "utils_image.h"

// Box average of factor x factor blocks into the destination's existing
// buffer (its width, height and channels are used). Source rows and columns
// beyond destination size x factor are ignored.
void imageDownscaleIntegral(const image_template<float>& source, image_template<float> destination, int factor);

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

// Bilinear resampling with a quarter-pixel shift toward the origin and taps
// clamped to the source.
void imageUpscaleBilinear(const float* source, float* destination, int sourceWidth, int sourceHeight,
                          int destinationWidth, int destinationHeight, int channels);
