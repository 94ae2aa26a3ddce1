#pragma once
// A strict check of a WebP file's container before the image library reads
// it. The library hands the first EXIF chunk to the same EXIF reader as for
// JPEG, which follows the block's directories with few checks of where it
// ends.
#include <cstddef>
#include <vector>

namespace image_io {

// True when data is a RIFF "WEBP" file whose RIFF data lies inside it and
// whose chunks each lie whole inside the RIFF data (worked out without
// overflow; bytes after the RIFF data are never read), and whose every
// "EXIF" chunk holds a block that passes exifStructureSound, either directly
// (the container's own form, from a TIFF byte-order mark on) or after
// "Exif\0\0", or holds at least as many bytes as that signature and neither
// (the library then reads no further).
bool webpStructureSound(const unsigned char* data, size_t size);
inline bool webpStructureSound(const std::vector<unsigned char>& bytes) {
    return webpStructureSound(bytes.data(), bytes.size());
}

// For a WebP that fails the check: whether it was cut short, its RIFF data
// running past the end of the data.
bool webpEndsEarly(const unsigned char* data, size_t size);

// Turns a checked WebP into the copy the library reads: an EXIF chunk in the
// container's own form given the "Exif\0\0" signature the library looks
// for, and the thumbnail of its EXIF blocks hidden (hideExifThumbnail).
bool webpLibraryCopy(std::vector<unsigned char>& bytes);

}  // namespace image_io
