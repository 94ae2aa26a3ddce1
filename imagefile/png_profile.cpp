/*
 * Pulls a PNG's iCCP profile out of a file held in memory: pngProfile checks the signature and
 * sets up libpng with handlers that stay silent and longjmp back, readProfile feeds it the bytes
 * through Reader up to the image data, and the profile libpng holds is copied out before its
 * structures are destroyed.
 */
#include "png_profile.h"

#include <png.h>

namespace image_io {
namespace {

struct Reader {
    const unsigned char* data;
    size_t size;
    size_t at;
};

void readBytes(png_structp png, png_bytep out, size_t length) {
    Reader* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // Comparing against the bytes left, rather than adding length to at, cannot overflow; libpng's
    // error jumps back to readProfile's setjmp.
    if (length > reader->size - reader->at) png_error(png, "end of data");
    for (size_t i = 0; i < length; ++i) out[i] = reader->data[reader->at + i];
    reader->at += length;
}

void quietWarning(png_structp, png_const_charp) {}
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Everything up to the first image data, where iCCP must stand. Kept free of
// C++ objects because libpng reports errors with longjmp.
bool readProfile(Reader* reader, png_bytep* data, png_uint_32* length, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, readBytes);
    png_read_info(png, info);
    if (!png_get_valid(png, info, PNG_INFO_iCCP)) return false;
    png_charp name = nullptr;
    int compression = 0;
    return png_get_iCCP(png, info, &name, &compression, data, length) != 0;
}

}  // namespace

std::vector<unsigned char> pngProfile(const unsigned char* data, size_t size) {
    std::vector<unsigned char> profile;
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return profile;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && info) {
        Reader reader{data, size, 0};
        png_bytep bytes = nullptr;
        png_uint_32 length = 0;
        // The copy is made here because png_destroy_read_struct frees the bytes that png_get_iCCP
        // pointed into.
        if (readProfile(&reader, &bytes, &length, png, info) && bytes && length) profile.assign(bytes, bytes + length);
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    return profile;
}

}  // namespace image_io
