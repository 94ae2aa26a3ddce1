/*
 * Builds test files byte by byte: WebP files as RIFF chunks, Photoshop files from PsdParts, and
 * files encoded by the image library. Little-endian helpers serve the RIFF side and big-endian
 * ones the Photoshop side. webpWithExif takes the library's own lossless file, lifts out its image
 * chunk and wraps it again behind a VP8X header and before an EXIF chunk. psdFile writes the
 * header, the colour-mode data, a resource section built from psdResourceBlock, the layer section,
 * the compression field and the image data in that order. psdImageDataAt walks the same lengths
 * back to the compression field.
 */
#include "container_files.h"

#include <FreeImage.h>

#include <algorithm>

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
// Three bytes, low first, for the 24-bit canvas sizes of the VP8X header.
void le24(Bytes& to, uint32_t v) {
    for (int shift = 0; shift < 24; shift += 8) to.push_back(uint8_t(v >> shift));
}

// The VP8X flags bit that announces an EXIF chunk.
constexpr uint8_t kVp8xExif = 0x08;

}  // namespace

Bytes webpFile(const std::vector<RiffChunk>& chunks) {
    Bytes body = {'W', 'E', 'B', 'P'};
    for (const RiffChunk& chunk : chunks) {
        body.insert(body.end(), chunk.name.begin(), chunk.name.end());
        le32(body, uint32_t(chunk.payload.size()));
        body.insert(body.end(), chunk.payload.begin(), chunk.payload.end());
        // RIFF pads an odd payload to an even size; the chunk's size field keeps the unpadded
        // size, but the pad byte counts in the RIFF size.
        if (chunk.payload.size() % 2) body.push_back(0);
    }
    Bytes file = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after its own field: "WEBP", every chunk header, payload and
    // pad byte.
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
    // Bytes 12 to 15 hold the chunk's name, 16 to 19 its size (read just above), and its payload
    // starts at 20.
    RiffChunk image{std::string(plain.begin() + 12, plain.begin() + 16),
                    Bytes(plain.begin() + 20, plain.begin() + 20 + static_cast<std::ptrdiff_t>(imageSize))};
    // The flags byte, then three reserved bytes.
    Bytes header = {kVp8xExif, 0, 0, 0};
    // The canvas sizes are stored less one, so a width of 64 is written as 63.
    le24(header, uint32_t(width - 1));
    le24(header, uint32_t(height - 1));
    return webpFile({{"VP8X", header}, image, {"EXIF", exif}});
}

Bytes exifPayload(const Bytes& tiff) {
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return payload;
}

Bytes psdFile(const PsdParts& parts) {
    Bytes file = {'8', 'B', 'P', 'S'};
    be16(file, parts.version);
    file.insert(file.end(), 6, 0);  // reserved
    be16(file, parts.channels);
    be32(file, parts.height);
    be32(file, parts.width);
    be16(file, parts.depth);
    be16(file, parts.mode);
    be32(file, uint32_t(parts.colourModeData.size()));
    file.insert(file.end(), parts.colourModeData.begin(), parts.colourModeData.end());
    Bytes section;
    for (const PsdResource& resource : parts.resources) {
        const Bytes block = psdResourceBlock(resource);
        section.insert(section.end(), block.begin(), block.end());
    }
    be32(file, uint32_t(section.size()));
    file.insert(file.end(), section.begin(), section.end());
    // A version 2 file has a 64-bit layer-section length, so only its low half carries the size.
    if (parts.version == 2) be32(file, 0);  // the high half of a 64-bit length
    be32(file, uint32_t(parts.layers.size()));
    file.insert(file.end(), parts.layers.begin(), parts.layers.end());
    // psdImageDataAt points here, at the compression field, not at the pixels.
    be16(file, parts.compression);
    file.insert(file.end(), parts.imageData.begin(), parts.imageData.end());
    return file;
}

Bytes psdResourceBlock(const PsdResource& resource) {
    Bytes block(resource.signature.begin(), resource.signature.end());
    be16(block, resource.id);
    block.insert(block.end(), {0, 0});  // an empty name, padded
    be32(block, uint32_t(resource.payload.size()));
    block.insert(block.end(), resource.payload.begin(), resource.payload.end());
    // The size field above keeps the odd size; only the block grows by the pad byte.
    if (resource.payload.size() % 2) block.push_back(0);
    return block;
}

Bytes psdFile(int width, int height, const std::vector<PsdResource>& resources) {
    PsdParts parts;
    parts.width = uint32_t(width);
    parts.height = uint32_t(height);
    parts.resources = resources;
    // Planar 8-bit data for the default three channels: width x height bytes per channel, all
    // mid-grey.
    parts.imageData.assign(size_t(width) * height * 3, 0x80);
    return psdFile(parts);
}

Bytes psdRleData(const std::vector<Bytes>& rows, bool largeDocument) {
    Bytes table, packed;
    for (const Bytes& row : rows) {
        const size_t start = packed.size();
        // Each row becomes literal packets of at most 128 bytes, each with a header byte of n - 1.
        // A 300-byte row gives packets of 128, 128 and 44 bytes, with headers 127, 127 and 43,
        // which is 303 packed bytes.
        for (size_t at = 0; at < row.size(); at += 128) {
            const size_t n = std::min<size_t>(128, row.size() - at);
            packed.push_back(uint8_t(n - 1));
            packed.insert(packed.end(), row.begin() + static_cast<std::ptrdiff_t>(at),
                          row.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        // A row's entry in the table is its packed size with the packet headers, in the same order
        // as the rows.
        const uint32_t count = uint32_t(packed.size() - start);
        if (largeDocument)
            be32(table, count);
        else
            be16(table, count);
    }
    table.insert(table.end(), packed.begin(), packed.end());
    return table;
}

Bytes psdBitmapFile(uint32_t width, uint32_t height, uint16_t compression, bool rowsShort) {
    PsdParts parts;
    parts.channels = 1;
    parts.width = width;
    parts.height = height;
    parts.depth = 1;
    parts.mode = 0;  // bitmap
    parts.compression = compression;
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < height; ++y) {
        // Eight pixels to a byte, rounded up: a width of 9 needs 2 bytes.
        Bytes row((width + 7) / 8, 0);
        for (uint32_t x = 0; x < width; ++x)
            if ((x + y) % 2) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        // For a width of 8 this leaves each row empty.
        if (rowsShort) row.pop_back();
        rows.push_back(row);
    }
    if (compression == 1) {
        parts.imageData = psdRleData(rows);
    } else {
        // Any compression other than 1 is stored raw, yet the header still carries the value
        // given.
        for (const Bytes& row : rows) parts.imageData.insert(parts.imageData.end(), row.begin(), row.end());
    }
    return psdFile(parts);
}

// file.at throws std::out_of_range when a length field lies past the end of a short file.
size_t psdImageDataAt(const Bytes& file) {
    auto length = [&](size_t at, size_t bytes) {
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value = (value << 8) | file.at(at + i);
        return static_cast<size_t>(value);
    };
    // The fixed header is 26 bytes, so the colour-mode data's length is at 26.
    size_t at = 26;
    at += 4 + length(at, 4);  // colour-mode data
    at += 4 + length(at, 4);  // image resources
    // Byte 5 is the low byte of the big-endian version; a large document's layer length takes 8
    // bytes.
    const size_t layerLength = file.at(5) == 2 ? 8 : 4;
    return at + layerLength + length(at, layerLength);
}

Bytes psdJpegThumbnail(const Bytes& jpeg, int width, int height) {
    Bytes payload;
    be32(payload, 1);  // JPEG
    be32(payload, uint32_t(width));
    be32(payload, uint32_t(height));
    // The row size is width x 3, with no padding.
    be32(payload, uint32_t(width * 3));
    be32(payload, uint32_t(width * 3 * height));
    be32(payload, uint32_t(jpeg.size()));
    be16(payload, 24);
    be16(payload, 1);
    payload.insert(payload.end(), jpeg.begin(), jpeg.end());
    return payload;
}

Bytes psdRawThumbnail(int width, int height, uint32_t rowBytes) {
    Bytes payload;
    be32(payload, 0);  // raw
    be32(payload, uint32_t(width));
    be32(payload, uint32_t(height));
    be32(payload, rowBytes);
    // The total and the compressed sizes are the same, for the pixels are raw.
    be32(payload, rowBytes * uint32_t(height));
    be32(payload, rowBytes * uint32_t(height));
    be16(payload, 24);
    be16(payload, 1);
    // Distinct filler bytes, so a misplaced row shows up.
    for (uint32_t i = 0; i < rowBytes * uint32_t(height); ++i) payload.push_back(uint8_t(i * 5));
    return payload;
}

Bytes libraryFile(FREE_IMAGE_FORMAT format, FIBITMAP* (*convert)(FIBITMAP*), int flags, int width) {
    FIBITMAP* picture = makeBitmap24(width, 48);
    if (convert) {
        // The converted bitmap replaces the original, which is freed at once; the encoded bytes
        // outlive both.
        FIBITMAP* converted = convert(picture);
        FreeImage_Unload(picture);
        picture = converted;
    }
    const Bytes file = encode(format, picture, flags);
    FreeImage_Unload(picture);
    return file;
}
