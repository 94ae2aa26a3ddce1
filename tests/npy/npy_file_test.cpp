// The .npy reader refuses every header that is not a C-ordered little-endian
// float32 array of three dimensions, and reads back what the writer wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "npy_file.h"
#include "scratch_dir.h"

namespace {

// A version 1.0 file with the given header text (padded and terminated as
// NumPy does) followed by dataBytes bytes of data.
std::vector<unsigned char> fileWithHeader(std::string header, size_t dataBytes, int major = 1) {
    // NumPy's version 1 stores the header length in 2 little-endian bytes and versions 2 and 3 in
    // 4, so the fixed prefix (6 magic bytes, 2 version bytes, length) is 10 or 12 bytes.
    const size_t lengthBytes = major == 1 ? 2 : 4;
    const size_t prefix = 8 + lengthBytes;
    // Pads with spaces so that prefix, header and the closing newline fill a whole number of
    // 64-byte blocks. For example, a 62-character header in version 1 gives 10 + 62 + 1 = 73 and
    // 64 - 9 = 55 spaces, so the data starts at byte 128. The outer % 64 adds no padding when the
    // sum is already aligned.
    header.append((64 - (prefix + header.size() + 1) % 64) % 64, ' ');
    header += '\n';
    // Magic bytes, then the major version from the argument and minor version 0.
    std::vector<unsigned char> bytes = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<unsigned char>(major), 0};
    // Writes the padded length, newline included, low byte first.
    for (size_t i = 0; i < lengthBytes; ++i) bytes.push_back(static_cast<unsigned char>(header.size() >> (8 * i)));
    bytes.insert(bytes.end(), header.begin(), header.end());
    // The data is zero bytes; only its length matters to these tests.
    bytes.resize(bytes.size() + dataBytes, 0);
    return bytes;
}

// Builds the dictionary text in NumPy's layout, with the trailing ", }". Each part is inserted as
// given, so a case can put in a bad dtype, order or shape.
std::string headerFor(const std::string& descr, const std::string& order, const std::string& shape) {
    return "{'descr': '" + descr + "', 'fortran_order': " + order + ", 'shape': " + shape + ", }";
}

// A sound header for a (2, 3, 1) image, padded with spaces to size characters.
std::string paddedHeader(size_t size) {
    // Resizing pads with spaces; fileWithHeader then adds its own padding and the newline.
    std::string header = headerFor("<f4", "False", "(2, 3, 1)");
    header.resize(size, ' ');
    return header;
}

}  // namespace

TEST(NpyFile, WrittenImageReadsBackExactly) {
    npy::FloatImage image;
    image.height = 3;
    image.width = 5;
    image.channels = 2;
    // 3 x 5 x 2 = 30 samples, matching the shape above.
    for (int i = 0; i < 30; ++i) image.data.push_back(i * 0.37f - 4.0f);
    // Negative zero and a subnormal value catch any conversion that does not keep the exact bits.
    image.data[7] = -0.0f;
    image.data[8] = 1e-42f;  // subnormal
    const std::vector<unsigned char> bytes = npy::serialize(image);
    // Format version 1.0: NumPy reads no minor version other than 0.
    const std::vector<unsigned char> preamble = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8), preamble);
    // The header is padded so the data starts on a 64-byte boundary.
    EXPECT_EQ((bytes.size() - 30 * 4) % 64, 0u);

    npy::FloatImage back;
    std::string error;
    ASSERT_TRUE(npy::parse(bytes, back, error)) << error;
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.channels, 2);
    ASSERT_EQ(back.data.size(), image.data.size());
    // memcmp rather than a float compare, so that -0.0 against 0.0 counts as a difference.
    EXPECT_EQ(0, std::memcmp(back.data.data(), image.data.data(), image.data.size() * 4));

    // The same through a file.
    ScratchDir dir;
    ASSERT_TRUE(npy::writeFile(dir.file("image.npy"), image, error)) << error;
    npy::FloatImage fromFile;
    ASSERT_TRUE(npy::readFile(dir.file("image.npy"), fromFile, error)) << error;
    ASSERT_EQ(fromFile.data.size(), image.data.size());
    EXPECT_EQ(0, std::memcmp(fromFile.data.data(), image.data.data(), image.data.size() * 4));
}

TEST(NpyFile, AcceptsTheHeadersNumPyWrites) {
    const struct {
        std::string header;
        int major;
        // Six samples for the usual (2, 3, 1) shape.
        int64_t samples = 6;
    } cases[] = {
        {headerFor("<f4", "False", "(2, 3, 1)"), 1},
        {"{'descr':'<f4','fortran_order':False,'shape':(2,3,1)}", 1},
        {"{\"shape\": (2, 3, 1,), \"descr\": \"<f4\", \"fortran_order\": False}", 1},
        {headerFor("<f4", "False", "(2, 3, 1)"), 2},
        {headerFor("<f4", "False", "(2, 3, 1)"), 3},
        // The longest header within 1 MiB that ends on a 64-byte boundary.
        {paddedHeader((1 << 20) - 13), 2},
        // A single row or a single column, with the digits at both ends of 0-9.
        {headerFor("<f4", "False", "(1, 10, 9)"), 1, 90},
        {headerFor("<f4", "False", "(10, 1, 9)"), 1, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.substr(0, 100));
        npy::FloatImage image;
        std::string error;
        // Data of 4 bytes per sample, as float32 needs. The longest-header case in version 2 has
        // 12 + ((1 << 20) - 13) + 1 = 2^20 bytes before the data, so no padding is added and the
        // length field reads 2^20 - 12.
        EXPECT_TRUE(npy::parse(fileWithHeader(c.header, 4 * c.samples, c.major), image, error)) << error;
        // Height, width and channels must multiply back to the sample count, whatever the order of
        // the keys.
        EXPECT_EQ(image.height * image.width * image.channels, c.samples);
    }
}

TEST(NpyFile, RefusesBadHeaders) {
    const struct {
        const char* what;
        std::string header;
        size_t dataBytes;
        // Cases without an error text only need a non-empty message. In the "product past 2^64"
        // case, 2147483647 cubed is about 9.9e27, so the element count itself overflows.
        const char* error = nullptr;  // the whole text, where it says more than the header's fault
    } cases[] = {
        {"big-endian", headerFor(">f4", "False", "(2, 3, 1)"), 24},
        {"double", headerFor("<f8", "False", "(2, 3, 1)"), 48},
        {"native order", headerFor("=f4", "False", "(2, 3, 1)"), 24},
        {"bytes", headerFor("|u1", "False", "(2, 3, 1)"), 6},
        {"Fortran order", headerFor("<f4", "True", "(2, 3, 1)"), 24},
        {"two dimensions", headerFor("<f4", "False", "(2, 3)"), 24},
        {"four dimensions", headerFor("<f4", "False", "(1, 2, 3, 1)"), 24},
        {"scalar", headerFor("<f4", "False", "()"), 4},
        {"empty dimension", headerFor("<f4", "False", "(0, 3, 1)"), 0},
        {"empty width", headerFor("<f4", "False", "(2, 0, 1)"), 0},
        {"empty channel axis", headerFor("<f4", "False", "(2, 3, 0)"), 0},
        {"negative dimension", headerFor("<f4", "False", "(-2, 3, 1)"), 24},
        {"dimension past 2^31", headerFor("<f4", "False", "(2147483648, 1, 1)"), 24},
        {"product past 2^64", headerFor("<f4", "False", "(2147483647, 2147483647, 2147483647)"), 24, "image too large"},
        {"too little data", headerFor("<f4", "False", "(2, 3, 1)"), 20,
         "data size 20 bytes does not match the shape (24 bytes)"},
        {"too much data", headerFor("<f4", "False", "(2, 3, 1)"), 28,
         "data size 28 bytes does not match the shape (24 bytes)"},
        {"missing shape", "{'descr': '<f4', 'fortran_order': False, }", 24},
        {"missing descr", "{'fortran_order': False, 'shape': (2, 3, 1), }", 24},
        {"repeated key", "{'descr': '<f4', 'descr': '<f4', 'fortran_order': False, 'shape': (2, 3, 1), }", 24},
        {"unknown key", "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3, 1), 'x': 1}", 24},
        {"structured dtype", "{'descr': [('a', '<f4')], 'fortran_order': False, 'shape': (2, 3, 1), }", 24},
        {"not a dictionary", "('<f4', False, (2, 3, 1))", 24},
        {"unclosed dictionary", "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3, 1), ", 24},
        {"text after the dictionary", headerFor("<f4", "False", "(2, 3, 1)") + " x", 24},
        {"expression", headerFor("<f4", "False", "(2, 3, 1 + 0)"), 24},
        {"key in backquotes", "{`descr`: '<f4', 'fortran_order': False, 'shape': (2, 3, 1), }", 24},
        {"newline before the padding", headerFor("<f4", "False", "(2, 3, 1)") + "\n", 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        npy::FloatImage image;
        std::string error;
        // Every case gets fileWithHeader's padding and version 1 prefix, so the fault tested is
        // the one in the header text or the data size.
        EXPECT_FALSE(npy::parse(fileWithHeader(c.header, c.dataBytes), image, error));
        EXPECT_FALSE(error.empty());
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
        // A refused file leaves nothing in the image, not even part of the data.
        EXPECT_TRUE(image.data.empty());
    }
}

TEST(NpyFile, RefusesDamagedPreambles) {
    // The good file has a 62-character header, which pads to data at byte 128, for 152 bytes in
    // all.
    const std::vector<unsigned char> good = fileWithHeader(headerFor("<f4", "False", "(2, 3, 1)"), 24);
    const auto cut = [&](size_t size) { return std::vector<unsigned char>(good.begin(), good.begin() + size); };
    struct Damaged {
        std::vector<unsigned char> bytes;
        std::string error;
    };
    std::vector<Damaged> damaged;
    // Fewer than the 8 bytes of magic and version are not recognised as .npy at all.
    damaged.push_back({{}, "not a .npy file"});                                 // empty file
    damaged.push_back({cut(7), "not a .npy file"});                             // cut in the version
    // With magic and version complete but the 2-byte length missing or cut, the message changes to
    // a truncated header.
    damaged.push_back({cut(8), "truncated .npy header"});                       // cut before the length
    damaged.push_back({cut(9), "truncated .npy header"});                       // cut in the length
    // 40 bytes ends well inside the header, which runs to byte 128.
    damaged.push_back({cut(40), "truncated or oversized .npy header"});         // cut in the header
    // good.size() - 24 leaves the whole 128-byte header and no data, so the size check reports 0
    // bytes.
    damaged.push_back({cut(good.size() - 24), "data size 0 bytes does not match the shape (24 bytes)"});  // no data
    auto badMagic = good;
    badMagic[1] = 'n';
    damaged.push_back({badMagic, "not a .npy file"});
    auto badVersion = good;
    // Major version 4; versions 1 to 3 are accepted above.
    badVersion[6] = 4;
    damaged.push_back({badVersion, "unsupported .npy format version 4"});
    auto longHeader = good;
    // A length of 65535 reaches far past the 152-byte file.
    longHeader[8] = 0xff, longHeader[9] = 0xff;  // header longer than the file
    damaged.push_back({longHeader, "truncated or oversized .npy header"});
    auto noNewline = good;
    // The byte just before the data is the header's newline; a space there leaves the header
    // without one.
    noNewline[good.size() - 24 - 1] = ' ';
    damaged.push_back({noNewline, "bad .npy header: header does not end in a newline"});
    // 12 + 2^20 + 1 pads up to a length field of 2^20 + 52, past the longest accepted header of
    // 2^20 - 12.
    damaged.push_back({fileWithHeader(paddedHeader(1 << 20), 24, 2), "truncated or oversized .npy header"});  // past 1 MiB
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        npy::FloatImage image;
        std::string error;
        EXPECT_FALSE(npy::parse(damaged[i].bytes, image, error));
        // Every damaged file is checked for its exact message.
        EXPECT_EQ(error, damaged[i].error);
    }
}

TEST(NpyFile, MissingFileIsAnError) {
    npy::FloatImage image;
    std::string error;
    EXPECT_FALSE(npy::readFile("/nonexistent/folder/image.npy", image, error));
    // A search rather than an equality check, so the message may carry more after the path.
    EXPECT_NE(error.find("cannot open /nonexistent/folder/image.npy"), std::string::npos) << error;
    // A valid one-pixel image, so the write can fail only on the path.
    image.height = image.width = image.channels = 1;
    image.data = {1.0f};
    EXPECT_FALSE(npy::writeFile("/nonexistent/folder/image.npy", image, error));
    EXPECT_EQ(error, "cannot write /nonexistent/folder/image.npy");
    // A file that is there but not an image is refused with its name.
    ScratchDir dir;
    // Five bytes are too short for the 8-byte preamble; the message is prefixed with the file path
    // and ": ".
    const std::string text = dir.write("notes.npy", {'n', 'o', 't', 'e', 's'});
    EXPECT_FALSE(npy::readFile(text, image, error));
    EXPECT_EQ(error, text + ": not a .npy file");
}
