#pragma once
// An image file loaded for the image library, by the editor and the stand-in
// host alike. Only a regular file is opened (a named pipe or a device in a
// file's place is refused without waiting on it or reading it), and only the
// formats a user brings to a portrait retouch are read: JPEG, PNG, TIFF and
// BMP, and WebP and Photoshop files; the library's readers of every other
// format (JNG, MNG, GIF, TGA, ...) are never reached, whether the format was
// found by the file's content or by its name. Every file is read whole, once
// (a file too large for the library's memory streams is refused unread),
// checked (jpeg_structure.h, webp_structure.h, psd_structure.h,
// tiff_structure.h, bmp_structure.h) and loaded from those very bytes, so
// the library never reads data that was not checked, even when the file
// changes meanwhile, and the file's profile comes from the same bytes. The
// declared size is checked on the header before the pixels are decoded. The
// pixels of a TIFF's grey with an alpha sample, which the library misreads,
// are decoded from those bytes with libtiff (tiff_grey_alpha.h).
// JPEG data (a file's, or a TIFF's strips or tiles) whose bytes show it cut
// short or damaged is refused undecoded; otherwise the library's messages
// decide whether the pixels were decoded (library_messages.h). Memory
// running out is an answer, never an exception.
#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace image_io {

// The largest image either loader opens: 300,000 pixels a side, the largest
// document of the host application the filter runs in (a file mode editor
// opens what the host could), and 2^28 pixels, so the editor's float image
// (12 bytes a pixel) stays within 3 GB. While the editor loads, the decoded
// bitmap lies beside it (3 bytes a pixel for an 8-bit RGB photo, up to 16
// for float RGBA): a peak of 15 to 28 bytes a pixel, 3.75 to 7 GB at the
// limit; after loading only the float image is kept.
inline constexpr uint64_t kMaxSide = 300000;
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
bool sizeAllowed(uint64_t width, uint64_t height);

// Releases a bitmap when it goes out of scope.
struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const {
        if (bitmap) FreeImage_Unload(bitmap);
    }
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// The format the library reads from an open file's first bytes.
FREE_IMAGE_FORMAT formatOfFile(FILE* file);

// Whether the loaders read files of the format at all (JPEG, PNG, TIFF, BMP,
// WebP, Photoshop); a file of any other format is Refused unread.
bool loadersRead(FREE_IMAGE_FORMAT format);

// Whether the loaders accept data of the given format, both answers in one:
// false for a format they do not read at all (a sound GIF included), else
// whether the data passes that format's structure check (true for a format
// without one).
bool loadersAccept(FREE_IMAGE_FORMAT format, const unsigned char* data, size_t size);

// Turns checked bytes of a format the loaders read into the copy the
// library reads (thumbnails and blocks it misreads hidden, headers it
// refuses rewritten); false when the loaders would refuse them.
bool toLibraryCopy(FREE_IMAGE_FORMAT format, std::vector<unsigned char>& bytes);

enum class LoadStatus {
    Loaded,
    NotOpened,      // missing, unreadable or not a regular file (openError says why)
    UnknownFormat,  // neither the content nor the name gives a format the library reads
    Refused,        // a format the loaders do not read, an unsound file, pixels not decoded
    TooLarge,       // the header declares a size sizeAllowed refuses (width, height)
    OutOfMemory,
};

// Why a file was Refused, where the loader knows it: from the format's
// structure check (data it declares past the file's end), from what the
// bytes of its JPEG data tell (scans or restart intervals cut off, a stray
// marker) or from the library's messages while it decoded
// (library_messages.h).
enum class Refusal {
    Unknown,    // no more is known than that it was refused
    EndsEarly,  // the file ends before the image data it declares
    Damaged,    // the image data cannot be decoded as it stands
};

// The words both loaders give for a reason; empty for Refusal::Unknown.
const char* refusalText(Refusal why);

struct LoadedFile {
    LoadStatus status = LoadStatus::NotOpened;
    Refusal why = Refusal::Unknown;            // when Refused
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    BitmapPtr bitmap;                          // when Loaded
    int openError = 0;                         // errno when NotOpened: EINVAL or ENXIO for not a regular file
    uint64_t width = 0, height = 0;            // the declared size when TooLarge
    // The file's own ICC profile, byte for byte: read from the checked bytes
    // where the format's row can (the library may lose or damage it), else
    // the loaded bitmap's, else the one the header load saw. Empty when the
    // file has none.
    std::vector<unsigned char> profile;
    // The stored orientation (2..8) the bitmap was turned upright by, read
    // from a JPEG's or WebP's EXIF, a PNG's eXIf chunk or a TIFF's own tag;
    // 1 when the pixels are as stored (a Photoshop file's are upright). A save undoes exactly this turn or writes upright.
    int orientation = 1;
};

// Loads the file at path with jpegFlags for a JPEG and 0 for every other
// format, turned upright by its stored orientation. The format comes from
// the content, else from the name.
LoadedFile loadImageFile(const std::string& path, int jpegFlags);

}  // namespace image_io
