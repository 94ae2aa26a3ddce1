#pragma once
// JPEG files laid out as cameras write them, for the structure check and the
// loaders: SOI, an EXIF block, then the image's own segments. The EXIF block
// holds the first image directory (with a PrintIM-style undefined blob), the
// EXIF directory with a maker note, the GPS and interoperability
// directories, and the thumbnail's directory with a JPEG thumbnail.
#include <cstdint>
#include <string>
#include <vector>

enum class MakerNote {
    Canon,       // make "Canon": the note is a directory with TIFF-relative offsets
    NikonType3,  // "Nikon\0\2": a TIFF structure of its own, 10 bytes in
};

// A TIFF structure in one byte order, and the places of its parts.
struct CameraExif {
    std::vector<unsigned char> tiff;  // what follows "Exif\0\0"
    bool bigEndian = false;
    uint32_t ifd0 = 0;
    uint32_t exifIfd = 0;
    uint32_t gpsIfd = 0;
    uint32_t interopIfd = 0;
    uint32_t makerNote = 0;  // the note's first byte
    uint32_t ifd1 = 0;

    uint32_t get16(uint32_t at) const;
    uint32_t get32(uint32_t at) const;
    void set16(uint32_t at, uint32_t value);
    void set32(uint32_t at, uint32_t value);
    // The 12-byte entry of tag in the directory at ifd (0 when absent).
    uint32_t entry(uint32_t ifd, uint16_t tag) const;
    // Where the value of tag in the directory at ifd lies: inside the entry
    // or at the offset it holds.
    uint32_t valueOf(uint32_t ifd, uint16_t tag) const;
};

// A camera EXIF block carrying the given thumbnail JPEG.
CameraExif cameraExif(bool bigEndian, MakerNote note, const std::vector<unsigned char>& thumbnail);

// A small JPEG image as the image library writes it (SOI, JFIF, tables, scan, EOI).
std::vector<unsigned char> plainJpeg(int width, int height, int flags = 0);

// imageJpeg with its JFIF segment replaced by an EXIF block of the given TIFF bytes.
std::vector<unsigned char> withExifBlock(const std::vector<unsigned char>& imageJpeg,
                                         const std::vector<unsigned char>& tiff);

// The position of the first segment with the given marker (its 0xFF).
size_t segmentAt(const std::vector<unsigned char>& jpeg, unsigned char marker);
