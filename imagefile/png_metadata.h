#pragma once
// Reads what a PNG's chunks before its image data say about its pixels, from
// the file's bytes: the ICC profile of its iCCP chunk (the image library this
// platform ships loads PNG pixels but drops that chunk) and the orientation
// in its eXIf chunk (which the library does not read).
#include <cstddef>
#include <vector>

namespace image_io {

// The decompressed profile bytes as the file holds them, whether or not
// libpng would take them (cut short, for one: the save says it left such a
// profile out); empty when the data has none, no profile inflates from the
// chunk, or the data is not a readable PNG.
std::vector<unsigned char> pngProfile(const unsigned char* data, size_t size);

// The orientation of the eXIf chunk's EXIF (a TIFF structure): its first
// directory's tag, the first value whatever unsigned type it is stored with,
// as in a TIFF or a JPEG's EXIF; 0 when there is none or libpng refuses the
// chunk.
int pngOrientation(const unsigned char* data, size_t size);

}  // namespace image_io
