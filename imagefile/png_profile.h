#pragma once
// Reads the ICC profile of a PNG's iCCP chunk from the file's bytes. The
// image library this platform ships loads PNG pixels but drops that chunk.
#include <cstddef>
#include <vector>

namespace image_io {

// The decompressed profile bytes; empty when the data has none, libpng
// refuses the chunk, or the data is not a readable PNG.
std::vector<unsigned char> pngProfile(const unsigned char* data, size_t size);

}  // namespace image_io
