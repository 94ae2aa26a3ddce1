#pragma once
// Little-endian reads from a network file stream for the layer and header
// readers. Arrays are checked against the bytes the stream still holds before
// any memory is reserved for them, so a damaged count cannot ask for more
// memory than the file could fill.
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <vector>

// Thrown when a record needs more bytes than the stream holds.
class TruncatedRecord : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StreamReader {
public:
    explicit StreamReader(std::istream& stream) : stream_(stream) {}

    // One int32 (or four-character tag); false on a short read.
    bool tryI32(int32_t& value);
    // The same, throwing TruncatedRecord on a short read.
    int32_t i32();
    float f32();

    // count values of the next count * 4 bytes. Throws TruncatedRecord when
    // the stream cannot hold them (checked before allocating).
    std::vector<float> floats(uint64_t count);
    std::vector<int32_t> ints(uint64_t count);

    // True when no byte is left to read.
    bool atEnd();

private:
    // Bytes between the read position and the end, or -1 when the stream
    // cannot tell (not seekable).
    int64_t remainingBytes();
    // Reads count * 4 bytes as little-endian words into out.
    void words(uint64_t count, std::vector<uint32_t>& out);

    std::istream& stream_;
};

// The product of the counts of an array in 64 bits. Throws std::length_error
// for a negative count or a product beyond any possible file.
uint64_t arrayCount(std::initializer_list<int32_t> counts);
