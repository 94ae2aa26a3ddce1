#pragma once
// A read-only input stream over bytes that someone else owns, so a network
// held in memory is parsed where it lies instead of being copied first.
#include <cstddef>
#include <istream>
#include <streambuf>

class MemoryStreamBuffer : public std::streambuf {
public:
    MemoryStreamBuffer(const char* data, size_t size);

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
};

class MemoryInputStream : public std::istream {
public:
    MemoryInputStream(const char* data, size_t size) : std::istream(nullptr), buffer_(data, size) { rdbuf(&buffer_); }

private:
    MemoryStreamBuffer buffer_;
};
