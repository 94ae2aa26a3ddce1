#pragma once
// Reads the ICC profile of a PNG file's iCCP chunk. The image library this
// platform ships loads PNG pixels but drops that chunk, so the profile is
// read here directly.
#include <string>
#include <vector>

namespace image_io {

// The decompressed profile bytes; empty when the file has none or is not a
// readable PNG.
std::vector<unsigned char> pngEmbeddedProfile(const std::string& path);

}  // namespace image_io
