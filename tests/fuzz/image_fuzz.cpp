// Feeds arbitrary bytes to the image handler and to the stand-in host as an
// image file: the first byte picks the file name's extension (formats are
// found by content first, then by name), the rest is the file. A picture the
// handler loads is then prepared for saving, which reads its EXIF orientation
// and attaches its ICC profile. A crash or a sanitizer report is a finding.
#include <FreeImage.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ImageHandler.h"
#include "host_document.h"
#include "image_file_source.h"

namespace {

const char* const kExtensions[] = {".png", ".jpg", ".tif", ".bmp", ".gif", ".psd", ".tga", ".webp",
                                   ".exr", ".hdr", ".pcx", ".ico", ".j2k", ".jxr", ".pnm", ".raw"};
constexpr unsigned kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);
const char* const kSaveNames[] = {"out.jpg", "out.png", "out.tif"};

// Pictures this large are legitimate and only slow the search down.
constexpr unsigned kMostPixels = 1u << 20;

// The header of the bytes as the loaders hand them to the library: the copy
// it reads.
FIBITMAP* loadedHeader(FREE_IMAGE_FORMAT format, const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    if (!image_io::toLibraryCopy(format, bytes)) return nullptr;
    FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    if (!memory) return nullptr;
    FIBITMAP* header = FreeImage_LoadFromMemory(format, memory, FIF_LOAD_NOPIXELS);
    FreeImage_CloseMemory(memory);
    return header;
}

bool small(const uint8_t* data, size_t size) {
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
    if (!memory) return false;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
    FreeImage_CloseMemory(memory);
    // The size is measured by the library only where the loaders themselves
    // let the library read the file: a format they read, and a checked one
    // only when it is sound.
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsNoPixels(format) ||
        !image_io::loadersAccept(format, data, size))
        return true;
    FIBITMAP* header = loadedHeader(format, data, size);
    if (!header) return true;
    const unsigned long long pixels =
        static_cast<unsigned long long>(FreeImage_GetWidth(header)) * FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    return pixels <= kMostPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || !small(data + 1, size - 1)) return 0;
    static const std::string base = "/dev/shm/marolventa-image-fuzz-" + std::to_string(getpid());
    const std::string path = base + kExtensions[data[0] % kExtensionCount];
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    if (handler.loadMainImage(path, errorFlag, errorText)) {
        const size_t floats = static_cast<size_t>(handler.mainImage.width) * handler.mainImage.height * 4;
        handler.outputRGBA = new float[floats]();
        if (handler.PrepareDataForSaving(kSaveNames[(data[0] >> 4) % 3], (data[0] & 0x80) != 0))
            handler.SaveImageICC();
    }
    handler.ClearImageData();

    host::Document document;
    std::string error;
    host::loadDocument(path, 0, host::ColorMode::RGB, document, error);
    std::remove(path.c_str());
    return 0;
}
