#pragma once
// A strict check of an EXIF block's TIFF structure before the image library
// reads it. The library's EXIF reader, the same for every format that carries
// EXIF, follows directory counts, value offsets, maker notes and the
// thumbnail's place with few checks of where the block ends.
#include <cstddef>
#include <string>

namespace image_io {

// The camera make as the library has read it so far from the first image
// directories of a file's EXIF blocks (it keeps one bitmap's metadata).
struct CameraMake {
    bool known = false;
    std::string text;
};

// True when the library reads the TIFF structure at tiff (what follows
// "Exif\0\0") without leaving its size bytes. A block without a TIFF
// byte-order mark is sound (the library reads no further into one without);
// in one with it, the first image directory with its next-directory offset,
// the EXIF, GPS and interoperability directories, the thumbnail's directory,
// every entry's value (count times type size, worked out in 64 bits; of the
// TIFF types 1 to 12 or UTF-8 text, type 129, counted in bytes) and the
// thumbnail lie inside the block; the make is text (known to the library only
// when it reads the directory that far); a maker note holds the bytes of the signatures the
// library compares, and a maker-note directory the library follows lies
// inside the block as far as the library reads it (a Canon one's array tags
// hold 16-bit values); the JPEG thumbnail passes jpegThumbnailSound.
// make carries the make from one block of a file to the next; depth is how
// many thumbnails deep the image holding the block is (0: the file).
bool exifStructureSound(const unsigned char* tiff, size_t size, CameraMake& make, int depth = 0);

// Hides the second image directory of a block that passed the check from the
// library, which decodes the JPEG thumbnail there at any size it declares
// (the products never show it): the first directory's next-directory offset
// becomes 0.
void hideExifThumbnail(unsigned char* tiff, size_t size);

}  // namespace image_io
