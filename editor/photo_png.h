#pragma once
// The photo as it is sent to the maker: 8-bit RGB samples, encoded as a PNG
// that carries the pixels and nothing else.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "utils_image.h"

namespace photo_png {

// One 8-bit sample of a float sample: the integer part of sample x 255 + 0.5,
// with everything below 0 (NaN too) giving 0 and everything above 1 giving 255.
unsigned char SampleToByte(float sample);

// The first three channels of every pixel of photo as bytes, rows top-down
// (width x height x 3). Null when photo has fewer than three channels or the
// bytes cannot be allocated.
std::unique_ptr<unsigned char[]> PhotoToRgbBytes(const image_template<float>& photo);

// Encodes width x height 8-bit RGB bytes as a PNG of colour type RGB, 8 bits,
// with no chunk besides IHDR, IDAT and IEND. Answers 0 or LodePNG's error
// code; kEncodeAborted when abort was raised while it compressed.
constexpr unsigned kEncodeAborted = 1000;
unsigned EncodeRgbPng(const unsigned char* rgb, unsigned width, unsigned height, std::vector<unsigned char>& png,
                      const std::atomic<bool>* abort = nullptr);

}  // namespace photo_png
