/*
 * Keeps an encoded file as a byte vector with one position, and hands read, write and seek to the
 * image library through one static FreeImageIO table whose handle is the stream itself. The
 * callbacks turn item counts into byte counts and back.
 */
#include "encoded_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace image_io {

size_t EncodedStream::read(void* buffer, size_t size) {
    // A seek may leave at_ past the end; then nothing is copied and the count is 0.
    const size_t count = at_ < bytes_.size() ? std::min(size, bytes_.size() - at_) : 0;
    if (count > 0) std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    return count;
}

bool EncodedStream::write(const void* buffer, size_t size) {
    if (size > std::numeric_limits<size_t>::max() - at_) return false;
    const size_t end = at_ + size;
    try {
        // resize zero-fills whatever lies between the old end and the position.
        if (end > bytes_.size()) bytes_.resize(end);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (size > 0) std::memcpy(bytes_.data() + at_, buffer, size);
    at_ = end;
    return true;
}

bool EncodedStream::seek(long offset, int whence) {
    long from = 0;
    if (whence == SEEK_CUR) from = tell();
    else if (whence == SEEK_END) from = static_cast<long>(bytes_.size());
    else if (whence != SEEK_SET) return false;
    // Rejects a target before the start or past LONG_MAX: SEEK_END with offset -5 on 3 bytes gives
    // -5 < -3, so false.
    if (offset < 0 ? offset < -from : offset > std::numeric_limits<long>::max() - from) return false;
    at_ = static_cast<size_t>(from + offset);
    return true;
}

std::vector<unsigned char> EncodedStream::release() {
    at_ = 0;
    return std::move(bytes_);
}

namespace {

EncodedStream& streamOf(fi_handle handle) { return *static_cast<EncodedStream*>(handle); }

// The library reads and writes count items of size bytes each.
unsigned readItems(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    if (size == 0) return 0;
    // A short read counts only whole items: 10 bytes left for size 4 and count 3 gives 10 / 4 = 2.
    return static_cast<unsigned>(streamOf(handle).read(buffer, size_t(size) * count) / size);
}

unsigned writeItems(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    // All or nothing: the full count on success, 0 when memory runs out.
    return streamOf(handle).write(buffer, size_t(size) * count) ? count : 0;
}

int seekTo(fi_handle handle, long offset, int whence) { return streamOf(handle).seek(offset, whence) ? 0 : -1; }

long position(fi_handle handle) { return streamOf(handle).tell(); }

}  // namespace

FreeImageIO* EncodedStream::io() {
    static FreeImageIO io{readItems, writeItems, seekTo, position};
    return &io;
}

}  // namespace image_io
