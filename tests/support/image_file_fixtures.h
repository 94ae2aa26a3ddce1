#pragma once
// Real image files for tests: encoding a bitmap in memory, a JPEG with an
// EXIF orientation tag, and JNG and MNG files (which the image library reads
// but cannot write as MNG) put together from their chunks.
#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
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

// A file of the PNG family: its 8-byte signature, then each chunk with its
// length and CRC.
struct PngChunk {
    std::string name;  // four characters
    std::vector<unsigned char> data;
};
inline std::vector<unsigned char> pngFamilyFile(const std::vector<unsigned char>& signature,
                                                const std::vector<PngChunk>& chunks) {
    std::vector<unsigned char> file = signature;
    auto be32 = [&file](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<unsigned char>(v >> shift));
    };
    for (const PngChunk& chunk : chunks) {
        be32(static_cast<uint32_t>(chunk.data.size()));
        std::vector<unsigned char> named(chunk.name.begin(), chunk.name.end());
        named.insert(named.end(), chunk.data.begin(), chunk.data.end());
        file.insert(file.end(), named.begin(), named.end());
        be32(FreeImage_ZLibCRC32(0, named.data(), static_cast<DWORD>(named.size())));
    }
    return file;
}

inline std::vector<unsigned char> be32Bytes(uint32_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v)};
}

// A JNG of the given JPEG (8-bit colour, no alpha) of width x height.
inline std::vector<unsigned char> jngFile(const std::vector<unsigned char>& jpeg, uint32_t width, uint32_t height) {
    std::vector<unsigned char> header = be32Bytes(width);
    const std::vector<unsigned char> h = be32Bytes(height);
    header.insert(header.end(), h.begin(), h.end());
    // colour, 8 bits, baseline JPEG, sequential; no alpha
    header.insert(header.end(), {10, 8, 8, 0, 0, 0, 0, 0});
    return pngFamilyFile({0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
                         {{"JHDR", header}, {"JDAT", jpeg}, {"IEND", {}}});
}

// An MNG of one frame: the chunks of the given PNG of width x height between
// the MNG header and its end.
inline std::vector<unsigned char> mngFile(const std::vector<unsigned char>& png, uint32_t width, uint32_t height) {
    std::vector<unsigned char> header = be32Bytes(width);
    const std::vector<unsigned char> h = be32Bytes(height);
    header.insert(header.end(), h.begin(), h.end());
    // ticks per second, layer count, frame count, play time, simplicity
    for (uint32_t v : {1u, 1u, 1u, 1u, 1u}) {
        const std::vector<unsigned char> b = be32Bytes(v);
        header.insert(header.end(), b.begin(), b.end());
    }
    std::vector<unsigned char> file = pngFamilyFile({0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, {{"MHDR", header}});
    file.insert(file.end(), png.begin() + 8, png.end());  // the PNG's chunks without its signature
    const std::vector<unsigned char> end = pngFamilyFile({}, {{"MEND", {}}});
    file.insert(file.end(), end.begin(), end.end());
    return file;
}
