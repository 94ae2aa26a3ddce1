/*
 * Reads the ICC profile of a PNG: the signature is checked here, libpng then parses the chunks
 * that come before the image data, and the iCCP bytes are copied out. Every failure gives an empty
 * vector.
 */
#include "png_profile.h"

#include <png.h>

#include <cstdio>

namespace image_io {
namespace {

void quietWarning(png_structp, png_const_charp) {}
// libpng error handlers must not return, so this one jumps back to the setjmp in readProfile.
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Everything up to the first image data, where iCCP must stand. Kept free of
// C++ objects because libpng reports errors with longjmp.
bool readProfile(FILE* file, png_bytep* data, png_uint_32* length, png_structp png, png_infop info) {
    // Any libpng error raised below comes back here with a nonzero value.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    if (!png_get_valid(png, info, PNG_INFO_iCCP)) return false;
    png_charp name = nullptr;
    int compression = 0;
    return png_get_iCCP(png, info, &name, &compression, data, length) != 0;
}

}  // namespace

std::vector<unsigned char> pngEmbeddedProfile(const std::string& path) {
    std::vector<unsigned char> profile;
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return profile;
    unsigned char signature[8];
    if (std::fread(signature, 1, sizeof(signature), file) != sizeof(signature) ||
        png_sig_cmp(signature, 0, sizeof(signature)) != 0) {
        std::fclose(file);
        return profile;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && info) {
        // The eight signature bytes have already been read, so libpng must not expect them again.
        png_set_sig_bytes(png, sizeof(signature));
        png_bytep data = nullptr;
        png_uint_32 length = 0;
        // The profile bytes belong to libpng's info struct and are freed with it, so they are
        // copied before the destroy below.
        if (readProfile(file, &data, &length, png, info) && data && length) profile.assign(data, data + length);
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    return profile;
}

}  // namespace image_io
