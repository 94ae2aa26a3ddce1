/*
 * Wraps caller-owned bytes as an istream's get area without copying them. Seeking moves only the
 * read position, so the bytes must outlive the stream.
 */
#include "memory_stream.h"

MemoryStreamBuffer::MemoryStreamBuffer(const char* data, size_t size) {
    // The get area never writes: the cast only satisfies streambuf's signature.
    char* begin = const_cast<char*>(data);
    // Null data yields an empty stream whatever size is passed.
    setg(begin, begin, begin + (data ? size : 0));
}

MemoryStreamBuffer::pos_type MemoryStreamBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                         std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = 0;
    if (direction == std::ios_base::cur)
        base = gptr() - eback();
    else if (direction == std::ios_base::end)
        base = egptr() - eback();
    const off_type target = base + offset;
    // Targets outside 0..size fail and leave the position unchanged: with size 10 and the position
    // at 4, an offset of -6 gives -2 and fails.
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

MemoryStreamBuffer::pos_type MemoryStreamBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}
