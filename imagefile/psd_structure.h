#pragma once
// A strict check of a Photoshop file's image resources before the image
// library reads it. The library hands the EXIF resource to the same EXIF
// reader as for JPEG and loads the JPEG thumbnail resources as JPEGs of their
// own, and it stops the process on an EXIF resource it does not read.
#include <cstddef>
#include <vector>

namespace image_io {

// True when data is a Photoshop file ("8BPS") whose colour-mode and image
// resource sections lie inside it, whose image resources each lie whole
// inside their section with the "8BIM" signature (worked out without
// overflow), and where:
// - every EXIF data 1 resource (1058) passes exifStructureSound;
// - every JPEG thumbnail resource (1033, 1036) holds its 28-byte header and
//   JPEG data that passes jpegThumbnailSound;
// - an EXIF data 3 resource (1059) with data comes with an EXIF data 1
//   resource with data, which the library reads instead.
bool psdStructureSound(const unsigned char* data, size_t size);
inline bool psdStructureSound(const std::vector<unsigned char>& bytes) {
    return psdStructureSound(bytes.data(), bytes.size());
}

}  // namespace image_io
