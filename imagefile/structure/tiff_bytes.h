#pragma once
// The bytes of a TIFF structure (a TIFF file, or the EXIF block another
// format carries) read in the structure's own byte order. Readers check with
// fits() before they read.
#include <cstdint>
#include <cstring>

namespace image_io {

// The entry that points to the EXIF directory, in a TIFF file's image
// directory and in an EXIF block's first directory alike.
inline constexpr uint16_t kExifDirectory = 34665;

class TiffBytes {
public:
    TiffBytes(const unsigned char* data, uint64_t size) : data_(data), size_(size) {}

    // Takes the byte order from the "II*\0" or "MM\0*" mark at the start;
    // false when the bytes do not start with one.
    bool readByteOrder() {
        if (size_ < 4) return false;
        if (std::memcmp(data_, "II*\0", 4) == 0) bigEndian_ = false;
        else if (std::memcmp(data_, "MM\0*", 4) == 0) bigEndian_ = true;
        else return false;
        return true;
    }

    bool fits(uint64_t at, uint64_t length) const { return at <= size_ && length <= size_ - at; }

    uint64_t u16(uint64_t at) const {
        const unsigned char* p = data_ + at;
        return bigEndian_ ? (uint64_t(p[0]) << 8) | p[1] : (uint64_t(p[1]) << 8) | p[0];
    }
    uint64_t u32(uint64_t at) const {
        return bigEndian_ ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at);
    }

    bool bigEndian() const { return bigEndian_; }

protected:
    const unsigned char* data_;
    uint64_t size_;
    bool bigEndian_ = false;
};

}  // namespace image_io
