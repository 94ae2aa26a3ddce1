#pragma once
// A TIFF's grey with an alpha sample, decoded with libtiff. The image
// library keeps one alpha for each grey value of 8-bit samples (a palette
// with a transparency table) and copies 16-bit samples into 8-bit pixels as
// they are; here every pixel keeps its grey and alpha as stored, in the
// layouts the library gives a PNG's grey with alpha: 8 bits as 32-bit BGRA,
// 16 bits as 64-bit RGBA, the grey in red, green and blue.
#include <cstddef>

#include "image_file_source.h"

namespace image_io {

// Decodes the pixels of a checked TIFF (the copy the library reads) when its
// first directory holds grey (minimum black or white, the latter turned over)
// with one alpha sample, associated or not, of 8 or 16 unsigned bits, in
// strips or tiles, in one plane or two; the samples are kept as stored, as
// the library keeps an RGB TIFF's. False for any other layout, which is the
// library's to decode. When it is this layout and libtiff cannot decode its
// pixels (its messages say why), or sizeAllowed refuses its size, bitmap
// stays null. Throws std::bad_alloc when memory runs out.
bool decodeTiffGreyAlpha(const unsigned char* data, size_t size, BitmapPtr& bitmap);

}  // namespace image_io
