#include "tiff_iptc.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace image_io {
namespace {

// The library's memory stream as a file libtiff reads and writes.
FIMEMORY* streamOf(thandle_t handle) { return static_cast<FIMEMORY*>(handle); }

tmsize_t readFrom(thandle_t handle, void* buffer, tmsize_t size) {
    if (size < 0 || uint64_t(size) > UINT32_MAX) return -1;
    return FreeImage_ReadMemory(buffer, 1, unsigned(size), streamOf(handle));
}

// libtiff starts a directory on an even offset, a byte past the end when the
// file's length is odd: the stream would leave that byte as its buffer
// held it, so a write past the end fills the gap with zeros first.
tmsize_t writeTo(thandle_t handle, void* buffer, tmsize_t size) {
    if (size < 0 || uint64_t(size) > UINT32_MAX) return -1;
    FIMEMORY* stream = streamOf(handle);
    const long at = FreeImage_TellMemory(stream);
    if (!FreeImage_SeekMemory(stream, 0, SEEK_END)) return -1;
    static const unsigned char kZeros[16] = {};
    for (long end = FreeImage_TellMemory(stream); end < at; end = FreeImage_TellMemory(stream)) {
        const unsigned gap = unsigned(std::min<long>(at - end, sizeof kZeros));
        if (FreeImage_WriteMemory(kZeros, 1, gap, stream) != gap) return -1;
    }
    if (!FreeImage_SeekMemory(stream, at, SEEK_SET)) return -1;
    return FreeImage_WriteMemory(buffer, 1, unsigned(size), stream);
}

toff_t seekIn(thandle_t handle, toff_t offset, int whence) {
    FIMEMORY* stream = streamOf(handle);
    if (!FreeImage_SeekMemory(stream, static_cast<long>(offset), whence)) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(FreeImage_TellMemory(stream));
}

toff_t sizeOf(thandle_t handle) {
    FIMEMORY* stream = streamOf(handle);
    const long at = FreeImage_TellMemory(stream);
    FreeImage_SeekMemory(stream, 0, SEEK_END);
    const long size = FreeImage_TellMemory(stream);
    FreeImage_SeekMemory(stream, at, SEEK_SET);
    return static_cast<toff_t>(size);
}

int closeNothing(thandle_t) { return 0; }
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

// libtiff's messages about this file are its own business: an error shows
// in the answer of the call that failed.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

}  // namespace

bool setTiffIptc(FIMEMORY* tiff, const std::vector<unsigned char>& block) {
    if (block.size() > UINT32_MAX || !FreeImage_SeekMemory(tiff, 0, SEEK_SET)) return false;
    const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    std::unique_ptr<TIFF, TiffCloser> file(TIFFClientOpenExt("result", "r+", tiff, readFrom, writeTo, seekIn,
                                                             closeNothing, sizeOf, mapNothing, unmapNothing,
                                                             options.get()));
    if (!file) return false;
    // libtiff copies the value; it only reads it.
    if (!TIFFSetField(file.get(), TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(block.size()),
                      const_cast<unsigned char*>(block.data())) ||
        !TIFFRewriteDirectory(file.get()))
        return false;
    return TIFFFlush(file.get()) == 1;
}

}  // namespace image_io
