#include "image_file_source.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "jpeg_structure.h"

namespace image_io {
namespace {

// The whole file; false when it cannot be read or is too large for the
// library's memory streams (32-bit sizes).
bool readWhole(const std::string& path, std::vector<unsigned char>& bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    bytes.clear();
    std::vector<unsigned char> chunk(size_t(1) << 16);
    while (size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get())) {
        if (bytes.size() + n > UINT32_MAX) return false;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return std::ferror(file.get()) == 0;
}

}  // namespace

bool ImageFileSource::open(const std::string& path, FREE_IMAGE_FORMAT format) {
    path_ = path;
    format_ = format;
    bytes_.clear();
    inMemory_ = format == FIF_JPEG;
    opened_ = !inMemory_ || (readWhole(path, bytes_) && jpegStructureSound(bytes_));
    return opened_;
}

FIBITMAP* ImageFileSource::load(int flags) const {
    if (!opened_) return nullptr;
    if (!inMemory_) return FreeImage_Load(format_, path_.c_str(), flags);
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(bytes_.data()), static_cast<DWORD>(bytes_.size()));
    if (!memory) return nullptr;
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(format_, memory, flags);
    FreeImage_CloseMemory(memory);
    return bitmap;
}

}  // namespace image_io
