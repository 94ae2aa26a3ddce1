#pragma once
// A strict check of a JPEG's structure before the image library reads it.
// The library's JPEG reader skips stray bytes to find the next marker, and
// its EXIF reader follows directory counts, value offsets, maker notes and
// the thumbnail's place with few checks of where the block ends: a damaged
// or hostile file makes it read far outside the data. Whatever passes here
// gives it nothing to read outside.
#include <cstddef>
#include <vector>

namespace image_io {

// True when data is a JPEG the library reads without leaving it:
// - it starts with SOI; before every marker there is nothing but 0xFF fill,
//   every marker is one the decoder knows (it steps over others and takes
//   what follows them for segments), and every segment with a length lies
//   whole inside the data;
// - a scan starts before EOI or the end of the data (the scan data itself may
//   be cut short, and bytes after EOI are never read);
// - APP0 and APP1 segments hold the signatures the library compares;
// - in every EXIF block with a TIFF byte-order mark (the library reads no
//   further into one without): the first image directory with its
//   next-directory offset, the EXIF, GPS and interoperability directories,
//   the thumbnail's directory, every entry's value (count times type size,
//   worked out in 64 bits) and the thumbnail lie inside the block; the make
//   is text and the orientation at least one 16-bit value; a maker note
//   holds the bytes of the signatures the library compares, and a maker-note
//   directory the library follows lies inside the block as far as the
//   library reads it (a Canon one's array tags hold 16-bit values);
// - an embedded thumbnail (EXIF or JFXX) passes the same check, nested at
//   most two deep.
bool jpegStructureSound(const unsigned char* data, size_t size);
inline bool jpegStructureSound(const std::vector<unsigned char>& bytes) {
    return jpegStructureSound(bytes.data(), bytes.size());
}

}  // namespace image_io
