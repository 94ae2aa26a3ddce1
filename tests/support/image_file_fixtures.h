#pragma once
// Real image files for tests: encoding a bitmap in memory, a JPEG with an
// EXIF orientation tag, JNG and MNG files (which the image library reads but
// cannot write as MNG) put together from their chunks, and files damaged
// where their image data stands.
#include <FreeImage.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

inline std::vector<unsigned char> encode(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, int flags) {
    FIMEMORY* memory = FreeImage_OpenMemory(nullptr, 0);
    std::vector<unsigned char> bytes;
    if (FreeImage_SaveToMemory(format, bitmap, memory, flags)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        bytes.assign(data, data + size);
    }
    FreeImage_CloseMemory(memory);
    return bytes;
}

// Gives the bitmap an XMP packet, as the image library's readers keep one.
inline void setXmpPacket(FIBITMAP* bitmap, const std::string& packet) {
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, "XMLPacket");
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagCount(tag, DWORD(packet.size() + 1));
    FreeImage_SetTagLength(tag, DWORD(packet.size() + 1));
    FreeImage_SetTagValue(tag, packet.c_str());
    FreeImage_SetMetadata(FIMD_XMP, bitmap, "XMLPacket", tag);
    FreeImage_DeleteTag(tag);
}

// Puts an EXIF block holding only the orientation tag after the JFIF header.
inline std::vector<unsigned char> withExifOrientation(std::vector<unsigned char> jpeg, uint16_t orientation) {
    const unsigned char exif[] = {
        'E', 'x', 'i', 'f', 0, 0,                      // signature
        'I', 'I', 42, 0, 8, 0, 0, 0,                   // little-endian TIFF header, IFD at 8
        1, 0,                                          // one entry
        0x12, 0x01, 3, 0, 1, 0, 0, 0,                  // Orientation, SHORT, count 1
        static_cast<unsigned char>(orientation), 0, 0, 0,
        0, 0, 0, 0,                                    // no next IFD
    };
    const size_t segmentLength = sizeof(exif) + 2;
    std::vector<unsigned char> app1 = {0xFF, 0xE1, static_cast<unsigned char>(segmentLength >> 8),
                                       static_cast<unsigned char>(segmentLength & 0xFF)};
    app1.insert(app1.end(), exif, exif + sizeof(exif));
    size_t at = 2;  // after SOI
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + ((jpeg[4] << 8) | jpeg[5]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), app1.begin(), app1.end());
    return jpeg;
}

// A picture with no symmetry: every turn or mirror of it differs.
inline FIBITMAP* makeBitmap24(int width, int height) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            row[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(x * 9 + 20);
            row[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(y * 13 + 10);
            row[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>((x * y * 5) & 0xFF);
        }
    }
    return bitmap;
}

inline std::vector<unsigned char> profileOf(FIBITMAP* bitmap) {
    FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    if (!icc || !icc->data) return {};
    const unsigned char* data = static_cast<const unsigned char*>(icc->data);
    return std::vector<unsigned char>(data, data + icc->size);
}

// Big-endian 32-bit values, one after the other.
inline std::vector<unsigned char> be32s(std::initializer_list<uint32_t> values) {
    std::vector<unsigned char> bytes;
    for (uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(v >> shift));
    return bytes;
}

// Chunks of the PNG family (PNG, JNG, MNG): each with its length and CRC.
struct PngChunk {
    std::string name;  // four characters
    std::vector<unsigned char> data;
};
inline std::vector<unsigned char> pngChunks(std::vector<unsigned char> file, const std::vector<PngChunk>& chunks) {
    for (const PngChunk& chunk : chunks) {
        const std::vector<unsigned char> length = be32s({static_cast<uint32_t>(chunk.data.size())});
        file.insert(file.end(), length.begin(), length.end());
        const size_t named = file.size();
        file.insert(file.end(), chunk.name.begin(), chunk.name.end());
        file.insert(file.end(), chunk.data.begin(), chunk.data.end());
        const std::vector<unsigned char> crc =
            be32s({FreeImage_ZLibCRC32(0, file.data() + named, static_cast<DWORD>(file.size() - named))});
        file.insert(file.end(), crc.begin(), crc.end());
    }
    return file;
}

// A JNG of the given JPEG of width x height: 8-bit colour, no alpha.
inline std::vector<unsigned char> jngFile(const std::vector<unsigned char>& jpeg, uint32_t width, uint32_t height) {
    std::vector<unsigned char> header = be32s({width, height});
    header.insert(header.end(), {10, 8, 8, 0, 0, 0, 0, 0});  // colour, 8 bits, baseline, sequential; no alpha
    return pngChunks({0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, {{"JHDR", header}, {"JDAT", jpeg}, {"IEND", {}}});
}

// An MNG of one frame: the chunks of the given PNG of width x height between
// the MNG header and its end.
inline std::vector<unsigned char> mngFile(const std::vector<unsigned char>& png, uint32_t width, uint32_t height) {
    // the frame's size, ticks per second, layer count, frame count, play time, simplicity
    std::vector<unsigned char> file =
        pngChunks({0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, {{"MHDR", be32s({width, height, 1, 1, 1, 1, 1})}});
    file.insert(file.end(), png.begin() + 8, png.end());  // the PNG's chunks, after its signature
    return pngChunks(file, {{"MEND", {}}});
}

// The PNG with bytes in the middle of its first IDAT chunk's compressed data
// changed and the chunk's CRC made right again: only the compressed data is
// damaged.
inline std::vector<unsigned char> withDamagedPngData(std::vector<unsigned char> png) {
    const std::string idat = "IDAT";
    const size_t name = size_t(std::search(png.begin() + 8, png.end(), idat.begin(), idat.end()) - png.begin());
    if (name + 4 > png.size()) return png;
    const size_t length = (size_t(png[name - 4]) << 24) | (size_t(png[name - 3]) << 16) |
                          (size_t(png[name - 2]) << 8) | png[name - 1];
    for (size_t i = 0; i < 8 && i < length; ++i) png[name + 4 + length / 2 + i] ^= 0x5A;
    const std::vector<unsigned char> crc =
        be32s({FreeImage_ZLibCRC32(0, png.data() + name, static_cast<DWORD>(4 + length))});
    std::copy(crc.begin(), crc.end(), png.begin() + std::ptrdiff_t(name + 4 + length));
    return png;
}

// The JPEG with the given marker put in the middle of its first scan's
// entropy-coded data (outside a stuffed 0xFF 0x00).
inline std::vector<unsigned char> withMarkerInScan(std::vector<unsigned char> jpeg, unsigned char marker) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xDA) at += 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
    if (at + 4 > jpeg.size()) return jpeg;
    const size_t data = at + 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
    size_t middle = (data + jpeg.size()) / 2;
    while (jpeg[middle - 1] == 0xFF) ++middle;
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(middle), {0xFF, marker});
    return jpeg;
}
