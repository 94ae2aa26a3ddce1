#pragma once
// WebP and Photoshop files put together part by part, for the structure
// checks and the loaders: a WebP from RIFF chunks, a Photoshop file from
// image resources.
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
};

// A width x height 8-bit RGB Photoshop file with the given image resources
// (unnamed, odd data padded) and raw pixels.
Bytes psdFile(int width, int height, const std::vector<PsdResource>& resources);

// A JPEG thumbnail resource's payload: its 28-byte header and the JPEG.
Bytes psdJpegThumbnail(const Bytes& jpeg, int width, int height);

constexpr uint16_t kPsdJpegThumbnail = 1036;
constexpr uint16_t kPsdExifData1 = 1058;
constexpr uint16_t kPsdExifData3 = 1059;
