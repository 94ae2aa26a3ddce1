// JPEG files through both loaders that share the structure check: the image
// handler and the stand-in host's documents. Camera files with full EXIF
// load; a file whose structure would make the image library read outside it
// is refused cleanly by both, whichever part is damaged.
#include <FreeImage.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "both_loaders.h"
#include "camera_jpeg.h"
#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "jpeg_structure.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint16_t kMake = 0x010F;
constexpr uint16_t kXResolution = 0x011A;
constexpr uint16_t kGpsLatitude = 0x0002;
constexpr uint16_t kGpsPointer = 0x8825;
constexpr uint16_t kInteropPointer = 0xA005;
constexpr uint16_t kThumbnailPlace = 0x0201;
constexpr uint16_t kThumbnailLength = 0x0202;
constexpr uint16_t kCanonSettings = 0x0001;
constexpr unsigned char kDqt = 0xDB;

class JpegLoading : public ::testing::Test {
protected:
    // Writes the bytes as a .jpg file and loads it through both loaders.
    void expectLoads(const Bytes& bytes, bool loads, int width, int height) {
        expectBothLoaders(dir.write("photo.jpg", bytes), loads, width, height);
    }

    ScratchDir dir;
    const Bytes image = plainJpeg(64, 48);
    const Bytes thumbnail = plainJpeg(16, 12);
};

Bytes inserted(Bytes bytes, size_t at, const Bytes& more) {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
    return bytes;
}

// A JPEG as the image library writes it back after loading it: with its EXIF
// block (kept whole) and an ICC profile.
Bytes rewritten(Bytes jpeg) {
    FIMEMORY* memory = FreeImage_OpenMemory(jpeg.data(), static_cast<DWORD>(jpeg.size()));
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
    FreeImage_CloseMemory(memory);
    std::vector<unsigned char> profile = srgbProfileBytes();
    FreeImage_CreateICCProfile(bitmap, profile.data(), static_cast<long>(profile.size()));
    Bytes out = encode(FIF_JPEG, bitmap, JPEG_QUALITYSUPERB);
    FreeImage_Unload(bitmap);
    return out;
}

// A TIFF structure whose first directory claims 65535 entries in a block of
// a few bytes.
Bytes claimingTiff() { return {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0}; }

// The image library reads every part of the camera fixture: the first
// directory, the EXIF, GPS and interoperability directories, the maker note's
// directory and the thumbnail.
TEST_F(JpegLoading, CameraFixtureIsReadWholeByTheImageLibrary) {
    for (const MakerNote note : {MakerNote::Canon, MakerNote::NikonType3}) {
        const bool bigEndian = note == MakerNote::NikonType3;
        SCOPED_TRACE(bigEndian ? "big-endian, Nikon" : "little-endian, Canon");
        Bytes jpeg = withExifBlock(image, cameraExif(bigEndian, note, thumbnail).tiff);
        FIMEMORY* memory = FreeImage_OpenMemory(jpeg.data(), static_cast<DWORD>(jpeg.size()));
        FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
        FreeImage_CloseMemory(memory);
        ASSERT_NE(bitmap, nullptr);
        FITAG* make = nullptr;
        EXPECT_TRUE(FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Make", &make));
        EXPECT_GT(FreeImage_GetMetadataCount(FIMD_EXIF_EXIF, bitmap), 20u);
        EXPECT_GT(FreeImage_GetMetadataCount(FIMD_EXIF_GPS, bitmap), 5u);
        EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_EXIF_INTEROP, bitmap), 2u);
        EXPECT_GT(FreeImage_GetMetadataCount(FIMD_EXIF_MAKERNOTE, bitmap), 2u);
        FIBITMAP* small = FreeImage_GetThumbnail(bitmap);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(small), 16u);
        FreeImage_Unload(bitmap);
    }
}

TEST_F(JpegLoading, SoundJpegsLoadInBothLoaders) {
    const Bytes camera = withExifBlock(image, cameraExif(false, MakerNote::Canon, thumbnail).tiff);
    const Bytes written = rewritten(camera);
    ASSERT_LT(segmentAt(written, 0xE1), written.size());  // the EXIF block
    ASSERT_LT(segmentAt(written, 0xE2), written.size());  // the profile
    const struct {
        const char* name;
        Bytes jpeg;
        int width, height;
    } cases[] = {
        {"camera file, little-endian, Canon maker note", camera, 64, 48},
        {"camera file, big-endian, Nikon maker note",
         withExifBlock(image, cameraExif(true, MakerNote::NikonType3, thumbnail).tiff), 64, 48},
        {"the image library's own file", plainJpeg(64, 48, JPEG_QUALITYSUPERB), 64, 48},
        {"the camera file written back by the image library, with a profile", written, 64, 48},
        {"progressive", plainJpeg(64, 48, JPEG_PROGRESSIVE), 64, 48},
        {"an orientation tag only", withExifOrientation(image, 1), 64, 48},
        {"bytes after the end of the image", inserted(camera, camera.size(), {0, 1, 2, 3, 'M', 'P', 'F'}), 64, 48},
        {"0xFF fill before a marker", inserted(camera, segmentAt(camera, kDqt), {0xFF, 0xFF}), 64, 48},
        {"the scan cut short", Bytes(camera.begin(), camera.end() - 20), 64, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(image_io::jpegStructureSound(c.jpeg));
        expectLoads(c.jpeg, true, c.width, c.height);
    }
}

// Each case damages one part of a camera file.
TEST_F(JpegLoading, UnsoundStructureIsRefusedByBothLoaders) {
    using Damage = std::function<void(CameraExif&)>;
    auto exifDamaged = [&](const Damage& damage) {
        CameraExif exif = cameraExif(false, MakerNote::Canon, thumbnail);
        damage(exif);
        return withExifBlock(image, exif.tiff);
    };
    const Bytes camera = exifDamaged([](CameraExif&) {});
    Bytes longApp1 = camera;
    longApp1[4] = longApp1[5] = 0xFF;

    const struct {
        const char* name;
        Bytes jpeg;
    } cases[] = {
        {"the first directory claims 65535 entries", exifDamaged([](CameraExif& e) { e.set16(e.ifd0, 0xFFFF); })},
        {"the thumbnail's place and length wrap in 32 bits", exifDamaged([](CameraExif& e) {
             e.set32(e.valueOf(e.ifd1, kThumbnailPlace), 0xFFFFFFF0u);
             e.set32(e.valueOf(e.ifd1, kThumbnailLength), 0x40);
         })},
        {"the thumbnail reaches past the block", exifDamaged([](CameraExif& e) {
             e.set32(e.valueOf(e.ifd1, kThumbnailLength), uint32_t(e.tiff.size()));
         })},
        {"the thumbnail's directory lies past the block", exifDamaged([](CameraExif& e) {
             e.set32(e.ifd0 + 2 + e.get16(e.ifd0) * 12, uint32_t(e.tiff.size()) + 2);
         })},
        {"the EXIF directory claims more entries than the block holds",
         exifDamaged([](CameraExif& e) { e.set16(e.exifIfd, 4000); })},
        {"the GPS directory lies past the block", exifDamaged([](CameraExif& e) {
             e.set32(e.valueOf(e.ifd0, kGpsPointer), uint32_t(e.tiff.size()) + 100);
         })},
        {"the interoperability directory is cut off by the block's end", exifDamaged([](CameraExif& e) {
             e.set32(e.valueOf(e.exifIfd, kInteropPointer), uint32_t(e.tiff.size()) - 6);
         })},
        {"a value lies partly past the block", exifDamaged([](CameraExif& e) {
             e.set32(e.entry(e.ifd0, kXResolution) + 8, uint32_t(e.tiff.size()) - 4);
         })},
        {"count times type size needs more than 32 bits", exifDamaged([](CameraExif& e) {
             e.set32(e.entry(e.gpsIfd, kGpsLatitude) + 4, 0x20000001u);
         })},
        {"an entry of unknown type", exifDamaged([](CameraExif& e) { e.set16(e.entry(e.ifd0, kMake) + 2, 0); })},
        {"a Canon array tag stored as bytes", exifDamaged([](CameraExif& e) {
             e.set16(e.entry(e.makerNote, kCanonSettings) + 2, 1);
         })},
        {"a maker note's directory past the block", exifDamaged([](CameraExif& e) {
             std::memcpy(&e.tiff[e.valueOf(e.ifd0, kMake)], "Sigma", 5);
             std::memcpy(&e.tiff[e.makerNote], "FUJIFILM", 8);
             e.set32(e.makerNote + 8, uint32_t(e.tiff.size()) - 1);
         })},
        {"a thumbnail whose own first directory claims 65535 entries",
         withExifBlock(image, cameraExif(false, MakerNote::Canon, withExifBlock(thumbnail, claimingTiff())).tiff)},
        {"four bytes of a fake marker before the EXIF block", inserted(camera, 2, {0xFF, 0x00, 0xFF, 0xFF})},
        {"a stray byte between two segments", inserted(camera, segmentAt(camera, kDqt), {0x00})},
        {"the EXIF segment runs past the end of the file", longApp1},
        {"an APP1 segment shorter than its signature", inserted(camera, 2, {0xFF, 0xE1, 0, 4, 'E', 'x'})},
        {"an APP0 segment shorter than its signature", inserted(camera, 2, {0xFF, 0xE0, 0, 3, 'J'})},
        {"a second start of image", inserted(camera, segmentAt(camera, kDqt), {0xFF, 0xD8})},
        {"the file ends before the image data", Bytes(camera.begin(), camera.begin() + segmentAt(camera, kDqt))},
        {"not a JPEG at all", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(image_io::jpegStructureSound(c.jpeg));
        expectLoads(c.jpeg, false, 0, 0);
    }
}

}  // namespace
