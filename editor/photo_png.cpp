// 8-bit conversion of the source photo and its PNG encoding. LodePNG writes
// the file; its zlib stream is compressed by zlib in slices so that a raised
// abort flag stops a long encode within one slice.
#include "photo_png.h"

#include <lodepng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace photo_png {

namespace {

constexpr size_t kSliceBytes = size_t(1) << 20;
constexpr int kZlibLevel = 6;
// LodePNG's code for a failed allocation.
constexpr unsigned kOutOfMemory = 83;

// LodePNG's custom zlib: out is malloc()ed, LodePNG frees it.
unsigned CompressInSlices(unsigned char** out, size_t* outSize, const unsigned char* in, size_t inSize,
                          const LodePNGCompressSettings* settings) {
    const auto* abort = static_cast<const std::atomic<bool>*>(settings->custom_context);
    z_stream stream{};
    if (deflateInit(&stream, kZlibLevel) != Z_OK) return kOutOfMemory;
    size_t capacity = deflateBound(&stream, static_cast<uLong>(inSize));
    auto* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    unsigned error = buffer ? 0 : kOutOfMemory;
    size_t fed = 0, produced = 0;
    while (!error) {
        if (abort && abort->load()) {
            error = kEncodeAborted;
            break;
        }
        if (stream.avail_in == 0 && fed < inSize) {
            const size_t slice = std::min(inSize - fed, kSliceBytes);
            stream.next_in = const_cast<unsigned char*>(in + fed);
            stream.avail_in = static_cast<uInt>(slice);
            fed += slice;
        }
        if (produced == capacity) {
            // deflateBound is an upper bound; grow anyway rather than fail.
            const size_t grown = capacity + capacity / 2 + 64;
            auto* larger = static_cast<unsigned char*>(std::realloc(buffer, grown));
            if (!larger) {
                error = kOutOfMemory;
                break;
            }
            buffer = larger;
            capacity = grown;
        }
        const size_t room = std::min(capacity - produced, kSliceBytes);
        stream.next_out = buffer + produced;
        stream.avail_out = static_cast<uInt>(room);
        const int status = deflate(&stream, fed == inSize && stream.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) error = kOutOfMemory;
    }
    deflateEnd(&stream);
    if (error) {
        std::free(buffer);
        return error;
    }
    *out = buffer;
    *outSize = produced;
    return 0;
}

}  // namespace

unsigned char SampleToByte(float sample) {
    // Clamped before the conversion to an integer; NaN fails the first test.
    const double value = static_cast<double>(sample) * 255.0 + 0.5;
    if (!(value >= 1.0)) return 0;
    if (value >= 255.0) return 255;
    return static_cast<unsigned char>(value);
}

std::unique_ptr<unsigned char[]> PhotoToRgbBytes(const image_template<float>& photo) {
    if (!photo.data || photo.numChannels < 3 || photo.width <= 0 || photo.height <= 0) return nullptr;
    const size_t pixels = static_cast<size_t>(photo.width) * static_cast<size_t>(photo.height);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[pixels * 3]);
    if (!bytes) return nullptr;
    const size_t stride = static_cast<size_t>(photo.numChannels);
    const float* in = photo.data;
    unsigned char* out = bytes.get();
    for (size_t i = 0; i < pixels; ++i, in += stride, out += 3) {
        out[0] = SampleToByte(in[0]);
        out[1] = SampleToByte(in[1]);
        out[2] = SampleToByte(in[2]);
    }
    return bytes;
}

unsigned EncodeRgbPng(const unsigned char* rgb, unsigned width, unsigned height, std::vector<unsigned char>& png,
                      const std::atomic<bool>* abort) {
    lodepng::State state;
    state.info_raw.colortype = LCT_RGB;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGB;
    state.info_png.color.bitdepth = 8;
    // Always RGB, even for a photo that would fit a palette or grey.
    state.encoder.auto_convert = 0;
    state.encoder.add_id = 0;
    state.encoder.zlibsettings.custom_zlib = CompressInSlices;
    state.encoder.zlibsettings.custom_context = abort;
    png.clear();
    unsigned error = lodepng::encode(png, rgb, width, height, state);
    if (error) png.clear();
    // LodePNG reports every failure of a custom zlib as one code.
    if (error && abort && abort->load()) error = kEncodeAborted;
    return error;
}

}  // namespace photo_png
