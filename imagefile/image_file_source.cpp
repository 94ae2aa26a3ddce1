#include "image_file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "bmp_structure.h"
#include "jpeg_structure.h"
#include "library_messages.h"
#include "platform/paths.h"
#include "psd_structure.h"
#include "tiff_structure.h"
#include "webp_structure.h"

namespace image_io {
namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct MemoryCloser {
    void operator()(FIMEMORY* memory) const {
        if (memory) FreeImage_CloseMemory(memory);
    }
};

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

// The library reads an open file through these.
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
// with too few checks of where their data ends (the metadata of all four,
// a Photoshop file's header, sections and pixel data, a TIFF's strips and
// tiles) come with their check: such a file is read whole and checked
// first. A BMP's header is checked against the file's size (its rows are
// read from the file). The library's other readers (JNG, MNG, GIF, ...) are
// left alone: some of them read outside damaged files.
struct ReadFormat {
    FREE_IMAGE_FORMAT format;
    bool (*sound)(const unsigned char* data, size_t size);  // null: read from the file as it is
    bool (*headerSound)(const unsigned char* head, size_t headSize, uint64_t fileSize) = nullptr;
    size_t headBytes = 0;  // how much of the file's start headerSound reads
    // The file's own ICC profile read from the checked bytes; null: the
    // library's reading of it is kept.
    std::vector<unsigned char> (*profile)(const unsigned char* data, size_t size) = nullptr;
    // Turns the checked bytes into the copy the library reads (blocks it
    // would misread hidden, headers it refuses rewritten); false refuses the
    // file. Null: the library reads the checked bytes as they are.
    bool (*libraryCopy)(std::vector<unsigned char>& bytes) = nullptr;
};
const ReadFormat kReadFormats[] = {
    {FIF_JPEG, jpegStructureSound},
    {FIF_PNG, nullptr},
    {FIF_TIFF, tiffStructureSound, nullptr, 0, tiffIccProfile, tiffLibraryCopy},
    {FIF_BMP, nullptr, bmpHeaderSound, kBmpHeadBytes},
    {FIF_WEBP, webpStructureSound},
    {FIF_PSD, psdStructureSound},
};

const ReadFormat* readFormat(FREE_IMAGE_FORMAT format) {
    for (const ReadFormat& read : kReadFormats)
        if (read.format == format) return &read;
    return nullptr;
}

bool headerSound(const ReadFormat& read, FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    std::vector<unsigned char> head(read.headBytes);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    return read.headerSound(head.data(), head.size(), static_cast<uint64_t>(st.st_size));
}

std::vector<unsigned char> profileBytes(FIBITMAP* bitmap) {
    FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    if (!icc || !icc->data || icc->size <= 0) return {};
    const unsigned char* data = static_cast<const unsigned char*>(icc->data);
    return std::vector<unsigned char>(data, data + icc->size);
}

// The opened file for the library: checked bytes in memory, or the file.
class Source {
public:
    Source(FREE_IMAGE_FORMAT format, FILE* file) : format_(format), file_(file) {}

    // Reads the file whole for a check done in memory; the file's own
    // profile is read from those bytes, then the library gets its copy.
    bool takeChecked(const ReadFormat& read, std::vector<unsigned char>& profile) {
        if (!readWhole(file_, bytes_) || !read.sound(bytes_.data(), bytes_.size())) return false;
        if (read.profile) profile = read.profile(bytes_.data(), bytes_.size());
        if (read.libraryCopy && !read.libraryCopy(bytes_)) return false;
        memory_.reset(FreeImage_OpenMemory(bytes_.data(), static_cast<DWORD>(bytes_.size())));
        if (!memory_) throw std::bad_alloc();
        return true;
    }

    FIBITMAP* load(int flags) const {
        if (memory_) {
            FreeImage_SeekMemory(memory_.get(), 0, SEEK_SET);
            return FreeImage_LoadFromMemory(format_, memory_.get(), flags);
        }
        if (std::fseek(file_, 0, SEEK_SET) != 0) return nullptr;
        return FreeImage_LoadFromHandle(format_, &fileIO, file_, flags);
    }

private:
    FREE_IMAGE_FORMAT format_;
    FILE* file_;
    std::vector<unsigned char> bytes_;
    std::unique_ptr<FIMEMORY, MemoryCloser> memory_;
};

void loadInto(LoadedFile& result, const std::string& path, int jpegFlags) {
    const int fd = platform::openRegularFile(path, O_RDONLY);
    if (fd < 0) {
        result.openError = errno;
        return;
    }
    File file(fdopen(fd, "rb"));
    if (!file) {
        result.openError = errno;
        ::close(fd);
        return;
    }
    FREE_IMAGE_FORMAT format = formatOfFile(file.get());
    if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
    result.format = format;
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        result.status = LoadStatus::UnknownFormat;
        return;
    }
    result.status = LoadStatus::Refused;
    const ReadFormat* read = readFormat(format);
    if (!read) return;
    Source source(format, file.get());
    std::vector<unsigned char> ownProfile;
    if (read->sound && !source.takeChecked(*read, ownProfile)) return;
    if (read->headerSound && !headerSound(*read, file.get())) return;

    const int flags = format == FIF_JPEG ? jpegFlags : 0;
    std::vector<unsigned char> headerProfile;
    LoadMessages messages;
    // The header alone first, so a file that claims an enormous size is
    // refused before its pixels are allocated.
    {
        BitmapPtr header(source.load(flags | FIF_LOAD_NOPIXELS));
        if (!header || messages.notDecoded()) return;
        result.width = FreeImage_GetWidth(header.get());
        result.height = FreeImage_GetHeight(header.get());
        headerProfile = profileBytes(header.get());
    }
    if (!sizeAllowed(result.width, result.height)) {
        result.status = LoadStatus::TooLarge;
        return;
    }
    BitmapPtr bitmap(source.load(flags));
    if (messages.memoryShort()) {
        result.status = LoadStatus::OutOfMemory;
        return;
    }
    if (!bitmap || messages.notDecoded()) return;
    result.width = FreeImage_GetWidth(bitmap.get());
    result.height = FreeImage_GetHeight(bitmap.get());
    if (!sizeAllowed(result.width, result.height)) {
        result.status = LoadStatus::TooLarge;
        return;
    }
    if (read->profile) result.profile = std::move(ownProfile);
    else result.profile = profileBytes(bitmap.get());
    if (result.profile.empty() && !read->profile) result.profile = std::move(headerProfile);
    result.bitmap = std::move(bitmap);
    result.status = LoadStatus::Loaded;
}

}  // namespace

bool sizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

FREE_IMAGE_FORMAT formatOfFile(FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return FIF_UNKNOWN;
    return FreeImage_GetFileTypeFromHandle(&fileIO, file, 0);
}

bool loadersAccept(FREE_IMAGE_FORMAT format, const unsigned char* data, size_t size) {
    const ReadFormat* read = readFormat(format);
    if (!read) return false;
    if (read->headerSound && !read->headerSound(data, size < read->headBytes ? size : read->headBytes, size))
        return false;
    return !read->sound || read->sound(data, size);
}

LoadedFile loadImageFile(const std::string& path, int jpegFlags) {
    LoadedFile result;
    try {
        loadInto(result, path, jpegFlags);
    } catch (const std::bad_alloc&) {
        result.bitmap.reset();
        result.status = LoadStatus::OutOfMemory;
    }
    return result;
}

}  // namespace image_io
