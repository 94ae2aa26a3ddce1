#pragma once
// A check of a whole BMP file before the image library decodes it, and the
// copy the library reads. The library reads the rows of an uncompressed file
// with one read and keeps the bitmap when that read comes up short, it takes
// the colour masks of a 16-bit file for 5-6-5 or else for 5-5-5, and those
// of a 24- or 32-bit file not at all, and it refuses every info header
// longer than 40 bytes, which is what most programs write (108 bytes, v4;
// 124 bytes, v5, with colour-space information or an embedded profile).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace image_io {

// True unless data is a BMP file the library reads wrong: for uncompressed
// and bit-field pixel data, the rows the header declares (from the pixel
// data's offset, each padded to 4 bytes) must lie inside the file; colour
// masks must be the 5-5-5 or 5-6-5 ones of a 16-bit file or the
// byte-aligned blue, green, red order of a 24- or 32-bit file. In a v4 or
// v5 header the alpha mask must be none or, at 32 bits, the top byte (the
// library keeps no alpha of 16-bit bit fields), and the palette and an
// embedded profile must lie inside the file.
// Compressed (run-length) data is left to the library, which stops at its
// end. Headers the library does not read are left to it as well: it
// refuses them.
bool bmpStructureSound(const unsigned char* data, size_t size);

// The profile a v5 header embeds, byte for byte; empty without one. For a
// file that passes bmpStructureSound.
std::vector<unsigned char> bmpProfile(const unsigned char* data, size_t size);

// Rewrites a file that passes bmpStructureSound and has a v4 or v5 header
// into the same image behind a 40-byte header (its masks after it as bit
// fields, its palette, its pixel data), which the library reads; a 32-bit
// file without an alpha mask gets opaque pixels, since the library takes
// the top byte for alpha. Other files are left as they are.
bool bmpLibraryCopy(std::vector<unsigned char>& bytes);

}  // namespace image_io
