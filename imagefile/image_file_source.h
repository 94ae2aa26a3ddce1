#pragma once
// An image file opened for the image library. Only the formats a user brings
// to a portrait retouch are read: JPEG, PNG, TIFF and BMP, and WebP and
// Photoshop files; the library's readers of every other format (JNG, MNG,
// GIF, TGA, ...) are never reached, whether the format was found by the
// file's content or by its name. A JPEG, WebP or Photoshop file is read
// whole, checked (jpeg_structure.h, webp_structure.h, psd_structure.h) and
// loaded from those very bytes, so the library never reads such data that
// was not checked, even when the file changes meanwhile; PNG, TIFF and BMP
// files are loaded from the file.
#include <FreeImage.h>

#include <cstdio>
#include <string>
#include <vector>

namespace image_io {

// The format the library reads from an open file's first bytes.
FREE_IMAGE_FORMAT formatOfFile(FILE* file);

// Whether the loaders accept data of the given format, i.e. both answers in
// one: false for a format they do not read at all (a sound GIF included),
// else whether the data passes that format's structure check (true for a
// format without one).
bool loadersAccept(FREE_IMAGE_FORMAT format, const unsigned char* data, size_t size);

class ImageFileSource {
public:
    // False for a format the loaders do not read, and when the file is of a
    // checked format and cannot be read whole or its structure is not sound.
    bool open(const std::string& path, FREE_IMAGE_FORMAT format);

    // The same for a file the caller opened (and keeps open while loading):
    // other formats are read through it, never reopened by name.
    bool open(FILE* file, FREE_IMAGE_FORMAT format);

    // The opened file loaded with flags (owned by the caller); null when it
    // was not opened or the library cannot load it.
    FIBITMAP* load(int flags) const;

private:
    bool takeChecked(FILE* file);

    std::string path_;
    FILE* file_ = nullptr;
    FREE_IMAGE_FORMAT format_ = FIF_UNKNOWN;
    bool inMemory_ = false;
    bool opened_ = false;
    std::vector<unsigned char> bytes_;
};

}  // namespace image_io
