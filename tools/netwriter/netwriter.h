#pragma once
// Builds network files in the engine's layered format, for tests and tools.
#include <cstdint>
#include <string>
#include <vector>

namespace netwriter {

// Little-endian byte sink for network files.
class ByteWriter {
public:
    void i32(int32_t v);
    void f32(float v);
    void tag(const char* fourChars);
    void floats(const std::vector<float>& values);
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace netwriter
