#include "png_metadata.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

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
// The profile chunk is taken as it stands (name, compression method and the
// compressed profile): libpng drops a profile it finds faulty (cut short, a
// device link, ...) without a trace, where the save must judge it as it
// judges those of the other formats. Kept free of C++ objects because libpng
// reports errors with longjmp.
bool readChunk(Reader* reader, Chunk chunk, png_bytep* data, size_t* length, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, readBytes);
    static const png_byte kProfile[] = "iCCP", kExif[] = "eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, chunk == Chunk::Profile ? kExif : kProfile, 1);
    if (chunk == Chunk::Profile) png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kProfile, 1);
    png_read_info(png, info);
    if (chunk == Chunk::Exif) {
        png_uint_32 exifLength = 0;
        if (!png_get_eXIf_1(png, info, &exifLength, data)) return false;
        *length = exifLength;
        return true;
    }
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < count; ++i) {
        if (std::memcmp(chunks[i].name, kProfile, 4) != 0) continue;
        *data = chunks[i].data;
        *length = chunks[i].size;
        return true;  // the first one, as libpng itself takes
    }
    return false;
}

// An iCCP chunk's profile: after the profile's name (1 to 79 bytes and a
// zero) and its compression method (0: zlib), the zlib stream inflated, at
// most limit bytes (libpng's own limit for a chunk). What inflates before
// the stream ends, breaks off or reaches the limit is the profile as the
// file holds it; cut short, the loaders hand it on for the save to report.
std::vector<unsigned char> inflatedProfile(const png_byte* chunk, size_t size, size_t limit) {
    const size_t nameSpan = std::min<size_t>(size, 80);
    const size_t nameEnd = size_t(std::find(chunk, chunk + nameSpan, 0) - chunk);
    if (nameEnd == 0 || nameEnd == nameSpan || nameEnd + 2 > size || chunk[nameEnd + 1] != 0) return {};
    struct Inflater {
        z_stream stream{};
        bool started = false;
        ~Inflater() {
            if (started) inflateEnd(&stream);
        }
    } inflater;
    z_stream& stream = inflater.stream;
    if (inflateInit(&stream) != Z_OK) return {};
    inflater.started = true;
    stream.next_in = const_cast<Bytef*>(chunk + nameEnd + 2);
    stream.avail_in = uInt(std::min<size_t>(size - nameEnd - 2, UINT_MAX));
    std::vector<unsigned char> profile;
    unsigned char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK && profile.size() < limit) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t got = std::min(sizeof buffer - stream.avail_out, limit - profile.size());
        profile.insert(profile.end(), buffer, buffer + got);
    }
    return profile;
}

struct PngReadCloser {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReadCloser() { png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr); }
};

// The chunk's data; a profile chunk's profile inflated.
std::vector<unsigned char> chunkBytes(const unsigned char* data, size_t size, Chunk chunk) {
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return {};
    PngReadCloser read;
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    read.info = read.png ? png_create_info_struct(read.png) : nullptr;
    if (!read.info) return {};
    Reader reader{data, size, 0};
    png_bytep found = nullptr;
    size_t length = 0;
    if (!readChunk(&reader, chunk, &found, &length, read.png, read.info) || !found || !length) return {};
    if (chunk == Chunk::Profile) return inflatedProfile(found, length, png_get_chunk_malloc_max(read.png));
    return std::vector<unsigned char>(found, found + length);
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
