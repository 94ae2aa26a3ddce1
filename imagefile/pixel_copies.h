#pragma once
// A loaded photo's pixels as the editor holds them (RGB floats, rows
// top-down) and back as the bytes and words a result is written with.
#include <FreeImage.h>

#include <cstddef>
#include <cstdint>

#include "image_file_source.h"

namespace image_io {

// Whether a load ended for want of memory: a declared size past the limits
// (nothing of it can be held) or memory that ran out.
inline bool memoryShort(const LoadedFile& loaded) {
    return loaded.status == LoadStatus::TooLarge || loaded.status == LoadStatus::OutOfMemory;
}

// A loaded bitmap as 96-bit RGB float (null when memory runs out, or for a
// pixel type without colours). The library's own conversion reads a 16-bit
// (5-5-5 or 5-6-5) bitmap as if it held 24-bit pixels.
FIBITMAP* toRgbFloat(FIBITMAP* bitmap);

// Converts any bitmap toRgbFloat converts into dst (RGB floats, rows
// top-down), a band of rows at a time so the photo is never held twice in
// floats; false when memory runs out.
bool copyAsRgbFloat(FIBITMAP* bitmap, float* dst);

// Copies the rows of a float bitmap (rows bottom-up in the library) into
// dst top-down, rowFloats floats a row.
void copyRowsTopDown(FIBITMAP* bitmap, float* dst, size_t rowFloats);

// Sample conversions for saving: NaN becomes 0, the scaled value is clamped
// to the target range, then truncated toward zero.
uint8_t toByte(float value);
uint16_t toWord(float value);

}  // namespace image_io
