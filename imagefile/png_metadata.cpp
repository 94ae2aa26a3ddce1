#include "png_metadata.h"

#include <png.h>

#include "tiff_structure.h"

namespace image_io {
namespace {

struct Reader {
    const unsigned char* data;
    size_t size;
    size_t at;
};

void readBytes(png_structp png, png_bytep out, size_t length) {
    Reader* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (length > reader->size - reader->at) png_error(png, "end of data");
    for (size_t i = 0; i < length; ++i) out[i] = reader->data[reader->at + i];
    reader->at += length;
}

void quietWarning(png_structp, png_const_charp) {}
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The chunks read before the image data.
enum class Chunk { Profile, Exif };

// The chunk's bytes, valid while png lives. Everything up to the first image
// data is read, where both chunks stand; the other one is skipped unread.
// Kept free of C++ objects because libpng reports errors with longjmp.
bool readChunk(Reader* reader, Chunk chunk, png_bytep* data, png_uint_32* length, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, readBytes);
    static const png_byte kProfile[] = "iCCP", kExif[] = "eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, chunk == Chunk::Profile ? kExif : kProfile, 1);
    png_read_info(png, info);
    if (chunk == Chunk::Exif) return png_get_eXIf_1(png, info, length, data) != 0;
    if (!png_get_valid(png, info, PNG_INFO_iCCP)) return false;
    png_charp name = nullptr;
    int compression = 0;
    return png_get_iCCP(png, info, &name, &compression, data, length) != 0;
}

std::vector<unsigned char> chunkBytes(const unsigned char* data, size_t size, Chunk chunk) {
    std::vector<unsigned char> bytes;
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && info) {
        Reader reader{data, size, 0};
        png_bytep read = nullptr;
        png_uint_32 length = 0;
        if (readChunk(&reader, chunk, &read, &length, png, info) && read && length) bytes.assign(read, read + length);
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    return bytes;
}

}  // namespace

std::vector<unsigned char> pngProfile(const unsigned char* data, size_t size) {
    return chunkBytes(data, size, Chunk::Profile);
}

int pngOrientation(const unsigned char* data, size_t size) {
    const std::vector<unsigned char> exif = chunkBytes(data, size, Chunk::Exif);
    return tiffOrientation(exif.data(), exif.size());
}

}  // namespace image_io
