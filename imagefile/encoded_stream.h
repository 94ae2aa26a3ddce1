#pragma once
// A file being encoded in memory, as the image library's writers and libtiff
// write one: they seek anywhere and write there, also past the end (libtiff
// starts a directory on an even offset, a byte past an odd end). The
// library's own memory stream leaves such a gap as its buffer held it, a
// byte of the heap in the file; here a gap is always zeros.
#include <FreeImage.h>

#include <cstddef>
#include <vector>

namespace image_io {

class EncodedStream {
public:
    // Copies up to size bytes from the position on; the count copied.
    size_t read(void* buffer, size_t size);
    // Writes at the position, after zeros from the end up to it. False when
    // memory runs out; nothing is written then.
    bool write(const void* buffer, size_t size);
    // Moves the position as fseek does (SEEK_SET, SEEK_CUR, SEEK_END); false
    // for a place before the start.
    bool seek(long offset, int whence);
    long tell() const { return static_cast<long>(at_); }

    const std::vector<unsigned char>& bytes() const { return bytes_; }
    // The bytes, handed over; the stream is left empty.
    std::vector<unsigned char> release();

    // The stream as the image library's io (FreeImage_SaveToHandle), with
    // the stream itself as the handle.
    static FreeImageIO* io();

private:
    std::vector<unsigned char> bytes_;
    size_t at_ = 0;
};

}  // namespace image_io
