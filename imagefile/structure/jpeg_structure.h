#pragma once
// A strict check of a JPEG's structure before the image library reads it.
// The library's JPEG reader skips stray bytes to find the next marker, and
// its EXIF reader follows directory counts, value offsets, maker notes and
// the thumbnail's place with few checks of where the block ends: a damaged
// or hostile file makes it read far outside the data. Whatever passes here
// gives it nothing to read outside.
#include <cstddef>
#include <vector>

namespace image_io {

// True when data is a JPEG the library reads without leaving it:
// - it starts with SOI; before every marker there is nothing but 0xFF fill,
//   every marker is one the decoder knows (it steps over others and takes
//   what follows them for segments), and every segment with a length lies
//   whole inside the data;
// - a scan starts before EOI or the end of the data (the scan data itself may
//   be cut short, and bytes after EOI are never read);
// - APP0 and APP1 segments hold the signatures the library compares;
// - every EXIF block passes the check of exif_structure.h;
// - an embedded JFXX thumbnail passes the same check (jpegThumbnailSound).
bool jpegStructureSound(const unsigned char* data, size_t size);
inline bool jpegStructureSound(const std::vector<unsigned char>& bytes) {
    return jpegStructureSound(bytes.data(), bytes.size());
}

// The same check for a JPEG thumbnail the library loads from the metadata of
// an image that is itself `depth` thumbnails deep (0: the file); false past
// the deepest thumbnail it loads, since the check goes no deeper either.
bool jpegThumbnailSound(const unsigned char* data, size_t size, int depth);

// What a JPEG stream's bytes (a file's, or a TIFF's JPEG-compressed strip's
// or tile's) tell of its image data, one rule for both. Each scan's data is
// walked to the marker after it; where the frame tells how many intervals a
// scan's restart markers cut it into (from its size and sampling and the
// scan's components), each interval but the last ends in the next restart
// marker in turn, every one holds data and none follows the last.
enum class JpegData {
    Whole,             // EOI after its scans, every restart interval there
    EndMarkerMissing,  // the same without EOI: it ends after its scans, and
                       // they give every coefficient of every component of
                       // its Huffman-coded frame its last bit (whether the
                       // last interval is whole only the decoder tells)
    EndsEarly,         // the data ends (or EOI comes) before it: in the
                       // header, inside a segment, before a scan the frame
                       // needs or before a scan's last restart interval
    Damaged,           // a stray byte or marker in or after a scan's data,
                       // restart markers out of turn, an interval without
                       // data, data past the last interval, an interval
                       // missing before the next segment
    Unsound,           // the walk stops before the scans for another reason
};
JpegData jpegData(const unsigned char* data, size_t size);

// Turns a checked JPEG into the copy the library reads: the thumbnails of
// its JFXX extensions and EXIF blocks hidden, since the library decodes them
// at any size they declare and the products never show them; EOI appended
// where it lacks only that (JpegData::EndMarkerMissing).
bool jpegLibraryCopy(std::vector<unsigned char>& bytes);

}  // namespace image_io
