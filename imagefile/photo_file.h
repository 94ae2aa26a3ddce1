#pragma once
// A photo as both the editor's image handler and the stand-in host read and
// write it: opened upright by its EXIF orientation, and written back as it was
// stored, with the source's metadata, a profile that describes the pixels and
// the top quality the format offers.
#include <FreeImage.h>

#include <cstddef>
#include <string>

#include "image_file_source.h"

namespace image_io {

// How a JPEG stored in CMYK comes out of openImageFile.
enum class CmykJpeg {
    AsRgb,   // converted by the image library, without its profile
    AsCmyk,  // as its 32-bit CMYK samples (ink, 0 = none), for a conversion through its profile
};

// Loads path through the shared image-file source (image_file_source.h): a
// JPEG is read accurately and turned upright by its EXIF orientation, every
// other format with default flags. The loaded bitmap keeps the file's
// metadata, the orientation tag included.
LoadedFile openImageFile(const std::string& path, CmykJpeg cmyk = CmykJpeg::AsRgb);

// The EXIF orientation (1..8) stored in a bitmap's main EXIF metadata, or 0
// when there is none or the tag is not one unsigned 16-bit value.
int exifOrientation(FIBITMAP* bitmap);

// Whether the library's writer for the format stores a bitmap's EXIF block
// (orientation, camera make and model, dates): JPEG and WebP.
bool keepsExif(FREE_IMAGE_FORMAT format);

// The flags a result is written with: the top JPEG quality, LZW for TIFF.
int saveFlagsFor(FREE_IMAGE_FORMAT format);

// Whether profile bytes describe a colour space other than RGB (grey, CMYK,
// ...). Bytes Little CMS cannot parse say nothing: false.
bool profileIsNotRgb(const void* profile, size_t size);

// Readies an RGB result bitmap, upright as the photo was opened, for writing
// in format: the metadata of source (null: none) cloned; where the format
// keeps EXIF the pixels are turned back to the stored orientation and the tag
// kept, so a viewer turns the photo upright once; elsewhere the pixels stay
// upright and no EXIF is written. The bitmap may be replaced (a turn makes a
// new one); when memory runs short it is left upright and written without
// EXIF. The profile is attached only when it parses as one describing RGB
// pixels and the format's writer takes it; true when a given profile had to
// be left out (the result is then written without one).
bool finishForSaving(FIBITMAP*& bitmap, FREE_IMAGE_FORMAT format, FIBITMAP* source, const void* profile,
                     size_t profileSize);

}  // namespace image_io
