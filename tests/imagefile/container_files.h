#pragma once
// WebP and Photoshop files put together part by part, for the structure
// checks and the loaders: a WebP from RIFF chunks, a Photoshop file from its
// header fields, sections and image resources.
#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct RiffChunk {
    std::string name;  // four characters
    Bytes payload;
};

// "RIFF", the RIFF data's size, "WEBP" and the chunks, odd payloads padded.
Bytes webpFile(const std::vector<RiffChunk>& chunks);

// An extended WebP of a lossless width x height image that announces and
// holds an EXIF chunk with the given payload.
Bytes webpWithExif(int width, int height, const Bytes& exifPayload);

// "Exif\0\0" followed by the TIFF structure.
Bytes exifPayload(const Bytes& tiff);

struct PsdResource {
    uint16_t id;
    Bytes payload;
    std::string signature = "8BIM";
};

// The parts of a Photoshop file, in the order they are written.
struct PsdParts {
    uint16_t version = 1;  // 2: a large document
    uint16_t channels = 3;
    uint32_t width = 8, height = 6;
    uint16_t depth = 8;
    uint16_t mode = 3;  // RGB
    Bytes colourModeData;
    std::vector<PsdResource> resources;  // unnamed, odd data padded
    Bytes layers;                        // the layer and mask section's data
    uint16_t compression = 0;            // 0 raw, 1 RLE
    Bytes imageData;
};

Bytes psdFile(const PsdParts& parts);

// One image resource as it sits in its section: signature, id, an empty
// name, the data's size and the data, padded to an even size.
Bytes psdResourceBlock(const PsdResource& resource);

// A width x height 8-bit RGB Photoshop file with the given image resources
// and raw pixels.
Bytes psdFile(int width, int height, const std::vector<PsdResource>& resources);

// RLE image data: the table of row byte counts (16 bits each, 32 in a large
// document), then the rows as PackBits literal packets.
Bytes psdRleData(const std::vector<Bytes>& rows, bool largeDocument = false);

// A 1-bit (bitmap-mode) Photoshop file of width x height pixels in a
// checkerboard, each row packed eight pixels to a byte and padded to a whole
// byte, raw (compression 0) or as RLE rows (1); with rowsShort every row one
// byte shorter than its width needs.
Bytes psdBitmapFile(uint32_t width, uint32_t height, uint16_t compression, bool rowsShort = false);

// Where a Photoshop file's image data starts (its compression field).
size_t psdImageDataAt(const Bytes& file);

// A JPEG thumbnail resource's payload: its 28-byte header and the JPEG.
Bytes psdJpegThumbnail(const Bytes& jpeg, int width, int height);

// A raw thumbnail resource's payload: its 28-byte header and height rows of
// rowBytes bytes of 24-bit pixels.
Bytes psdRawThumbnail(int width, int height, uint32_t rowBytes);

// A width x 48 picture as the image library writes it in the format with
// the given flags, converted first when convert is given.
Bytes libraryFile(FREE_IMAGE_FORMAT format, FIBITMAP* (*convert)(FIBITMAP*), int flags, int width = 64);
inline Bytes libraryPsd(FIBITMAP* (*convert)(FIBITMAP*), int flags, int width = 64) {
    return libraryFile(FIF_PSD, convert, flags, width);
}

constexpr uint16_t kPsdJpegThumbnail = 1036;
constexpr uint16_t kPsdExifData1 = 1058;
constexpr uint16_t kPsdExifData3 = 1059;
