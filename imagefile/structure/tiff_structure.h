#pragma once
// A strict check of a TIFF's structure before the image library reads it,
// and the copy of a checked file the library is given.
// libtiff reads the directories and decodes the pixels; the library's own
// code reads some blocks it finds in them (a Photoshop resource block with
// its thumbnails, IPTC, GeoTIFF) with too few checks, loads a thumbnail
// image from a second directory or a sub-directory even when only the header
// is asked for, and has the pixels of a directory decoded into a bitmap of
// the declared size, whatever the file holds.
#include <cstddef>
#include <vector>

#include "jpeg_structure.h"

namespace image_io {

// True when data is a classic TIFF ("II*\0" or "MM\0*"; BigTIFF is not read)
// where, in each directory the library reads (the first; the second when the
// first points to an EXIF directory; the first sub-directory):
// - the directory with its next-directory offset lies inside the file, has
//   entries and holds each tag at most once; in the first, every value lies
//   inside the file;
// - the width and length are set, the layout is one the library takes (not
//   separate planes under 8 bits), and every strip or tile the image needs
//   (by its length, rows per strip or tile size, and planes) has an offset
//   and a byte count, and lies inside the file; uncompressed, it holds all
//   of its rows;
// - every block the library reads with its own code passes the check of that
//   block (the Photoshop resources: psdImageResourcesSound; GeoTIFF: a count
//   the library's 16-bit count holds).
bool tiffStructureSound(const unsigned char* data, size_t size);
inline bool tiffStructureSound(const std::vector<unsigned char>& bytes) {
    return tiffStructureSound(bytes.data(), bytes.size());
}

// For a TIFF that fails the check: whether it was cut short, its header,
// its first directory, a value of that directory or a strip or tile it
// points to running past the end of the data.
bool tiffEndsEarly(const unsigned char* data, size_t size);

// What the JPEG data of a checked TIFF's JPEG-compressed strips or tiles
// (those libtiff reads for the image of its first directory) tells, by the
// rule JPEG files follow (jpegData): the first that ends early or is
// damaged, else JpegData::Whole (so for an image not JPEG-compressed).
JpegData tiffJpegData(const unsigned char* data, size_t size);

// The ICC profile of a checked TIFF's first directory, byte for byte; empty
// when it has none (or one that is not a run of bytes).
std::vector<unsigned char> tiffIccProfile(const unsigned char* data, size_t size);

// The Orientation tag (274) of the first directory of a TIFF structure (a
// TIFF file or an EXIF block, checked or not: nothing is read outside its
// bytes), its first value whatever unsigned type it is stored with; 0 when
// it has none.
int tiffOrientation(const unsigned char* data, size_t size);

// Turns a checked TIFF into the copy the library reads: its first directory
// written anew after the end, without the entries the library misreads (the
// ICC profile, IPTC, the sub-directories, the Photoshop resources) and the
// orientation (the loader turns the pixels itself), with the
// samples per pixel set and without a next page. The pixels and the other
// blocks stay where they are. False when the copy would be too large for
// 32-bit offsets.
bool tiffLibraryCopy(std::vector<unsigned char>& bytes);

}  // namespace image_io
