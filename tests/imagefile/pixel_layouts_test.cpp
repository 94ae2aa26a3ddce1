// Every pixel layout the loaders' formats hold, each written exactly with
// known pixels and loaded by both loaders: the image handler's RGB floats and
// the stand-in host's document must give those pixels back.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ImageHandler.h"
#include "bmp_files.h"
#include "container_files.h"
#include "host_document.h"
#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "scratch_dir.h"
#include "tiff_files.h"

namespace {

// Builds one small image file for every pixel layout in a table, writes it to a scratch directory,
// and checks that both the image handler and the host document loader return the same known
// pixels. BMP and grey-with-alpha TIFF bytes are assembled by hand, PNG by LodePNG, and the other
// TIFF, JPEG and PSD files by the image library or the container helpers. Every writer takes the
// same top-down `Pixels` list, and each `Layout` row pairs a writer with its expected pixels and
// tolerance. A second test embeds one ICC profile in PNG, JPEG and v5 BMP files and checks that
// both loaders return it unchanged.
constexpr int kWidth = 4, kHeight = 2;

// One expected pixel, with every channel on 0..1 so it can be compared directly with both loaders'
// float output.
struct Px {
    double r, g, b, a;
};
using Pixels = std::vector<Px>;  // kWidth x kHeight, rows top-down

// Scales 8-bit channel values onto 0..1: for example 128 becomes 0.50196; alpha defaults to
// opaque.
Px rgb(int r, int g, int b, int a = 255) { return {r / 255.0, g / 255.0, b / 255.0, a / 255.0}; }
Px grey(int v, int a = 255) { return rgb(v, v, v, a); }

// Eight entries, one per pixel of the 4 x 2 image, all distinct so a palette can give each its own
// index.
const Pixels kColours = {rgb(255, 0, 0), rgb(0, 255, 0),     rgb(0, 0, 255),  rgb(255, 255, 255),
                         rgb(0, 0, 0),   rgb(128, 64, 192), rgb(255, 128, 0), rgb(0, 200, 200)};
const Pixels kGreys = {grey(0), grey(255), grey(128), grey(64), grey(32), grey(200), grey(100), grey(17)};
// Only pure black and white, so a 1-bit palette of black and white can hold every pixel.
const Pixels kBlackWhite = {grey(0), grey(255), grey(255), grey(0), grey(255), grey(0), grey(0), grey(255)};
// Alphas span 0 to 255, so a loader that drops or premultiplies alpha gives different RGB or
// transparency values.
const Pixels kGreysWithAlpha = {grey(0, 255), grey(255, 0),  grey(128, 128), grey(64, 64),
                                grey(32, 200), grey(200, 32), grey(100, 17),  grey(17, 100)};
// Each grey twice, at two alphas: an alpha kept for each grey value loses one.
const Pixels kRepeatedGreysWithAlpha = {grey(0, 255), grey(100, 0),   grey(200, 128), grey(255, 64),
                                        grey(0, 17),  grey(100, 255), grey(200, 200), grey(255, 0)};
// Same colours as kColours, each with its own alpha, for layouts that store four channels.
const Pixels kColoursWithAlpha = {rgb(255, 0, 0, 255), rgb(0, 255, 0, 0),       rgb(0, 0, 255, 128),
                                  rgb(255, 255, 255, 64), rgb(0, 0, 0, 200),     rgb(128, 64, 192, 255),
                                  rgb(255, 128, 0, 32),  rgb(0, 200, 200, 100)};
// Flat, since JPEG is lossy.
const Pixels kFlatGrey(kWidth * kHeight, grey(100));
// C 0, M 128, Y 255, K 64 as RGB: (255 - C)(255 - K) / 255 and so on.
const Pixels kFlatCmyk(kWidth * kHeight, {191 / 255.0, 127 * 191 / 255.0 / 255.0, 0.0, 1.0});
// No ink at all: white, not a colour wrapped past 255.
const Pixels kFlatWhite(kWidth * kHeight, rgb(255, 255, 255));
// Flat inks as a CMYK photo without a profile shows them: each colour white
// less its ink, darkened by black.
template <int C, int M, int Y, int K>
const Pixels kFlatInks(kWidth* kHeight, {(1 - C / 255.0) * (1 - K / 255.0), (1 - M / 255.0) * (1 - K / 255.0),
                                         (1 - Y / 255.0) * (1 - K / 255.0), 1.0});

// Rounds a 0..1 value back to the nearest 8-bit step, so rgb(v) always gives back exactly v.
int byte(double v) { return static_cast<int>(std::lround(v * 255.0)); }
// Widens to 16 bits by rounding, so an 8-bit v becomes v * 257: 128/255 gives 32896, with no loss
// on the way back.
int word(double v) { return static_cast<int>(std::lround(v * 65535.0)); }

// ---- BMP, written by hand behind a 40-byte, v4 or v5 info header: masks or
// palette, rows bottom-up.

std::vector<unsigned char> bmpFile(uint32_t header, unsigned bits, uint32_t compression,
                                   const std::vector<uint32_t>& masks, const Pixels& palette,
                                   const std::vector<unsigned char>& rows, bool paletteCounted = true) {
    // Palette entries are stored blue, green, red, then a zero reserved byte, four bytes each.
    std::vector<unsigned char> entries;
    for (const Px& p : palette)
        entries.insert(entries.end(), {static_cast<unsigned char>(byte(p.b)), static_cast<unsigned char>(byte(p.g)),
                                       static_cast<unsigned char>(byte(p.r)), 0});
    // Hands every part to the shared BMP writer; the palette count is written into the header only
    // when paletteCounted is true.
    return ::bmpFile(BmpParts{header, kWidth, kHeight, bits, compression, masks, entries, rows, {}, paletteCounted});
}

// Rows bottom-up, each padded to 4 bytes; pixel() appends one pixel's bits
// to a bit string of the row.
template <typename PixelBits>
std::vector<unsigned char> bmpRows(unsigned bits, const Pixels& pixels, PixelBits pixel) {
    // Each row is padded to a multiple of 4 bytes: at 1 or 4 bits 4 pixels fit in 4 bytes, at 16
    // bits they take 8, at 24 bits 12 bytes.
    const size_t rowBytes = (kWidth * bits + 31) / 32 * 4;
    std::vector<unsigned char> rows;
    // BMP rows run bottom-up, so the bottom image row (y = 1) is written first.
    for (int y = kHeight - 1; y >= 0; --y) {
        std::vector<unsigned char> row(rowBytes, 0);
        for (int x = 0; x < kWidth; ++x) {
            // The index passed to pixel() is the pixel's top-down position, which palette writers
            // use as its palette index.
            const uint32_t v = pixel(pixels[size_t(y * kWidth + x)], size_t(y * kWidth + x));
            // Pixels narrower than a byte are packed from the most significant bit: at 4 bits
            // pixel 0 fills the high nibble (shift 4) and pixel 1 the low one (shift 0).
            if (bits < 8) {
                const size_t bit = size_t(x) * bits;
                row[bit / 8] |= static_cast<unsigned char>(v << (8 - bits - bit % 8));
            } else {
                // Wider pixels are written least significant byte first, so a bgra() value of 24
                // bits yields blue, green, red and drops its alpha byte.
                for (unsigned i = 0; i < bits / 8; ++i) row[size_t(x) * bits / 8 + i] = static_cast<unsigned char>(v >> (8 * i));
            }
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

// Palette BMP whose palette lists the image's own pixels in order, so pixel i points at entry i;
// eight pixels fit both 4-bit and 8-bit indexes.
template <unsigned Bits, uint32_t Header = kBmpV3>
std::vector<unsigned char> bmpPalette(const Pixels& pixels) {
    // One palette entry per pixel, in pixel order (1-bit: black and white).
    const Pixels palette = Bits == 1 ? Pixels{grey(0), grey(255)} : pixels;
    return bmpFile(Header, Bits, kBmpRgb, {}, palette, bmpRows(Bits, pixels, [](const Px& p, size_t i) {
                       // At 1 bit the index is 1 (white) when red is over one half, otherwise 0
                       // (black).
                       return Bits == 1 ? uint32_t(p.r > 0.5) : uint32_t(i);
                   }));
}
// A full palette whose count the header leaves 0, as many programs write it.
template <unsigned Bits, uint32_t Header>
std::vector<unsigned char> bmpPaletteUncounted(const Pixels& pixels) {
    Pixels palette = pixels;
    // Pads the palette with black to the full 2^Bits entries, for example 256 at 8 bits, since the
    // header gives no count.
    palette.resize(size_t(1) << Bits, grey(0));
    return bmpFile(Header, Bits, kBmpRgb, {}, palette,
                   bmpRows(Bits, pixels, [](const Px&, size_t i) { return uint32_t(i); }), false);
}
// Packs 5 bits per channel, red highest, with the top bit unused: 192 >> 3 is 24, so reading back
// loses up to 7 of 8 bits.
uint32_t x1r5g5b5(const Px& p, size_t) {
    return uint32_t(byte(p.r) >> 3) << 10 | uint32_t(byte(p.g) >> 3) << 5 | uint32_t(byte(p.b) >> 3);
}
// Plain 16-bit RGB compression without masks, which BMP readers take as 5-5-5.
std::vector<unsigned char> bmp555(const Pixels& pixels) {
    return bmpFile(kBmpV3, 16, kBmpRgb, {}, {}, bmpRows(16, pixels, x1r5g5b5));
}
// The same pixels with their masks given, as some programs write them.
std::vector<unsigned char> bmp555Fields(const Pixels& pixels) {
    return bmpFile(kBmpV3, 16, kBmpBitFields, {0x7C00, 0x03E0, 0x001F}, {}, bmpRows(16, pixels, x1r5g5b5));
}
template <uint32_t Header = kBmpV3>
std::vector<unsigned char> bmp565(const Pixels& pixels) {
    // 5-6-5 needs explicit masks; green keeps 6 bits, so 64 >> 2 is 16.
    return bmpFile(Header, 16, kBmpBitFields, {0xF800, 0x07E0, 0x001F}, {}, bmpRows(16, pixels, [](const Px& p, size_t) {
                       return uint32_t(byte(p.r) >> 3) << 11 | uint32_t(byte(p.g) >> 2) << 5 | uint32_t(byte(p.b) >> 3);
                   }));
}
// Alpha in the top byte and blue in the bottom, so the little-endian write in bmpRows stores blue,
// green, red, alpha.
uint32_t bgra(const Px& p, size_t) {
    return uint32_t(byte(p.a)) << 24 | uint32_t(byte(p.r)) << 16 | uint32_t(byte(p.g)) << 8 | uint32_t(byte(p.b));
}
template <uint32_t Header = kBmpV3>
std::vector<unsigned char> bmp24(const Pixels& pixels) {
    return bmpFile(Header, 24, kBmpRgb, {}, {}, bmpRows(24, pixels, bgra));
}
// A 32-bit BMP with no masks, storing alpha in the fourth byte of each pixel.
std::vector<unsigned char> bmp32(const Pixels& pixels) { return bmpFile(kBmpV3, 32, kBmpRgb, {}, {}, bmpRows(32, pixels, bgra)); }
// A v4 or v5 header carries the alpha mask too.
template <uint32_t Header = kBmpV3>
std::vector<unsigned char> bmp32Fields(const Pixels& pixels) {
    // The fourth mask marks the top byte as alpha.
    return bmpFile(Header, 32, kBmpBitFields, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, {},
                   bmpRows(32, pixels, bgra));
}
// Without an alpha mask the top byte is padding (0 here): the pixels are opaque.
template <uint32_t Header>
std::vector<unsigned char> bmp32FieldsNoAlpha(const Pixels& pixels) {
    // The masked-off top byte is written as zero, so a reader that took it as alpha would see
    // every pixel transparent.
    return bmpFile(Header, 32, kBmpBitFields, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, {},
                   bmpRows(32, pixels, [](const Px& p, size_t i) { return bgra(p, i) & 0x00FFFFFF; }));
}

// ---- PNG, written by LodePNG in exactly the colour type and depth asked.

std::vector<unsigned char> png(const Pixels& pixels, LodePNGColorType type, unsigned depth) {
    lodepng::State state;
    // Without auto_convert LodePNG would choose its own colour type and depth; turning it off and
    // setting raw and file modes alike writes exactly the type asked.
    state.encoder.auto_convert = 0;
    state.info_raw.colortype = state.info_png.color.colortype = type;
    state.info_raw.bitdepth = state.info_png.color.bitdepth = depth;
    std::vector<unsigned char> raw;
    // PNG raw 16-bit samples go high byte first.
    auto sample = [&](double v) {
        if (depth == 16) {
            raw.push_back(static_cast<unsigned char>(word(v) >> 8));
            raw.push_back(static_cast<unsigned char>(word(v) & 0xFF));
        } else {
            raw.push_back(static_cast<unsigned char>(byte(v)));
        }
    };
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Px& p = pixels[i];
        switch (type) {
            // Grey layouts use red as the grey value, since their pixels have equal channels.
            case LCT_GREY: sample(p.r); break;
            case LCT_GREY_ALPHA: sample(p.r), sample(p.a); break;
            case LCT_RGB: sample(p.r), sample(p.g), sample(p.b); break;
            case LCT_RGBA: sample(p.r), sample(p.g), sample(p.b), sample(p.a); break;
            // Each pixel adds its own opaque entry to both the raw and the file palette, so the
            // palette has eight entries and pixel i stores index i as one byte.
            case LCT_PALETTE:
                for (LodePNGColorMode* mode : {&state.info_raw, &state.info_png.color})
                    lodepng_palette_add(mode, static_cast<unsigned char>(byte(p.r)), static_cast<unsigned char>(byte(p.g)),
                                        static_cast<unsigned char>(byte(p.b)), 255);
                raw.push_back(static_cast<unsigned char>(i));
                break;
            default: break;
        }
    }
    std::vector<unsigned char> out;
    // lodepng::encode returns 0 on success; a failure fails the test and returns whatever is in
    // out.
    EXPECT_EQ(lodepng::encode(out, raw, kWidth, kHeight, state), 0u);
    return out;
}

// ---- TIFF and JPEG, written by the image library from a bitmap of the type.

std::vector<unsigned char> saved(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, int flags) {
    // Writes the bitmap to memory through the encode helper and then frees it, so callers hand
    // over the bitmap and must not use it afterwards.
    std::vector<unsigned char> bytes = encode(format, bitmap, flags);
    FreeImage_Unload(bitmap);
    // An empty result fails the test but is still returned, so the load that follows also fails.
    EXPECT_FALSE(bytes.empty());
    return bytes;
}

// Fills a library bitmap from the top-down pixels and returns it so the call can be passed
// straight to saved().
template <typename Set>
FIBITMAP* filled(FIBITMAP* bitmap, const Pixels& pixels, Set set) {
    for (int y = 0; y < kHeight; ++y) {
        // The library's scan lines run bottom-up, so top row y = 0 is scan line kHeight - 1.
        BYTE* row = FreeImage_GetScanLine(bitmap, kHeight - 1 - y);
        for (int x = 0; x < kWidth; ++x) set(row, x, pixels[size_t(y * kWidth + x)]);
    }
    return bitmap;
}

// One 16-bit grey sample per pixel taken from red, written uncompressed.
std::vector<unsigned char> tiffGrey16(const Pixels& pixels) {
    return saved(FIF_TIFF, filled(FreeImage_AllocateT(FIT_UINT16, kWidth, kHeight), pixels, [](BYTE* row, int x, const Px& p) {
                     reinterpret_cast<WORD*>(row)[x] = static_cast<WORD>(word(p.r));
                 }), TIFF_NONE);
}
// Three 16-bit samples per pixel; 8-bit values widen as v * 257, so the kExact check still holds.
std::vector<unsigned char> tiffRgb16(const Pixels& pixels) {
    return saved(FIF_TIFF, filled(FreeImage_AllocateT(FIT_RGB16, kWidth, kHeight), pixels, [](BYTE* row, int x, const Px& p) {
                     reinterpret_cast<FIRGB16*>(row)[x] = {WORD(word(p.r)), WORD(word(p.g)), WORD(word(p.b))};
                 }), TIFF_NONE);
}
// Adds a 16-bit alpha sample, so this layout's transparency is checked too.
std::vector<unsigned char> tiffRgba16(const Pixels& pixels) {
    return saved(FIF_TIFF, filled(FreeImage_AllocateT(FIT_RGBA16, kWidth, kHeight), pixels, [](BYTE* row, int x, const Px& p) {
                     reinterpret_cast<FIRGBA16*>(row)[x] = {WORD(word(p.r)), WORD(word(p.g)), WORD(word(p.b)), WORD(word(p.a))};
                 }), TIFF_NONE);
}
// 32-bit float samples keep each 0..1 value almost exactly, hence the 1e-6 tolerance in its table
// row.
std::vector<unsigned char> tiffFloat(const Pixels& pixels) {
    return saved(FIF_TIFF, filled(FreeImage_AllocateT(FIT_RGBF, kWidth, kHeight), pixels, [](BYTE* row, int x, const Px& p) {
                     reinterpret_cast<FIRGBF*>(row)[x] = {float(p.r), float(p.g), float(p.b)};
                 }), TIFF_NONE);
}
// A single float channel per pixel, from red.
std::vector<unsigned char> tiffFloatGrey(const Pixels& pixels) {
    return saved(FIF_TIFF, filled(FreeImage_AllocateT(FIT_FLOAT, kWidth, kHeight), pixels, [](BYTE* row, int x, const Px& p) {
                     reinterpret_cast<float*>(row)[x] = float(p.r);
                 }), TIFF_NONE);
}
// Four float channels per pixel, alpha last.
std::vector<unsigned char> tiffFloatRgba(const Pixels& pixels) {
    return saved(FIF_TIFF, filled(FreeImage_AllocateT(FIT_RGBAF, kWidth, kHeight), pixels, [](BYTE* row, int x, const Px& p) {
                     reinterpret_cast<FIRGBAF*>(row)[x] = {float(p.r), float(p.g), float(p.b), float(p.a)};
                 }), TIFF_NONE);
}
// ---- TIFF grey with an alpha sample, written by hand (the image library
// writes none), in one strip, two planes or a tile.

template <uint16_t Bits, uint16_t Alpha, uint16_t Photometric = 1, uint16_t Planar = 1, bool Tiled = false,
          bool BigEndian = false>
std::vector<unsigned char> tiffGreyAlpha(const Pixels& pixels) {
    // TIFF tile sizes must be multiples of 16, so the whole 4 x 2 image sits in one 16 x 16 tile
    // whose unused area stays zero.
    constexpr uint32_t kTile = 16;
    constexpr bool kPlanes = Planar == 2;
    const uint32_t across = Tiled ? kTile : kWidth, down = Tiled ? kTile : kHeight;
    // Planar files get one piece per sample, chunky files one piece with two interleaved samples:
    // 8-bit chunky strips take 4 * 2 * 2 = 16 bytes, 16-bit planar tiles 16 * 16 * 2 = 512 bytes
    // each.
    std::vector<Bytes> pieces(kPlanes ? 2 : 1, Bytes(size_t(across) * down * (kPlanes ? 1 : 2) * Bits / 8, 0));
    // at counts samples, not bytes; a 16-bit sample takes bytes 2 * at and 2 * at + 1, high byte
    // first only when BigEndian.
    auto put = [](Bytes& piece, size_t at, unsigned value) {
        if (Bits == 8) {
            piece[at] = uint8_t(value);
            return;
        }
        piece[2 * at + (BigEndian ? 0 : 1)] = uint8_t(value >> 8);
        piece[2 * at + (BigEndian ? 1 : 0)] = uint8_t(value);
    };
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const Px& p = pixels[size_t(y) * kWidth + x];
            const unsigned grey = Bits == 16 ? unsigned(word(p.r)) : unsigned(byte(p.r));
            // A zero photometric turns grey over, 8-bit 200 being stored as 55; alpha is never
            // turned over.
            const unsigned samples[2] = {Photometric == 0 ? (1u << Bits) - 1 - grey : grey,
                                         Bits == 16 ? unsigned(word(p.a)) : unsigned(byte(p.a))};
            // The stride is the strip or tile width, so pixel (1, 1) is sample slot 5 in a strip
            // but 17 in a tile.
            const size_t at = size_t(y) * across + x;
            for (size_t s = 0; s < 2; ++s) {
                // Planar files put grey in piece 0 and alpha in piece 1 at the same slot; chunky
                // files interleave them as grey, alpha.
                if (kPlanes) put(pieces[s], at, samples[s]);
                else put(pieces[0], at * 2 + s, samples[s]);
            }
        }
    }
    // Describes one page with two samples per pixel; the given pieces become its strips or, when
    // tileWidth is set, its tiles.
    tiff::Page page;
    page.width = kWidth, page.height = kHeight;
    page.samples = 2, page.bits = Bits, page.photometric = Photometric, page.planar = Planar;
    if (Tiled) page.tileWidth = page.tileHeight = kTile;
    page.pieces = pieces;
    page.fields = {{338, tiff::kShort, {Alpha}}};  // ExtraSamples: 1 associated, 2 unassociated alpha
    // The byte order chosen here is passed to the file writer as well, so the header and the
    // 16-bit samples agree.
    return tiff::file({page}, BigEndian);
}

std::vector<unsigned char> jpegGrey(const Pixels& pixels) {
    // An 8-bit bitmap with a grey ramp palette, where each index equals its grey, so the stored
    // byte is the grey value itself.
    FIBITMAP* bitmap = FreeImage_Allocate(kWidth, kHeight, 8);
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    for (int i = 0; i < 256; ++i) palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    return saved(FIF_JPEG, filled(bitmap, pixels, [](BYTE* row, int x, const Px& p) { row[x] = BYTE(byte(p.r)); }),
                 JPEG_QUALITYSUPERB);
}
// The library writes a 32-bit bitmap marked CMYK as a CMYK JPEG (inverted,
// with the Adobe marker, as Photoshop does), every pixel of these inks.
template <BYTE C, BYTE M, BYTE Y, BYTE K>
std::vector<unsigned char> jpegCmyk(const Pixels& pixels) {
    FIBITMAP* bitmap = FreeImage_Allocate(kWidth, kHeight, 32);
    // Marks the bitmap's pixels as CMYK through its profile flags; no profile data is attached.
    FreeImage_GetICCProfile(bitmap)->flags |= FIICC_COLOR_IS_CMYK;
    // Every pixel gets the same four ink bytes in C, M, Y, K order and ignores the given pixels,
    // so the expected image must be flat.
    return saved(FIF_JPEG, filled(bitmap, pixels, [](BYTE* row, int x, const Px&) {
                     BYTE* p = row + 4 * x;
                     p[0] = C, p[1] = M, p[2] = Y, p[3] = K;
                 }), JPEG_QUALITYSUPERB);
}

// A raw CMYK Photoshop file, every pixel of these inks; Photoshop stores
// each ink inverted (255: none).
template <BYTE C, BYTE M, BYTE Y, BYTE K>
std::vector<unsigned char> psdCmyk(const Pixels&) {
    // The pixel list is unused: each of the four channels is filled with one ink value for all
    // eight pixels.
    PsdParts parts;
    parts.channels = 4;
    parts.mode = 4;
    parts.width = kWidth;
    parts.height = kHeight;
    // Channels are stored one after another, each ink inverted: C 0 becomes 255 and M 128 becomes
    // 127.
    for (BYTE ink : {C, M, Y, K}) parts.imageData.insert(parts.imageData.end(), kWidth * kHeight, BYTE(255 - ink));
    return psdFile(parts);
}

// One table row: the file to write, how to write it, and what both loaders must return.
struct Layout {
    const char* name;
    const char* file;
    // A reference into the namespace-level pixel constants, which live as long as the program.
    const Pixels& pixels;
    // A plain function pointer, so the table's lambdas must capture nothing.
    std::vector<unsigned char> (*write)(const Pixels&);
    double tolerance;  // on 0..1
    bool alpha;        // the host keeps a transparency
    bool hostLoads;    // false: the host reads 8- and 16-bit files only
};

// gtest calls this to print a failing parameter by name instead of dumping its bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// Half an 8-bit step, so a channel off by one full step fails.
constexpr double kExact = 0.5 / 255;
// Truncating to 5 bits drops up to 7 of the 8-bit value, which stays under this bound.
constexpr double kFiveBits = 8.0 / 255;  // a 5- or 6-bit channel widened to 8 bits
// JPEG's loss is allowed three 8-bit steps even at the highest quality.
constexpr double kLossy = 3.0 / 255;

// Each name must be unique and made only of letters, digits and underscores, since it becomes the
// test's name.
const Layout kLayouts[] = {
    {"Bmp1BitPalette", "p1.bmp", kBlackWhite, bmpPalette<1>, kExact, false, true},
    {"Bmp4BitPalette", "p4.bmp", kColours, bmpPalette<4>, kExact, false, true},
    {"Bmp8BitPalette", "p8.bmp", kColours, bmpPalette<8>, kExact, false, true},
    {"Bmp16Bit555", "x1r5g5b5.bmp", kColours, bmp555, kFiveBits, false, true},
    {"Bmp16Bit555BitFields", "x1r5g5b5fields.bmp", kColours, bmp555Fields, kFiveBits, false, true},
    {"Bmp16Bit565BitFields", "r5g6b5.bmp", kColours, bmp565<>, kFiveBits, false, true},
    {"Bmp24Bit", "bgr.bmp", kColours, bmp24<>, kExact, false, true},
    {"Bmp32Bit", "bgra.bmp", kColoursWithAlpha, bmp32, kExact, true, true},
    {"Bmp32BitBitFields", "fields.bmp", kColoursWithAlpha, bmp32Fields<>, kExact, true, true},
    // v4 and v5 headers, as most programs write BMP files.
    {"BmpV4_24Bit", "v4.bmp", kColours, bmp24<kBmpV4>, kExact, false, true},
    {"BmpV4_4BitPalette", "v4p4.bmp", kColours, bmpPalette<4, kBmpV4>, kExact, false, true},
    {"BmpV4_8BitPalette", "v4p8.bmp", kColours, bmpPalette<8, kBmpV4>, kExact, false, true},
    {"BmpV4_16Bit565", "v4r5g6b5.bmp", kColours, bmp565<kBmpV4>, kFiveBits, false, true},
    {"BmpV4_32BitBitFieldsAlpha", "v4fields.bmp", kColoursWithAlpha, bmp32Fields<kBmpV4>, kExact, true, true},
    {"BmpV5_24Bit", "v5.bmp", kColours, bmp24<kBmpV5>, kExact, false, true},
    {"BmpV5_4BitPalette", "v5p4.bmp", kColours, bmpPalette<4, kBmpV5>, kExact, false, true},
    {"BmpV5_8BitPalette", "v5p8.bmp", kColours, bmpPalette<8, kBmpV5>, kExact, false, true},
    {"BmpV5_8BitPaletteUncounted", "v5p8all.bmp", kColours, bmpPaletteUncounted<8, kBmpV5>, kExact, false, true},
    {"BmpV5_16Bit565", "v5r5g6b5.bmp", kColours, bmp565<kBmpV5>, kFiveBits, false, true},
    {"BmpV5_32BitBitFieldsAlpha", "v5fields.bmp", kColoursWithAlpha, bmp32Fields<kBmpV5>, kExact, true, true},
    {"BmpV5_32BitBitFieldsNoAlpha", "v5opaque.bmp", kColours, bmp32FieldsNoAlpha<kBmpV5>, kExact, true, true},
    {"PngGrey", "grey.png", kGreys, [](const Pixels& p) { return png(p, LCT_GREY, 8); }, kExact, false, true},
    {"PngGreyAlpha", "greyalpha.png", kGreysWithAlpha, [](const Pixels& p) { return png(p, LCT_GREY_ALPHA, 8); },
     kExact, true, true},
    {"PngPalette", "palette.png", kColours, [](const Pixels& p) { return png(p, LCT_PALETTE, 8); }, kExact, false,
     true},
    {"Png16BitRgb", "rgb16.png", kColours, [](const Pixels& p) { return png(p, LCT_RGB, 16); }, kExact, false, true},
    {"Png16BitRgba", "rgba16.png", kColoursWithAlpha, [](const Pixels& p) { return png(p, LCT_RGBA, 16); }, kExact,
     true, true},
    {"Tiff16BitGrey", "grey16.tif", kGreys, tiffGrey16, kExact, false, true},
    {"Tiff16BitRgb", "rgb16.tif", kColours, tiffRgb16, kExact, false, true},
    {"Tiff16BitRgba", "rgba16.tif", kColoursWithAlpha, tiffRgba16, kExact, true, true},
    // Grey with an alpha sample: every pixel's grey and alpha as stored,
    // an associated alpha's too (as an RGB TIFF's), a minimum of white
    // turned over.
    {"TiffGreyAlpha", "ga.tif", kRepeatedGreysWithAlpha, tiffGreyAlpha<8, 2>, kExact, true, true},
    {"TiffGreyAssociatedAlpha", "gaa.tif", kRepeatedGreysWithAlpha, tiffGreyAlpha<8, 1>, kExact, true, true},
    {"TiffGreyAlphaMinIsWhite", "gaw.tif", kRepeatedGreysWithAlpha, tiffGreyAlpha<8, 2, 0>, kExact, true, true},
    {"TiffGreyAlphaInPlanes", "gap.tif", kRepeatedGreysWithAlpha, tiffGreyAlpha<8, 2, 1, 2>, kExact, true, true},
    {"TiffGreyAlphaInATile", "gat.tif", kRepeatedGreysWithAlpha, tiffGreyAlpha<8, 2, 1, 1, true>, kExact, true,
     true},
    {"TiffGreyAlphaInTiledPlanes", "gatp.tif", kRepeatedGreysWithAlpha, tiffGreyAlpha<8, 2, 1, 2, true>, kExact,
     true, true},
    {"Tiff16BitGreyAlpha", "ga16.tif", kRepeatedGreysWithAlpha, tiffGreyAlpha<16, 2>, kExact, true, true},
    {"Tiff16BitGreyAlphaBigEndian", "ga16mm.tif", kRepeatedGreysWithAlpha,
     tiffGreyAlpha<16, 2, 1, 1, false, true>, kExact, true, true},
    {"Tiff16BitGreyAlphaInPlanes", "ga16p.tif", kRepeatedGreysWithAlpha, tiffGreyAlpha<16, 2, 1, 2>, kExact, true,
     true},
    {"TiffFloatRgb", "float.tif", kColours, tiffFloat, 1e-6, false, false},
    {"TiffFloatGrey", "floatgrey.tif", kGreys, tiffFloatGrey, 1e-6, false, false},
    {"TiffFloatRgba", "floatrgba.tif", kColoursWithAlpha, tiffFloatRgba, 1e-6, true, false},
    {"JpegGrey", "grey.jpg", kFlatGrey, jpegGrey, kLossy, false, true},
    {"JpegCmyk", "cmyk.jpg", kFlatCmyk, jpegCmyk<0, 128, 255, 64>, kLossy, false, true},
    {"JpegCmykNoInk", "noink.jpg", kFlatWhite, jpegCmyk<0, 0, 0, 0>, kExact, false, true},
    {"JpegCmykCyan", "cyan.jpg", kFlatInks<255, 0, 0, 0>, jpegCmyk<255, 0, 0, 0>, kLossy, false, true},
    {"JpegCmykCyanWithBlack", "cyanblack.jpg", kFlatInks<255, 0, 0, 100>, jpegCmyk<255, 0, 0, 100>, kLossy, false,
     true},
    {"PsdCmyk", "cmyk.psd", kFlatCmyk, psdCmyk<0, 128, 255, 64>, kExact, false, true},
};

class PixelLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(PixelLayouts, LoadWithTheirColoursInBothLoaders) {
    const Layout& l = GetParam();
    ScratchDir dir;
    // Each case writes its file into its own scratch directory under the row's file name.
    const std::string path = dir.write(l.file, l.write(l.pixels));

    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    // Without a loaded image of the right size the pixel loop would read the wrong data, so these
    // checks stop the test.
    ASSERT_TRUE(handler.loadMainImage(path, errorFlag, errorText)) << "image handler";
    EXPECT_FALSE(errorFlag) << errorText;
    ASSERT_EQ(handler.mainImage.width, kWidth);
    ASSERT_EQ(handler.mainImage.height, kHeight);
    // The handler keeps three floats per pixel in the same top-down order as Pixels; only RGB is
    // compared, not alpha.
    for (size_t i = 0; i < l.pixels.size(); ++i) {
        const float* got = handler.mainImage.data + i * 3;
        const Px& want = l.pixels[i];
        EXPECT_NEAR(got[0], want.r, l.tolerance) << "image handler, red of pixel " << i;
        EXPECT_NEAR(got[1], want.g, l.tolerance) << "image handler, green of pixel " << i;
        EXPECT_NEAR(got[2], want.b, l.tolerance) << "image handler, blue of pixel " << i;
    }
    // Frees the handler's image before the host loads the same file.
    handler.ClearImageData();

    host::Document doc;
    std::string error;
    // Float layouts must fail in the host with exactly this message, and then there is nothing
    // more to check.
    if (!l.hostLoads) {
        EXPECT_FALSE(host::loadDocument(path, 0, host::ColorMode::RGB, doc, error));
        EXPECT_EQ(error, "only 8- and 16-bit images are supported: " + path);
        return;
    }
    ASSERT_TRUE(host::loadDocument(path, 0, host::ColorMode::RGB, doc, error)) << error;
    ASSERT_EQ(doc.width, kWidth);
    ASSERT_EQ(doc.height, kHeight);
    // Checked before the pixels, so a lost or extra alpha shows as its own failure.
    EXPECT_EQ(doc.hasTransparency, l.alpha);
    for (size_t i = 0; i < l.pixels.size(); ++i) {
        // Turns the flat top-down index back into the column and row the host document takes.
        const int32 x = int32(i % kWidth), y = int32(i / kWidth);
        const Px& want = l.pixels[i];
        // Composite channels 0, 1 and 2 hold red, green and blue, compared with the same tolerance
        // as the handler's.
        EXPECT_NEAR(doc.get(doc.composite[0], x, y), want.r, l.tolerance) << "host, red of pixel " << i;
        EXPECT_NEAR(doc.get(doc.composite[1], x, y), want.g, l.tolerance) << "host, green of pixel " << i;
        EXPECT_NEAR(doc.get(doc.composite[2], x, y), want.b, l.tolerance) << "host, blue of pixel " << i;
        // Alpha is compared only when the host reports a transparency; when that disagrees with
        // the row, the check above already fails.
        if (doc.hasTransparency) {
            EXPECT_NEAR(doc.get(doc.transparency, x, y), want.a, l.tolerance) << "host, alpha of pixel " << i;
        }
    }
}

// A file's embedded profile, read from the bytes both loaders check, reaches
// both byte for byte.
std::vector<unsigned char> withProfile(FREE_IMAGE_FORMAT format, const std::vector<unsigned char>& profile) {
    // A 24-bit bitmap with the profile attached; the profile is the only thing checked, and the
    // call takes a non-const pointer, hence the cast.
    FIBITMAP* bitmap = FreeImage_Allocate(kWidth, kHeight, 24);
    FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(profile.data()), static_cast<long>(profile.size()));
    // No flags, so each format is written with the library's default options.
    return saved(format, bitmap, 0);
}
std::vector<unsigned char> v5BmpWithProfile(const std::vector<unsigned char>& profile) {
    BmpParts parts;
    parts.header = kBmpV5;
    parts.width = kWidth;
    parts.height = kHeight;
    // Real kColours pixels through the same row packer as the 24-bit layouts, with the profile
    // placed by the BMP writer.
    parts.pixels = bmpRows(24, kColours, bgra);
    parts.profile = profile;
    return bmpFile(parts);
}

TEST(ImageLoading, EmbeddedProfilesReachBothLoadersByteForByte) {
    const std::vector<unsigned char> profile = srgbProfileBytes();
    // One row per container, each expected to carry the same profile bytes.
    const struct {
        const char* file;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"icc.png", withProfile(FIF_PNG, profile)},
        {"icc.jpg", withProfile(FIF_JPEG, profile)},
        {"icc.bmp", v5BmpWithProfile(profile)},
    };
    for (const auto& c : cases) {
        // Marks every failure inside the loop with the file it came from.
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        const std::string path = dir.write(c.file, c.bytes);
        ImageHandler handler;
        bool errorFlag = false;
        std::string errorText;
        ASSERT_TRUE(handler.loadMainImage(path, errorFlag, errorText));
        // Compares the handler's profile, a pointer and a size, with the original bytes one by
        // one.
        EXPECT_EQ(std::vector<unsigned char>(handler.iccProfile, handler.iccProfile + handler.iccProfileSize), profile);
        handler.ClearImageData();
        host::Document doc;
        std::string error;
        ASSERT_TRUE(host::loadDocument(path, 0, host::ColorMode::RGB, doc, error)) << error;
        // The host's copy must match the same bytes, so both loaders see one profile.
        EXPECT_EQ(std::vector<unsigned char>(doc.iccProfile.begin(), doc.iccProfile.end()), profile);
    }
}

// Names each instance by its row, so a failure shows, for example, Bmp24Bit rather than a number.
INSTANTIATE_TEST_SUITE_P(ImageLoading, PixelLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
