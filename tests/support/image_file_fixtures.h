#pragma once
// Real image files for tests: encoding a bitmap in memory, and a JPEG with an
// EXIF orientation tag.
#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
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
