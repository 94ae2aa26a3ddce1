#pragma once
// Image files as bytes, for tests and fuzz seeds: a bitmap encoded by
// FreeImage in memory, and a JPEG given an EXIF orientation.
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
