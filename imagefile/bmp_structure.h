#pragma once
// A check of a BMP file's header before the image library decodes it. The
// library reads the rows of an uncompressed file with one read and keeps the
// bitmap when that read comes up short, and it takes the colour masks of a
// 16-bit file for 5-6-5 or else for 5-5-5, and those of a 24- or 32-bit file
// not at all.
#include <cstddef>
#include <cstdint>

namespace image_io {

// Bytes of a BMP file's start that bmpHeaderSound needs: the file header,
// the longest info header the library reads and the masks after it.
inline constexpr size_t kBmpHeadBytes = 14 + 124 + 16;

// True unless head (the file's first headSize bytes) is a BMP header the
// library reads wrong: for uncompressed and bit-field pixel data, the rows it
// declares (from the pixel data's offset) must lie inside the file's
// fileSize bytes; colour masks must be the 5-5-5 or 5-6-5 ones of a 16-bit
// file or the byte-aligned blue, green, red order of a 24- or 32-bit file.
// Compressed (run-length) data is left to the library, which stops at its
// end. Headers the library does not read are left to it as well: it refuses
// them.
bool bmpHeaderSound(const unsigned char* head, size_t headSize, uint64_t fileSize);

}  // namespace image_io
