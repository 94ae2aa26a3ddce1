// TIFF files through the structure check and both loaders. libtiff reads the
// directories and pixels; the image library reads the Photoshop resources,
// IPTC and GeoTIFF blocks with its own code and loads thumbnail images from
// a second directory or a sub-directory, even for the header alone. Sound
// files, as the image library and programs of the Photoshop family write
// them, load; a block that would make the library read outside its data,
// and pixel data the file does not hold, are refused by both before the
// library reads anything.
#include <FreeImage.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "both_loaders.h"
#include "camera_jpeg.h"
#include "container_files.h"
#include "image_file_fixtures.h"
#include "image_file_source.h"
#include "scratch_dir.h"
#include "tiff_files.h"
#include "tiff_structure.h"

namespace {

using tiff::Field;
using tiff::Page;

constexpr uint16_t kPhotoshop = 34377;
constexpr uint16_t kIptc = 33723;
constexpr uint16_t kXmp = 700;
constexpr uint16_t kGeoKeyDirectory = 34735;
constexpr uint16_t kSampleFormat = 339;
constexpr uint16_t kPsdResolution = 1005;
constexpr uint16_t kPsdIptc = 1028;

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
        {"RGB in separate planes", tiff::file({planes}), 8, 8},
        {"RGB in tiles", tiff::file({tiled}), 20, 20},
        {"16-bit grey", tiff::file({deep}), 8, 8},
        {"a GeoTIFF key directory of 32767 values", tiff::file({geo}), 8, 8},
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
    Page shortStrip;  // a strip of 3 rows holding two and a half
    shortStrip.rowsPerStrip = 3;
    shortStrip.pieces = {Bytes(24), Bytes(20), Bytes(16)};
    Page fewerStrips;  // three strips needed, one declared
    fewerStrips.rowsPerStrip = 3;
    fewerStrips.pieces = {Bytes(64)};
    Page noByteCounts;
    noByteCounts.withoutByteCounts = true;
    Page twice = pageWith({{279, tiff::kLong, {64}}});
    Page withCameraThumbnail;
    withCameraThumbnail.exif = {{0x9000, tiff::kUndefined, {}, text("0231")}};
    Page smallPastEnd;
    smallPastEnd.width = smallPastEnd.height = 4;
    smallPastEnd.byteCounts = {1000};
    Page withBadSubImage;
    withBadSubImage.subImages = {smallPastEnd};
    const Page iptc = pageWith({{kIptc, tiff::kUndefined, {}, kIptcRecords}});
    const Page geo = pageWith({{kGeoKeyDirectory, tiff::kShort, std::vector<uint32_t>(40000, 1)}});
    const Page photoshopAsShorts = pageWith(
        {{kPhotoshop, tiff::kShort, {}, resources({{kPsdResolution, kResolution}}), 20}});
    const Bytes bigTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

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
        {"an IPTC block", tiff::file({iptc}), "photo.tif"},
        {"an IPTC block, big-endian", tiff::file({iptc}, true), "photo.tif"},
        {"a GeoTIFF key directory of 40000 values", tiff::file({geo}), "photo.tif"},
        {"16000 x 16000 uncompressed in a strip of 4 bytes", tiff::file({huge}), "photo.tif"},
        {"16000 x 16000 uncompressed in a strip past the end of the file", tiff::file({hugeHonest}), "photo.tif"},
        {"the strip one byte past the end of the file", tiff::file({pastEnd}), "photo.tif"},
        {"the tile one byte past the end of the file", tiff::file({tilePastEnd}), "photo.tif"},
        {"an uncompressed strip shorter than its rows", tiff::file({shortStrip}), "photo.tif"},
        {"fewer strips than the rows need", tiff::file({fewerStrips}), "photo.tif"},
        {"no strip byte counts", tiff::file({noByteCounts}), "photo.tif"},
        {"the strip byte counts twice", tiff::file({twice}), "photo.tif"},
        {"a second page, read as the thumbnail, past the end of the file",
         tiff::file({withCameraThumbnail, smallPastEnd}), "photo.tif"},
        {"a sub-image past the end of the file", tiff::file({withBadSubImage}), "photo.tif"},
        {"BigTIFF", bigTiff, "photo.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectLoads(c.file, false, 0, 0, c.fileName);
    }
}

}  // namespace
