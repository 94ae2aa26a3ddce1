// fuzz_seeds TARGET DIR: writes a starting corpus for one fuzz target into
// DIR: small real files of the kind the target reads.
//   loader      network files of every header version and layer type
//   plan        the same networks and the product networks, behind an input shape
//   settings    settings files as the store writes them, XML and binary
//   image       small pictures: PNG, 16-bit PNG with alpha, JPEG with an EXIF
//               orientation and a profile, TIFF with a profile, BMP (and
//               v4 and v5 ones: 32-bit with alpha, an embedded profile), GIF,
//               Photoshop files (raw and RLE, 8- and 16-bit, RGB, grayscale,
//               CMYK, a large document, with resources), TIFF files with
//               the blocks the image library reads itself (Photoshop
//               resources with thumbnails, IPTC as bytes and as 32-bit
//               values, XMP, EXIF, GPS, GeoTIFF, an ICC profile beside an
//               EXIF directory), a second and a third page, a sub-image,
//               strips, planes and tiles, grey with an alpha sample, in
//               both byte orders and every compression the library
//               writes, and JNG (named as
//               a JPEG) and MNG, which the loaders refuse; and every earlier
//               finding kept in tests/imagefile/hostile/
//   descriptor  a recorded action's file and its descriptor records
#include <FreeImage.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "bmp_files.h"
#include "container_files.h"
#include "host_descriptor.h"
#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "netwriter.h"
#include "tiff_files.h"

namespace {

std::string gDir;
int gWritten = 0;

bool put(const std::string& name, const Bytes& bytes) {
    const std::string path = gDir + "/" + std::to_string(gWritten++) + "_" + name;
    if (netwriter::writeFile(path, bytes)) return true;
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<Bytes> networks() {
    using namespace netwriter;
    std::vector<Bytes> out;
    const std::vector<Layer> kinds = {
        none(), zero(2), groupNorm(0, 1, 2), dense(0, 2, 2), pool("avg2", 0, 2, 2), pool("maxp", 0, 1, 3),
        conv2d(0, 2, 2, 2, 2, "relu", 2, 2), depthwise(0, 2, 3, 3), separable(0, 2, 3, 1, 1), split(0, 1, 2),
        withParams("Bila", 0, {1, 2}), withParams("Mix2", 0, {1, 2, 3, 4, 5, 6}), withParams("Satu", 0, {1}),
        withParams("IIRB", 0, {1, 2}), elementwise("add ", {0, 0}), elementwise("conc", {0, 0}),
    };
    for (int32_t version : {0, 1, 2, 3, 4, 5}) {
        for (const Layer& kind : kinds) {
            Network net;
            net.version = version;
            net.timestamp = 1;
            net.layers = {input(2), kind, elementwise("relu", {1})};
            if (version >= 5) net.outputs = {2};
            out.push_back(net.bytes());
        }
    }
    return out;
}

bool loaderSeeds() {
    for (const Bytes& net : networks())
        if (!put("net.cnn", net)) return false;
    return true;
}

// Six bytes of input shape (64 x 48 x channels, an allocation limit of
// 1 << (16 + 12)) before each network.
bool planSeeds() {
    std::vector<Bytes> nets = networks();
    for (const char* name : {"Pellaro.cnn", "segmentationOrnilla.cnn", "regression_facesize.cnn"}) {
        std::ifstream in(std::string(MAROLVENTA_RESOURCES_DIR) + "/" + name, std::ios::binary);
        nets.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const Bytes& net : nets) {
        for (unsigned char channels : {1, 2}) {
            Bytes seed = {64, 0, 48, 0, channels, 12};
            seed.insert(seed.end(), net.begin(), net.end());
            if (!put("plan", seed)) return false;
        }
    }
    return true;
}

bool settingsSeeds() {
    plist_t dict = plist_new_dict();
    const char* const entries[][2] = {
        {"Tessaron_logging", "0"}, {"Tessaron_tilessplit", "12"}, {"Tessaron_Device", "pocl - cpu\nMemory size: 21 MB"},
        {"TessAron_OpenCLPlatformSkip", "0"}, {"Marolventa Pellaro_tessaronFlags", "0"},
        {"Marolventa Pellaro_reluindex", "3"}, {"Marolventa Ornilla_scaleFactor", "150"},
    };
    for (const auto& e : entries) plist_dict_set_item(dict, e[0], plist_new_string(e[1]));
    char* xml = nullptr;
    char* binary = nullptr;
    uint32_t xmlLength = 0, binaryLength = 0;
    plist_to_xml(dict, &xml, &xmlLength);
    plist_to_bin(dict, &binary, &binaryLength);
    plist_free(dict);
    const bool ok = xml && binary && put("settings.plist", Bytes(xml, xml + xmlLength)) &&
                    put("settings.bplist", Bytes(binary, binary + binaryLength));
    std::free(xml);
    std::free(binary);
    return ok;
}

// An 8 x 6 gradient of the given type and bits per pixel.
FIBITMAP* picture(FREE_IMAGE_TYPE type, int bpp) {
    FIBITMAP* bitmap = FreeImage_AllocateT(type, 8, 6, bpp);
    const unsigned pitch = FreeImage_GetPitch(bitmap);
    for (unsigned y = 0; y < 6; ++y) {
        BYTE* row = FreeImage_GetBits(bitmap) + y * pitch;
        for (unsigned i = 0; i < pitch; ++i) row[i] = static_cast<BYTE>(i * 7 + y * 31);
    }
    return bitmap;
}

// The image target reads its first byte as the index of the file extension.
bool putImage(const std::string& name, unsigned char extension, const Bytes& file) {
    Bytes seed = {extension};
    seed.insert(seed.end(), file.begin(), file.end());
    return !file.empty() && put(name, seed);
}

// Photoshop files as the image library writes them: RGB with RLE rows, EXIF,
// a profile and a thumbnail (from the JPEG seed), raw RGB, 16-bit RGB raw
// and RLE, 16-bit grayscale, CMYK and a large document; and an 8-bit
// grayscale file with RLE rows, a resolution, a "MeSa" and a raw thumbnail
// resource and a layer section.
bool photoshopSeeds(const Bytes& jpeg, FIBITMAP* rgb, FIBITMAP* rgb16) {
    constexpr unsigned char kPsd = 5;
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(jpeg.data()), static_cast<DWORD>(jpeg.size()));
    FIBITMAP* camera = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
    FreeImage_CloseMemory(memory);
    FIBITMAP* thumbnail = FreeImage_Rescale(rgb, 4, 3);
    FreeImage_SetThumbnail(camera, thumbnail);
    FIBITMAP* gray16 = FreeImage_ConvertToUINT16(rgb);
    FIBITMAP* cmyk = FreeImage_ConvertTo32Bits(rgb);
    PsdParts gray;
    gray.channels = 1;
    gray.mode = 1;
    gray.resources = {{1005, {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1}},
                      {4000, Bytes(8, 7), "MeSa"},
                      {1036, psdRawThumbnail(4, 2, 12)}};
    gray.layers = Bytes(8, 0);
    gray.compression = 1;
    std::vector<Bytes> rows;
    for (unsigned char y = 0; y < gray.height; ++y) rows.push_back({y, 40, 40, 40, 90, 120, 150, 200});
    gray.imageData = psdRleData(rows);
    const bool ok = putImage("psd", kPsd, encode(FIF_PSD, camera, 0)) &&
                    putImage("psd-raw", kPsd, encode(FIF_PSD, rgb, PSD_NONE)) &&
                    putImage("psd16", kPsd, encode(FIF_PSD, rgb16, 0)) &&
                    putImage("psd16-rle", kPsd, encode(FIF_PSD, rgb16, PSD_RLE)) &&
                    putImage("psd-gray16", kPsd, encode(FIF_PSD, gray16, 0)) &&
                    putImage("psd-cmyk", kPsd, encode(FIF_PSD, cmyk, PSD_CMYK)) &&
                    putImage("psb", kPsd, encode(FIF_PSD, rgb, PSD_PSB)) && putImage("psd-gray", kPsd, psdFile(gray));
    for (FIBITMAP* b : {camera, thumbnail, gray16, cmyk}) FreeImage_Unload(b);
    return ok;
}

// TIFF files with the blocks the image library reads with its own code and
// the directories it loads thumbnails from, in both byte orders; and TIFF
// files as the library writes them.
bool tiffSeeds(const Bytes& jpeg, FIBITMAP* rgb) {
    constexpr unsigned char kTif = 2;
    const Bytes ascii = {'N', 0};
    Bytes resources;
    for (const PsdResource& resource :
         {PsdResource{1005, {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1}},
          PsdResource{1028, {0x1C, 2, 0, 0, 2, 0, 4, 0x1C, 2, 120, 0, 3, 'a', 'b', 'c'}},
          PsdResource{1036, psdJpegThumbnail(jpeg, 8, 6)}, PsdResource{1033, psdRawThumbnail(4, 2, 12)}}) {
        const Bytes block = psdResourceBlock(resource);
        resources.insert(resources.end(), block.begin(), block.end());
    }
    tiff::Page blocks;
    blocks.fields = {{34377, tiff::kUndefined, {}, resources},
                     {700, tiff::kByte, {}, {'<', 'x', '/', '>'}},
                     {34735, tiff::kShort, {1, 1, 0, 1, 1024, 0, 1, 2}}};
    blocks.exif = {{0x9000, tiff::kUndefined, {}, {'0', '2', '3', '1'}}};
    blocks.gps = {{0x0000, tiff::kByte, {}, {2, 3, 0, 0}}, {0x0001, tiff::kAscii, {}, ascii}};
    tiff::Page iptc;
    iptc.fields = {{33723, tiff::kUndefined, {}, {0x1C, 2, 0, 0, 2, 0, 4}}};
    tiff::Page iptcLongs;  // as exiftool and exiv2 write it
    iptcLongs.fields = {{33723, tiff::kLong, {}, {0x1C, 2, 0, 0, 2, 0, 4, 0}}};
    tiff::Page profileAndExif;  // as cameras and raw converters leave a TIFF
    profileAndExif.fields = {{34675, tiff::kUndefined, {}, srgbProfileBytes()}};
    profileAndExif.exif = {{0x9003, tiff::kAscii, {}, {'2', '0', '2', '4', ':', '0', '5', ':', '0', '1', 0}}};
    tiff::Page small;
    small.width = small.height = 4;
    tiff::Page withSecondPage = blocks;
    withSecondPage.subImages = {small};
    tiff::Page planes;
    planes.samples = 3;
    planes.photometric = 2;
    planes.planar = 2;
    planes.rowsPerStrip = 3;
    tiff::Page tiled;
    tiled.width = tiled.height = 20;
    tiled.tileWidth = tiled.tileHeight = 16;
    tiled.bits = 16;
    tiff::Page greyAlpha;  // decoded by libtiff for the loaders
    greyAlpha.samples = 2;
    greyAlpha.rowsPerStrip = 3;
    greyAlpha.fields = {{338, tiff::kShort, {2}}};
    tiff::Page greyAlphaTiles = tiled;
    greyAlphaTiles.samples = 2;
    greyAlphaTiles.planar = 2;
    greyAlphaTiles.fields = {{338, tiff::kShort, {1}}};
    bool ok = true;
    for (bool bigEndian : {false, true}) {
        const std::string order = bigEndian ? "-be" : "-le";
        ok = putImage("tif-blocks" + order, kTif, tiff::file({blocks}, bigEndian)) &&
             putImage("tif-iptc" + order, kTif, tiff::file({iptc}, bigEndian)) &&
             putImage("tif-iptc-longs" + order, kTif, tiff::file({iptcLongs}, bigEndian)) &&
             putImage("tif-profile-exif" + order, kTif, tiff::file({profileAndExif, small}, bigEndian)) &&
             putImage("tif-three-pages" + order, kTif, tiff::file({planes, small, tiled}, bigEndian)) &&
             putImage("tif-pages" + order, kTif, tiff::file({withSecondPage, small}, bigEndian)) &&
             putImage("tif-planes" + order, kTif, tiff::file({planes}, bigEndian)) &&
             putImage("tif-tiles" + order, kTif, tiff::file({tiled}, bigEndian)) &&
             putImage("tif-grey-alpha" + order, kTif, tiff::file({greyAlpha}, bigEndian)) &&
             putImage("tif-grey-alpha-tiles" + order, kTif, tiff::file({greyAlphaTiles}, bigEndian)) && ok;
    }
    for (int compression : {TIFF_NONE, TIFF_PACKBITS, TIFF_DEFLATE, TIFF_JPEG})
        ok = putImage("tif-" + std::to_string(compression), kTif, encode(FIF_TIFF, rgb, compression)) && ok;
    return ok;
}

// BMP files behind a v4 header (32-bit with alpha in bit fields) and a v5
// one (8-bit palette with an embedded profile).
bool bmpSeeds(const Bytes& profile) {
    constexpr unsigned char kBmp = 3;
    BmpParts alpha;
    alpha.header = kBmpV4;
    alpha.bits = 32;
    alpha.compression = kBmpBitFields;
    alpha.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    for (unsigned i = 0; i < 4 * 2 * 4; ++i) alpha.pixels.push_back(static_cast<unsigned char>(i * 29));
    BmpParts palette;
    palette.header = kBmpV5;
    palette.bits = 8;
    for (unsigned i = 0; i < 8; ++i) palette.palette.insert(palette.palette.end(), {BYTE(i * 30), BYTE(i * 9), 0x80, 0});
    palette.pixels = {0, 1, 2, 3, 4, 5, 6, 7};
    palette.profile = profile;
    return putImage("bmp-v4", kBmp, bmpFile(alpha)) && putImage("bmp-v5", kBmp, bmpFile(palette));
}

// The earlier findings, so the search starts from the inputs that crashed
// the loaders before; each behind the extension byte its name asks for.
bool hostileSeeds() {
    const std::string extensions[] = {".png", ".jpg", ".tif", ".bmp", ".gif", ".psd", ".tga", ".webp"};
    std::error_code error;
    bool ok = true;
    for (const auto& entry : std::filesystem::directory_iterator(HOSTILE_FILES, error)) {
        const std::string extension = entry.path().extension().string();
        const auto known = std::find(std::begin(extensions), std::end(extensions), extension);
        const unsigned char index = known == std::end(extensions) ? 0 : static_cast<unsigned char>(known - extensions);
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes file(std::istreambuf_iterator<char>(in), {});
        ok = putImage(entry.path().filename().string(), index, file) && ok;
    }
    return ok && !error;
}

bool imageSeeds() {
    FreeImage_Initialise(FALSE);
    Bytes profile = srgbProfileBytes();
    FIBITMAP* rgb = picture(FIT_BITMAP, 24);
    FIBITMAP* rgba16 = picture(FIT_RGBA16, 64);
    FIBITMAP* rgb16 = picture(FIT_RGB16, 48);
    FreeImage_CreateICCProfile(rgb16, profile.data(), static_cast<long>(profile.size()));
    FIBITMAP* withProfile = FreeImage_Clone(rgb);
    FreeImage_CreateICCProfile(withProfile, profile.data(), static_cast<long>(profile.size()));
    FIBITMAP* gray = FreeImage_ConvertTo8Bits(rgb);
    const Bytes jpeg = withExifOrientation(encode(FIF_JPEG, withProfile, JPEG_QUALITYGOOD), 6);
    const bool ok = putImage("png", 0, encode(FIF_PNG, rgb, 0)) && putImage("png16", 0, encode(FIF_PNG, rgba16, 0)) &&
                    putImage("jpg", 1, jpeg) && putImage("tif", 2, encode(FIF_TIFF, rgb16, TIFF_LZW)) &&
                    putImage("bmp", 3, encode(FIF_BMP, rgb, 0)) && putImage("gif", 4, encode(FIF_GIF, gray, 0)) &&
                    putImage("jng", 1, jngFile(encode(FIF_JPEG, rgb, JPEG_QUALITYGOOD), 8, 6)) &&
                    putImage("mng", 0, mngFile(encode(FIF_PNG, rgb, 0), 8, 6)) && photoshopSeeds(jpeg, rgb, rgb16) &&
                    tiffSeeds(jpeg, rgb) && bmpSeeds(profile) && hostileSeeds();
    for (FIBITMAP* b : {rgb, rgba16, rgb16, withProfile, gray}) FreeImage_Unload(b);
    return ok;
}

bool descriptorSeeds() {
    const std::vector<host::DescriptorItem> items = {host::booleanItem(hostFourCC("IsMB"), true),
                                                     host::integerItem(hostFourCC("IsHB"), 3),
                                                     host::floatItem(hostFourCC("SenF"), 40.5)};
    const std::vector<uint8_t> records = host::serializeDescriptor(items);
    return put("action.txt", text(host::descriptorText(items))) && put("records", Bytes(records.begin(), records.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s loader|plan|settings|image|descriptor DIR\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    gDir = argv[2];
    const struct {
        const char* name;
        bool (*write)();
    } targets[] = {{"loader", loaderSeeds}, {"plan", planSeeds}, {"settings", settingsSeeds},
                   {"image", imageSeeds},   {"descriptor", descriptorSeeds}};
    for (const auto& t : targets)
        if (target == t.name) return t.write() ? 0 : 1;
    std::fprintf(stderr, "unknown target %s\n", target.c_str());
    return 2;
}
