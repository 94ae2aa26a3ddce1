/*
 * Decodes little-endian values from a std::istream: single int32 and float reads go through
 * tryI32, and i32 and f32 throw TruncatedRecord on a short read. Array reads go through words,
 * which first measures the bytes left by seeking, so a count the data cannot fill throws before
 * any allocation; on a stream that cannot seek, it reads in fixed chunks instead. arrayCount
 * multiplies header counts into the 64-bit count that those array reads take.
 */
#include "stream_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// b[0] is the least significant byte whatever the host's order, so bytes 01 00 00 00 give 1.
uint32_t littleEndianWord(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

// Words read per step from a stream that cannot report its size: memory grows
// only with data actually present.
constexpr uint64_t kChunkWords = 1 << 16;

}  // namespace

bool StreamReader::tryI32(int32_t& value) {
    unsigned char b[4];
    stream_.read(reinterpret_cast<char*>(b), 4);
    if (stream_.gcount() != 4) return false;
    // A word above INT32_MAX becomes negative, e.g. 0xFFFFFFFF gives -1.
    value = static_cast<int32_t>(littleEndianWord(b));
    return true;
}

int32_t StreamReader::i32() {
    int32_t v = 0;
    if (!tryI32(v)) throw TruncatedRecord("record ends early");
    return v;
}

float StreamReader::f32() {
    uint32_t u = static_cast<uint32_t>(i32());
    float f;
    // memcpy carries the bits into the float unchanged, without breaking aliasing rules.
    std::memcpy(&f, &u, 4);
    return f;
}

bool StreamReader::atEnd() {
    return !stream_ || stream_.peek() == std::char_traits<char>::eof();
}

int64_t StreamReader::remainingBytes() {
    if (!stream_) return 0;
    std::istream::pos_type here = stream_.tellg();
    if (here == std::istream::pos_type(-1)) return -1;
    // The position is always sought back to here, so measuring does not move later reads.
    stream_.seekg(0, std::ios::end);
    std::istream::pos_type end = stream_.tellg();
    stream_.seekg(here);
    // When the end cannot be found, the failure state is cleared and the position restored, so the
    // stream stays readable and the caller falls back to chunked reads.
    if (end == std::istream::pos_type(-1) || !stream_) {
        stream_.clear();
        stream_.seekg(here);
        return -1;
    }
    return std::max<int64_t>(0, static_cast<int64_t>(end - here));
}

void StreamReader::words(uint64_t count, std::vector<uint32_t>& out) {
    out.clear();
    if (count == 0) return;
    int64_t remaining = remainingBytes();
    // Divides rather than multiplies, so a huge count cannot overflow: with 10 bytes left, count 3
    // exceeds 10 / 4 = 2 and throws.
    if (remaining >= 0 && count > static_cast<uint64_t>(remaining) / 4) throw TruncatedRecord("array beyond the data");
    // Keeps n * 4 below the size_t limit for the resize.
    if (count > std::numeric_limits<size_t>::max() / 4) throw TruncatedRecord("array beyond the data");
    // With a known size the whole array fits; otherwise grow chunk by chunk.
    uint64_t step = remaining >= 0 ? count : std::min(count, kChunkWords);
    std::vector<unsigned char> bytes;
    while (out.size() < count) {
        uint64_t n = std::min<uint64_t>(step, count - out.size());
        bytes.resize(static_cast<size_t>(n * 4));
        stream_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (static_cast<uint64_t>(stream_.gcount()) != n * 4) throw TruncatedRecord("record ends early");
        size_t base = out.size();
        out.resize(base + static_cast<size_t>(n));
        for (size_t i = 0; i < n; ++i) out[base + i] = littleEndianWord(&bytes[i * 4]);
    }
}

std::vector<float> StreamReader::floats(uint64_t count) {
    std::vector<uint32_t> raw;
    words(count, raw);
    std::vector<float> values(raw.size());
    if (!raw.empty()) std::memcpy(values.data(), raw.data(), raw.size() * 4);
    return values;
}

std::vector<int32_t> StreamReader::ints(uint64_t count) {
    std::vector<uint32_t> raw;
    words(count, raw);
    std::vector<int32_t> values(raw.size());
    if (!raw.empty()) std::memcpy(values.data(), raw.data(), raw.size() * 4);
    return values;
}

uint64_t arrayCount(std::initializer_list<int32_t> counts) {
    uint64_t product = 1;
    for (int32_t c : counts) {
        if (c < 0) throw std::length_error("negative array size");
        // Any product above 2^62 is far beyond a file; stop before it wraps.
        if (c != 0 && product > (uint64_t(1) << 62) / static_cast<uint64_t>(c))
            throw std::length_error("array size too large");
        product *= static_cast<uint64_t>(c);
    }
    return product;
}
