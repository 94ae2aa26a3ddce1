#include "container_files.h"

#include <FreeImage.h>

#include "image_file_fixtures.h"

namespace {

void le32(Bytes& to, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) to.push_back(uint8_t(v >> shift));
}
void be16(Bytes& to, uint32_t v) {
    to.push_back(uint8_t(v >> 8));
    to.push_back(uint8_t(v));
}
void be32(Bytes& to, uint32_t v) {
    be16(to, v >> 16);
    be16(to, v & 0xFFFF);
}
void le24(Bytes& to, uint32_t v) {
    for (int shift = 0; shift < 24; shift += 8) to.push_back(uint8_t(v >> shift));
}

constexpr uint8_t kVp8xExif = 0x08;

}  // namespace

Bytes webpFile(const std::vector<RiffChunk>& chunks) {
    Bytes body = {'W', 'E', 'B', 'P'};
    for (const RiffChunk& chunk : chunks) {
        body.insert(body.end(), chunk.name.begin(), chunk.name.end());
        le32(body, uint32_t(chunk.payload.size()));
        body.insert(body.end(), chunk.payload.begin(), chunk.payload.end());
        if (chunk.payload.size() % 2) body.push_back(0);
    }
    Bytes file = {'R', 'I', 'F', 'F'};
    le32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes webpWithExif(int width, int height, const Bytes& exif) {
    FIBITMAP* bitmap = makeBitmap24(width, height);
    const Bytes plain = encode(FIF_WEBP, bitmap, WEBP_LOSSLESS);
    FreeImage_Unload(bitmap);
    // The library's plain lossless file holds the one image chunk.
    const size_t imageSize = plain[16] | (plain[17] << 8) | (plain[18] << 16) | (size_t(plain[19]) << 24);
    RiffChunk image{std::string(plain.begin() + 12, plain.begin() + 16),
                    Bytes(plain.begin() + 20, plain.begin() + 20 + static_cast<std::ptrdiff_t>(imageSize))};
    Bytes header = {kVp8xExif, 0, 0, 0};
    le24(header, uint32_t(width - 1));
    le24(header, uint32_t(height - 1));
    return webpFile({{"VP8X", header}, image, {"EXIF", exif}});
}

Bytes exifPayload(const Bytes& tiff) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return payload;
}

Bytes psdFile(int width, int height, const std::vector<PsdResource>& resources) {
    Bytes file = {'8', 'B', 'P', 'S'};
    be16(file, 1);                        // version
    file.insert(file.end(), 6, 0);        // reserved
    be16(file, 3);                        // channels
    be32(file, uint32_t(height));
    be32(file, uint32_t(width));
    be16(file, 8);                        // bits per channel
    be16(file, 3);                        // RGB
    be32(file, 0);                        // no colour-mode data
    Bytes section;
    for (const PsdResource& resource : resources) {
        section.insert(section.end(), {'8', 'B', 'I', 'M'});
        be16(section, resource.id);
        section.insert(section.end(), {0, 0});  // an empty name, padded
        be32(section, uint32_t(resource.payload.size()));
        section.insert(section.end(), resource.payload.begin(), resource.payload.end());
        if (resource.payload.size() % 2) section.push_back(0);
    }
    be32(file, uint32_t(section.size()));
    file.insert(file.end(), section.begin(), section.end());
    be32(file, 0);  // no layers
    be16(file, 0);  // raw pixels
    file.insert(file.end(), size_t(width) * height * 3, 0x80);
    return file;
}

Bytes psdJpegThumbnail(const Bytes& jpeg, int width, int height) {
    Bytes payload;
    be32(payload, 1);  // JPEG
    be32(payload, uint32_t(width));
    be32(payload, uint32_t(height));
    be32(payload, uint32_t(width * 3));
    be32(payload, uint32_t(width * 3 * height));
    be32(payload, uint32_t(jpeg.size()));
    be16(payload, 24);
    be16(payload, 1);
    payload.insert(payload.end(), jpeg.begin(), jpeg.end());
    return payload;
}
