// JPEG, WebP and Photoshop files through both loaders that share the
// structure checks: the image handler and the stand-in host's documents.
// Camera files with full EXIF load, also as the image library writes them in
// the other formats; a file whose structure would make the image library read
// outside it is refused cleanly by both, whichever part is damaged, even by a
// single byte. Files of the other formats the library reads are refused.
#include <FreeImage.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageHandler.h"
#include "both_loaders.h"
#include "camera_jpeg.h"
#include "container_files.h"
#include "exif_structure.h"
#include "icc_fixtures.h"
#include "image_file_source.h"
#include "image_file_fixtures.h"
#include "jpeg_cuts.h"
#include "jpeg_structure.h"
#include "psd_structure.h"
#include "webp_structure.h"
#include "scratch_dir.h"

namespace {


constexpr uint16_t kImageDescription = 0x010E;
constexpr uint16_t kMake = 0x010F;
constexpr uint16_t kModel = 0x0110;
constexpr uint16_t kOrientation = 0x0112;
constexpr uint16_t kXResolution = 0x011A;
constexpr uint16_t kGpsLatitude = 0x0002;
constexpr uint16_t kGpsPointer = 0x8825;
constexpr uint16_t kInteropPointer = 0xA005;
constexpr uint16_t kExifVersion = 0x9000;
constexpr uint16_t kMakerNoteTag = 0x927C;
constexpr uint16_t kThumbnailPlace = 0x0201;
constexpr uint16_t kThumbnailLength = 0x0202;
constexpr uint16_t kCanonSettings = 0x0001;
constexpr unsigned char kDqt = 0xDB;
constexpr uint16_t kPsdResolution = 1005;
constexpr uint16_t kPsdPluginResource = 4000;  // a kind the library skips
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kDri = 0xDD;
constexpr uint16_t kUtf8Text = 129;

class JpegLoading : public ::testing::Test {
protected:
    // Writes the bytes as a file named for their format (.jpg when the image
    // library does not know it) and loads it through both loaders.
    void expectLoads(const Bytes& bytes, bool loads, int width, int height) {
        const char* name = "photo.jpg";
        if (formatOf(bytes) == FIF_WEBP) name = "photo.webp";
        if (formatOf(bytes) == FIF_PSD) name = "photo.psd";
        expectBothLoaders(dir.write(name, bytes), loads, width, height);
    }

    static FREE_IMAGE_FORMAT formatOf(Bytes bytes) {
        FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
        const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
        FreeImage_CloseMemory(memory);
        return format;
    }

    // The image with the little-endian Canon camera's EXIF block, changed.
    Bytes withCamera(const std::function<void(CameraExif&)>& change) const {
        CameraExif exif = cameraExif(false, MakerNote::Canon, thumbnail);
        change(exif);
        return withExifBlock(image, exif.tiff);
    }

    // The image whose EXIF thumbnail holds an EXIF thumbnail again, depth
    // thumbnails deep in all.
    Bytes nestedThumbnails(int depth) const {
        Bytes innermost = thumbnail;
        for (int i = 1; i < depth; ++i)
            innermost = withExifBlock(thumbnail, cameraExif(false, MakerNote::Canon, innermost).tiff);
        return withExifBlock(image, cameraExif(false, MakerNote::Canon, innermost).tiff);
    }

    ScratchDir dir;
    const Bytes image = plainJpeg(64, 48);
    const Bytes thumbnail = plainJpeg(16, 12);
};

Bytes inserted(Bytes bytes, size_t at, const Bytes& more) {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
    return bytes;
}

// A JPEG as the image library writes it after loading it, in the given
// format: with its EXIF block (kept whole), its thumbnail where the format
// holds one, and an ICC profile when asked.
Bytes rewritten(Bytes jpeg, FREE_IMAGE_FORMAT format = FIF_JPEG, int flags = JPEG_QUALITYSUPERB,
                bool profile = true) {
    FIMEMORY* memory = FreeImage_OpenMemory(jpeg.data(), static_cast<DWORD>(jpeg.size()));
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
    FreeImage_CloseMemory(memory);
    std::vector<unsigned char> icc = srgbProfileBytes();
    if (profile) FreeImage_CreateICCProfile(bitmap, icc.data(), static_cast<long>(icc.size()));
    Bytes out = encode(format, bitmap, flags);
    FreeImage_Unload(bitmap);
    return out;
}

// An 8 x 6 grayscale Photoshop file with RLE rows, a resolution resource and
// an empty layer section.
PsdParts grayRlePsd() {
    PsdParts parts;
    parts.channels = 1;
    parts.mode = 1;
    Bytes resolution = {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1};
    parts.resources = {{kPsdResolution, resolution}};
    parts.layers = Bytes(8, 0);
    parts.compression = 1;
    std::vector<Bytes> rows;
    for (uint8_t y = 0; y < 6; ++y) rows.push_back({y, 30, 60, 90, 120, 150, 180, uint8_t(210 + y)});
    parts.imageData = psdRleData(rows);
    return parts;
}

// A raw RGB Photoshop file of the given size and channel count (a large
// document for version 2), its pixels all there: a file whose header alone
// decides whether it is read.
Bytes rawPsd(uint32_t width, uint32_t height, uint16_t channels = 3, uint16_t version = 1) {
    PsdParts parts;
    parts.version = version;
    parts.channels = channels;
    parts.width = width;
    parts.height = height;
    parts.imageData.assign(size_t(width) * height * channels, 0x80);
    return psdFile(parts);
}

// A raw 8 x 6 CMYK Photoshop file of the given channel count and depth.
Bytes cmykPsd(uint16_t channels, uint16_t depth = 8) {
    PsdParts parts;
    parts.channels = channels;
    parts.depth = depth;
    parts.mode = 4;  // CMYK
    parts.imageData.assign(size_t(parts.width) * parts.height * channels * (depth / 8), 0x40);
    return psdFile(parts);
}

// A raw 8 x 6 RGB Photoshop file of the given depth, its pixels all there.
Bytes rgbPsdOfDepth(uint16_t depth) {
    PsdParts parts;
    parts.depth = depth;
    const size_t row = depth == 1 ? 1 : size_t(parts.width) * depth / 8;
    parts.imageData.assign(row * parts.height * parts.channels, 0x40);
    return psdFile(parts);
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

// A TIFF structure whose first directory holds the orientation, followed,
// when asked for, by a thumbnail's directory holding the resolution unit and
// no thumbnail; the last directory is the last thing in the block.
Bytes smallTiff(bool thumbnailDirectory) {
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    if (thumbnailDirectory) {
        tiff[22] = uint8_t(tiff.size());  // the next-directory offset
        tiff.insert(tiff.end(), {1, 0, 0x28, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0});
    }
    return tiff;
}

Bytes withoutLastByte(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.end() - 1); }

// A copy of the interoperability directory, short of `cut` bytes, made the
// last thing in the block and pointed to.
void interopAtEnd(CameraExif& e, uint32_t cut) {
    const uint32_t at = uint32_t(e.tiff.size());
    const uint32_t length = 2 + 12 * e.get16(e.interopIfd) - cut;
    const Bytes directory(e.tiff.begin() + e.interopIfd, e.tiff.begin() + e.interopIfd + length);
    e.tiff.insert(e.tiff.end(), directory.begin(), directory.end());
    e.set32(e.valueOf(e.exifIfd, kInteropPointer), at);
}

// The maker note made the last `length` bytes of the block: the start of the
// Canon note's directory (6 entries), copied.
void makerNoteAtEnd(CameraExif& e, uint32_t length) {
    const uint32_t at = uint32_t(e.tiff.size());
    const Bytes note(e.tiff.begin() + e.makerNote, e.tiff.begin() + e.makerNote + length);
    e.tiff.insert(e.tiff.end(), note.begin(), note.end());
    const uint32_t entry = e.entry(e.exifIfd, kMakerNoteTag);
    e.set32(entry + 4, length);
    e.set32(entry + 8, at);
}

// A maker note with the given leading bytes made the last thing in the
// block, its directory `distance` bytes in: one entry, tag 1 of the given
// type and count with its value in place.
void signedNoteAtEnd(CameraExif& e, const Bytes& signature, uint32_t distance, uint16_t type, uint32_t count) {
    const uint32_t at = uint32_t(e.tiff.size());
    e.tiff.insert(e.tiff.end(), signature.begin(), signature.end());
    e.tiff.resize(at + distance + 2 + 12 + 4, 0);
    e.set16(at + distance, 1);
    e.set16(at + distance + 2, kCanonSettings);
    e.set16(at + distance + 4, type);
    e.set32(at + distance + 6, count);
    const uint32_t entry = e.entry(e.exifIfd, kMakerNoteTag);
    e.set32(entry + 4, uint32_t(e.tiff.size()) - at);
    e.set32(entry + 8, at);
}
constexpr uint16_t kLongType = 4;
constexpr uint32_t kTooManyLongs = 0x40000000u;  // 4 bytes each: 2^32 bytes in all
const Bytes kOlympusNote = {'O', 'L', 'Y', 'M', 'P', 0, 1};

// A Fujifilm maker note in the Canon camera's place, its directory `distance`
// bytes from its start.
void fujifilmNote(CameraExif& e, uint32_t distance) {
    std::memcpy(&e.tiff[e.valueOf(e.ifd0, kMake)], "Sigma", 5);
    std::memcpy(&e.tiff[e.makerNote], "FUJIFILM", 8);
    e.set32(e.makerNote + 8, distance);
}

// The JPEG up to the end of its scan header: a segment ending exactly at the
// end of the file.
Bytes upToScanData(const Bytes& jpeg) {
    const size_t sos = segmentAt(jpeg, kSos);
    return Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(sos + 2 + ((jpeg[sos + 2] << 8) | jpeg[sos + 3])));
}

// An APP1 segment holding "Exif\0\0" and the TIFF structure.
Bytes exifSegment(const Bytes& tiff) {
    const size_t length = tiff.size() + 8;
    Bytes segment = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    return segment;
}

// The thumbnail directory's horizontal resolution made five bytes ending
// `past` bytes past the end of the block.
void thumbnailValueAtEnd(CameraExif& e, uint32_t past) {
    const uint32_t entry = e.entry(e.ifd1, kXResolution);
    e.set16(entry + 2, 1);
    e.set32(entry + 4, 5);
    e.set32(entry + 8, uint32_t(e.tiff.size()) + past - 5);
}

// The JPEG with a JFXX extension holding the JPEG thumbnail behind its
// JFIF segment.
Bytes withJfxxThumbnail(const Bytes& jpeg, const Bytes& thumbnail) {
    const size_t length = thumbnail.size() + 8;
    Bytes segment = {0xFF, 0xE0, uint8_t(length >> 8), uint8_t(length), 'J', 'F', 'X', 'X', 0, 0x10};
    segment.insert(segment.end(), thumbnail.begin(), thumbnail.end());
    return inserted(jpeg, 4 + ((jpeg[4] << 8) | jpeg[5]), segment);
}

// A 72 x 8 mid-grey JPEG with a restart marker after each of its nine
// blocks but the last, so the scan holds every kind of restart marker. Its
// one-code Huffman tables code every block as DC difference 0, end of block.
Bytes restartJpeg() {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    jpeg.insert(jpeg.end(), 64, 1);
    const Bytes frame = {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 72, 1, 1, 0x11, 0};
    jpeg.insert(jpeg.end(), frame.begin(), frame.end());
    for (const unsigned char table : {0x00, 0x10}) {  // DC, then AC: one code of one bit, for symbol 0
        jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0, 20, table, 1});
        jpeg.insert(jpeg.end(), 15, 0);  // no codes of 2 to 16 bits
        jpeg.push_back(0);               // the symbol
    }
    const Bytes scan = {0xFF, 0xDD, 0, 4, 0, 1, 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};
    jpeg.insert(jpeg.end(), scan.begin(), scan.end());
    for (unsigned char block = 0; block < 9; ++block) {
        jpeg.push_back(0x3F);  // two zero bits, padded with ones
        if (block < 8) jpeg.insert(jpeg.end(), {0xFF, uint8_t(0xD0 + block)});
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// A 64 x 48 WebP whose last chunk is an EXIF chunk of an even size holding
// the TIFF structure: the chunk ends exactly where the RIFF data does.
Bytes webpEndingInExif(const Bytes& tiff) {
    Bytes payload = exifPayload(tiff);
    if (payload.size() % 2) payload.push_back(0);
    return webpWithExif(64, 48, payload);
}

// Where the RIFF chunk of the given name starts.
size_t chunkAt(const Bytes& webp, const std::string& name) {
    return size_t(std::search(webp.begin(), webp.end(), name.begin(), name.end()) - webp.begin());
}

uint32_t le32At(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8) | (uint32_t(bytes[at + 2]) << 16) |
           (uint32_t(bytes[at + 3]) << 24);
}

// The file with the little-endian 32-bit size at `at` replaced.
Bytes riffSizeAt(Bytes bytes, size_t at, uint32_t size) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(size >> (8 * i));
    return bytes;
}

// The WebP with a chunk of an unknown kind and without data after its last.
Bytes withEmptyLastChunk(Bytes webp) {
    webp.insert(webp.end(), {'A', 'B', 'C', 'D', 0, 0, 0, 0});
    return riffSizeAt(webp, 4, uint32_t(webp.size()) - 8);
}

// A 64 x 48 WebP whose last chunk is of an odd size and lacks the pad byte
// after it, which the RIFF data's size still counts.
Bytes webpWithoutLastPad() { return withoutLastByte(webpWithExif(64, 48, {'A', 'B', 'C', 'D', 'E', 'F', 'G'})); }

// The last scan header's place in a JPEG with more than one scan (0xFF 0xDA
// stands only for a marker in entropy-coded data).
size_t lastScanAt(const Bytes& jpeg) {
    for (size_t at = jpeg.size() - 2; at > 0; --at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == kSos) return at;
    return 0;
}

// Whether bytes holds the text.
bool holds(const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST_F(JpegLoading, SoundFilesLoadInBothLoaders) {
    const CameraExif exif = cameraExif(false, MakerNote::Canon, thumbnail);
    const Bytes camera = withExifBlock(image, exif.tiff);
    const Bytes written = rewritten(camera);
    ASSERT_LT(segmentAt(written, 0xE1), written.size());  // the EXIF block
    ASSERT_LT(segmentAt(written, 0xE2), written.size());  // the profile
    const Bytes webp = rewritten(camera, FIF_WEBP, 0);
    ASSERT_TRUE(holds(webp, "EXIF") && holds(webp, "ICCP"));
    const Bytes psd = rewritten(camera, FIF_PSD, 0);
    FIBITMAP* bitmap = makeBitmap24(64, 48);
    const Bytes plainWebp = encode(FIF_WEBP, bitmap, WEBP_LOSSLESS);
    const Bytes lossyWebp = encode(FIF_WEBP, bitmap, 0);
    const Bytes plainPsd = encode(FIF_PSD, bitmap, 0);
    const Bytes png = encode(FIF_PNG, bitmap, 0);
    const Bytes tiff = encode(FIF_TIFF, bitmap, TIFF_LZW);
    const Bytes bmp = encode(FIF_BMP, bitmap, 0);
    FreeImage_Unload(bitmap);
    const Bytes emptyLastChunk = withEmptyLastChunk(webpEndingInExif(exif.tiff));
    // The camera file's thumbnail ends exactly at the end of its block.
    const uint32_t thumbnailAt = exif.get32(exif.valueOf(exif.ifd1, kThumbnailPlace));
    ASSERT_EQ(thumbnailAt + exif.get32(exif.valueOf(exif.ifd1, kThumbnailLength)), exif.tiff.size());
    const struct {
        const char* name;
        Bytes jpeg;
        int width, height;
    } cases[] = {
        {"camera file, little-endian, Canon maker note", camera, 64, 48},
        {"thumbnails nested two deep, the deepest the library loads", nestedThumbnails(2), 64, 48},
        {"camera file, big-endian, Nikon maker note",
         withExifBlock(image, cameraExif(true, MakerNote::NikonType3, thumbnail).tiff), 64, 48},
        {"the image library's own file", plainJpeg(64, 48, JPEG_QUALITYSUPERB), 64, 48},
        {"the camera file written back by the image library, with a profile", written, 64, 48},
        {"progressive", plainJpeg(64, 48, JPEG_PROGRESSIVE), 64, 48},
        {"an orientation tag only", withExifOrientation(image, 1), 64, 48},
        {"the orientation held in one byte (6), turned by it as by a 16-bit one", withCamera([](CameraExif& e) {
             e.set16(e.entry(e.ifd0, kOrientation) + 2, 1);
             e.tiff[e.entry(e.ifd0, kOrientation) + 8] = 6;
         }), 48, 64},
        {"bytes after the end of the image", inserted(camera, camera.size(), {0, 1, 2, 3, 'M', 'P', 'F'}), 64, 48},
        {"0xFF fill before a marker", inserted(camera, segmentAt(camera, kDqt), {0xFF, 0xFF}), 64, 48},
        // The decoder warns of those it does not read ahead as scan data, and
        // decodes every pixel.
        {"extraneous bytes between the scan data and the end marker",
         inserted(camera, camera.size() - 2, Bytes(16, 0x11)), 64, 48},
        {"the image library's own lossless WebP", plainWebp, 64, 48},
        {"the image library's own lossy WebP", lossyWebp, 64, 48},
        {"the camera file as the image library writes it as a WebP, with EXIF and a profile", webp, 64, 48},
        {"the same without a profile, lossless", rewritten(camera, FIF_WEBP, WEBP_LOSSLESS, false), 64, 48},
        {"a WebP with the big-endian camera EXIF block",
         webpWithExif(64, 48, exifPayload(cameraExif(true, MakerNote::NikonType3, thumbnail).tiff)), 64, 48},
        {"the same in the container's own form, without the signature",
         webpWithExif(64, 48, cameraExif(true, MakerNote::NikonType3, thumbnail).tiff), 64, 48},
        {"the image library's own Photoshop file", plainPsd, 64, 48},
        {"the camera file as the image library writes it as a Photoshop file, with EXIF, thumbnail and profile",
         psd, 64, 48},
        {"a Photoshop file with both EXIF resources",
         psdFile(8, 6, {{kPsdExifData1, exif.tiff}, {kPsdExifData3, exif.tiff}}), 8, 6},
        // Photoshop applies no EXIF orientation to its own files, nor do the loaders.
        {"a Photoshop file whose EXIF says it is stored a quarter turn off",
         psdFile(8, 6, {{kPsdExifData1, {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}}}),
         8, 6},
        {"a Photoshop resource signed MeSa before the EXIF resource",
         psdFile(8, 6, {{kPsdPluginResource, Bytes(8, 7), "MeSa"}, {kPsdExifData1, exif.tiff}}), 8, 6},
        {"a Photoshop resource of a kind the library skips, ending exactly where its section ends",
         psdFile(8, 6, {{kPsdPluginResource, Bytes(6, 7)}}), 8, 6},
        {"a Photoshop raw thumbnail whose rows hold its width exactly",
         psdFile(8, 6, {{kPsdJpegThumbnail, psdRawThumbnail(4, 2, 12)}}), 8, 6},
        {"the image library's own raw Photoshop file", libraryPsd(nullptr, PSD_NONE), 64, 48},
        {"the image library's own 16-bit Photoshop file, raw", libraryPsd(FreeImage_ConvertToRGB16, 0), 64, 48},
        // (narrower: the library's writer overruns its buffer on 16-bit RLE rows of 128 bytes or more)
        {"the same with RLE", libraryPsd(FreeImage_ConvertToRGB16, PSD_RLE, 32), 32, 48},
        {"the image library's own large document", libraryPsd(nullptr, PSD_PSB), 64, 48},
        {"the image library's own 16-bit grayscale Photoshop file", libraryPsd(FreeImage_ConvertToUINT16, 0), 64, 48},
        {"the image library's own CMYK Photoshop file", libraryPsd(FreeImage_ConvertTo32Bits, PSD_CMYK), 64, 48},
        {"a CMYK Photoshop file of 3 channels, without black", cmykPsd(3), 8, 6},
        {"the same, 16 bits deep", cmykPsd(3, 16), 8, 6},
        {"a grayscale Photoshop file with RLE rows, a resolution resource and a layer section", psdFile(grayRlePsd()),
         8, 6},
        {"a Photoshop file 30000 pixels wide, the most the format allows", rawPsd(30000, 1), 30000, 1},
        {"a Photoshop file 30000 pixels high", rawPsd(1, 30000), 1, 30000},
        {"a large document 300000 pixels wide, the most it allows", rawPsd(300000, 1, 3, 2), 300000, 1},
        {"a Photoshop file of 56 channels, the most the format allows", rawPsd(2, 2, 56), 2, 2},
        {"a 1-bit Photoshop file 9 pixels wide, raw: rows of two bytes", psdBitmapFile(9, 4, 0), 9, 4},
        {"the same with RLE rows", psdBitmapFile(9, 4, 1), 9, 4},
        {"the image library's own PNG", png, 64, 48},
        {"the image library's own TIFF", tiff, 64, 48},
        {"the image library's own BMP", bmp, 64, 48},
        {"a value ends exactly at the end of the block", withCamera([](CameraExif& e) {
             e.set32(e.entry(e.ifd0, kXResolution) + 8, uint32_t(e.tiff.size()) - 8);
         }), 64, 48},
        {"the interoperability directory ends exactly at the end of the block",
         withCamera([](CameraExif& e) { interopAtEnd(e, 0); }), 64, 48},
        {"the first directory's next-directory offset ends exactly at the end of the block",
         webpWithExif(64, 48, exifPayload(smallTiff(false))), 64, 48},
        {"the thumbnail's directory ends exactly at the end of the block", withExifBlock(image, smallTiff(true)), 64,
         48},
        {"a maker note's bytes the library compares with signatures end exactly at the end of the block",
         withCamera([](CameraExif& e) { makerNoteAtEnd(e, 22); }), 64, 48},
        {"a maker note's directory runs one byte past the block, so the library skips it",
         withCamera([](CameraExif& e) { makerNoteAtEnd(e, 2 + 6 * 12 - 3); }), 64, 48},
        {"a Fujifilm maker note's directory a whole block away, so the library reads the note as a value",
         withCamera([](CameraExif& e) { fujifilmNote(e, uint32_t(e.tiff.size())); }), 64, 48},
        {"an EXIF block of eight bytes without a byte-order mark",
         withExifBlock(image, {'n', 'o', 't', ' ', 't', 'i', 'f', 'f'}), 64, 48},
        {"an APP0 segment exactly as long as the signatures",
         inserted(camera, 2, {0xFF, 0xE0, 0, 7, 'A', 'B', 'C', 'D', 'E'}), 64, 48},
        {"an APP1 segment exactly as long as the signature",
         inserted(camera, 2, {0xFF, 0xE1, 0, 8, 'A', 'B', 'C', 'D', 'E', 'F'}), 64, 48},
        {"a WebP's EXIF chunk exactly as long as the signature, without it",
         webpWithExif(64, 48, {'A', 'B', 'C', 'D', 'E', 'F'}), 64, 48},
        {"a chunk header without data ends the RIFF data", emptyLastChunk, 64, 48},
        {"a WebP's last chunk ends exactly at the end of the RIFF data", webpEndingInExif(exif.tiff), 64, 48},
        {"UTF-8 text (type 129) in the first directory, where the library stops reading it",
         withCamera([](CameraExif& e) { e.set16(e.entry(e.ifd0, kImageDescription) + 2, kUtf8Text); }), 64, 48},
        {"the make in UTF-8 text", withCamera([](CameraExif& e) { e.set16(e.entry(e.ifd0, kMake) + 2, kUtf8Text); }),
         64, 48},
        {"UTF-8 text (type 129) ends exactly at the end of the block", withCamera([](CameraExif& e) {
             const uint32_t entry = e.entry(e.ifd0, kImageDescription);
             e.set16(entry + 2, kUtf8Text);
             e.set32(entry + 8, uint32_t(e.tiff.size()) - e.get32(entry + 4));
         }), 64, 48},
        {"an APP15 segment, the last application marker", inserted(camera, 2, {0xFF, 0xEF, 0, 4, 'A', 'B'}), 64, 48},
        {"a TEM marker, which has no length", inserted(camera, 2, {0xFF, 0x01}), 64, 48},
        {"a JFXX extension holding a JPEG thumbnail", withJfxxThumbnail(image, thumbnail), 64, 48},
        {"a JFXX thumbnail that ends exactly with its scan header", withJfxxThumbnail(image, upToScanData(thumbnail)),
         64, 48},
        {"restart markers in the scan", restartJpeg(), 72, 8},
        {"behind the scan, the file ends with a comment segment of no bytes",
         inserted(withoutLastByte(withoutLastByte(camera)), camera.size() - 2, {0xFF, 0xFE, 0, 2}), 64, 48},
        {"an Olympus maker note whose tag 1 holds bytes, which the library reads as such outside Canon notes",
         withCamera([](CameraExif& e) { signedNoteAtEnd(e, {'O', 'L', 'Y', 'M', 'P', 0, 2}, 8, 1, 4); }), 64, 48},
        {"a maker note's value of 0xFFFFFFFF bytes, the longest 32 bits count, which the library skips",
         withCamera([](CameraExif& e) { signedNoteAtEnd(e, kOlympusNote, 8, 1, 0xFFFFFFFFu); }), 64, 48},
        {"a value longer than 32 bits can count in an Olympus maker note of the kind the library does not read",
         withCamera([](CameraExif& e) {
             signedNoteAtEnd(e, {'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0}, 12, kLongType, kTooManyLongs);
         }), 64, 48},
        {"the thumbnail's length without its place, so no thumbnail is loaded",
         withCamera([](CameraExif& e) { e.set16(e.entry(e.ifd1, kThumbnailPlace), kXResolution); }), 64, 48},
        {"the thumbnail's place without its length", withCamera([](CameraExif& e) {
             e.set16(e.entry(e.ifd1, kThumbnailLength), kXResolution);
         }), 64, 48},
        {"a five-byte value in the thumbnail's directory ends exactly at the end of the block",
         withCamera([](CameraExif& e) { thumbnailValueAtEnd(e, 0); }), 64, 48},
        {"a Photoshop JPEG thumbnail holding an EXIF thumbnail of its own",
         psdFile(8, 6, {{kPsdJpegThumbnail, psdJpegThumbnail(nestedThumbnails(1), 64, 48)}}), 8, 6},
        {"a Photoshop resolution resource with no data, so the reader takes none",
         psdFile(8, 6, {{kPsdResolution, {}}, {kPsdExifData1, exif.tiff}}), 8, 6},
        {"a Photoshop resource of a kind the library skips, of odd size, its pad byte missing at the section's end",
         [] {
             Bytes file = psdFile(8, 6, {{kPsdPluginResource, Bytes(5, 7)}});
             file.erase(file.begin() + 30 + 4 + 12 + 5);  // after the header, its data's lengths, the resource
             file[33] = 12 + 5;                             // the resource section's length
             return file;
         }(),
         8, 6},
        {"a Photoshop RLE row opening with a no-operation packet (128)", [] {
             PsdParts parts = grayRlePsd();
             parts.imageData.insert(parts.imageData.begin() + 6 * 2, 128);  // behind the table of row byte counts
             parts.imageData[1] += 1;                                       // the first row's count
             return psdFile(parts);
         }(),
         8, 6},
        {"a 1-bit Photoshop file 8 pixels wide, raw: rows of one byte", psdBitmapFile(8, 4, 0), 8, 4},
        {"a GPS pointer in a maker note to the very end of the block, which the library does not follow",
         withCamera([](CameraExif& e) {
             signedNoteAtEnd(e, kOlympusNote, 8, kLongType, 1);
             const uint32_t entry = uint32_t(e.tiff.size()) - 16;
             e.set16(entry, kGpsPointer);
             e.set32(entry + 8, uint32_t(e.tiff.size()));
         }), 64, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(image_io::loadersAccept(formatOf(c.jpeg), c.jpeg.data(), c.jpeg.size()));
        expectLoads(c.jpeg, true, c.width, c.height);
    }
    // Every scan whole, only the end marker missing: other decoders show
    // them, and so do both loaders, every pixel as in the whole file.
    const Bytes progressive = plainJpeg(64, 48, JPEG_PROGRESSIVE);
    const Bytes restarts = restartJpeg();
    const struct {
        const char* name;
        Bytes whole;
        int width, height;
    } endMarkerMissing[] = {
        {"the camera file", camera, 64, 48},
        {"progressive", progressive, 64, 48},
        {"restart markers in the scan", restarts, 72, 8},
    };
    for (const auto& c : endMarkerMissing) {
        SCOPED_TRACE(std::string("without its end marker: ") + c.name);
        ASSERT_EQ(c.whole[c.whole.size() - 2], 0xFF);
        ASSERT_EQ(c.whole.back(), 0xD9);
        const Bytes bare(c.whole.begin(), c.whole.end() - 2);
        EXPECT_TRUE(image_io::loadersAccept(FIF_JPEG, bare.data(), bare.size()));
        expectLoads(bare, true, c.width, c.height);
        const std::vector<float> pixels = handlerPixels(dir.write("whole.jpg", c.whole));
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(handlerPixels(dir.write("bare.jpg", bare)), pixels);
    }
    // Sound as far as the check goes, but the scan data ends early: the
    // decoder would fill the rest grey, so both loaders refuse them and say so.
    const size_t lastScan = lastScanAt(progressive);
    ASSERT_GT(lastScan, segmentAt(progressive, kSos));
    const struct {
        const char* name;
        Bytes jpeg;
    } cutScans[] = {
        {"the scan cut short", Bytes(camera.begin(), camera.end() - 20)},
        {"the scan cut short, then the end marker", inserted(Bytes(camera.begin(), camera.end() - 20),
                                                              camera.size() - 20, {0xFF, 0xD9})},
        {"the file ends exactly with the scan header", upToScanData(camera)},
        {"a progressive file without its last scan", Bytes(progressive.begin(), progressive.begin() + lastScan)},
        {"a progressive file whose last scan is cut short",
         Bytes(progressive.begin(), progressive.begin() + (lastScan + progressive.size()) / 2)},
        {"restart markers, the last block cut off", Bytes(restarts.begin(), restarts.end() - 3)},
        // The decoder would only warn that it found the end marker in the
        // last restart marker's place.
        {"restart markers, cut at the last one, then the end marker",
         inserted(Bytes(restarts.begin(), restarts.end() - 5), restarts.size() - 5, {0xFF, 0xD9})},
    };
    for (const auto& c : cutScans) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(image_io::loadersAccept(FIF_JPEG, c.jpeg.data(), c.jpeg.size()));
        const std::string path = dir.write("cut.jpg", c.jpeg);
        expectBothLoaders(path, false, 0, 0, "cannot load " + path + ": the file ends before its image data");
    }
}

// Where the restart markers in a scan's data stand (their 0xFF).
std::vector<size_t> restartMarkersAt(const Bytes& jpeg) {
    std::vector<size_t> at;
    for (size_t i = segmentAt(jpeg, kSos); i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) at.push_back(i);
    return at;
}

// Where the data of the scan whose header starts at `sos` ends: at the first
// marker after it that is not a restart marker.
size_t scanDataEnd(const Bytes& jpeg, size_t sos) {
    size_t at = sos + 2 + ((jpeg[sos + 2] << 8) | jpeg[sos + 3]);
    while (at + 1 < jpeg.size() &&
           !(jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)))
        ++at;
    return at;
}

// Restart markers cut a scan's data into intervals. A file cut after any of
// its bytes is refused as ending early, a cut exactly at a restart marker
// too (the decoder only warns that it found the end marker the loader
// appends where the restart marker should be, and fills the rest grey);
// cut only of its end marker, it loads whole.
TEST_F(JpegLoading, EveryCutOfAFileWithRestartMarkersIsRefusedOrLoadsWhole) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive grey" : "baseline colour");
        const Bytes jpeg = restartScans(progressive, 37, 29);
        ASSERT_LT(segmentAt(jpeg, kDri), jpeg.size());
        ASSERT_GT(restartMarkersAt(jpeg).size(), 4u);
        expectEveryCutRefusedOrWhole(dir, "cut.jpg", jpeg, [](const Bytes& cut) { return cut; }, 37, 29);
    }
}

// Image data the decoder cannot read as it stands: a marker in a scan's data
// that cannot stand there, restart markers out of turn or where the file
// sets no interval, an interval missing before the next scan. Both loaders
// refuse it and say its image data is damaged.
TEST_F(JpegLoading, DamagedImageDataIsRefusedAsSuch) {
    const Bytes restarts = restartScans(false, 37, 29);
    const std::vector<size_t> markers = restartMarkersAt(restarts);
    ASSERT_GT(markers.size(), 2u);
    Bytes outOfTurn = restarts;
    outOfTurn[markers[1] + 1] = outOfTurn[markers[2] + 1];  // the second restart marker numbered as the third
    // The progressive file's first scan without its last restart marker and
    // the interval after it: the next segment follows early.
    const Bytes progressive = restartScans(true, 37, 29);
    const size_t firstScanEnd = scanDataEnd(progressive, segmentAt(progressive, kSos));
    size_t lastRestart = 0;
    for (const size_t at : restartMarkersAt(progressive))
        if (at < firstScanEnd) lastRestart = at;
    ASSERT_GT(lastRestart, 0u);
    Bytes intervalMissing = progressive;
    intervalMissing.erase(intervalMissing.begin() + std::ptrdiff_t(lastRestart),
                          intervalMissing.begin() + std::ptrdiff_t(firstScanEnd));
    const struct {
        const char* name;
        Bytes jpeg;
    } cases[] = {
        {"a marker the decoder does not know in the scan data", withMarkerInScan(image, 0x02)},
        {"a frame marker in the scan data", withMarkerInScan(image, 0xC5)},
        {"a start of image in the scan data", withMarkerInScan(image, 0xD8)},
        {"a restart marker in a file that sets no restart interval", withMarkerInScan(image, 0xD0)},
        {"restart markers out of turn", outOfTurn},
        {"a restart marker inside an interval", withMarkerInScan(restarts, 0xD0)},
        {"a scan's last restart interval missing before the next scan", intervalMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("damaged.jpg", c.jpeg);
        expectBothLoaders(path, false, 0, 0, "cannot load " + path + ": its image data is damaged");
    }
}

// Each case damages one part of a camera file.
TEST_F(JpegLoading, UnsoundStructureIsRefusedByBothLoaders) {
    const Bytes camera = withCamera([](CameraExif&) {});
    Bytes longApp1 = camera;
    longApp1[4] = longApp1[5] = 0xFF;
    const Bytes scanHeader = upToScanData(camera);

    // After the camera's block, one whose make (NIKON) the library never
    // reads, for the entry of the given tag is UTF-8 text, where it stops
    // reading the first directory; then one without a make whose Canon maker
    // note holds an array tag stored as bytes: the library reads that note
    // with the make it knows, Canon.
    auto makeUnreadBefore = [&](uint16_t utf8Tag) {
        CameraExif unreadMake = cameraExif(false, MakerNote::Canon, thumbnail);
        std::memcpy(&unreadMake.tiff[unreadMake.valueOf(unreadMake.ifd0, kMake)], "NIKON", 5);
        unreadMake.set16(unreadMake.entry(unreadMake.ifd0, utf8Tag) + 2, kUtf8Text);
        CameraExif noMake = cameraExif(false, MakerNote::Canon, thumbnail);
        noMake.set16(noMake.entry(noMake.ifd0, kMake), 0x9999);  // a tag nobody knows in its place
        noMake.set16(noMake.entry(noMake.makerNote, kCanonSettings) + 2, 1);
        Bytes laterBlocks = exifSegment(unreadMake.tiff);
        const Bytes third = exifSegment(noMake.tiff);
        laterBlocks.insert(laterBlocks.end(), third.begin(), third.end());
        return inserted(camera, 4 + ((camera[4] << 8) | camera[5]), laterBlocks);
    };

    const struct {
        const char* name;
        Bytes jpeg;
    } cases[] = {
        {"the first directory claims 65535 entries", withCamera([](CameraExif& e) { e.set16(e.ifd0, 0xFFFF); })},
        {"thumbnails nested three deep, one more than the library loads", nestedThumbnails(3)},
        {"the thumbnail's place and length wrap in 32 bits", withCamera([](CameraExif& e) {
             e.set32(e.valueOf(e.ifd1, kThumbnailPlace), 0xFFFFFFF0u);
             e.set32(e.valueOf(e.ifd1, kThumbnailLength), 0x40);
         })},
        {"the thumbnail reaches past the block", withCamera([](CameraExif& e) {
             e.set32(e.valueOf(e.ifd1, kThumbnailLength), uint32_t(e.tiff.size()));
         })},
        {"the thumbnail's directory lies past the block", withCamera([](CameraExif& e) {
             e.set32(e.ifd0 + 2 + e.get16(e.ifd0) * 12, uint32_t(e.tiff.size()) + 2);
         })},
        {"the EXIF directory claims more entries than the block holds",
         withCamera([](CameraExif& e) { e.set16(e.exifIfd, 4000); })},
        {"the GPS directory lies past the block", withCamera([](CameraExif& e) {
             e.set32(e.valueOf(e.ifd0, kGpsPointer), uint32_t(e.tiff.size()) + 100);
         })},
        {"the interoperability directory is cut off by the block's end", withCamera([](CameraExif& e) {
             e.set32(e.valueOf(e.exifIfd, kInteropPointer), uint32_t(e.tiff.size()) - 6);
         })},
        {"a value lies partly past the block", withCamera([](CameraExif& e) {
             e.set32(e.entry(e.ifd0, kXResolution) + 8, uint32_t(e.tiff.size()) - 4);
         })},
        {"count times type size needs more than 32 bits", withCamera([](CameraExif& e) {
             e.set32(e.entry(e.gpsIfd, kGpsLatitude) + 4, 0x20000001u);
         })},
        {"an entry of unknown type", withCamera([](CameraExif& e) { e.set16(e.entry(e.ifd0, kMake) + 2, 0); })},
        {"a Canon array tag stored as bytes", withCamera([](CameraExif& e) {
             e.set16(e.entry(e.makerNote, kCanonSettings) + 2, 1);
         })},
        {"a maker note's directory past the block",
         withCamera([](CameraExif& e) { fujifilmNote(e, uint32_t(e.tiff.size()) - 1); })},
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
        {"a value ends one byte past the block", withCamera([](CameraExif& e) {
             e.set32(e.entry(e.ifd0, kXResolution) + 8, uint32_t(e.tiff.size()) - 7);
         })},
        {"the interoperability directory ends one byte past the block",
         withCamera([](CameraExif& e) { interopAtEnd(e, 1); })},
        {"the thumbnail's directory ends one byte past the block",
         withExifBlock(image, withoutLastByte(smallTiff(true)))},
        {"a value one byte too long for its entry, so held at an offset that lies past the block",
         withCamera([](CameraExif& e) { e.set32(e.entry(e.exifIfd, kExifVersion) + 4, 5); })},
        {"a maker note's bytes the library compares with signatures end one byte past the block",
         withCamera([](CameraExif& e) { makerNoteAtEnd(e, 21); })},
        {"a maker note's directory that the library reads two bytes past the block",
         withCamera([](CameraExif& e) { makerNoteAtEnd(e, 2 + 6 * 12 - 2); })},
        {"an EXIF block of seven bytes", withExifBlock(image, {'n', 'o', 't', ' ', 't', 'i', 'f'})},
        {"an APP0 segment one byte shorter than the signatures",
         inserted(camera, 2, {0xFF, 0xE0, 0, 6, 'A', 'B', 'C', 'D'})},
        {"an APP1 segment one byte shorter than the signature",
         inserted(camera, 2, {0xFF, 0xE1, 0, 7, 'A', 'B', 'C', 'D', 'E'})},
        {"an APP1 segment whose length does not cover its own two bytes, ending the file with an EXIF block",
         {0xFF, 0xD8, 0xFF, 0xE1, 0, 1, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF}},
        {"the file ends inside a segment's length",
         Bytes(camera.begin(), camera.begin() + std::ptrdiff_t(segmentAt(camera, kDqt) + 3))},
        {"the file ends with a JFXX segment exactly as long as the signatures",
         {0xFF, 0xD8, 0xFF, 0xE0, 0, 7, 'J', 'F', 'X', 'X', 0}},
        {"the thumbnail ends one byte past the block", withCamera([](CameraExif& e) {
             const uint32_t length = e.valueOf(e.ifd1, kThumbnailLength);
             e.set32(length, e.get32(length) + 1);
         })},
        {"the scan header ends one byte past the end of the file", Bytes(scanHeader.begin(), scanHeader.end() - 1)},
        {"UTF-8 text (type 129) ends one byte past the block", withCamera([](CameraExif& e) {
             const uint32_t entry = e.entry(e.ifd0, kImageDescription);
             e.set16(entry + 2, kUtf8Text);
             e.set32(entry + 8, uint32_t(e.tiff.size()) + 1 - e.get32(entry + 4));
         })},
        {"a maker note the library reads with the make it knows, not one behind UTF-8 text",
         makeUnreadBefore(kImageDescription)},
        {"the same, the make itself in UTF-8 text", makeUnreadBefore(kMake)},
        {"a marker the decoder does not know, followed by what would be a length",
         inserted(camera, 2, {0xFF, 0x02, 0, 2})},
        {"a JFXX thumbnail whose EXIF claims 65535 entries",
         withJfxxThumbnail(image, withExifBlock(thumbnail, claimingTiff()))},
        {"behind the scan, an EXIF block whose first directory claims 65535 entries",
         inserted(camera, camera.size() - 2, exifSegment(claimingTiff()))},
        {"an Olympus maker note whose directory, 8 bytes in, holds a value longer than 32 bits can count",
         withCamera([](CameraExif& e) { signedNoteAtEnd(e, kOlympusNote, 8, kLongType, kTooManyLongs); })},
        {"the same in an Epson maker note",
         withCamera([](CameraExif& e) { signedNoteAtEnd(e, {'E', 'P', 'S', 'O', 'N'}, 8, kLongType, kTooManyLongs); })},
        {"the same in an Agfa maker note",
         withCamera([](CameraExif& e) { signedNoteAtEnd(e, {'A', 'G', 'F', 'A'}, 8, kLongType, kTooManyLongs); })},
        {"the same in a Nikon maker note of version 1", withCamera([](CameraExif& e) {
             signedNoteAtEnd(e, {'N', 'i', 'k', 'o', 'n', 0, 1}, 8, kLongType, kTooManyLongs);
         })},
        {"the same in a Nikon maker note of version 2, read 18 bytes in", withCamera([](CameraExif& e) {
             signedNoteAtEnd(e, {'N', 'i', 'k', 'o', 'n', 0, 2}, 18, kLongType, kTooManyLongs);
         })},
        {"a Canon array tag stored as bytes, the make stored without its closing zero", withCamera([](CameraExif& e) {
             e.set32(e.entry(e.ifd0, kMake) + 4, 5);
             e.set16(e.entry(e.makerNote, kCanonSettings) + 2, 1);
         })},
        {"the same, the make in capitals and followed by more text", withCamera([](CameraExif& e) {
             std::memcpy(&e.tiff[e.valueOf(e.ifd0, kMake)], "CANON ", 6);
             e.set16(e.entry(e.makerNote, kCanonSettings) + 2, 1);
         })},
        {"the same, the make plain text and the model behind it UTF-8 text", withCamera([](CameraExif& e) {
             e.set16(e.entry(e.ifd0, kModel) + 2, kUtf8Text);
             e.set16(e.entry(e.makerNote, kCanonSettings) + 2, 1);
         })},
        {"a five-byte value in the thumbnail's directory ends one byte past the block",
         withCamera([](CameraExif& e) { thumbnailValueAtEnd(e, 1); })},
        {"an entry of unknown type in the thumbnail's directory",
         withCamera([](CameraExif& e) { e.set16(e.entry(e.ifd1, kXResolution) + 2, 0); })},
        {"the make stored as bytes", withCamera([](CameraExif& e) { e.set16(e.entry(e.ifd0, kMake) + 2, 1); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(image_io::jpegStructureSound(c.jpeg));
        expectLoads(c.jpeg, false, 0, 0);
    }
}

// Each case damages one part of a WebP's RIFF structure or a Photoshop
// file (its header, sections, image resources and pixel data), or the EXIF or
// thumbnail they carry.
TEST_F(JpegLoading, UnsoundWebpAndPhotoshopFilesAreRefusedByBothLoaders) {
    const Bytes camera = cameraExif(false, MakerNote::Canon, thumbnail).tiff;
    const Bytes webp = webpWithExif(64, 48, exifPayload(camera));
    // The file with a big-endian 32-bit size at `at` replaced.
    auto psdSizeAt = [](Bytes bytes, size_t at, uint32_t size) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(size >> (24 - 8 * i));
        return bytes;
    };
    const std::string exifName = "EXIF";
    const size_t exifChunk = size_t(std::search(webp.begin(), webp.end(), exifName.begin(), exifName.end()) - webp.begin());
    const Bytes hostileThumbnail = withExifBlock(thumbnail, claimingTiff());
    const Bytes psd = psdFile(8, 6, {{kPsdExifData1, camera}});
    const Bytes exactWebp = webpEndingInExif(camera);
    const size_t lastChunk = chunkAt(exactWebp, "EXIF");
    const uint32_t lastChunkSize = le32At(exactWebp, lastChunk + 4);
    ASSERT_EQ(lastChunk + 8 + lastChunkSize, exactWebp.size());
    const Bytes shortOfHeader = withoutLastByte(withEmptyLastChunk(exactWebp));
    const size_t resourcesLength = 26 + 4;  // after the header and the empty colour-mode data
    // A 16-bit Photoshop header field replaced: version at 4, channels at 12,
    // depth at 22, colour mode at 24 (height and width are 32-bit at 14, 18).
    auto psd16At = [](Bytes bytes, size_t at, uint16_t value) {
        bytes[at] = uint8_t(value >> 8);
        bytes[at + 1] = uint8_t(value);
        return bytes;
    };
    auto cut = [](const Bytes& bytes, size_t n) {
        return Bytes(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(n));
    };
    const Bytes psd16 = psdFile(16, 16, {});
    const Bytes rle = libraryPsd(nullptr, 0);
    PsdParts rle32;  // 2 x 1 RGB, 32 bits deep: rows of 8 bytes that decode whole
    rle32.width = 2;
    rle32.height = 1;
    rle32.depth = 32;
    rle32.compression = 1;
    rle32.imageData = psdRleData({Bytes(8, 1), Bytes(8, 2), Bytes(8, 3)});
    const size_t rleTable = psdImageDataAt(rle) + 2;
    const Bytes skipped = psdFile(8, 6, {{kPsdPluginResource, Bytes(6, 7)}});
    const Bytes hiddenExif = psdResourceBlock({kPsdExifData1, claimingTiff()});
    PsdParts packetPastRow = grayRlePsd();  // the first row's literal packet claims a byte of the next row
    packetPastRow.imageData = psdRleData({{0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6, 7}});
    packetPastRow.imageData[4] = 7;
    packetPastRow.height = 2;
    PsdParts pastWidth = grayRlePsd();  // the first row's two packets give 9 + 1 bytes of its 8
    pastWidth.imageData = {0, 12, 0, 9, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    pastWidth.height = 2;
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"a WebP's EXIF block whose first directory claims 65535 entries",
         webpWithExif(64, 48, exifPayload(claimingTiff()))},
        {"the same in the container's own form, without the signature", webpWithExif(64, 48, claimingTiff())},
        {"a WebP's EXIF thumbnail whose own EXIF claims 65535 entries",
         webpWithExif(64, 48, exifPayload(cameraExif(false, MakerNote::Canon, hostileThumbnail).tiff))},
        {"a WebP's EXIF chunk shorter than the signature", webpWithExif(64, 48, {'E', 'x', 'i'})},
        {"a WebP's EXIF chunk runs past the RIFF data", riffSizeAt(webp, exifChunk + 4, uint32_t(camera.size() + 8))},
        {"a WebP chunk's size wraps the arithmetic", riffSizeAt(webp, exifChunk + 4, 0xFFFFFFFFu)},
        {"the RIFF data runs past the end of the file", riffSizeAt(webp, 4, uint32_t(webp.size()))},
        {"a WebP's last chunk ends one byte past the RIFF data",
         riffSizeAt(exactWebp, lastChunk + 4, lastChunkSize + 1)},
        {"the RIFF data ends one byte past the end of the file", riffSizeAt(webp, 4, uint32_t(webp.size()) - 8 + 1)},
        {"the RIFF data counts the last chunk's pad byte, which the file lacks", webpWithoutLastPad()},
        {"the RIFF data ends one byte short of a chunk's header",
         riffSizeAt(shortOfHeader, 4, uint32_t(shortOfHeader.size()) - 8)},
        {"a WebP's EXIF chunk one byte shorter than the signature", webpWithExif(64, 48, {'A', 'B', 'C', 'D', 'E'})},
        {"a WebP's first directory's next-directory offset ends one byte past the block",
         webpWithExif(64, 48, exifPayload(withoutLastByte(smallTiff(false))))},
        {"a Photoshop EXIF resource whose first directory claims 65535 entries",
         psdFile(8, 6, {{kPsdExifData1, claimingTiff()}})},
        {"a Photoshop JPEG thumbnail whose EXIF claims 65535 entries",
         psdFile(8, 6, {{kPsdJpegThumbnail, psdJpegThumbnail(hostileThumbnail, 16, 12)}})},
        {"the second kind of Photoshop EXIF resource without the first", psdFile(8, 6, {{kPsdExifData3, camera}})},
        {"a Photoshop resource runs past its section", psdSizeAt(psd, resourcesLength + 4 + 8, 0x00FFFFFFu)},
        {"the Photoshop resource section runs past the file", psdSizeAt(psd, resourcesLength, 0xFFFFFF7Fu)},
        {"a Photoshop resource whose name runs past its section", [&] {
             Bytes file = skipped;
             file[resourcesLength + 4 + 6] = 255;  // the name's length byte
             return file;
         }()},
        {"a Photoshop resource of a kind the library skips, one byte longer than its section",
         psdSizeAt(skipped, resourcesLength + 4 + 8, 7)},
        {"a Photoshop resource signed with a signature the format does not know",
         psdFile(8, 6, {{kPsdPluginResource, Bytes(8, 7), "ABCD"}})},
        {"a Photoshop resource signed MeSa whose data holds an EXIF resource the reader reads",
         psdFile(8, 6, {{kPsdPluginResource, hiddenExif, "MeSa"}})},
        {"a Photoshop resource signed MeSa whose block of 18 bytes is no whole number of the reader's 4-byte steps",
         psdFile(8, 6, {{kPsdPluginResource, Bytes(6, 7), "MeSa"}, {kPsdExifData1, camera}})},
        {"a Photoshop resolution resource shorter than the record the reader takes",
         psdFile(8, 6, {{kPsdResolution, Bytes(4, 0)}, {kPsdPluginResource, Bytes(4, 0)}})},
        {"a Photoshop raw thumbnail whose rows are narrower than its width",
         psdFile(8, 6, {{kPsdJpegThumbnail, psdRawThumbnail(400, 2, 12)}})},
        {"a Photoshop raw thumbnail whose rows are one byte narrower than its width",
         psdFile(8, 6, {{kPsdJpegThumbnail, psdRawThumbnail(5, 2, 14)}})},
        {"a Photoshop raw thumbnail one byte short of its rows",
         psdFile(8, 6, {{kPsdJpegThumbnail, withoutLastByte(psdRawThumbnail(4, 2, 12))}})},
        {"a Photoshop file 0xFFFF bits deep", psd16At(psd16, 22, 0xFFFF)},
        {"a Photoshop file 255 bits deep", psd16At(psd16, 22, 255)},
        {"a Photoshop file with 0xFF03 channels and RLE rows", psd16At(rle, 12, 0xFF03)},
        {"a Photoshop file of version 3", psd16At(psd16, 4, 3)},
        {"a Photoshop file 30001 pixels wide", rawPsd(30001, 1)},
        {"a Photoshop file 30001 pixels high", rawPsd(1, 30001)},
        {"a large document 300001 pixels wide", rawPsd(300001, 1, 3, 2)},
        {"a Photoshop file of 57 channels", rawPsd(2, 2, 57)},
        {"an RGB Photoshop file of 2 channels", rawPsd(2, 2, 2)},
        {"a CMYK Photoshop file of 2 channels", cmykPsd(2)},
        {"a Photoshop file 0 pixels wide", psdSizeAt(psd16, 18, 0)},
        {"a Photoshop file in a colour mode the format does not know", psd16At(psd16, 24, 5)},
        {"the Photoshop colour-mode data runs past the file", psdSizeAt(psd16, 26, uint32_t(psd16.size()))},
        {"the Photoshop colour-mode data ends one byte past the file",
         psdSizeAt(psd16, 26, uint32_t(psd16.size()) - 30 + 1)},
        {"the Photoshop layer section runs past the file",
         psdSizeAt(psd16, psdImageDataAt(psd16) - 4, uint32_t(psd16.size()))},
        {"the Photoshop layer section ends one byte past the file",
         psdSizeAt(psd16, psdImageDataAt(psd16) - 4, uint32_t(psd16.size() - psdImageDataAt(psd16)) + 1)},
        {"a 32-bit Photoshop file with RLE rows", psdFile(rle32)},
        {"a Photoshop file compressed in a way the reader does not read", psd16At(psd16, psdImageDataAt(psd16), 2)},
        {"Photoshop raw pixels one byte short", cut(psd16, 1)},
        {"a 1-bit Photoshop file 9 pixels wide, raw, every row one byte short", psdBitmapFile(9, 4, 0, true)},
        {"the same with RLE rows", psdBitmapFile(9, 4, 1, true)},
        {"Photoshop RLE rows one byte short", cut(rle, 1)},
        {"the Photoshop RLE table runs past the file", psdSizeAt(rle, 14, 30000)},
        {"a Photoshop RLE row's byte count one too large",
         psd16At(rle, rleTable, uint16_t(((rle[rleTable] << 8) | rle[rleTable + 1]) + 1))},
        {"a Photoshop RLE packet reaching into the next row", psdFile(packetPastRow)},
        {"a Photoshop RLE row decoding past the width", psdFile(pastWidth)},
        {"a WebP's EXIF chunk of the signature alone", webpWithExif(64, 48, {'E', 'x', 'i', 'f', 0, 0})},
        {"an RGB Photoshop file 1 bit deep", rgbPsdOfDepth(1)},
        {"a Photoshop thumbnail in neither of the two formats", [&] {
             Bytes resource = psdJpegThumbnail(thumbnail, 16, 12);
             resource[3] = 2;  // the format
             return psdFile(8, 6, {{kPsdJpegThumbnail, resource}});
         }()},
        {"the same for an EXIF resource, which the reader reads whole with its pad byte", [&] {
             Bytes tiff = smallTiff(false);
             tiff.push_back(0);
             Bytes file = psdFile(8, 6, {{kPsdExifData1, tiff}});
             file.erase(file.begin() + std::ptrdiff_t(resourcesLength + 4 + 12 + tiff.size()));
             return psdSizeAt(file, resourcesLength, uint32_t(12 + tiff.size()));
         }()},
        {"a Photoshop JPEG thumbnail whose last 28 bytes, where the reader goes on from, start with a signature",
         [&] {
             Bytes jpeg = thumbnail;
             if (jpeg.size() % 2) jpeg.push_back(0);
             jpeg.insert(jpeg.end(), {'8', 'B', 'I', 'M'});
             jpeg.resize(jpeg.size() + 24, 0);
             return psdFile(8, 6, {{kPsdJpegThumbnail, psdJpegThumbnail(jpeg, 16, 12)}});
         }()},
        {"the second kind of Photoshop EXIF resource without the first, one byte long",
         psdFile(8, 6, {{kPsdExifData3, {0}}})},
        {"the Photoshop file ends one byte into the compression field",
         cut(psd16, psd16.size() - psdImageDataAt(psd16) - 1)},
        {"the Photoshop file ends inside the layer section's length",
         cut(psd16, psd16.size() - psdImageDataAt(psd16) + 2)},
        {"a 1-bit Photoshop file 9 pixels wide, its depth given as 2 bits", psd16At(psdBitmapFile(9, 4, 0), 22, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(image_io::loadersAccept(formatOf(c.file), c.file.data(), c.file.size()));
        expectLoads(c.file, false, 0, 0);
    }
}

// Photoshop files whose bounds lie at sizes of hundreds of megabytes or more
// are checked, not loaded, in a mapping that stays untouched (zero, never
// committed) except for the fields written: an 8-bit RGB file of 1 x 1
// pixels, raw, with no layers.
class PhotoshopCheck : public ::testing::Test {
protected:
    ~PhotoshopCheck() override { release(); }
    // A file of the given colour-mode data and resource section lengths, in
    // place of the one made before.
    unsigned char* make(uint64_t colourModeData, uint32_t resources) {
        release();
        size_ = 34 + colourModeData + resources + 4 + 2 + 3;
        void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) return nullptr;
        file_ = static_cast<unsigned char*>(mapped);
        std::memcpy(file_, "8BPS", 4);
        put(4, {1}, 2);                           // version; then 6 reserved bytes
        put(12, {3}, 2);                          // channels
        put(14, {1, 1}, 4);                       // height, width
        put(22, {8, 3}, 2);                       // depth, RGB
        put(26, {uint32_t(colourModeData)}, 4);   // its low 32 bits
        put(30 + colourModeData, {resources}, 4);
        return file_;
    }
    // Big-endian values of the given width, one after the other.
    void put(uint64_t at, std::initializer_list<uint32_t> values, size_t bytes) {
        for (uint32_t v : values)
            for (size_t i = 0; i < bytes; ++i, ++at) file_[at] = uint8_t(v >> (8 * (bytes - 1 - i)));
    }
    bool sound() const { return image_io::psdStructureSound(file_, size_); }

private:
    void release() {
        if (file_) munmap(file_, size_);
        file_ = nullptr;
    }
    unsigned char* file_ = nullptr;
    size_t size_ = 0;
};

// The reader keeps the colour-mode data's and the resource section's lengths
// in signed 32-bit ints. The longest resource section of whole resources is
// one byte shorter than the longest int (its resources are of even size).
TEST_F(PhotoshopCheck, SectionsAreReadUpToTheLongestTheReaderCanHold) {
    const uint64_t longest = INT32_MAX;
    const struct {
        const char* name;
        uint64_t colourModeData;
        uint32_t resources;  // one resource of a kind the reader skips, filling the section
        bool sound;
    } cases[] = {
        {"colour-mode data as long as the longest int", longest, 0, true},
        {"colour-mode data one byte longer", longest + 1, 0, false},
        {"the longest resource section", 0, uint32_t(longest - 1), true},
        {"a resource section two bytes longer", 0, uint32_t(longest + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(make(c.colourModeData, c.resources), nullptr);
        if (c.resources > 0) {
            put(34, {0x3842, 0x494D, kPsdPluginResource, 0}, 2);  // "8BIM", the kind, an empty name
            put(42, {c.resources - 12}, 4);
        }
        EXPECT_EQ(sound(), c.sound);
    }
}

// A section (the colour-mode data, the image resources, the layers) that
// ends one to four bytes past the data is refused, its length counted from
// behind its length field. The bytes after the data are those of a sound
// file, which a check reading past the end would pass.
TEST(PhotoshopSections, ASectionEndingPastTheDataIsRefused) {
    PsdParts parts = grayRlePsd();
    parts.colourModeData = Bytes(8, 0);
    const Bytes file = psdFile(parts);
    ASSERT_TRUE(image_io::psdStructureSound(file.data(), file.size()));
    const size_t colourModeEnd = 30 + parts.colourModeData.size();
    const size_t resourcesLength = (file[colourModeEnd] << 24) | (file[colourModeEnd + 1] << 16) |
                                   (file[colourModeEnd + 2] << 8) | file[colourModeEnd + 3];
    ASSERT_GT(resourcesLength, 4u);
    ASSERT_GT(parts.layers.size(), 4u);
    const struct {
        const char* name;
        size_t end;
    } sections[] = {
        {"the colour-mode data", colourModeEnd},
        {"the image resources", colourModeEnd + 4 + resourcesLength},
        {"the layers", psdImageDataAt(file)},
    };
    for (const auto& section : sections) {
        for (size_t past = 1; past <= 4; ++past) {
            SCOPED_TRACE(std::string(section.name) + " ending " + std::to_string(past) + " bytes past the data");
            EXPECT_FALSE(image_io::psdStructureSound(file.data(), section.end - past));
        }
    }
}

// The reader works out a raw thumbnail's row in bits as a 32-bit int: a
// width whose 24-bit row is the largest that fits is read, one pixel more is
// refused. Such a file holds a thumbnail of 256 MB.
TEST_F(PhotoshopCheck, ARawThumbnailIsReadUpToTheWidestRowTheReaderCanWorkOut) {
    for (const uint32_t width : {uint32_t(INT32_MAX / 24), uint32_t(INT32_MAX / 24 + 1)}) {
        SCOPED_TRACE(width);
        const uint32_t rowBytes = width * 3, payload = 28 + rowBytes;
        ASSERT_NE(make(0, 12 + payload + payload % 2), nullptr);
        put(34, {0x3842, 0x494D, 1036, 0}, 2);  // "8BIM", the thumbnail, an empty name
        put(42, {payload, 0, width, 1, rowBytes, rowBytes, rowBytes}, 4);  // size; raw, its sizes
        put(70, {24, 1}, 2);                                                // bits per pixel, planes
        EXPECT_EQ(sound(), width == INT32_MAX / 24);
    }
}

// Only JPEG, PNG, TIFF and BMP files (the open dialog's), WebP and Photoshop
// files reach the image library: a file of any other format it reads is
// refused, whether the format is found by content (also under a name that
// says otherwise) or, when the content says nothing, by name.
TEST_F(JpegLoading, OtherFormatsAreRefusedByBothLoaders) {
    FIBITMAP* bitmap = makeBitmap24(64, 48);
    FIBITMAP* gray = FreeImage_ConvertTo8Bits(bitmap);
    FIBITMAP* mono = FreeImage_Threshold(bitmap, 128);
    const Bytes png = encode(FIF_PNG, bitmap, 0);
    const Bytes gif = encode(FIF_GIF, gray, 0);
    const Bytes targa = encode(FIF_TARGA, bitmap, 0);
    const Bytes wbmp = encode(FIF_WBMP, mono, 0);
    for (FIBITMAP* b : {bitmap, gray, mono}) FreeImage_Unload(b);
    // The library copies a pHYs chunk's data from a null buffer when it has
    // none; the CRC of 0 is what it works out for such a chunk first in the file.
    const Bytes shortestJng = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 'p', 'H', 'Y', 's',
                               0,    0,   0,   0,   0,    0,    0,    0,    'I', 'E', 'N', 'D', 0, 0, 0, 0};
    Bytes shortestMng = shortestJng;
    shortestMng[0] = 0x8A;
    std::memcpy(shortestMng.data() + 1, "MNG", 3);
    std::memcpy(shortestMng.data() + 24, "MEND", 4);
    const Bytes wrappingThumbnail = withCamera([](CameraExif& e) {
        e.set32(e.valueOf(e.ifd1, kThumbnailPlace), 0xFFFFFFF0u);
        e.set32(e.valueOf(e.ifd1, kThumbnailLength), 0x40);
    });

    const struct {
        const char* what;
        const char* name;
        Bytes file;
        FREE_IMAGE_FORMAT format;
        bool libraryLoads;  // false: the library itself reads outside the file
    } cases[] = {
        {"the shortest JNG: signature, a pHYs chunk without data, end", "portrait.jng", shortestJng, FIF_JNG, false},
        {"the same under a JPEG's name", "portrait.jpg", shortestJng, FIF_JNG, false},
        {"a JNG holding a sound JPEG, under a JPEG's name", "portrait.jpg", jngFile(image, 64, 48), FIF_JNG, true},
        {"a JNG holding a JPEG whose thumbnail wraps the block", "portrait.jpg", jngFile(wrappingThumbnail, 64, 48),
         FIF_JNG, false},
        {"the shortest MNG, likewise", "portrait.mng", shortestMng, FIF_MNG, false},
        {"an MNG of one PNG frame, under a PNG's name", "portrait.png", mngFile(png, 64, 48), FIF_MNG, true},
        {"a GIF", "portrait.gif", gif, FIF_GIF, true},
        {"a Targa", "portrait.tga", targa, FIF_TARGA, true},
        {"a WBMP, known by its name alone", "portrait.wbmp", wbmp, FIF_WBMP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write(c.name, c.file);
        FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
        if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
        ASSERT_EQ(format, c.format);
        if (c.libraryLoads) {
            FIBITMAP* loaded = FreeImage_Load(format, path.c_str(), 0);
            EXPECT_NE(loaded, nullptr);
            if (loaded) FreeImage_Unload(loaded);
        }
        EXPECT_FALSE(image_io::loadersAccept(format, c.file.data(), c.file.size()));
        EXPECT_FALSE(image_io::loadersRead(format));
        // photohost names the format and the ones it reads.
        expectBothLoaders(path, false, 0, 0,
                          "cannot load " + path + ": its format (" + FreeImage_GetFormatFromFIF(format) +
                              ") is not one photohost reads (JPEG, PNG, TIFF, BMP, WebP and Photoshop files)");
    }
}

}  // namespace

// The library's copy of an EXIF block loses only its link to the thumbnail
// directory: the first directory's next offset becomes 0, in either byte
// order, and every other byte (the values right after it among them) stays.
TEST(ExifLibraryCopy, OnlyTheThumbnailLinkIsCleared) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const Bytes entry = bigEndian ? Bytes{0x01, 0x0F, 0, 2, 0, 0, 0, 4, 0, 0, 0, 26}
                                      : Bytes{0x0F, 0x01, 2, 0, 4, 0, 0, 0, 26, 0, 0, 0};  // Make, 4 bytes at 26
        Bytes block = bigEndian ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
        block.insert(block.end(), entry.begin(), entry.end());
        const Bytes next = bigEndian ? Bytes{0, 0, 0, 30} : Bytes{30, 0, 0, 0};
        block.insert(block.end(), next.begin(), next.end());
        block.insert(block.end(), {'A', 'c', 'm', 0, 'I', 'F', 'D', '1'});
        Bytes expected = block;
        std::fill(expected.begin() + 22, expected.begin() + 26, 0);

        image_io::hideExifThumbnail(block.data(), block.size());
        EXPECT_EQ(block, expected);
    }
}

// The library reads a WebP's EXIF only after the "Exif\0\0" signature: its
// copy gives the signature to a chunk in the container's own form (the
// chunk's and the RIFF data's sizes grown, an odd size padded) and hides the
// thumbnail link as in a signed one.
TEST(ExifLibraryCopy, AWebpChunkInTheContainersOwnFormIsSigned) {
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0, 4, 0, 0, 0, 26, 0, 0, 0, 30, 0, 0, 0};
    tiff.insert(tiff.end(), {'A', 'c', 'm', 0, 'I', 'F', 'D', '1', '!'});  // 35 bytes: an odd size
    Bytes copy = webpWithExif(8, 6, tiff);
    ASSERT_TRUE(image_io::webpLibraryCopy(copy));

    Bytes hidden = tiff;
    std::fill(hidden.begin() + 22, hidden.begin() + 26, 0);
    EXPECT_EQ(copy, webpWithExif(8, 6, exifPayload(hidden)));
    EXPECT_EQ(le32At(copy, 4), copy.size() - 8);
    EXPECT_TRUE(image_io::webpStructureSound(copy));
}
