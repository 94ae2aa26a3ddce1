#pragma once
// TIFF files put together directory by directory, for the structure check
// and the loaders: pages with their strips or tiles, extra fields (blocks
// such as Photoshop resources, IPTC, XMP), an EXIF and a GPS directory and
// sub-images. The pixel data comes last, after every directory, so the last
// strip ends at the end of the file.
#include <cstdint>
#include <vector>

#include "container_files.h"

namespace tiff {

constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kDouble = 12;

struct Field {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> numbers = {};  // SHORT and LONG values; two LONGs a RATIONAL
    Bytes bytes = {};                    // BYTE, ASCII, UNDEFINED and DOUBLE data, as it sits in the file
    uint32_t count = 0;             // 0: as many as the values given
};

struct Page {
    uint32_t width = 8, height = 8;
    uint16_t samples = 1, bits = 8;
    uint16_t compression = 1, photometric = 1, planar = 1;
    uint32_t rowsPerStrip = 0;             // 0: one strip
    uint32_t tileWidth = 0, tileHeight = 0;  // tiled when set
    std::vector<Bytes> pieces;             // the strips or tiles; empty: uncompressed pixels made up
    std::vector<uint32_t> byteCounts;      // in place of the pieces' sizes when given
    bool withoutByteCounts = false;
    std::vector<uint16_t> omitted;         // layout tags left out (e.g. 258, 277: their defaults apply)
    std::vector<Field> fields;             // more fields of the page's directory
    std::vector<Field> exif, gps;          // EXIF and GPS directories when not empty
    std::vector<Page> subImages;           // a sub-directory each
};

// The pages as one TIFF in the given byte order, chained from the first.
Bytes file(const std::vector<Page>& pages, bool bigEndian = false);

// The uncompressed strips or tiles of a page, filled with a pattern.
std::vector<Bytes> madeUpPieces(const Page& page);

}  // namespace tiff
