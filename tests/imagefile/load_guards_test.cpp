// What both loaders do before and while the image library decodes a file:
// a regular file only, one size limit checked on the header, the pixel data
// a header declares inside the file, a decode the library reports as failed
// refused, and its messages never printed.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ImageHandler.h"
#include "bmp_files.h"
#include "container_files.h"
#include "host_document.h"
#include "image_file_fixtures.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A BMP with the given info header; after it the masks or palette and the
// pixel data as given.
Bytes bmp(int32_t width, int32_t height, unsigned bits, uint32_t compression, const Bytes& palette,
          const Bytes& pixels, const std::vector<uint32_t>& masks = {}, uint32_t header = kBmpV3) {
    return bmpFile({header, width, height, bits, compression, masks, palette, pixels, {}});
}

// A grey palette of 256 entries.
Bytes greyPalette() {
    Bytes p;
    for (unsigned i = 0; i < 256; ++i) p.insert(p.end(), {BYTE(i), BYTE(i), BYTE(i), 0});
    return p;
}

// 1,206 bytes, as found: an 8-bit run-length BMP declaring 24 x 8,323,088
// pixels (fewer than 2^28) whose 128 bytes of runs end the bitmap early.
Bytes tallRunLengthBmp() {
    Bytes runs;
    for (int i = 0; i < 31; ++i) runs.insert(runs.end(), {24, BYTE(i * 8), 0, 0});  // a row of one value, end of line
    runs.insert(runs.end(), {0, 0, 0, 1});                                          // end of bitmap
    return bmp(24, 8323088, 8, 1, greyPalette(), runs);
}

// An uncompressed 24-bit BMP of 64 x 64 whose rows stop halfway.
Bytes cutBmp(uint32_t header = kBmpV3) { return bmp(64, 64, 24, 0, {}, Bytes(64 * 3 * 32, 0x80), {}, header); }

// A 24-bit BMP behind an OS/2 1.x header (12 bytes, 16-bit sides) with the
// given pixel data.
Bytes os2Bmp(uint16_t width, uint16_t height, const Bytes& pixels) {
    Bytes b = {'B', 'M'};
    putLe32(b, 14 + 12 + static_cast<uint32_t>(pixels.size()));
    putLe32(b, 0);
    putLe32(b, 14 + 12);
    putLe32(b, 12);
    for (uint32_t v : {uint32_t(width), uint32_t(height), 1u, 24u}) putLe16(b, v);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// The first 14 + kept bytes of a sound v4 or v5 BMP: cut inside its info header.
Bytes headerCutBmp(uint32_t header, size_t kept) {
    Bytes file = bmp(4, 2, 24, 0, {}, Bytes(12 * 2, 0x80), {}, header);
    file.resize(14 + kept);
    return file;
}

// A 32-bit bit-field BMP whose masks put red in the low byte: the library
// would read it as blue, green, red bytes all the same.
Bytes redInTheLowByteBmp(uint32_t header = kBmpV3) {
    return bmp(4, 2, 32, 3, {}, Bytes(4 * 4 * 2, 0x40), {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0}, header);
}

// A 4 x 2 bit-field BMP with the usual colour masks and the given alpha mask.
Bytes alphaMaskBmp(uint32_t header, unsigned bits, uint32_t alpha) {
    const std::vector<uint32_t> colours = bits == 16 ? std::vector<uint32_t>{0x7C00, 0x03E0, 0x001F}
                                                     : std::vector<uint32_t>{0x00FF0000, 0x0000FF00, 0x000000FF};
    std::vector<uint32_t> masks = colours;
    masks.push_back(alpha);
    return bmp(4, 2, bits, 3, {}, Bytes(4 * bits / 8 * 2, 0x40), masks, header);
}

// A v5 BMP whose embedded profile, the last thing in it, runs one byte past
// the end of the file.
Bytes profilePastTheEndBmp(size_t profileBytes = 64) {
    BmpParts parts;
    parts.header = kBmpV5;
    parts.pixels = Bytes(12 * 2, 0x80);
    parts.profile = Bytes(profileBytes, 7);
    Bytes file = bmpFile(parts);
    file.pop_back();
    return file;
}

// A TIFF with its directory first: 8-bit RGB, one strip of the declared
// size's bytes, of which only dataBytes follow.
Bytes tiffWithShortStrip(uint32_t width, uint32_t height, uint32_t dataBytes) {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry entries[] = {{256, 4, width}, {257, 4, height},   {258, 3, 8},
                             {259, 3, 1},     {262, 3, 2},        {273, 4, 8 + 2 + 10 * 12 + 4},
                             {277, 3, 3},     {278, 4, height},   {279, 4, width * height * 3},
                             {284, 3, 1}};
    Bytes b = {'I', 'I', 42, 0};
    putLe32(b, 8);
    putLe16(b, 10);
    for (const Entry& e : entries) {
        putLe16(b, e.tag);
        putLe16(b, e.type);
        putLe32(b, 1);
        putLe32(b, e.value);  // a SHORT sits in the low half, little-endian
    }
    putLe32(b, 0);
    for (uint32_t i = 0; i < dataBytes; ++i) b.push_back(static_cast<unsigned char>(i * 37));
    return b;
}

// A PNG declaring width x height RGB pixels, with the start of a stream only.
Bytes pngHeaderOnly(uint32_t width, uint32_t height) {
    Bytes header = be32s({width, height});
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    return pngChunks({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
                     {{"IHDR", header}, {"IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00}}, {"IEND", {}}});
}

// A sound file of width x height in the format.
Bytes picture(FREE_IMAGE_FORMAT format, int flags, int width, int height) {
    FIBITMAP* bitmap = makeBitmap24(width, height);
    Bytes bytes = encode(format, bitmap, flags);
    FreeImage_Unload(bitmap);
    return bytes;
}

// The first fraction of a sound file of 64 x 48 in the format.
Bytes cut(FREE_IMAGE_FORMAT format, int flags, double fraction) {
    Bytes bytes = picture(format, flags, 64, 48);
    bytes.resize(static_cast<size_t>(double(bytes.size()) * fraction));
    return bytes;
}

enum class Editor { Loads, Refused, MemoryText };

struct Guard {
    const char* name;
    const char* file;
    std::function<void(const std::string& path)> make;
    Editor editor;
    const char* hostError;  // "" when it loads; "%" stands for the path
};

void PrintTo(const Guard& g, std::ostream* os) { *os << g.name; }

std::function<void(const std::string&)> writes(std::function<Bytes()> bytes) {
    return [bytes](const std::string& path) {
        const Bytes b = bytes();
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    };
}

const Guard kGuards[] = {
    {"NamedPipe", "x.png", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, Editor::Refused,
     "cannot read %: not a regular file"},
    {"LinkToADevice", "x.jpg", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
     Editor::Refused, "cannot read %: not a regular file"},
    {"RunLengthBmpOfATallStrip", "tall.bmp", writes(tallRunLengthBmp), Editor::MemoryText,
     "% is 24 x 8323088 pixels: larger than a document can be (268435456 pixels, 300000 a side)"},
    {"SideOneOverTheLimit", "wide.png", writes([] { return pngHeaderOnly(300001, 1); }), Editor::MemoryText,
     "% is 300001 x 1 pixels: larger than a document can be (268435456 pixels, 300000 a side)"},
    {"HeightOneOverTheLimit", "tall.png", writes([] { return pngHeaderOnly(1, 300001); }), Editor::MemoryText,
     "% is 1 x 300001 pixels: larger than a document can be (268435456 pixels, 300000 a side)"},
    {"WidthAtTheLimit", "wide.png", writes([] { return picture(FIF_PNG, 0, 300000, 1); }), Editor::Loads, ""},
    {"HeightAtTheLimit", "tall.png", writes([] { return picture(FIF_PNG, 0, 1, 300000); }), Editor::Loads, ""},
    {"BmpMasksTheLibraryIgnores", "masks.bmp", writes([] { return redInTheLowByteBmp(); }), Editor::Refused,
     "cannot load %"},
    {"BmpV4MasksTheLibraryIgnores", "masks4.bmp", writes([] { return redInTheLowByteBmp(kBmpV4); }),
     Editor::Refused, "cannot load %"},
    {"BmpV5MasksTheLibraryIgnores", "masks5.bmp", writes([] { return redInTheLowByteBmp(kBmpV5); }),
     Editor::Refused, "cannot load %"},
    {"Bmp24BitMasksTheLibraryIgnores", "masks24.bmp",
     writes([] { return bmp(4, 2, 24, 3, {}, Bytes(12 * 2, 0x40), {0x0000FF, 0x00FF00, 0xFF0000}); }),
     Editor::Refused, "cannot load %"},
    {"BmpCutInsideItsMasks", "masks16cut.bmp", writes([] {
         Bytes file = bmp(4, 2, 16, 3, {}, Bytes(8 * 2, 0x40), {0xF800, 0x07E0, 0x001F});
         file.resize(14 + 40 + 6);
         return file;
     }),
     Editor::Refused, "cannot load %"},
    {"Bmp16BitMasksTheLibraryIgnores", "masks16.bmp",
     writes([] { return bmp(4, 2, 16, 3, {}, Bytes(8 * 2, 0x40), {0x0F00, 0x00F0, 0x000F}); }), Editor::Refused,
     "cannot load %"},
    {"BmpV5AlphaInTheLowByte", "alpha5.bmp", writes([] { return alphaMaskBmp(kBmpV5, 32, 0x000000FF); }),
     Editor::Refused, "cannot load %"},
    {"BmpV4AlphaOf16BitPixels", "alpha4.bmp", writes([] { return alphaMaskBmp(kBmpV4, 16, 0x8000); }),
     Editor::Refused, "cannot load %"},
    {"BmpV5ProfilePastTheEnd", "profile5.bmp", writes([] { return profilePastTheEndBmp(); }), Editor::Refused,
     "cannot load %"},
    {"BmpV5EmptyProfileAtTheEnd", "empty5.bmp", writes([] {
         Bytes file = profilePastTheEndBmp(1);
         file[14 + 116] = 0;  // the profile's size: none, right at the end of the file
         return file;
     }),
     Editor::Loads, ""},
    {"BmpV5HoldingJpegData", "jpeg5.bmp", writes([] { return bmp(4, 2, 24, 4, {}, Bytes(12 * 2, 0x80), {}, kBmpV5); }),
     Editor::Refused, "cannot load %"},
    {"TruncatedBmp", "cut.bmp", writes([] { return cutBmp(); }), Editor::Refused, "cannot load %"},
    {"TruncatedBmpV4", "cut4.bmp", writes([] { return cutBmp(kBmpV4); }), Editor::Refused, "cannot load %"},
    {"TruncatedBmpV5", "cut5.bmp", writes([] { return cutBmp(kBmpV5); }), Editor::Refused, "cannot load %"},
    {"BmpV4CutInsideItsMasks", "head4.bmp", writes([] { return headerCutBmp(kBmpV4, 44); }), Editor::Refused,
     "cannot load %"},
    {"BmpV5CutInsideItsHeaderItsPixelsDeclaredInside", "head5in.bmp", writes([] {
         Bytes file = headerCutBmp(kBmpV5, 86);
         file[10] = 54;  // the pixel data's offset: inside what is left of the header
         return file;
     }),
     Editor::Refused, "cannot load %"},
    {"BmpV4CutInsideItsInfoHeader", "head4short.bmp", writes([] { return headerCutBmp(kBmpV4, 30); }),
     Editor::Refused, "cannot load %"},
    {"BmpV5CutInsideItsProfileFields", "head5.bmp", writes([] { return headerCutBmp(kBmpV5, 116); }),
     Editor::Refused, "cannot load %"},
    // Three 24-bit pixels take 9 bytes and a row 12 with its padding.
    {"BmpRowsWithoutTheirPadding", "narrow.bmp", writes([] { return bmp(3, 2, 24, 0, {}, Bytes(9 * 2, 0x80)); }),
     Editor::Refused, "cannot load %"},
    {"BmpRowsWithTheirPadding", "narrow.bmp", writes([] { return bmp(3, 2, 24, 0, {}, Bytes(12 * 2, 0x80)); }),
     Editor::Loads, ""},
    // 33 one-bit pixels take 5 bytes and a row 8 with its padding.
    {"OneBitBmpRowsWithoutTheirPadding", "narrow1.bmp",
     writes([] { return bmp(33, 2, 1, 0, Bytes{0, 0, 0, 0, 255, 255, 255, 0}, Bytes(5 * 2 + 4, 0x55)); }),
     Editor::Refused, "cannot load %"},
    {"BmpPixelsPastTheEnd", "far.bmp", writes([] {
         Bytes file = bmp(3, 2, 24, 0, {}, Bytes(12 * 2, 0x80));
         file[10] = 0xFF;  // the pixel data's offset, 255 bytes past where they are
         return file;
     }),
     Editor::Refused, "cannot load %"},
    {"BmpOs2Header", "os2.bmp", writes([] { return os2Bmp(3, 2, Bytes(12 * 2, 0x80)); }), Editor::Loads, ""},
    {"BmpOs2HeaderWiderThan255", "os2wide.bmp", writes([] { return os2Bmp(300, 2, Bytes(900 * 2, 0x80)); }),
     Editor::Loads, ""},
    {"BmpOs2CutInsideItsHeader", "os2head.bmp", writes([] {
         Bytes file = os2Bmp(3, 2, Bytes(12 * 2, 0x80));
         file.resize(14 + 6);  // the size and the width left
         return file;
     }),
     Editor::Refused, "cannot load %"},
    {"TruncatedBmpOs2", "os2cut.bmp", writes([] { return os2Bmp(3, 2, Bytes(12 + 9, 0x80)); }), Editor::Refused,
     "cannot load %"},
    {"RunLengthBmpV4PixelsPastTheEnd", "far8.bmp", writes([] {
         Bytes file = bmp(4, 2, 8, 1, greyPalette(), {4, 7, 0, 0, 4, 9, 0, 1}, {}, kBmpV4);
         file[13] = 0x10;  // the pixel data's offset, far past the end
         return file;
     }),
     Editor::Refused, "cannot load %"},
    {"TruncatedRunLengthBmp", "cut8.bmp", writes([] { return bmp(64, 48, 8, 1, greyPalette(), {64, 7, 0, 0}); }),
     Editor::Refused, "cannot load %"},
    // The editor takes the library's colour types only.
    {"TiffOf32BitIntegers", "int32.tif", writes([] {
         FIBITMAP* bitmap = FreeImage_AllocateT(FIT_UINT32, 4, 2);
         Bytes bytes = encode(FIF_TIFF, bitmap, TIFF_NONE);
         FreeImage_Unload(bitmap);
         return bytes;
     }),
     Editor::Refused, "only 8- and 16-bit images are supported: %"},
    // libtiff reports the strip it cannot decode; the library fills it in.
    {"TiffWithAStripThatDoesNotDecode", "garbled.tif", writes([] {
         Bytes file = picture(FIF_TIFF, TIFF_ADOBE_DEFLATE, 64, 48);
         file[8] = file[9] = 0;  // the first strip's zlib header, which libtiff writes before its directory
         return file;
     }),
     Editor::Refused, "cannot load %: its image data is damaged"},
    {"TruncatedTiff", "cut.tif", writes([] { return tiffWithShortStrip(16, 16, 100); }), Editor::Refused,
     "cannot load %: the file ends before its image data"},
    {"TiffOf138BytesDeclaring16000Square", "big.tif", writes([] { return tiffWithShortStrip(16000, 16000, 4); }),
     Editor::Refused, "cannot load %: the file ends before its image data"},
    // Whole, but refused for its structure: nothing is said of its end.
    {"WholeTiffOf0SamplesPerPixel", "samples.tif", writes([] {
         Bytes file = tiffWithShortStrip(16, 16, 16 * 16 * 3);
         file[8 + 2 + 6 * 12 + 8] = 0;  // the value of the seventh entry, SamplesPerPixel
         return file;
     }),
     Editor::Refused, "cannot load %"},
    // As the library writes it: the directory after the pixels, cut off.
    {"TruncatedTiffOfTheLibrary", "cut.tif", writes([] { return cut(FIF_TIFF, TIFF_LZW, 0.6); }), Editor::Refused,
     "cannot load %: the file ends before its image data"},
    {"TruncatedPng", "cut.png", writes([] { return cut(FIF_PNG, 0, 0.6); }), Editor::Refused,
     "cannot load %: the file ends before its image data"},
    {"PngCutInsideItsHeader", "head.png", writes([] { return cut(FIF_PNG, 0, 0.05); }), Editor::Refused,
     "cannot load %: the file ends before its image data"},
    {"TruncatedWebp", "cut.webp", writes([] { return cut(FIF_WEBP, 90, 0.6); }), Editor::Refused,
     "cannot load %: the file ends before its image data"},
    // The decoder would fill what is missing grey.
    {"TruncatedJpeg", "cut.jpg", writes([] { return cut(FIF_JPEG, 90, 0.6); }), Editor::Refused,
     "cannot load %: the file ends before its image data"},
    {"JpegCutInsideItsHeader", "head.jpg", writes([] {
         Bytes file = picture(FIF_JPEG, 90, 64, 48);
         file.resize(300);  // inside its Huffman tables
         return file;
     }),
     Editor::Refused, "cannot load %: the file ends before its image data"},
    {"JpegWithAStrayMarkerInItsData", "stray.jpg",
     writes([] { return withMarkerInScan(picture(FIF_JPEG, 90, 64, 48), 0x02); }), Editor::Refused,
     "cannot load %: its image data is damaged"},
    {"PngWithDamagedCompressedData", "damaged.png",
     writes([] { return withDamagedPngData(picture(FIF_PNG, 0, 64, 48)); }), Editor::Refused,
     "cannot load %: its image data is damaged"},
    // Floating-point pixels pass the check; only the editor reads them.
    {"Photoshop32BitRgb", "deep.psd", writes([] {
         PsdParts parts;
         parts.depth = 32;
         parts.imageData.assign(size_t(parts.width) * parts.height * parts.channels * 4, 0x40);
         return psdFile(parts);
     }),
     Editor::Loads, "only 8- and 16-bit images are supported: %"},
};

std::string withPath(std::string text, const std::string& path) {
    const size_t at = text.find('%');
    return at == std::string::npos ? text : text.replace(at, 1, path);
}

class LoadGuards : public ::testing::TestWithParam<Guard> {};

TEST_P(LoadGuards, BothLoadersAnswerAlike) {
    const Guard& g = GetParam();
    ScratchDir dir;
    const std::string path = dir.file(g.file);
    g.make(path);

    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    EXPECT_EQ(handler.loadMainImage(path, errorFlag, errorText), g.editor == Editor::Loads) << "image handler";
    EXPECT_EQ(errorFlag, g.editor == Editor::MemoryText) << errorText;
    if (g.editor == Editor::MemoryText) {
        EXPECT_EQ(errorText, "Not enough memory RAM!");
    }
    if (g.editor != Editor::Loads) {
        EXPECT_EQ(handler.mainImage.data, nullptr);
    }
    // The editor's reason is the host's, after "cannot load PATH: ".
    const std::string refused = "cannot load %";
    if (g.editor == Editor::Refused && std::string(g.hostError).rfind(refused, 0) == 0) {
        const std::string why = std::string(g.hostError).substr(refused.size());
        EXPECT_EQ(handler.refusedWhy, why.empty() ? why : why.substr(2));
    }
    handler.ClearImageData();

    host::Document doc;
    std::string error;
    const bool hostLoads = *g.hostError == '\0';
    EXPECT_EQ(host::loadDocument(path, 0, host::ColorMode::RGB, doc, error), hostLoads) << error;
    EXPECT_EQ(error, withPath(g.hostError, path));
}

INSTANTIATE_TEST_SUITE_P(ImageLoading, LoadGuards, ::testing::ValuesIn(kGuards),
                         [](const ::testing::TestParamInfo<Guard>& info) { return std::string(info.param.name); });

// A plain TIFF makes libtiff report every EXIF tag the image library looks up
// and libtiff does not know as an internal error; none of that is printed.
TEST(ImageLoading, APlainTiffLoadsWithoutPrintingTheLibrarysMessages) {
    ScratchDir dir;
    FIBITMAP* bitmap = makeBitmap24(64, 64);
    const std::string path = dir.write("plain.tif", encode(FIF_TIFF, bitmap, TIFF_NONE));
    FreeImage_Unload(bitmap);

    testing::internal::CaptureStderr();
    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    const bool editorLoads = handler.loadMainImage(path, errorFlag, errorText);
    handler.ClearImageData();
    host::Document doc;
    std::string error;
    const bool hostLoads = host::loadDocument(path, 0, host::ColorMode::RGB, doc, error);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(editorLoads);
    EXPECT_TRUE(hostLoads) << error;
    EXPECT_EQ(printed, "");
}

}  // namespace
