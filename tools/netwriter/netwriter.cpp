#include "netwriter.h"

#include <cstring>
#include <fstream>

namespace netwriter {

void ByteWriter::i32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>((u >> (8 * i)) & 0xff));
}

void ByteWriter::f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    i32(static_cast<int32_t>(u));
}

void ByteWriter::tag(const char* fourChars) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>(fourChars[i]));
}

void ByteWriter::floats(const std::vector<float>& values) {
    for (float v : values) f32(v);
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace netwriter
