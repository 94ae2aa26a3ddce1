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

long lengthOf(FIMEMORY* stream) {
    const long at = FreeImage_TellMemory(stream);
    FreeImage_SeekMemory(stream, 0, SEEK_END);
    const long length = FreeImage_TellMemory(stream);
    FreeImage_SeekMemory(stream, at, SEEK_SET);
    return length;
}

// The stream copies one item at a time: each read and write is one item of
// its whole size.
tmsize_t readFrom(thandle_t handle, void* buffer, tmsize_t size) {
    FIMEMORY* stream = streamOf(handle);
    const long left = lengthOf(stream) - FreeImage_TellMemory(stream);
    const tmsize_t read = std::min<tmsize_t>(size, std::max<long>(left, 0));
    if (read < 0 || uint64_t(read) > UINT32_MAX) return -1;
    if (read > 0 && FreeImage_ReadMemory(buffer, unsigned(read), 1, stream) != 1) return -1;
    return read;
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
        if (FreeImage_WriteMemory(kZeros, gap, 1, stream) != 1) return -1;
    }
    if (!FreeImage_SeekMemory(stream, at, SEEK_SET)) return -1;
    if (size > 0 && FreeImage_WriteMemory(buffer, unsigned(size), 1, stream) != 1) return -1;
    return size;
}

toff_t seekIn(thandle_t handle, toff_t offset, int whence) {
    FIMEMORY* stream = streamOf(handle);
    if (!FreeImage_SeekMemory(stream, static_cast<long>(offset), whence)) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(FreeImage_TellMemory(stream));
}

toff_t sizeOf(thandle_t handle) { return static_cast<toff_t>(lengthOf(streamOf(handle))); }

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
