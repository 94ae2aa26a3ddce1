#pragma once
// A strict check of a Photoshop file before the image library reads it. The
// library's reader trusts the header's depth and channel count when it sizes
// its buffers, decodes RLE rows without watching where they end, hands the
// EXIF resource to the same EXIF reader as for JPEG, loads the thumbnail
// resources as images of their own and stops the process on an EXIF resource
// it does not read. Whatever passes here it reads without leaving its buffers
// and allocates no more than the file's data justifies; the copy it is given
// hides the thumbnails, which it would decode at any size they declare.
#include <cstddef>
#include <vector>

namespace image_io {

// True when data is a Photoshop file ("8BPS") where:
// - the header holds version 1 or 2 (large document), 1 to 56 channels,
//   a width and height of 1 to 30000 (300000 in a large document), and a
//   colour mode with a depth and at least the channels it needs;
// - the colour-mode data, the image resources and the layer and mask section
//   lie inside the file, each resource whole inside its section and signed
//   "8BIM" or "MeSa" (worked out without overflow);
// - the reader, which takes a fixed-size record for some resources and steps
//   over other signatures four bytes at a time, meets exactly the "8BIM"
//   resources the section holds and ends where the section ends;
// - every EXIF data 1 resource (1058) passes exifStructureSound; every
//   thumbnail resource (1033, 1036) holds its 28-byte header and either JPEG
//   data that passes jpegThumbnailSound or 24-bit rows as wide as it says;
//   an EXIF data 3 resource (1059) with data comes with an EXIF data 1
//   resource with data, which the library reads instead;
// - the image data is raw and holds channels x rows x row bytes, or RLE (at
//   most 16 bits deep) with its table of row byte counts and every row inside
//   the file, and each row decodes to exactly the row's bytes.
bool psdStructureSound(const unsigned char* data, size_t size);
inline bool psdStructureSound(const std::vector<unsigned char>& bytes) {
    return psdStructureSound(bytes.data(), bytes.size());
}

// The same check of image resources alone (the resources section's data),
// as other formats carry them for the library's resource reader: every
// resource whole inside, the reader meets exactly the "8BIM" ones, and their
// EXIF and thumbnails pass as above.
bool psdImageResourcesSound(const unsigned char* data, size_t size);

// Turns a checked Photoshop file into the copy the library reads: its
// thumbnail resources renumbered to an id the reader steps over and its EXIF
// thumbnail hidden (hideExifThumbnail): the products never show them. False
// when the file has no resources section.
bool psdLibraryCopy(std::vector<unsigned char>& bytes);

}  // namespace image_io
