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
#include "orientation.h"
#include "platform/paths.h"
#include "png_metadata.h"
#include "psd_structure.h"
#include "tiff_grey_alpha.h"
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

// The file's size bytes from its start; false when they cannot all be read.
bool readWhole(FILE* file, uint64_t size, std::vector<unsigned char>& bytes) {
    bytes.assign(static_cast<size_t>(size), 0);
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Decodes the pixels of a layout the library misreads from its copy of the
// bytes; false for bytes of any other layout (see decodeTiffGreyAlpha).
using OwnDecoder = bool (*)(const unsigned char* data, size_t size, BitmapPtr& bitmap);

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
// (the open dialog's), and WebP and Photoshop files. Every file is read
// whole and the library reads those bytes; the formats it reads with too few
// checks of where their data ends (the metadata of all four, a Photoshop
// file's header, sections and pixel data, a TIFF's strips and tiles, a
// BMP's rows and masks) come with their check. The library's other readers
// (JNG, MNG, GIF, ...) are left alone: some of them read outside damaged
// files.
struct ReadFormat {
    FREE_IMAGE_FORMAT format;
    bool (*sound)(const unsigned char* data, size_t size);  // null: no check needed
    // The file's own ICC profile read from the checked bytes; null: the
    // library's reading of it is kept.
    std::vector<unsigned char> (*profile)(const unsigned char* data, size_t size) = nullptr;
    // Turns the checked bytes into the copy the library reads (blocks it
    // would misread hidden, headers it refuses rewritten); false refuses the
    // file. Null: the library reads the checked bytes as they are.
    bool (*libraryCopy)(std::vector<unsigned char>& bytes) = nullptr;
    // Where the stored orientation is read: the EXIF metadata the library
    // loads, or (non-null) the checked bytes' own tag. Neither: not read.
    bool exifOrientation = false;
    int (*ownOrientation)(const unsigned char* data, size_t size) = nullptr;
    // Why bytes that fail the check are refused, where they tell: data
    // declared past their end (the file was cut short), or damage where the
    // image data stands. Null: not told apart from other faults.
    Refusal (*whyUnsound)(const unsigned char* data, size_t size) = nullptr;
    // What checked bytes tell of their image data before the library decodes
    // it: cut short or damaged refuses the file, where the decoder would fill
    // what is missing grey. Unknown, or null: the decoder tells.
    Refusal (*imageData)(const unsigned char* data, size_t size) = nullptr;
    // The layouts whose pixels are decoded without the library (the library
    // still reads the header and the metadata). Null: the library decodes
    // every layout.
    OwnDecoder ownPixels = nullptr;
};

// A format's test for bytes cut short, as a reason.
template <bool (*cutShort)(const unsigned char*, size_t)>
Refusal endingEarly(const unsigned char* data, size_t size) {
    return cutShort(data, size) ? Refusal::EndsEarly : Refusal::Unknown;
}

// The reason a JPEG stream's bytes give (a file's, or those of a TIFF's
// JPEG-compressed strips or tiles); one rule for both.
Refusal jpegReason(JpegData data) {
    switch (data) {
        case JpegData::EndsEarly: return Refusal::EndsEarly;
        case JpegData::Damaged: return Refusal::Damaged;
        default: return Refusal::Unknown;
    }
}
Refusal jpegRefusal(const unsigned char* data, size_t size) { return jpegReason(jpegData(data, size)); }
Refusal tiffJpegRefusal(const unsigned char* data, size_t size) { return jpegReason(tiffJpegData(data, size)); }

const ReadFormat kReadFormats[] = {
    {FIF_JPEG, jpegStructureSound, nullptr, jpegLibraryCopy, true, nullptr, jpegRefusal, jpegRefusal},
    {FIF_PNG, nullptr, pngProfile, nullptr, false, pngOrientation},
    {FIF_TIFF, tiffStructureSound, tiffIccProfile, tiffLibraryCopy, false, tiffOrientation,
     endingEarly<tiffEndsEarly>, tiffJpegRefusal, decodeTiffGreyAlpha},
    {FIF_BMP, bmpStructureSound, bmpProfile, bmpLibraryCopy},
    {FIF_WEBP, webpStructureSound, nullptr, webpLibraryCopy, true, nullptr, endingEarly<webpEndsEarly>},
    {FIF_PSD, psdStructureSound, nullptr, psdLibraryCopy},
};

const ReadFormat* readFormat(FREE_IMAGE_FORMAT format) {
    for (const ReadFormat& read : kReadFormats)
        if (read.format == format) return &read;
    return nullptr;
}

std::vector<unsigned char> profileBytes(FIBITMAP* bitmap) {
    FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    if (!icc || !icc->data || icc->size <= 0) return {};
    const unsigned char* data = static_cast<const unsigned char*>(icc->data);
    return std::vector<unsigned char>(data, data + icc->size);
}

// The file's bytes for the library, checked: the file's own profile is read
// from them, then the library gets its copy.
class Source {
public:
    explicit Source(FREE_IMAGE_FORMAT format) : format_(format) {}

    bool take(const ReadFormat& read, FILE* file, uint64_t size, std::vector<unsigned char>& profile,
              int& orientation, Refusal& why) {
        if (!readWhole(file, size, bytes_)) return false;
        if (read.sound && !read.sound(bytes_.data(), bytes_.size())) {
            if (read.whyUnsound) why = read.whyUnsound(bytes_.data(), bytes_.size());
            return false;
        }
        if (read.imageData && (why = read.imageData(bytes_.data(), bytes_.size())) != Refusal::Unknown) return false;
        if (read.profile) profile = read.profile(bytes_.data(), bytes_.size());
        if (read.ownOrientation) orientation = read.ownOrientation(bytes_.data(), bytes_.size());
        if (read.libraryCopy && !read.libraryCopy(bytes_)) return false;
        memory_.reset(FreeImage_OpenMemory(bytes_.data(), static_cast<DWORD>(bytes_.size())));
        if (!memory_) throw std::bad_alloc();
        return true;
    }

    struct Load {
        BitmapPtr bitmap;
        bool decoded;      // no message said the pixels were not decoded
        bool memoryShort;  // a message said memory ran out
        Refusal why;       // what the messages say of a failed decode
        bool ownPixels;    // decoded by `own`, not by the library
    };
    // One load of the bytes, judged by its own messages only: the pixels of
    // a layout `own` decodes by it, everything else by the library.
    Load load(int flags, OwnDecoder own = nullptr) const {
        LoadMessages messages;
        BitmapPtr bitmap;
        const bool ownPixels = own && own(bytes_.data(), bytes_.size(), bitmap);
        if (!ownPixels) {
            FreeImage_SeekMemory(memory_.get(), 0, SEEK_SET);
            bitmap.reset(FreeImage_LoadFromMemory(format_, memory_.get(), flags));
        }
        const Refusal why = messages.dataEnded()    ? Refusal::EndsEarly
                            : messages.notDecoded() ? Refusal::Damaged
                                                    : Refusal::Unknown;
        return {std::move(bitmap), !messages.notDecoded(), messages.memoryShort(), why, ownPixels};
    }

private:
    FREE_IMAGE_FORMAT format_;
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
    struct stat st;
    // The library's memory streams take 32-bit sizes: a larger file is
    // refused before it is read.
    if (!read || fstat(fileno(file.get()), &st) != 0 || uint64_t(st.st_size) > UINT32_MAX) return;
    Source source(format);
    std::vector<unsigned char> ownProfile;
    int storedOrientation = 0;
    if (!source.take(*read, file.get(), uint64_t(st.st_size), ownProfile, storedOrientation, result.why)) return;

    const int flags = format == FIF_JPEG ? jpegFlags : 0;
    // The header alone first, so a file that claims an enormous size is
    // refused before its pixels are allocated. It holds the metadata of
    // pixels the library does not decode.
    Source::Load header = source.load(flags | FIF_LOAD_NOPIXELS);
    result.why = header.why;
    if (!header.bitmap || !header.decoded) return;
    result.width = FreeImage_GetWidth(header.bitmap.get());
    result.height = FreeImage_GetHeight(header.bitmap.get());
    std::vector<unsigned char> headerProfile = profileBytes(header.bitmap.get());
    if (!sizeAllowed(result.width, result.height)) {
        result.status = LoadStatus::TooLarge;
        return;
    }
    Source::Load full = source.load(flags, read->ownPixels);
    if (full.memoryShort) {
        result.status = LoadStatus::OutOfMemory;
        return;
    }
    result.why = full.why;
    if (!full.bitmap || !full.decoded) return;
    if (full.ownPixels) FreeImage_CloneMetadata(full.bitmap.get(), header.bitmap.get());
    header.bitmap.reset();
    result.width = FreeImage_GetWidth(full.bitmap.get());
    result.height = FreeImage_GetHeight(full.bitmap.get());
    if (!sizeAllowed(result.width, result.height)) {
        result.status = LoadStatus::TooLarge;
        return;
    }
    if (read->profile) result.profile = std::move(ownProfile);
    else result.profile = profileBytes(full.bitmap.get());
    if (result.profile.empty() && !read->profile) result.profile = std::move(headerProfile);

    // Shown upright as a viewer shows it; the turn is recorded for the save.
    if (read->exifOrientation) storedOrientation = exifOrientation(full.bitmap.get());
    if (turnsPixels(storedOrientation)) {
        FIBITMAP* turned = full.bitmap.release();
        const bool done = turnUpright(turned, storedOrientation);
        full.bitmap.reset(turned);
        if (!done) {
            result.status = LoadStatus::OutOfMemory;
            return;
        }
        result.orientation = storedOrientation;
        result.width = FreeImage_GetWidth(turned);
        result.height = FreeImage_GetHeight(turned);
    }
    result.bitmap = std::move(full.bitmap);
    result.status = LoadStatus::Loaded;
}

}  // namespace

const char* refusalText(Refusal why) {
    switch (why) {
        case Refusal::EndsEarly: return "the file ends before its image data";
        case Refusal::Damaged: return "its image data is damaged";
        case Refusal::Unknown: break;
    }
    return "";
}

bool sizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

FREE_IMAGE_FORMAT formatOfFile(FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return FIF_UNKNOWN;
    return FreeImage_GetFileTypeFromHandle(&fileIO, file, 0);
}

bool loadersRead(FREE_IMAGE_FORMAT format) { return readFormat(format) != nullptr; }

bool loadersAccept(FREE_IMAGE_FORMAT format, const unsigned char* data, size_t size) {
    const ReadFormat* read = readFormat(format);
    return read && (!read->sound || read->sound(data, size));
}

bool toLibraryCopy(FREE_IMAGE_FORMAT format, std::vector<unsigned char>& bytes) {
    const ReadFormat* read = readFormat(format);
    return read && (!read->libraryCopy || read->libraryCopy(bytes));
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
