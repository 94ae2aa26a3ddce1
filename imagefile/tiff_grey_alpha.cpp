/*
 * Decodes a TIFF's grey-with-alpha pixels with libtiff into a FreeImage bitmap.
 * decodeTiffGreyAlpha opens the bytes through the ReadBytes callbacks. greyWithAlpha then reads
 * the first directory's layout and accepts only one grey and one alpha sample of 8 or 16 unsigned
 * bits. decodePieces asks libtiff for each strip or tile and hands its rows to Target, which
 * writes grey into red, green and blue and alpha into alpha. Once the layout matches, the call
 * returns true even when decoding fails, and bitmap is only set after every piece has decoded.
 */
#include "tiff_grey_alpha.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace image_io {
namespace {

// The checked bytes as a file libtiff reads. Its messages go to the
// handlers the load's messages are read through.
struct ReadBytes {
    const unsigned char* data;
    uint64_t size;
    // The next read position. A seek may put it past size; readBytes then copies nothing.
    uint64_t at = 0;
};

ReadBytes& bytesOf(thandle_t handle) { return *static_cast<ReadBytes*>(handle); }

tmsize_t readBytes(thandle_t handle, void* buffer, tmsize_t size) {
    ReadBytes& in = bytesOf(handle);
    if (size < 0) return -1;
    // Zero when the position is at or past the end, so a read there returns 0 bytes instead of
    // touching memory after data.
    const uint64_t left = in.at < in.size ? in.size - in.at : 0;
    const uint64_t count = std::min<uint64_t>(uint64_t(size), left);
    if (count) std::memcpy(buffer, in.data + in.at, size_t(count));
    in.at += count;
    return tmsize_t(count);
}

// The file is opened read-only ("rm", without memory mapping), so any write is refused with -1.
tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekBytes(thandle_t handle, toff_t offset, int whence) {
    ReadBytes& in = bytesOf(handle);
    const uint64_t base = whence == SEEK_CUR ? in.at : whence == SEEK_END ? in.size : 0;
    // A step back comes as a negative offset in an unsigned one.
    const int64_t to = int64_t(base) + int64_t(offset);
    // A step back before the start is refused and the position is kept: at 10, SEEK_CUR with an
    // offset standing for -20 gives -10.
    if (to < 0) return toff_t(-1);
    in.at = uint64_t(to);
    return toff_t(in.at);
}

toff_t sizeOf(thandle_t handle) { return toff_t(bytesOf(handle).size); }
int closeNothing(thandle_t) { return 0; }
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

// Lets unique_ptr close the TIFF on every return path, including the std::bad_alloc throw.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, photometric = 0, planar = 0;
};

// Grey with one alpha sample, of 8 or 16 unsigned bits.
bool greyWithAlpha(TIFF* tiff, Layout& layout) {
    uint16_t samples = 0, format = 0, extras = 0;
    uint16_t* extra = nullptr;
    // Without an ExtraSamples tag there is no alpha, so the layout is refused before the defaulted
    // tags are read.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) ||
        !TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &extra))
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    const bool grey = layout.photometric == PHOTOMETRIC_MINISBLACK || layout.photometric == PHOTOMETRIC_MINISWHITE;
    const bool alpha = extras == 1 && extra &&
                       (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    // For example, photometric 1, one extra sample of value 2, 2 samples, 16 bits and unsigned
    // format is taken; 4-bit or floating-point samples are left to the library.
    return grey && alpha && samples == 2 && (layout.bits == 8 || layout.bits == 16) &&
           format == SAMPLEFORMAT_UINT;
}

// Where decoded samples go, rows top-down: a grey into red, green and blue
// (turned over when its minimum is white), an alpha into alpha.
class Target {
public:
    // full_ is the largest sample value, used to turn over a minimum-white grey: a stored 8-bit
    // 0x20 becomes 0xDF.
    Target(FIBITMAP* bitmap, const Layout& layout)
        : bitmap_(bitmap),
          height_(layout.height),
          wide_(layout.bits == 16),
          full_(wide_ ? 0xFFFFu : 0xFFu),
          turned_(layout.photometric == PHOTOMETRIC_MINISWHITE) {}

    // count pixels from (left, y), each `interleaved` samples from sample
    // `first` on (0 grey, 1 alpha).
    void putRow(uint32_t y, uint32_t left, uint32_t count, unsigned first, unsigned interleaved,
                const unsigned char* samples) const {
        BYTE* row = FreeImage_GetScanLine(bitmap_, int(height_ - 1 - y));
        for (uint32_t x = left; x < left + count; ++x) {
            // samples moves on 1 or 2 bytes per sample. Interleaved, each pixel gives grey then
            // alpha; with separate planes there is one sample per pixel and first is the plane
            // number.
            for (unsigned s = 0; s < interleaved; ++s, samples += wide_ ? 2 : 1) {
                unsigned value = *samples;
                if (wide_) {
                    uint16_t word;  // libtiff gives 16-bit samples in the machine's order
                    std::memcpy(&word, samples, sizeof word);
                    value = word;
                }
                put(row, x, first + s, value);
            }
        }
    }

private:
    void put(BYTE* row, uint32_t x, unsigned sample, unsigned value) const {
        const bool grey = sample == 0;
        if (grey && turned_) value = full_ - value;
        if (wide_) {
            // A 16-bit bitmap holds FIRGBA16 pixels of 8 bytes; an 8-bit one holds 4 bytes per
            // pixel at FreeImage's channel offsets.
            FIRGBA16& pixel = reinterpret_cast<FIRGBA16*>(row)[x];
            if (grey) pixel.red = pixel.green = pixel.blue = WORD(value);
            else pixel.alpha = WORD(value);
        } else {
            BYTE* pixel = row + 4 * size_t(x);
            if (grey) pixel[FI_RGBA_RED] = pixel[FI_RGBA_GREEN] = pixel[FI_RGBA_BLUE] = BYTE(value);
            else pixel[FI_RGBA_ALPHA] = BYTE(value);
        }
    }

    FIBITMAP* bitmap_;
    uint32_t height_;
    bool wide_;
    unsigned full_;
    bool turned_;
};

// Every strip or tile of every plane, decoded by libtiff: a strip is a tile
// as wide as the image. Only the rows inside the image are asked for (a
// predictor takes whole rows); false when libtiff fails.
bool decodePieces(TIFF* tiff, const Layout& layout, const Target& target) {
    const bool tiled = TIFFIsTiled(tiff);
    uint32_t across = layout.width, down = 0;
    if (tiled) {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &across) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &down))
            return false;
    } else {
        // libtiff's default rows per strip is the largest 32-bit value (one strip for the whole
        // image); the buffer below and the rows asked for are capped by the height.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &down);
    }
    if (across == 0 || down == 0) return false;
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE;
    const unsigned planes = separate ? 2 : 1, interleaved = separate ? 1 : 2;
    // Bytes of one decoded row of the piece: a 256-wide tile, interleaved, 16 bits gives 256 * 2 *
    // 2 = 1024.
    const uint64_t rowBytes = uint64_t(across) * interleaved * (layout.bits / 8);
    std::vector<unsigned char> piece(size_t(std::min(down, layout.height) * rowBytes));
    for (unsigned plane = 0; plane < planes; ++plane) {
        // top is 64-bit so that adding a huge rows-per-strip cannot wrap round and restart the
        // loop.
        for (uint64_t top = 0; top < layout.height; top += down) {
            const uint32_t rows = uint32_t(std::min<uint64_t>(down, layout.height - top));
            // Only rows inside the image: with 100 rows and 32 rows per strip, the last strip asks
            // for 4 rows.
            const tmsize_t wanted = tmsize_t(rows * rowBytes);
            for (uint64_t left = 0; left < layout.width; left += across) {
                const uint32_t x = uint32_t(left), y = uint32_t(top);
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, uint16_t(plane)), piece.data(),
                                                wanted)
                          : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, uint16_t(plane)), piece.data(), wanted);
                // Any short or failed read ends the whole decode.
                if (got != wanted) return false;
                // Pixels of this piece inside the image: width 300 with 256-wide tiles gives 44
                // for the second column, while rows still step by the full tile's rowBytes.
                const uint32_t count = uint32_t(std::min<uint64_t>(across, layout.width - left));
                for (uint32_t r = 0; r < rows; ++r)
                    target.putRow(y + r, x, count, plane, interleaved, piece.data() + r * rowBytes);
            }
        }
    }
    return true;
}

}  // namespace

bool decodeTiffGreyAlpha(const unsigned char* data, size_t size, BitmapPtr& bitmap) {
    ReadBytes in{data, size};
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpen("image", "rm", &in, readBytes, writeNothing,
                                                                seekBytes, closeNothing, sizeOf, mapNothing,
                                                                unmapNothing));
    Layout layout;
    if (!tiff || !greyWithAlpha(tiff.get(), layout)) return false;
    // Never decoded: the loaders refuse such a size on the header.
    if (!sizeAllowed(layout.width, layout.height)) return true;
    BitmapPtr decoded(layout.bits == 16 ? FreeImage_AllocateT(FIT_RGBA16, int(layout.width), int(layout.height))
                                        : FreeImage_Allocate(int(layout.width), int(layout.height), 32,
                                                             FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                                             FI_RGBA_BLUE_MASK));
    // Running out of memory is thrown, so the caller can tell it apart from pixels that cannot be
    // decoded.
    if (!decoded) throw std::bad_alloc();
    if (!decodePieces(tiff.get(), layout, Target(decoded.get(), layout))) return true;
    // Marks the 32-bit bitmap as carrying transparency; the RGBA16 type is not marked.
    if (layout.bits == 8) FreeImage_SetTransparent(decoded.get(), TRUE);
    // Set only here, so a partly decoded image is never handed out.
    bitmap = std::move(decoded);
    return true;
}

}  // namespace image_io
