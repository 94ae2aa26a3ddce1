#pragma once
// Reading and writing of float images as NumPy .npy files: little-endian
// float32 ('<f4'), C order, shape (height, width, channels). Anything else is
// refused with a reason; the header is parsed strictly, not evaluated.
#include <cstdint>
#include <string>
#include <vector>

namespace npy {

struct FloatImage {
    int64_t height = 0;
    int64_t width = 0;
    int64_t channels = 0;
    std::vector<float> data;  // (y * width + x) * channels + c
};

// Parses a whole .npy file held in memory. On failure returns false and
// describes the reason in error.
bool parse(const std::vector<unsigned char>& bytes, FloatImage& image, std::string& error);
bool readFile(const std::string& path, FloatImage& image, std::string& error);

// The file bytes of an image (format version 1.0, header padded to 64 bytes).
std::vector<unsigned char> serialize(const FloatImage& image);
bool writeFile(const std::string& path, const FloatImage& image, std::string& error);

}  // namespace npy
