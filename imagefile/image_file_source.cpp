#include "image_file_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "jpeg_structure.h"
#include "psd_structure.h"
#include "webp_structure.h"

namespace image_io {
namespace {

// The whole file from its start; false when it cannot be read or is too
// large for the library's memory streams (32-bit sizes).
bool readWhole(FILE* file, std::vector<unsigned char>& bytes) {
    bytes.clear();
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    std::vector<unsigned char> chunk(size_t(1) << 16);
    while (size_t n = std::fread(chunk.data(), 1, chunk.size(), file)) {
        if (bytes.size() + n > UINT32_MAX) return false;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return std::ferror(file) == 0;
}

// The library reads a caller's open file through these.
unsigned DLL_CALLCONV readFile(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
}
unsigned DLL_CALLCONV writeNothing(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV seekFile(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<FILE*>(handle), offset, origin);
}
long DLL_CALLCONV tellFile(fi_handle handle) { return std::ftell(static_cast<FILE*>(handle)); }

FreeImageIO fileIO{readFile, writeNothing, seekFile, tellFile};

// The formats the loaders read: the ones a user brings to a portrait retouch
// (the open dialog's), and WebP and Photoshop files. Those the library reads
// with too few checks of where their data ends (the metadata of all three,
// and a Photoshop file's header, sections and pixel data) come with their
// check: such a file is read whole and checked first. The library's other
// readers (JNG, MNG, GIF, ...) are left alone: some of them read outside
// damaged files.
struct ReadFormat {
    FREE_IMAGE_FORMAT format;
    bool (*sound)(const unsigned char* data, size_t size);  // null: read from the file as it is
};
const ReadFormat kReadFormats[] = {
    {FIF_JPEG, jpegStructureSound},
    {FIF_PNG, nullptr},
    {FIF_TIFF, nullptr},
    {FIF_BMP, nullptr},
    {FIF_WEBP, webpStructureSound},
    {FIF_PSD, psdStructureSound},
};

const ReadFormat* readFormat(FREE_IMAGE_FORMAT format) {
    for (const ReadFormat& read : kReadFormats)
        if (read.format == format) return &read;
    return nullptr;
}

}  // namespace

FREE_IMAGE_FORMAT formatOfFile(FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return FIF_UNKNOWN;
    return FreeImage_GetFileTypeFromHandle(&fileIO, file, 0);
}

bool loadersAccept(FREE_IMAGE_FORMAT format, const unsigned char* data, size_t size) {
    const ReadFormat* read = readFormat(format);
    return read && (!read->sound || read->sound(data, size));
}

bool ImageFileSource::takeChecked(FILE* file) {
    return readWhole(file, bytes_) && readFormat(format_)->sound(bytes_.data(), bytes_.size());
}

bool ImageFileSource::open(const std::string& path, FREE_IMAGE_FORMAT format) {
    *this = ImageFileSource();
    const ReadFormat* read = readFormat(format);
    if (!read) return false;
    path_ = path;
    format_ = format;
    inMemory_ = read->sound != nullptr;
    if (!inMemory_) return opened_ = true;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    return opened_ = file && takeChecked(file.get());
}

bool ImageFileSource::open(FILE* file, FREE_IMAGE_FORMAT format) {
    *this = ImageFileSource();
    const ReadFormat* read = readFormat(format);
    if (!read) return false;
    format_ = format;
    inMemory_ = read->sound != nullptr;
    if (inMemory_) return opened_ = file && takeChecked(file);
    file_ = file;
    return opened_ = file != nullptr;
}

FIBITMAP* ImageFileSource::load(int flags) const {
    if (!opened_) return nullptr;
    if (file_) {
        if (std::fseek(file_, 0, SEEK_SET) != 0) return nullptr;
        return FreeImage_LoadFromHandle(format_, &fileIO, file_, flags);
    }
    if (!inMemory_) return FreeImage_Load(format_, path_.c_str(), flags);
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(bytes_.data()), static_cast<DWORD>(bytes_.size()));
    if (!memory) return nullptr;
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(format_, memory, flags);
    FreeImage_CloseMemory(memory);
    return bitmap;
}

}  // namespace image_io
