// TIFF files through the structure check and both loaders. libtiff reads the
// directories and pixels; the image library reads the Photoshop resources,
// IPTC and GeoTIFF blocks with its own code and loads thumbnail images from
// a second directory or a sub-directory, even for the header alone. Sound
// files, as the image library and common programs write them, load; a
// block that would make the library read outside its data, and pixel data
// the file does not hold, are refused by both before the library reads
// anything. The library reads a copy without the blocks and pages it
// misreads; the loaders read the ICC profile themselves.
#include <FreeImage.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ImageHandler.h"
#include "both_loaders.h"
#include "camera_jpeg.h"
#include "container_files.h"
#include "host_document.h"
#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "image_file_source.h"
#include "jpeg_cuts.h"
#include "libtiff_reading.h"
#include "scratch_dir.h"
#include "tiff_files.h"
#include "tiff_structure.h"
#include "timed_child.h"

namespace {

using tiff::Field;
using tiff::Page;

constexpr uint16_t kPhotoshop = 34377;
constexpr uint16_t kIptc = 33723;
constexpr uint16_t kXmp = 700;
constexpr uint16_t kGeoKeyDirectory = 34735;
constexpr uint16_t kGeoDoubleParameters = 34736;
constexpr uint16_t kIccProfile = 34675;
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kPlanarConfig = 284;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kSubDirectories = 330;
constexpr uint16_t kColorMap = 320;
constexpr uint16_t kImageDescription = 270;
constexpr uint16_t kDateTimeOriginal = 0x9003;
constexpr uint16_t kSampleFormat = 339;
constexpr uint16_t kExtraSamples = 338;
constexpr uint16_t kPsdResolution = 1005;
constexpr uint16_t kPsdIptc = 1028;
constexpr uint16_t kYCbCrSubsampling = 530;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Image resources one after the other, as a TIFF's Photoshop block holds them.
Bytes resources(const std::vector<PsdResource>& list) {
    Bytes block;
    for (const PsdResource& resource : list) {
        const Bytes one = psdResourceBlock(resource);
        block.insert(block.end(), one.begin(), one.end());
    }
    return block;
}

// An 8 x 8 grey page carrying the given fields.
Page pageWith(std::vector<Field> fields) {
    Page page;
    page.fields = std::move(fields);
    return page;
}

Page photoshopPage(const std::vector<PsdResource>& list) {
    return pageWith({{kPhotoshop, tiff::kUndefined, {}, resources(list)}});
}

// IPTC records: the record version and a caption.
const Bytes kIptcRecords = {0x1C, 2, 0, 0, 2, 0, 4, 0x1C, 2, 120, 0, 8, 'p', 'o', 'r', 't', 'r', 'a', 'i', 't'};

// Resolution (72 dpi both ways, in a fixed-point record of 16 bytes).
// Text with its ending zero, as TIFF holds it.
Bytes asciiz(const std::string& s) {
    Bytes bytes = text(s);
    bytes.push_back(0);
    return bytes;
}

const Bytes kResolution = {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1};

const std::vector<Field> kCameraExif = {{kDateTimeOriginal, tiff::kAscii, {}, asciiz("2024:05:01 10:00:00")}};

// ---- Little-endian files taken apart, for the cases the builder does not make

uint32_t le(const Bytes& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
    return value;
}
void setLe(Bytes& bytes, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// Where the first directory's entry for tag lies, or 0.
size_t entryAt(const Bytes& bytes, uint16_t tag) {
    const size_t directory = le(bytes, 4, 4);
    for (size_t e = 0; e < le(bytes, directory, 2); ++e)
        if (le(bytes, directory + 2 + 12 * e, 2) == tag) return directory + 2 + 12 * e;
    return 0;
}

// The file with its first directory copied after its end, less its last
// `cut` bytes, and the header pointing there.
Bytes directoryMovedToEnd(Bytes bytes, size_t cut) {
    const size_t at = le(bytes, 4, 4);
    const size_t length = 2 + 12 * le(bytes, at, 2) + 4 - cut;
    const Bytes directory(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + length));
    setLe(bytes, 4, uint32_t(bytes.size()), 4);
    bytes.insert(bytes.end(), directory.begin(), directory.end());
    return bytes;
}

// A 16-entry colour map (4-bit palette).
Field colorMap16() { return {kColorMap, tiff::kShort, std::vector<uint32_t>(48, 0x8000)}; }

// A 4-bit palette page whose colour map, every entry red, lies after
// everything else at the end of the file, less its last `cut` bytes.
Bytes paletteWithColourMapAtEnd(size_t cut) {
    Page palette;
    palette.bits = 4;
    palette.photometric = 3;
    palette.fields = {colorMap16()};
    Bytes file = tiff::file({palette});
    const size_t entry = entryAt(file, kColorMap);
    setLe(file, entry + 8, uint32_t(file.size()), 4);
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 16; ++i) file.insert(file.end(), 2, uint8_t(channel == 0 ? 0xFF : 0));
    file.resize(file.size() - cut);
    return file;
}

// An 8 x 8 grey page whose description text lies at the end of the file,
// less its last `cut` bytes.
Bytes descriptionAtEnd(size_t cut) {
    const Bytes text = asciiz("A harbour at dusk, seen from the pier");
    Bytes file = tiff::file({pageWith({{kImageDescription, tiff::kAscii, {}, text}})});
    setLe(file, entryAt(file, kImageDescription) + 8, uint32_t(file.size()), 4);
    file.insert(file.end(), text.begin(), text.end());
    file.resize(file.size() - cut);
    return file;
}

class TiffLoading : public ::testing::Test {
protected:
    void expectLoads(const Bytes& bytes, bool loads, int width, int height, const char* name = "photo.tif") {
        EXPECT_EQ(image_io::tiffStructureSound(bytes), loads);
        const std::string path = dir.write(name, bytes);
        expectBothLoaders(path, loads, width, height);
        if (!loads) {
            // Refused before the library reads anything, the header alone included.
            const image_io::LoadedFile loaded = image_io::loadImageFile(path, 0);
            EXPECT_EQ(loaded.status, image_io::LoadStatus::Refused);
            EXPECT_EQ(loaded.bitmap, nullptr);
        }
    }

    ScratchDir dir;
    const Bytes thumbnail = plainJpeg(16, 12);
};

// A multi-page TIFF as the image library writes it.
Bytes libraryMultiPage() {
    ScratchDir scratch;
    const std::string path = scratch.file("pages.tif");
    FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), TRUE, FALSE, FALSE, 0);
    for (int width : {64, 32}) {
        FIBITMAP* bitmap = makeBitmap24(width, 48);
        FreeImage_AppendPage(pages, bitmap);
        FreeImage_Unload(bitmap);
    }
    FreeImage_CloseMultiBitmap(pages, TIFF_LZW);
    return readAll(path);
}

Bytes libraryTiff(int flags, FIBITMAP* (*convert)(FIBITMAP*) = nullptr) {
    return libraryFile(FIF_TIFF, convert, flags);
}

TEST_F(TiffLoading, SoundFilesLoadInBothLoaders) {
    // The blocks programs of the Photoshop family write into every TIFF.
    Page photoshop = photoshopPage({{kPsdResolution, kResolution},
                                    {kPsdIptc, kIptcRecords},
                                    {kPsdJpegThumbnail, psdJpegThumbnail(thumbnail, 16, 12)}});
    photoshop.fields.push_back({kXmp, tiff::kByte, {}, text("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>")});
    photoshop.exif = {{0x9000, tiff::kUndefined, {}, text("0231")},
                      {0x9003, tiff::kAscii, {}, asciiz("2024:05:01 10:00:00")}};
    photoshop.gps = {{0x0000, tiff::kByte, {}, {2, 3, 0, 0}}, {0x0001, tiff::kAscii, {}, asciiz("N")}};
    Page withCameraThumbnail;  // an EXIF directory: the library loads the next page as a thumbnail
    withCameraThumbnail.exif = photoshop.exif;
    Page small;
    small.width = small.height = 4;
    Page withSubImage;
    withSubImage.subImages = {small};
    Page strips;  // 8 rows in strips of 3, 3 and 2
    strips.rowsPerStrip = 3;
    Page rowStrips;  // a strip a row, as some scanners write
    rowStrips.rowsPerStrip = 1;
    const Page noSubImages = pageWith({{kSubDirectories, tiff::kLong, {}}});  // the tag with no offsets
    Page planes;  // RGB, each plane in strips of 4 rows
    planes.samples = 3;
    planes.photometric = 2;
    planes.planar = 2;
    planes.rowsPerStrip = 4;
    Page tiled;  // 20 x 20 in 16 x 16 tiles, the last ones partly outside the image
    tiled.width = tiled.height = 20;
    tiled.tileWidth = tiled.tileHeight = 16;
    tiled.samples = 3;
    tiled.photometric = 2;
    Page deep;
    deep.bits = 16;
    Page geo = pageWith({{kGeoKeyDirectory, tiff::kShort, std::vector<uint32_t>(32767, 1)}});
    Page bilevel;  // no BitsPerSample: 1 bit
    bilevel.bits = 1;
    bilevel.omitted = {kBitsPerSample};
    Page bareBilevel = bilevel;  // nor PlanarConfiguration: one plane
    bareBilevel.omitted.push_back(kPlanarConfig);
    Page privateTag = pageWith({{65000, tiff::kLong, {7}}});  // libtiff warns of a tag it does not know
    Page byteCounts = strips;  // the strips' byte counts as bytes
    byteCounts.withoutByteCounts = true;
    byteCounts.fields = {{kStripByteCounts, tiff::kByte, {}, {24, 24, 16}}};
    Page ycbcr;  // uncompressed, chroma halved both ways: 6 bytes for each 2 x 2 pixels, fewer than RGB rows take
    ycbcr.samples = 3;
    ycbcr.photometric = 6;
    ycbcr.pieces = {Bytes(8 * 8 / 4 * 6, 128)};
    const Page iptcLongs = pageWith({{kIptc, tiff::kLong, {}, kIptcRecords}});  // exiftool, exiv2
    const Page iptcBytes = pageWith({{kIptc, tiff::kUndefined, {}, kIptcRecords}});  // ImageMagick
    const Page iptcByteType = pageWith({{kIptc, tiff::kByte, {}, kIptcRecords}});
    Page pilGrey;  // as PIL writes it: no SamplesPerPixel
    pilGrey.width = 13;
    pilGrey.height = 5;
    pilGrey.omitted = {kSamplesPerPixel};
    Page pilPalette = pilGrey;
    pilPalette.bits = 4;
    pilPalette.photometric = 3;
    pilPalette.fields = {colorMap16()};
    const Bytes jpegTiff = libraryTiff(TIFF_JPEG);
    const size_t counts = entryAt(jpegTiff, kStripByteCounts);
    ASSERT_NE(counts, 0u);
    ASSERT_EQ(le(jpegTiff, counts + 2, 2), tiff::kLong);
    const size_t firstCount = le(jpegTiff, counts + 4, 4) == 1 ? counts + 8 : le(jpegTiff, counts + 8, 4);
    // The first strip's JPEG data cut inside the file: to half, and inside
    // its first segment after SOI.
    Bytes cutJpeg = jpegTiff;
    setLe(cutJpeg, firstCount, le(cutJpeg, firstCount, 4) / 2, 4);
    Bytes cutSegment = jpegTiff;
    setLe(cutSegment, firstCount, 6, 4);

    const Bytes plain = tiff::file({Page()});
    const Bytes strip = tiff::madeUpPieces(Page())[0];  // the one strip ends at the end of the file
    ASSERT_TRUE(std::equal(strip.begin(), strip.end(), plain.end() - std::ptrdiff_t(strip.size())));

    const struct {
        const char* name;
        Bytes file;
        int width, height;
    } cases[] = {
        {"8 x 8 grey, one strip ending at the end of the file", plain, 8, 8},
        {"big-endian", tiff::file({Page()}, true), 8, 8},
        {"resolution, IPTC and a JPEG thumbnail as image resources, XMP, EXIF and GPS", tiff::file({photoshop}), 8, 8},
        {"the same, big-endian", tiff::file({photoshop}, true), 8, 8},
        {"an EXIF directory and a second page", tiff::file({withCameraThumbnail, small}), 8, 8},
        {"a sub-image", tiff::file({withSubImage}), 8, 8},
        {"strips of 3 rows", tiff::file({strips}), 8, 8},
        {"strips of 1 row", tiff::file({rowStrips}), 8, 8},
        {"a sub-image list without entries", tiff::file({noSubImages}), 8, 8},
        {"RGB in separate planes", tiff::file({planes}), 8, 8},
        {"RGB in tiles", tiff::file({tiled}), 20, 20},
        {"16-bit grey", tiff::file({deep}), 8, 8},
        {"a GeoTIFF key directory of 32767 values", tiff::file({geo}), 8, 8},
        {"bilevel without BitsPerSample", tiff::file({bilevel}), 8, 8},
        {"bilevel without BitsPerSample and PlanarConfiguration", tiff::file({bareBilevel}), 8, 8},
        {"a private tag", tiff::file({privateTag}), 8, 8},
        {"a description at the end of the file", descriptionAtEnd(0), 8, 8},
        {"strip byte counts as bytes", tiff::file({byteCounts}), 8, 8},
        {"the same, big-endian", tiff::file({byteCounts}, true), 8, 8},
        {"uncompressed YCbCr, chroma subsampled", tiff::file({ycbcr}), 8, 8},
        {"IPTC as 32-bit values", tiff::file({iptcLongs}), 8, 8},
        {"the same, big-endian", tiff::file({iptcLongs}, true), 8, 8},
        {"IPTC as undefined bytes", tiff::file({iptcBytes}), 8, 8},
        {"the same, big-endian", tiff::file({iptcBytes}, true), 8, 8},
        {"IPTC as bytes", tiff::file({iptcByteType}), 8, 8},
        {"8-bit grey without SamplesPerPixel", tiff::file({pilGrey}), 13, 5},
        {"4-bit palette without SamplesPerPixel", tiff::file({pilPalette}), 13, 5},
        {"the first directory after the pixels, at the end of the file", directoryMovedToEnd(plain, 0), 8, 8},
        {"the image library's own, uncompressed", libraryTiff(TIFF_NONE), 64, 48},
        {"the image library's own, LZW", libraryTiff(TIFF_LZW), 64, 48},
        {"the image library's own, Deflate", libraryTiff(TIFF_ADOBE_DEFLATE), 64, 48},
        {"the image library's own, PackBits", libraryTiff(TIFF_PACKBITS), 64, 48},
        {"the image library's own, JPEG", libraryTiff(TIFF_JPEG), 64, 48},
        {"the image library's own, 16-bit RGB", libraryTiff(TIFF_LZW, FreeImage_ConvertToRGB16), 64, 48},
        {"the image library's own, two pages", libraryMultiPage(), 64, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        expectLoads(c.file, true, c.width, c.height);
    }
    // Sound as far as their structure goes, but the JPEG data ends early:
    // the decoder would fill the rest grey, so both loaders refuse them and
    // say so.
    const struct {
        const char* name;
        Bytes file;
    } cutStrips[] = {
        {"a strip's JPEG data cut to half", cutJpeg},
        {"a strip's JPEG data cut inside its first segment", cutSegment},
    };
    for (const auto& c : cutStrips) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(image_io::loadersAccept(FIF_TIFF, c.file.data(), c.file.size()));
        const std::string path = dir.write("cut.tif", c.file);
        expectBothLoaders(path, false, 0, 0, "cannot load " + path + ": the file ends before its image data");
    }
    // Strips lacking only their end marker load as the whole file does.
    const Bytes wideJpegTiff = libraryFile(FIF_TIFF, nullptr, TIFF_JPEG, 640);
    ASSERT_GT(le(wideJpegTiff, entryAt(wideJpegTiff, kStripByteCounts) + 4, 4), 1u);
    const struct {
        const char* name;
        Bytes whole;
        int width;
    } endMarkerMissing[] = {
        {"the image library's own, JPEG, its strip without its end marker", jpegTiff, 64},
        {"the same 640 pixels wide, each of its strips without", wideJpegTiff, 640},
    };
    for (const auto& c : endMarkerMissing) {
        SCOPED_TRACE(c.name);
        Bytes bare = c.whole;
        const size_t offsets = entryAt(bare, kStripOffsets), byteCounts = entryAt(bare, kStripByteCounts);
        const size_t strips = le(bare, byteCounts + 4, 4);
        ASSERT_EQ(le(bare, offsets + 2, 2), tiff::kLong);
        const size_t offsetAt = strips == 1 ? offsets + 8 : le(bare, offsets + 8, 4);
        const size_t countAt = strips == 1 ? byteCounts + 8 : le(bare, byteCounts + 8, 4);
        for (size_t i = 0; i < strips; ++i) {
            const size_t end = le(bare, offsetAt + 4 * i, 4) + le(bare, countAt + 4 * i, 4);
            ASSERT_EQ(le(bare, end - 2, 2), 0xD9FFu);
            setLe(bare, countAt + 4 * i, le(bare, countAt + 4 * i, 4) - 2, 4);
        }
        expectLoads(bare, true, c.width, 48, "bare.tif");
        const std::vector<float> pixels = handlerPixels(dir.write("whole.tif", c.whole));
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(handlerPixels(dir.write("bare.tif", bare)), pixels);
    }
}

// Floating-point pixels, which the stand-in host does not take, pass the check.
TEST_F(TiffLoading, FloatingPointFilesPassTheCheck) {
    Page floats;
    floats.bits = 32;
    floats.fields = {{kSampleFormat, tiff::kShort, {3}}};
    EXPECT_TRUE(image_io::tiffStructureSound(tiff::file({floats})));
    EXPECT_TRUE(image_io::tiffStructureSound(libraryTiff(TIFF_NONE, FreeImage_ConvertToRGBF)));
    EXPECT_TRUE(image_io::tiffStructureSound(libraryTiff(TIFF_LZW, FreeImage_ConvertToRGBAF)));
}

TEST_F(TiffLoading, UnsoundFilesAreRefusedByBothLoaders) {
    const Bytes hostileJpeg = readAll(std::string(HOSTILE_FILES) + "/fake-marker-first-directory-65535-entries.jpg");
    ASSERT_FALSE(hostileJpeg.empty());
    const Page hostileThumbnail = photoshopPage(
        {{kPsdResolution, kResolution}, {kPsdJpegThumbnail, psdJpegThumbnail(hostileJpeg, 16, 12)}});
    const Page wideThumbnail = photoshopPage({{kPsdJpegThumbnail, psdRawThumbnail(20000000, 1, 4)}});
    Page huge;  // 16000 x 16000 declared, 4 bytes held
    huge.width = huge.height = 16000;
    huge.pieces = {Bytes(4, 1)};
    Page hugeHonest = huge;
    hugeHonest.byteCounts = {256000000};
    Page pastEnd;  // the strip one byte longer than the file holds
    pastEnd.byteCounts = {65};
    Page tiled;
    tiled.width = tiled.height = 16;
    tiled.tileWidth = tiled.tileHeight = 16;
    Page tilePastEnd = tiled;
    tilePastEnd.byteCounts = {257};
    Page tiledWithXmp = tiled;  // the file longer than twice the tile, so its byte count as an offset fits
    tiledWithXmp.fields = {{kXmp, tiff::kByte, {}, Bytes(1024, ' ')}};
    Page shortStrip;  // a strip of 3 rows holding two and a half
    shortStrip.rowsPerStrip = 3;
    shortStrip.pieces = {Bytes(24), Bytes(20), Bytes(16)};
    Page fewerStrips;  // three strips needed, one declared
    fewerStrips.rowsPerStrip = 3;
    fewerStrips.pieces = {Bytes(64)};
    Page noByteCounts;
    noByteCounts.withoutByteCounts = true;
    Page shortRgb;  // 8 rows of 24 bytes, one byte short
    shortRgb.samples = 3;
    shortRgb.photometric = 2;
    shortRgb.pieces = {Bytes(8 * 24 - 1)};
    // A one-value LONG field of the first directory set to a value.
    auto setTo = [](Bytes bytes, uint16_t tag, uint32_t value) {
        setLe(bytes, entryAt(bytes, tag) + 8, value, 4);
        return bytes;
    };
    auto zeroed = [&setTo](Bytes bytes, uint16_t tag) { return setTo(std::move(bytes), tag, 0); };
    Page noWidth;
    noWidth.omitted = {kImageWidth};
    Page noLength;
    noLength.omitted = {kImageLength};
    Bytes noBits = tiff::file({Page()});  // BitsPerSample with a count of 0
    setLe(noBits, entryAt(noBits, kBitsPerSample) + 4, 0, 4);
    const Page stripsAndTiles = pageWith({{kTileOffsets, tiff::kLong, {0x10000000}}});  // libtiff reads either
    const Page tileWidthAlone = pageWith({{kTileWidth, tiff::kLong, {16}}});  // strips, and half a tile size
    Page shortBilevel;  // 8 rows of 1 byte, 7 held
    shortBilevel.bits = 1;
    shortBilevel.omitted = {kBitsPerSample};
    shortBilevel.pieces = {Bytes(7)};
    Page countsPastEnd = fewerStrips;  // three strips; their byte counts declared as running far past the end
    countsPastEnd.pieces = {};
    countsPastEnd.withoutByteCounts = true;
    countsPastEnd.fields = {{kStripByteCounts, tiff::kLong, {24, 24, 16}, {}, 0x10000000}};
    Page twice = pageWith({{279, tiff::kLong, {64}}});
    Page withCameraThumbnail;
    withCameraThumbnail.exif = {{0x9000, tiff::kUndefined, {}, text("0231")}};
    Page smallPastEnd;
    smallPastEnd.width = smallPastEnd.height = 4;
    smallPastEnd.byteCounts = {1000};
    Page farSubImage = withCameraThumbnail;
    farSubImage.fields = {{kSubDirectories, tiff::kLong, {0x10000000}}};
    Page withBadSubImage;
    withBadSubImage.subImages = {smallPastEnd};
    const Page geo = pageWith({{kGeoKeyDirectory, tiff::kShort, std::vector<uint32_t>(40000, 1)}});
    const Page geoDoubles = pageWith({{kGeoDoubleParameters, tiff::kDouble, {}, Bytes(40000 * 8)}});
    // Every GeoTIFF block the library copies by its count, each too long.
    auto geoDoublesAs = [](uint16_t tag) { return tiff::file({pageWith({{tag, tiff::kDouble, {}, Bytes(40000 * 8)}})}); };
    Page secondPlaneShort;  // RGB in planes of two strips of 4 rows; the green plane's first holds 3 rows and 7/8
    secondPlaneShort.samples = 3;
    secondPlaneShort.photometric = 2;
    secondPlaneShort.planar = 2;
    secondPlaneShort.rowsPerStrip = 4;
    secondPlaneShort.pieces = {Bytes(32), Bytes(32), Bytes(31), Bytes(32), Bytes(32), Bytes(32)};
    // Separate planes under 8 bits, which the library's pixel assignment aborts on.
    std::vector<Page> lowBitPlanes;
    for (uint16_t bits : {1, 2, 4}) {
        Page page;
        page.bits = bits;
        page.planar = 2;
        lowBitPlanes.push_back(page);
    }
    Page palettePlanes = lowBitPlanes.back();
    palettePlanes.photometric = 3;
    palettePlanes.fields = {colorMap16()};
    const Bytes plain = tiff::file({Page()});
    const Bytes noEntries = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Page photoshopAsShorts = pageWith(
        {{kPhotoshop, tiff::kShort, {}, resources({{kPsdResolution, kResolution}}), 20}});
    const Page photoshopOfNoType = pageWith({{kPhotoshop, 20, {}, resources({{kPsdResolution, kResolution}})}});
    const Bytes bigTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A Photoshop block of one resource the reader steps over (signed MeSa), one byte of it changed.
    auto photoshopChanged = [](size_t at, uint8_t value) {
        Bytes block = resources({{kPsdResolution, kResolution, "MeSa"}});
        block[at] = value;
        return tiff::file({pageWith({{kPhotoshop, tiff::kUndefined, {}, block}})});
    };

    const struct {
        const char* name;
        Bytes file;
        const char* fileName;
    } cases[] = {
        {"a JPEG thumbnail resource whose EXIF claims 65535 entries", tiff::file({hostileThumbnail}), "photo.tif"},
        {"the same, big-endian", tiff::file({hostileThumbnail}, true), "photo.tif"},
        {"the same, named as a JPEG", tiff::file({hostileThumbnail}), "portrait.jpg"},
        {"a raw thumbnail resource of 20000000 x 1 in rows of 4 bytes", tiff::file({wideThumbnail}), "photo.tif"},
        {"the same, named as a JPEG", tiff::file({wideThumbnail}), "portrait.jpg"},
        {"the Photoshop block as 16-bit values", tiff::file({photoshopAsShorts}), "photo.tif"},
        {"the Photoshop block of a type TIFF does not define", tiff::file({photoshopOfNoType}), "photo.tif"},
        {"a Photoshop resource whose name runs past the block", photoshopChanged(6, 255), "photo.tif"},
        {"a Photoshop resource whose data runs past the block", photoshopChanged(9, 0xFF), "photo.tif"},
        {"a GeoTIFF key directory of 40000 values", tiff::file({geo}), "photo.tif"},
        {"GeoTIFF double parameters of 40000 values", tiff::file({geoDoubles}), "photo.tif"},
        {"a GeoTIFF pixel scale of 40000 values", geoDoublesAs(33550), "photo.tif"},
        {"a GeoTIFF Intergraph matrix of 40000 values", geoDoublesAs(33920), "photo.tif"},
        {"GeoTIFF tie points of 40000 values", geoDoublesAs(33922), "photo.tif"},
        {"a GeoTIFF transformation matrix of 40000 values", geoDoublesAs(34264), "photo.tif"},
        {"1-bit grey in separate planes", tiff::file({lowBitPlanes[0]}), "photo.tif"},
        {"2-bit grey in separate planes", tiff::file({lowBitPlanes[1]}), "photo.tif"},
        {"4-bit grey in separate planes", tiff::file({lowBitPlanes[2]}), "photo.tif"},
        {"4-bit palette in separate planes", tiff::file({palettePlanes}), "photo.tif"},
        {"the second plane's first strip short of its rows", tiff::file({secondPlaneShort}), "photo.tif"},
        {"a directory without entries", noEntries, "photo.tif"},
        {"the first directory's next-page offset past the end of the file", directoryMovedToEnd(plain, 1),
         "photo.tif"},
        {"the first directory's last entry past the end of the file", directoryMovedToEnd(plain, 5), "photo.tif"},
        {"16000 x 16000 uncompressed in a strip of 4 bytes", tiff::file({huge}), "photo.tif"},
        {"16000 x 16000 uncompressed in a strip past the end of the file", tiff::file({hugeHonest}), "photo.tif"},
        {"the strip one byte past the end of the file", tiff::file({pastEnd}), "photo.tif"},
        {"the tile one byte past the end of the file", tiff::file({tilePastEnd}), "photo.tif"},
        {"the tile starting past the end of the file", setTo(tiff::file({tiledWithXmp}), kTileOffsets, 0x10000000),
         "photo.tif"},
        {"an uncompressed strip shorter than its rows", tiff::file({shortStrip}), "photo.tif"},
        {"fewer strips than the rows need", tiff::file({fewerStrips}), "photo.tif"},
        {"no strip byte counts", tiff::file({noByteCounts}), "photo.tif"},
        {"an uncompressed RGB strip one byte short of its rows", tiff::file({shortRgb}), "photo.tif"},
        {"0 rows per strip", zeroed(tiff::file({Page()}), kRowsPerStrip), "photo.tif"},
        {"tiles 0 pixels wide", zeroed(tiff::file({tiled}), kTileWidth), "photo.tif"},
        {"tiles 0 pixels high", zeroed(tiff::file({tiled}), kTileLength), "photo.tif"},
        {"no image width", tiff::file({noWidth}), "photo.tif"},
        {"no image length", tiff::file({noLength}), "photo.tif"},
        {"0 samples per pixel", zeroed(tiff::file({Page()}), kSamplesPerPixel), "photo.tif"},
        {"BitsPerSample without values", noBits, "photo.tif"},
        {"strips and a tile width without a tile length", tiff::file({tileWidthAlone}), "photo.tif"},
        {"strip offsets and tile offsets, the tile's past the end of the file", tiff::file({stripsAndTiles}),
         "photo.tif"},
        {"bilevel without BitsPerSample, its strip short of its rows", tiff::file({shortBilevel}), "photo.tif"},
        {"the strip byte counts running past the end of the file", tiff::file({countsPastEnd}), "photo.tif"},
        {"the strip byte counts twice", tiff::file({twice}), "photo.tif"},
        {"a second page, read as the thumbnail, past the end of the file",
         tiff::file({withCameraThumbnail, smallPastEnd}), "photo.tif"},
        {"a sub-image past the end of the file", tiff::file({withBadSubImage}), "photo.tif"},
        {"a second page read as the thumbnail, then a sub-image offset past the end of the file",
         tiff::file({farSubImage, Page()}), "photo.tif"},
        {"the sub-image list itself past the end of the file",
         setTo(tiff::file({pageWith({{kSubDirectories, tiff::kLong, {8, 8}}})}), kSubDirectories, 0x10000000),
         "photo.tif"},
        {"BigTIFF", bigTiff, "photo.tif"},
        {"a header cut to 7 bytes", Bytes{'I', 'I', 42, 0, 8, 0, 0}, "photo.tif"},
        // The library's copy appends a directory the rest would be read from.
        {"a palette cut inside its colour map", paletteWithColourMapAtEnd(10), "photo.tif"},
        {"a palette cut inside its colour map's last value", paletteWithColourMapAtEnd(1), "photo.tif"},
        {"a description cut inside its text", descriptionAtEnd(5), "photo.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectLoads(c.file, false, 0, 0, c.fileName);
    }
    // Whole, the palette loads in its red.
    const std::string whole = dir.write("palette.tif", paletteWithColourMapAtEnd(0));
    expectBothLoaders(whole, true, 8, 8);
    const image_io::LoadedFile loaded = image_io::loadImageFile(whole, 0);
    ASSERT_NE(loaded.bitmap, nullptr);
    BYTE index = 0;
    ASSERT_TRUE(FreeImage_GetPixelIndex(loaded.bitmap.get(), 0, 0, &index));
    const RGBQUAD shown = FreeImage_GetPalette(loaded.bitmap.get())[index];
    EXPECT_EQ(shown.rgbRed, 0xFF);
    EXPECT_EQ(shown.rgbGreen, 0);
    EXPECT_EQ(shown.rgbBlue, 0);
}

// A 37 x 29 JPEG-compressed page holding one strip, or one tile of 48 x 32
// (tiles come in steps of 16 pixels), of the given JPEG data: colour
// (YCbCr, chroma halved both ways) or grey.
Page jpegPage(bool colour, bool tiled, const Bytes& jpeg) {
    Page page;
    page.width = 37;
    page.height = 29;
    page.compression = 7;
    if (colour) {
        page.samples = 3;
        page.photometric = 6;
        page.fields = {{kYCbCrSubsampling, tiff::kShort, {2, 2}}};
    }
    if (tiled) {
        page.tileWidth = 48;
        page.tileHeight = 32;
    }
    page.pieces = {jpeg};
    return page;
}

// The scans with restart markers that JPEG files are cut in, inside the
// strip or tile of a JPEG-compressed TIFF: libtiff hands the decoder the
// piece's bytes only, so every cut of them is refused as ending early by
// the rule JPEG files follow, or, lacking only the end marker, loads whole.
TEST_F(TiffLoading, EveryCutOfJpegDataWithRestartMarkersIsRefusedOrLoadsWhole) {
    for (const bool progressive : {false, true}) {
        for (const bool tiled : {false, true}) {
            SCOPED_TRACE(std::string(progressive ? "progressive grey" : "baseline colour") +
                         (tiled ? " in a tile" : " in a strip"));
            const Bytes jpeg = restartScans(progressive, tiled ? 48 : 37, tiled ? 32 : 29);
            expectEveryCutRefusedOrWhole(
                dir, "cut.tif", jpeg,
                [&](const Bytes& cut) { return tiff::file({jpegPage(!progressive, tiled, cut)}); }, 37, 29);
        }
    }
}

// A strip whose restart markers come out of turn is refused as damaged, as a
// JPEG file would be.
TEST_F(TiffLoading, JpegDataWithRestartMarkersOutOfTurnIsRefusedAsDamaged) {
    Bytes jpeg = restartScans(false, 37, 29);
    const Bytes second = {0xFF, 0xD1};
    const auto marker = std::search(jpeg.begin() + std::ptrdiff_t(segmentAt(jpeg, 0xDA)), jpeg.end(), second.begin(),
                                    second.end());
    ASSERT_NE(marker, jpeg.end());
    marker[1] = 0xD2;
    const std::string path = dir.write("damaged.tif", tiff::file({jpegPage(true, false, jpeg)}));
    expectBothLoaders(path, false, 0, 0, "cannot load " + path + ": its image data is damaged");
}

// Tiled RGB files with separate planes pass the check; the image library
// refuses them itself, cleanly in both loaders.
TEST_F(TiffLoading, TiledPlanesAreRefusedByTheLibrary) {
    Page tiledPlanes;
    tiledPlanes.width = tiledPlanes.height = 16;
    tiledPlanes.tileWidth = tiledPlanes.tileHeight = 16;
    tiledPlanes.samples = 3;
    tiledPlanes.photometric = 2;
    tiledPlanes.planar = 2;
    const Bytes file = tiff::file({tiledPlanes});
    EXPECT_TRUE(image_io::tiffStructureSound(file));
    expectBothLoaders(dir.write("planes.tif", file), false);
}

// A page carrying everything the library misreads: an ICC profile beside an
// EXIF directory, IPTC, a sub-image, no SamplesPerPixel; then a second page.
std::vector<Page> pagesTheLibraryMisreads(const Bytes& profile) {
    Page first = pageWith({{kIccProfile, tiff::kUndefined, {}, profile}, {kIptc, tiff::kLong, {}, kIptcRecords}});
    first.exif = kCameraExif;
    first.omitted = {kSamplesPerPixel};
    Page small;
    small.width = small.height = 4;
    first.subImages = {small};
    return {first, small};
}

// The copy the library reads: the first page alone, without the entries it
// misreads, with SamplesPerPixel set; the file's own bytes kept before it.
TEST_F(TiffLoading, LibraryCopyHidesWhatTheLibraryMisreads) {
    const Bytes profile = srgbProfileBytes();
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const Bytes original = tiff::file(pagesTheLibraryMisreads(profile), bigEndian);
        ASSERT_TRUE(image_io::tiffStructureSound(original));
        EXPECT_EQ(image_io::tiffIccProfile(original.data(), original.size()), profile);
        const LibtiffReading before = readWithLibtiff(dir.write("original.tif", original));
        ASSERT_TRUE(before.opened);
        EXPECT_FALSE(before.samplesSet);
        EXPECT_EQ(before.profile, profile);
        EXPECT_TRUE(before.iptc);
        EXPECT_TRUE(before.subImages);
        EXPECT_EQ(before.pages, 2);

        Bytes copy = original;
        ASSERT_TRUE(image_io::tiffLibraryCopy(copy));
        EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), copy.begin() + 8));
        const LibtiffReading after = readWithLibtiff(dir.write("copy.tif", copy));
        ASSERT_TRUE(after.opened);
        EXPECT_TRUE(after.samplesSet);  // without it the library reads a byte past a grey or palette strip
        EXPECT_TRUE(after.profile.empty());
        EXPECT_FALSE(after.iptc);
        EXPECT_FALSE(after.subImages);
        EXPECT_EQ(after.pages, 1);
    }
}

// The profile both loaders use, and the one the host writes into its output,
// is the file's own byte for byte, though the library frees its copy of it
// when it reads the EXIF directory.
TEST_F(TiffLoading, ProfileBesideAnExifDirectoryIsTheFilesOwn) {
    const Bytes profile = srgbProfileBytes();
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::string path = dir.write("camera.tif", tiff::file(pagesTheLibraryMisreads(profile), bigEndian));

        ImageHandler handler;
        bool errorFlag = false;
        std::string errorText;
        ASSERT_TRUE(handler.loadMainImage(path, errorFlag, errorText)) << errorText;
        ASSERT_NE(handler.iccProfile, nullptr);
        EXPECT_EQ(Bytes(handler.iccProfile, handler.iccProfile + handler.iccProfileSize), profile);
        handler.ClearImageData();

        host::Document document;
        std::string error;
        ASSERT_TRUE(host::loadDocument(path, 0, host::ColorMode::RGB, document, error)) << error;
        EXPECT_EQ(document.iccProfile, profile);
        const std::string out = dir.file("out.tif");
        ASSERT_TRUE(host::saveDocument(document, out, error)) << error;
        EXPECT_EQ(readWithLibtiff(out).profile, profile);
    }
}

// An 8 x 8 grey page with an unassociated alpha sample (ExtraSamples 2),
// whose pixels libtiff decodes for the loaders.
Page greyAlphaPage() {
    Page page;
    page.samples = 2;
    page.fields = {{kExtraSamples, tiff::kShort, {2}}};
    return page;
}

// The library still reads the metadata of pixels libtiff decodes: a save
// carries it on.
TEST_F(TiffLoading, GreyWithAlphaKeepsItsMetadata) {
    Page page = greyAlphaPage();
    page.fields.push_back({kXmp, tiff::kByte, {}, text("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>")});
    page.exif = kCameraExif;
    const image_io::LoadedFile loaded = image_io::loadImageFile(dir.write("ga.tif", tiff::file({page})), 0);
    ASSERT_EQ(loaded.status, image_io::LoadStatus::Loaded);
    FIBITMAP* bitmap = loaded.bitmap.get();
    EXPECT_EQ(FreeImage_GetBPP(bitmap), 32u) << "grey and alpha as 32-bit BGRA";
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_XMP, bitmap), 1u);
    FITAG* taken = nullptr;
    ASSERT_TRUE(FreeImage_GetMetadata(FIMD_EXIF_EXIF, bitmap, "DateTimeOriginal", &taken));
    EXPECT_STREQ(static_cast<const char*>(FreeImage_GetTagValue(taken)), "2024:05:01 10:00:00");
}

// Tiles that end exactly at the image's edge, and ones that run past it:
// every pixel from the tile that holds it, nothing read from beyond.
TEST_F(TiffLoading, GreyWithAlphaInTilesLoadsEveryPixelFromItsTile) {
    constexpr uint32_t kTile = 16;
    for (const uint32_t width : {32u, 20u}) {
        SCOPED_TRACE(std::to_string(width) + " pixels wide in tiles of " + std::to_string(kTile));
        const uint32_t height = kTile, across = (width + kTile - 1) / kTile;
        const auto greyAt = [](uint32_t x, uint32_t y) { return uint8_t(x * 7 + y * 3); };
        const auto alphaAt = [](uint32_t x, uint32_t y) { return uint8_t(255 - x * 5 - y); };
        Page page = greyAlphaPage();
        page.width = width, page.height = height;
        page.tileWidth = page.tileHeight = kTile;
        page.pieces.assign(across, Bytes(kTile * kTile * 2, 0));
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                Bytes& tile = page.pieces[x / kTile];
                const size_t at = (size_t(y) * kTile + x % kTile) * 2;
                tile[at] = greyAt(x, y);
                tile[at + 1] = alphaAt(x, y);
            }
        const image_io::LoadedFile loaded = image_io::loadImageFile(dir.write("tiles.tif", tiff::file({page})), 0);
        ASSERT_EQ(loaded.status, image_io::LoadStatus::Loaded);
        FIBITMAP* bitmap = loaded.bitmap.get();
        ASSERT_EQ(FreeImage_GetBPP(bitmap), 32u);
        ASSERT_EQ(FreeImage_GetWidth(bitmap), width);
        int wrong = 0;
        for (uint32_t y = 0; y < height; ++y) {
            const BYTE* row = FreeImage_GetScanLine(bitmap, int(height - 1 - y));  // rows bottom-up
            for (uint32_t x = 0; x < width; ++x) {
                const BYTE* p = row + x * 4;
                wrong += p[FI_RGBA_RED] != greyAt(x, y) || p[FI_RGBA_GREEN] != greyAt(x, y) ||
                         p[FI_RGBA_BLUE] != greyAt(x, y) || p[FI_RGBA_ALPHA] != alphaAt(x, y);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Compressed data libtiff cannot decode is refused by both, as damaged.
TEST_F(TiffLoading, GreyWithAlphaThatLibtiffCannotDecodeIsRefused) {
    for (const uint16_t bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        Page page = greyAlphaPage();
        page.bits = bits;
        page.compression = 8;  // Deflate, and bytes zlib refuses
        page.pieces = {Bytes(64, 0x55)};
        const Bytes file = tiff::file({page});
        ASSERT_TRUE(image_io::tiffStructureSound(file));
        const std::string path = dir.write("damaged.tif", file);
        expectBothLoaders(path, false, 0, 0, "cannot load " + path + ": its image data is damaged");
    }
}

// Hiding the blocks the library misreads and adding SamplesPerPixel leaves
// the pixels as they are.
TEST_F(TiffLoading, HiddenBlocksLeaveThePixels) {
    const auto composite = [&](const Bytes& file) {
        host::Document document;
        std::string error;
        EXPECT_TRUE(host::loadDocument(dir.write("pixels.tif", file), 0, host::ColorMode::RGB, document, error))
            << error;
        std::vector<uint8_t> samples;
        for (const host::Plane& plane : document.composite)
            samples.insert(samples.end(), plane.bytes.begin(), plane.bytes.end());
        return samples;
    };
    const std::vector<uint8_t> plain = composite(tiff::file({Page()}));
    ASSERT_EQ(plain.size(), 8u * 8u * 3u);
    ASSERT_NE(std::count(plain.begin(), plain.end(), plain[0]), std::ptrdiff_t(plain.size()));
    for (bool bigEndian : {false, true})
        EXPECT_EQ(composite(tiff::file(pagesTheLibraryMisreads(srgbProfileBytes()), bigEndian)), plain);
}

// zlib data of `size` zero bytes.
Bytes deflatedZeros(size_t size) {
    const Bytes zeros(size, 0);
    uLongf length = compressBound(uLong(size));
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, zeros.data(), uLong(size), 9), Z_OK);
    out.resize(length);
    return out;
}

// The start of a baseline JPEG frame header.
const Bytes kStartOfFrame = {0xFF, 0xC0};

// Pages the products never show cost little: a thumbnail page, a sub-image
// or a thumbnail declaring 30000 x 30000 (a few bytes held), in a TIFF or in
// the other formats whose thumbnails the library decodes, leaves the main
// image to load with 256 MB of address space to spare.
TEST_F(TiffLoading, PagesNeverShownCostLittle) {
    Page huge;
    huge.width = huge.height = 30000;
    huge.compression = 8;
    huge.pieces = {deflatedZeros(30000)};
    Page withThumbnail;
    withThumbnail.exif = kCameraExif;
    Page withSubImage;
    withSubImage.subImages = {huge};
    Bytes hugeJpeg = plainJpeg(16, 12);
    const auto frame = std::search(hugeJpeg.begin(), hugeJpeg.end(), kStartOfFrame.begin(), kStartOfFrame.end());
    ASSERT_NE(frame, hugeJpeg.end());
    std::fill(frame + 5, frame + 9, 0);  // then 30000 x 30000
    frame[5] = frame[7] = 30000 >> 8;
    frame[6] = frame[8] = 30000 & 0xFF;
    const Page photoshopThumbnail =
        photoshopPage({{kPsdJpegThumbnail, psdJpegThumbnail(hugeJpeg, 16, 12)}});  // its header says 16 x 12
    const Bytes hugeExifThumbnail = cameraExif(false, MakerNote::Canon, hugeJpeg).tiff;
    Bytes jfxx = {0xFF, 0xE0, 0, 0, 'J', 'F', 'X', 'X', 0, 0x10};
    jfxx.insert(jfxx.end(), hugeJpeg.begin(), hugeJpeg.end());
    jfxx[2] = uint8_t((jfxx.size() - 2) >> 8);
    jfxx[3] = uint8_t(jfxx.size() - 2);
    Bytes withJfxx = plainJpeg(16, 12);
    withJfxx.insert(withJfxx.begin() + 2, jfxx.begin(), jfxx.end());
    const struct {
        const char* name;
        const char* fileName;
        Bytes file;
    } cases[] = {
        {"a page after an EXIF directory", "pages.tif", tiff::file({withThumbnail, huge})},
        {"a sub-image", "pages.tif", tiff::file({withSubImage})},
        {"a JPEG thumbnail among the Photoshop resources", "pages.tif", tiff::file({photoshopThumbnail})},
        {"a Photoshop file's JPEG thumbnail", "pages.psd",
         psdFile(8, 6, {{kPsdJpegThumbnail, psdJpegThumbnail(hugeJpeg, 16, 12)}})},
        {"a Photoshop file's EXIF thumbnail", "pages.psd", psdFile(8, 6, {{kPsdExifData1, hugeExifThumbnail}})},
        {"a JPEG's EXIF thumbnail", "pages.jpg", withExifBlock(plainJpeg(16, 12), hugeExifThumbnail)},
        {"a JPEG's JFXX thumbnail", "pages.jpg", withJfxx},
        {"a WebP's EXIF thumbnail", "pages.webp", webpWithExif(16, 12, exifPayload(hugeExifThumbnail))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.file.size(), 10000u);
        ASSERT_TRUE(image_io::loadersAccept(FreeImage_GetFIFFromFilename(c.fileName), c.file.data(), c.file.size()));
        const std::string path = dir.write(c.fileName, c.file);
        for (const char* loader : {"editor", "host"}) {
            SCOPED_TRACE(loader);
            const TimedChildRun run = runTimedChild({LOAD_UNDER_LIMIT, loader, path, "256"});
            ASSERT_TRUE(run.ended) << "still running after " << run.seconds << " s\n" << run.output;
            EXPECT_EQ(run.status, 3) << "0: refused for memory, 1: refused otherwise, 3: loaded\n" << run.output;
        }
    }
}

}  // namespace
