#pragma once
// Checks a JPEG's EXIF block (an APP1 segment starting "Exif\0\0") before the
// image library parses it: the library reads image file directories and the
// thumbnail's place without checking where the block ends, and a damaged
// block can make it read far outside it.
#include <cstddef>
#include <string>

namespace image_io {

// True unless the EXIF block of a JPEG holds a directory the library follows
// (the first and second image directories, the EXIF, GPS and
// interoperability directories) that does not lie whole inside the block, or
// a thumbnail that reaches past it. Bytes that are not a JPEG, or whose
// markers end early, are left to the library: true.
bool jpegExifInBounds(const unsigned char* data, size_t size);
bool jpegExifInBounds(const std::string& path);

}  // namespace image_io
