#pragma once
// A strict check of a TIFF's structure before the image library reads it.
// libtiff reads the directories and decodes the pixels; the library's own
// code reads some blocks it finds in them (a Photoshop resource block with
// its thumbnails, IPTC, GeoTIFF) with too few checks, loads a thumbnail
// image from a second directory or a sub-directory even when only the header
// is asked for, and has the pixels of a directory decoded into a bitmap of
// the declared size, whatever the file holds.
#include <cstddef>
#include <vector>

namespace image_io {

// True when data is a classic TIFF ("II*\0" or "MM\0*"; BigTIFF is not read)
// where, in each directory the library reads (the first; the second when the
// first points to an EXIF directory; the first sub-directory):
// - the directory with its next-directory offset lies inside the file and
//   holds each tag at most once;
// - the width and length are set, and every strip or tile the image needs
//   (by its length, rows per strip or tile size, and planes) has an offset and
//   a byte count, and lies inside the file; uncompressed, it holds all of its
//   rows;
// - every block the library reads with its own code passes the check of that
//   block (the Photoshop resources: psdImageResourcesSound); an IPTC block is
//   refused, as the library reads four times its size.
bool tiffStructureSound(const unsigned char* data, size_t size);
inline bool tiffStructureSound(const std::vector<unsigned char>& bytes) {
    return tiffStructureSound(bytes.data(), bytes.size());
}

}  // namespace image_io
