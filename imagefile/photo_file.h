#pragma once
// A photo as both the editor's image handler and the stand-in host read and
// write it: opened upright by its stored orientation, and written back as it
// was stored (or upright, every orientation field saying so), with the
// source's metadata, a profile that describes the pixels (or the pixels
// converted to sRGB where it cannot go with them), the top JPEG quality, LZW
// for TIFF and the library's default lossy quality for WebP.
#include <FreeImage.h>

#include <cstddef>
#include <string>

#include "image_file_source.h"
#include "orientation.h"

namespace image_io {

// How a JPEG stored in CMYK comes out of openImageFile.
enum class CmykJpeg {
    AsRgb,   // converted by the image library, without its profile
    AsCmyk,  // as its 32-bit CMYK samples (ink, 0 = none), for a conversion through its profile
};

// Loads path through the shared image-file source (image_file_source.h): a
// JPEG is read accurately, every other format with default flags, and the
// photo is turned upright by its stored orientation (LoadedFile::orientation
// records the turn). The loaded bitmap keeps the file's metadata, the
// orientation tag included.
LoadedFile openImageFile(const std::string& path, CmykJpeg cmyk = CmykJpeg::AsRgb);

// Whether the library's writer for the format stores a bitmap's EXIF block
// (orientation, camera make and model, dates): JPEG and WebP.
bool keepsExif(FREE_IMAGE_FORMAT format);

// The flags a result is written with: the top JPEG quality, LZW for TIFF,
// the library's default for the rest (WebP: lossy, quality 75).
int saveFlagsFor(FREE_IMAGE_FORMAT format);

// A 1 x 1 bitmap holding a copy of the bitmap's metadata, all a save needs
// of the source beside its pixels (null when memory runs out).
FIBITMAP* metadataCarrier(FIBITMAP* bitmap);

// Readies an RGB result bitmap, upright as the photo was opened, for writing
// in format: the metadata of source (null: none) cloned. `turned` is the
// turn the load made (LoadedFile::orientation). Where the format keeps EXIF
// and the source's EXIF block states that turn, the pixels are turned back
// and the block kept, so a viewer turns the photo upright once; elsewhere
// (and when memory runs short for the turn) the pixels stay upright, every
// orientation field written (EXIF, XMP) says 1, and formats that keep no
// EXIF get none (orientForSaving). A photo the load did not turn is
// upright: its fields say 1. The bitmap may be replaced (a turn makes a
// new one).
void restoreOrientation(FIBITMAP*& bitmap, FREE_IMAGE_FORMAT format, FIBITMAP* source, int turned);

// What became of the photo's profile in a result.
enum class ProfileOutcome {
    None,                // no profile; or an sRGB one for a format that keeps none, which readers take as sRGB
    Attached,            // written with the result
    ConvertedToSrgb,     // the result cannot carry it: the pixels were converted through it to sRGB
    LeftOutUnusable,     // left out: Little CMS cannot parse it, or it is cut short
    LeftOutNotRgb,       // left out: it describes other pixels (grey, CMYK) or none (a device link, ...)
    LeftOutRefused,      // left out: the writer refuses it, and it gives sRGB already
    LeftOutUnconverted,  // left out: it cannot go with the result and gives no conversion to sRGB
};

// Whether the outcome is a profile left out of the result.
bool leftOut(ProfileOutcome outcome);

// Gives an RGB result bitmap (24- or 32-bit, 48- or 64-bit) the photo's
// profile: attached where it describes RGB pixels and the format's writer
// takes it; where it describes RGB pixels yet cannot go with the result (a
// format that keeps no profile, a header the writer refuses), the pixels are
// converted through it to sRGB in place, so the colours stay. Any other
// profile is left out. The result is then written as it is.
ProfileOutcome attachProfile(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const void* profile, size_t profileSize);

}  // namespace image_io
