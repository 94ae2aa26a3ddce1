#include "tiff_iptc.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace image_io {
namespace {

// The encoded stream as a file libtiff reads and writes.
EncodedStream& streamOf(thandle_t handle) { return *static_cast<EncodedStream*>(handle); }

tmsize_t readFrom(thandle_t handle, void* buffer, tmsize_t size) {
    if (size < 0) return -1;
    return static_cast<tmsize_t>(streamOf(handle).read(buffer, static_cast<size_t>(size)));
}

tmsize_t writeTo(thandle_t handle, void* buffer, tmsize_t size) {
    if (size < 0) return -1;
    return streamOf(handle).write(buffer, static_cast<size_t>(size)) ? size : -1;
}

toff_t seekIn(thandle_t handle, toff_t offset, int whence) {
    EncodedStream& stream = streamOf(handle);
    // A relative offset may stand for a step back.
    if (!stream.seek(static_cast<long>(static_cast<int64_t>(offset)), whence)) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(stream.tell());
}

toff_t sizeOf(thandle_t handle) { return static_cast<toff_t>(streamOf(handle).bytes().size()); }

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

bool setTiffIptc(EncodedStream& tiff, const std::vector<unsigned char>& block) {
    if (block.size() > UINT32_MAX || !tiff.seek(0, SEEK_SET)) return false;
    const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    std::unique_ptr<TIFF, TiffCloser> file(TIFFClientOpenExt("result", "r+", &tiff, readFrom, writeTo, seekIn,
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
