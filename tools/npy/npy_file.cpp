/*
 * Reads and writes float32 images as .npy bytes. `parse` checks the magic and version and reads
 * the header length. It hands the header text to `HeaderParser`, which alone sets height, width
 * and channels, then checks the data size against that shape and decodes the samples. The caller's
 * image is emptied first and replaced only on success. `readFile` loads a whole file into memory
 * for `parse` and puts the path in front of any error. `serialize` builds a version 1.0 file whose
 * data starts on a 64-byte boundary, and `writeFile` stores those bytes.
 */
#include "npy_file.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <new>

namespace npy {

namespace {

// Only the first kMagicSize bytes are compared; the literal's closing NUL is never part of a file.
const char kMagic[] = "\x93NUMPY";
const size_t kMagicSize = 6;
// Headers are a few dozen bytes; anything near this is not an image file of ours.
const uint64_t kLongestHeader = 1u << 20;

// A strict reader of the header's Python dictionary literal: the three keys
// NumPy writes, each once, in any order, and nothing else.
class HeaderParser {
public:
    // Only a reference is kept, so the string must outlive the parser; `parse` below passes a
    // local that does.
    explicit HeaderParser(const std::string& text) : text_(text) {}

    // Fills only the three dimensions of image, through readShape, and only when the whole header
    // is accepted up to the final newline. On the first problem it stops and sets error.
    bool parse(FloatImage& image, std::string& error) {
        bool haveDescr = false, haveOrder = false, haveShape = false;
        skipSpaces();
        if (!take('{')) return fail(error, "header is not a dictionary");
        for (;;) {
            skipSpaces();
            if (take('}')) break;
            std::string key;
            if (!readString(key)) return fail(error, "header key is not a quoted string");
            skipSpaces();
            if (!take(':')) return fail(error, "header key without value");
            skipSpaces();
            if (key == "descr") {
                std::string descr;
                if (haveDescr || !readString(descr)) return fail(error, "bad or repeated 'descr'");
                if (descr != "<f4") return fail(error, "data type '" + descr + "' is not little-endian float32 ('<f4')");
                haveDescr = true;
            } else if (key == "fortran_order") {
                if (haveOrder) return fail(error, "repeated 'fortran_order'");
                if (takeWord("True")) return fail(error, "Fortran-ordered arrays are not supported");
                if (!takeWord("False")) return fail(error, "bad 'fortran_order'");
                haveOrder = true;
            } else if (key == "shape") {
                if (haveShape) return fail(error, "repeated 'shape'");
                if (!readShape(image, error)) return false;
                haveShape = true;
            } else {
                return fail(error, "unknown header key '" + key + "'");
            }
            skipSpaces();
            // A comma followed by '}' is accepted, so the trailing ", }" that NumPy writes parses.
            if (take(',')) continue;
            skipSpaces();
            if (take('}')) break;
            return fail(error, "header entries not separated by commas");
        }
        // Only the padding may follow: spaces and the closing newline.
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        // Exactly one character may remain after the spaces, and it must be the newline; a tab, a
        // second newline or any text after it is refused.
        if (pos_ + 1 != text_.size() || text_[pos_] != '\n') return fail(error, "header does not end in a newline");
        if (!haveDescr || !haveOrder || !haveShape) return fail(error, "header lacks 'descr', 'fortran_order' or 'shape'");
        return true;
    }

private:
    static bool fail(std::string& error, const std::string& why) {
        error = "bad .npy header: " + why;
        return false;
    }
    void skipSpaces() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool takeWord(const char* word) {
        const size_t n = std::strlen(word);
        // A prefix match only: "Falsey" takes "False" and then fails at the separator check in
        // parse.
        if (text_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }
    // A quoted string without escapes.
    bool readString(std::string& out) {
        // Either quote character opens a string, which runs to the next quote of the same kind, so
        // the other kind may appear inside it. Any backslash refuses the string rather than being
        // read as an escape.
        if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"')) return false;
        const char quote = text_[pos_++];
        const size_t end = text_.find(quote, pos_);
        if (end == std::string::npos) return false;
        out = text_.substr(pos_, end - pos_);
        if (out.find('\\') != std::string::npos) return false;
        pos_ = end + 1;
        return true;
    }
    // A decimal dimension of at most int32 range.
    bool readDimension(int64_t& value) {
        const size_t start = pos_;
        value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // The bound is checked after every digit, so value is at most int32 max times ten plus
            // nine and never overflows int64. Leading zeros are accepted, and a sign or any other
            // character ends the digits.
            value = value * 10 + (text_[pos_++] - '0');
            if (value > std::numeric_limits<int32_t>::max()) return false;
        }
        return pos_ > start;
    }
    bool readShape(FloatImage& image, std::string& error) {
        if (!take('(')) return fail(error, "'shape' is not a tuple");
        int64_t dims[3];
        int count = 0;
        for (;;) {
            skipSpaces();
            if (take(')')) break;
            int64_t value = 0;
            if (!readDimension(value)) return fail(error, "'shape' holds something other than a dimension below 2^31");
            // This check sits after the fourth value is read but before it is stored, since dims
            // has room for only three. For example, "(2, 3, 4, 5)" fails here on the 5.
            if (count == 3) return fail(error, "shape has more than 3 dimensions (height, width, channels)");
            dims[count++] = value;
            skipSpaces();
            if (take(',')) continue;
            skipSpaces();
            if (take(')')) break;
            return fail(error, "'shape' entries not separated by commas");
        }
        if (count != 3) return fail(error, "shape has " + std::to_string(count) + " dimensions, not 3 (height, width, channels)");
        if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1) return fail(error, "shape has an empty dimension");
        image.height = dims[0];
        image.width = dims[1];
        image.channels = dims[2];
        return true;
    }

    const std::string& text_;
    size_t pos_ = 0;
};

// Reads bytes p[0..bytes-1] with p[0] lowest. For example, {0x76, 0x00} with bytes 2 gives 118. At
// most 4 bytes fit in the result.
uint32_t littleEndian(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

bool parse(const std::vector<unsigned char>& bytes, FloatImage& image, std::string& error) {
    image = FloatImage();
    // The magic and the two version bytes must all be present before the version is read.
    if (bytes.size() < kMagicSize + 2 || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0) {
        error = "not a .npy file";
        return false;
    }
    const int major = bytes[kMagicSize];
    // Major version 1 has a two-byte header length and versions 2 and 3 a four-byte one; the minor
    // version byte is not looked at.
    const uint64_t lengthBytes = major == 1 ? 2 : (major == 2 || major == 3) ? 4 : 0;
    if (lengthBytes == 0) {
        error = "unsupported .npy format version " + std::to_string(major);
        return false;
    }
    const uint64_t prefix = kMagicSize + 2 + lengthBytes;
    if (bytes.size() < prefix) {
        error = "truncated .npy header";
        return false;
    }
    const uint64_t headerLength = littleEndian(bytes.data() + kMagicSize + 2, static_cast<int>(lengthBytes));
    // For example, version 1 with length 118 gives prefix 10, so the data starts at byte 128.
    if (headerLength > kLongestHeader || bytes.size() < prefix + headerLength) {
        error = "truncated or oversized .npy header";
        return false;
    }
    const std::string header(reinterpret_cast<const char*>(bytes.data() + prefix), headerLength);
    FloatImage parsed;
    if (!HeaderParser(header).parse(parsed, error)) return false;

    // Each dimension is below 2^31, so the product of three stays far from
    // 2^63 only after checking it step by step.
    const uint64_t available = bytes.size() - prefix - headerLength;
    const uint64_t pixels = static_cast<uint64_t>(parsed.height) * static_cast<uint64_t>(parsed.width);
    // Each dimension is below 2^31, so pixels is below 2^62. This bound keeps pixels times
    // channels times 4 within uint64 before the comparison with the data size.
    if (pixels > std::numeric_limits<uint64_t>::max() / 4 / static_cast<uint64_t>(parsed.channels)) {
        error = "image too large";
        return false;
    }
    const uint64_t samples = pixels * static_cast<uint64_t>(parsed.channels);
    // The data after the header must hold exactly the samples of the shape, with nothing missing
    // or left over.
    if (samples * 4 != available) {
        error = "data size " + std::to_string(available) + " bytes does not match the shape (" +
                std::to_string(samples * 4) + " bytes)";
        return false;
    }
    // Matters only where size_t is narrower than 64 bits.
    if (samples > std::numeric_limits<size_t>::max() / 4) {
        error = "image too large";
        return false;
    }
    try {
        parsed.data.resize(static_cast<size_t>(samples));
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the image";
        return false;
    }
    const unsigned char* from = bytes.data() + prefix + headerLength;
    for (size_t i = 0; i < parsed.data.size(); ++i) {
        // Each sample is assembled from little-endian bytes into an integer first, so the result
        // does not depend on the host's byte order.
        const uint32_t bits = littleEndian(from + 4 * i, 4);
        std::memcpy(&parsed.data[i], &bits, 4);
    }
    // On every failure above, image stays the empty FloatImage set at the start.
    image = std::move(parsed);
    return true;
}

bool readFile(const std::string& path, FloatImage& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<unsigned char> bytes;
    try {
        // The whole file is read into memory before parsing; allocation failure is reported
        // instead of thrown.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read " + path;
        return false;
    }
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    // The error from parse is kept, with the path put in front of it.
    if (!parse(bytes, image, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::vector<unsigned char> serialize(const FloatImage& image) {
    // The same dictionary text NumPy writes, trailing ", }" included, which HeaderParser accepts.
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(image.height) + ", " +
                         std::to_string(image.width) + ", " + std::to_string(image.channels) + "), }";
    const size_t prefix = kMagicSize + 4;
    // Rounds the magic, version and length bytes, the header and its newline up to a multiple of
    // 64. For shape (2, 3, 4) the text is 62 bytes: 10 + 62 + 1 = 73 rounds to 128, so 55 spaces
    // are added and the header length is 118.
    const size_t total = (prefix + header.size() + 1 + 63) / 64 * 64;
    header.append(total - prefix - header.size() - 1, ' ');
    header += '\n';

    std::vector<unsigned char> bytes(kMagic, kMagic + kMagicSize);
    // Format version 1.0, whose header length is two bytes.
    bytes.push_back(1);
    bytes.push_back(0);
    bytes.push_back(static_cast<unsigned char>(header.size() & 0xff));
    bytes.push_back(static_cast<unsigned char>(header.size() >> 8));
    bytes.insert(bytes.end(), header.begin(), header.end());
    const size_t start = bytes.size();
    bytes.resize(start + image.data.size() * 4);
    for (size_t i = 0; i < image.data.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &image.data[i], 4);
        // Writes the low byte first, so the file is little-endian on any host.
        for (int b = 0; b < 4; ++b) bytes[start + 4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    return bytes;
}

bool writeFile(const std::string& path, const FloatImage& image, std::string& error) {
    const std::vector<unsigned char> bytes = serialize(image);
    // Any previous file at path is truncated.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, so a failure to open, to write or to flush on close all give this
    // error.
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace npy
