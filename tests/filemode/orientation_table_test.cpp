// A photo stored turned or mirrored, in every format both loaders read with
// an orientation (JPEG and WebP by their EXIF, in both of WebP's EXIF forms,
// TIFF by its own tag), written in every format photohost writes, through
// the stand-in host's documents and through the editor's file-mode save. The
// result, shown as a viewer shows it, is the source shown as a viewer shows
// it. "As a viewer shows it" is decided here, from the files' bytes: the
// stored pixels, then the orientation the file states (EXIF, the TIFF tag),
// with every XMP tiff:Orientation agreeing with it.
#include <cstddef>
#include <cstdio>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageHandler.h"
#include "file_mode_fixture.h"
#include "host_document.h"
#include "image_file_source.h"
#include "libjpeg_file.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Rgb = std::array<int, 3>;

constexpr int kWidth = 32, kHeight = 24;  // quadrants of 16 x 12: whole JPEG blocks

// ---- The viewer: orientation and pixels read from a file's bytes ---------------

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A TIFF structure (a TIFF file, or an EXIF block) read in its byte order.
class TiffReader {
public:
    explicit TiffReader(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {
        if (size_ >= 8 && std::memcmp(data_, "MM\0*", 4) == 0) big_ = true;
        else if (size_ < 8 || std::memcmp(data_, "II*\0", 4) != 0) size_ = 0;
    }

    bool fits(size_t at, size_t n) const { return at <= size_ && n <= size_ - at; }
    uint32_t u16(size_t at) const { return big_ ? (data_[at] << 8) | data_[at + 1] : (data_[at + 1] << 8) | data_[at]; }
    uint32_t u32(size_t at) const { return big_ ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at); }

    // The first directory's entry of tag (0 when absent).
    size_t entry(uint16_t tag) const {
        if (!fits(4, 4) || !fits(u32(4), 2)) return 0;
        const size_t ifd = u32(4);
        for (size_t e = 0, n = u16(ifd); e < n && fits(ifd + 2 + 12 * e, 12); ++e)
            if (u16(ifd + 2 + 12 * e) == tag) return ifd + 2 + 12 * e;
        return 0;
    }
    // The first value of an unsigned tag (BYTE, SHORT, LONG); 0 when absent.
    uint32_t first(uint16_t tag) const {
        const size_t e = entry(tag);
        if (e == 0) return 0;
        const uint32_t type = u16(e + 2), count = u32(e + 4);
        const size_t width = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;
        if (width == 0 || count == 0) return 0;
        const size_t at = width * count > 4 ? u32(e + 8) : e + 8;
        if (!fits(at, width)) return 0;
        return width == 1 ? data_[at] : width == 2 ? u16(at) : u32(at);
    }
    // An ASCII tag; empty when absent.
    std::string text(uint16_t tag) const {
        const size_t e = entry(tag);
        if (e == 0 || u16(e + 2) != 2) return "";
        const size_t count = u32(e + 4), at = count > 4 ? u32(e + 8) : e + 8;
        if (!fits(at, count)) return "";
        const char* chars = reinterpret_cast<const char*>(data_ + at);
        return std::string(chars, strnlen(chars, count));
    }

private:
    const unsigned char* data_;
    size_t size_;
    bool big_ = false;
};

// The EXIF block's TIFF structure of a JPEG (APP1) or WebP (EXIF chunk, in
// either form); empty when there is none.
Bytes exifOf(const Bytes& file) {
    auto fromPayload = [](const unsigned char* p, size_t n) {
        if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) p += 6, n -= 6;
        return Bytes(p, p + n);
    };
    if (file.size() > 4 && file[0] == 0xFF && file[1] == 0xD8) {
        for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA;) {
            const size_t length = (file[at + 2] << 8) | file[at + 3];
            if (file[at + 1] == 0xE1 && length >= 8 && std::memcmp(&file[at + 4], "Exif\0\0", 6) == 0)
                return fromPayload(&file[at + 4], length - 2);
            at += 2 + length;
        }
    }
    if (file.size() > 12 && std::memcmp(file.data(), "RIFF", 4) == 0) {
        for (size_t at = 12; at + 8 <= file.size();) {
            const size_t length = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) | (size_t(file[at + 7]) << 24);
            if (std::memcmp(&file[at], "EXIF", 4) == 0 && at + 8 + length <= file.size())
                return fromPayload(&file[at + 8], length);
            at += 8 + length + (length % 2);
        }
    }
    return {};
}

bool isTiff(const Bytes& file) {
    return file.size() > 4 && (std::memcmp(file.data(), "II*\0", 4) == 0 || std::memcmp(file.data(), "MM\0*", 4) == 0);
}

// The orientation a viewer applies: the TIFF's own tag, else the EXIF one.
int statedOrientation(const Bytes& file) {
    const uint32_t value = TiffReader(isTiff(file) ? file : exifOf(file)).first(0x0112);
    return value >= 1 && value <= 8 ? int(value) : 1;
}

std::string exifMake(const Bytes& file) {
    return TiffReader(exifOf(file)).text(0x010F);
}

// Every XMP tiff:Orientation in the file (0 for none).
std::vector<int> xmpOrientations(const Bytes& file) {
    const std::string text(file.begin(), file.end()), name = "tiff:Orientation";
    std::vector<int> found;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        if (at > 0 && text[at - 1] == '/') continue;
        size_t p = at + name.size();
        if (text.compare(p, 2, "=\"") == 0 || text.compare(p, 2, "='") == 0) p += 2;
        else if (text.compare(p, 1, ">") == 0) p += 1;
        else continue;
        found.push_back(std::atoi(text.c_str() + p));
    }
    return found;
}

// A picture, rows top-down, 8-bit RGB.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// Shown pixel (x, y) of a picture stored w x h under an orientation comes
// from this stored pixel.
std::array<int, 2> storedPixel(int x, int y, int w, int h, int orientation) {
    switch (orientation) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {y, h - 1 - x};
        case 7: return {w - 1 - y, h - 1 - x};
        case 8: return {w - 1 - y, x};
        default: return {x, y};
    }
}

Picture shown(const Picture& stored, int orientation) {
    const bool across = orientation >= 5 && orientation <= 8;
    Picture p{across ? stored.height : stored.width, across ? stored.width : stored.height, {}};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const auto s = storedPixel(x, y, stored.width, stored.height, orientation);
            p.pixels.push_back(stored.at(s[0], s[1]));
        }
    return p;
}

// The file's pixels as stored, decoded without any turn.
Picture storedPicture(const std::string& path) {
    image_io::BitmapPtr bitmap(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0));
    if (!bitmap) return {};
    image_io::BitmapPtr rgb(FreeImage_ConvertTo24Bits(bitmap.get()));
    Picture p{int(FreeImage_GetWidth(rgb.get())), int(FreeImage_GetHeight(rgb.get())), {}};
    for (int y = 0; y < p.height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(rgb.get(), p.height - 1 - y);
        for (int x = 0; x < p.width; ++x)
            p.pixels.push_back({row[x * 3 + FI_RGBA_RED], row[x * 3 + FI_RGBA_GREEN], row[x * 3 + FI_RGBA_BLUE]});
    }
    return p;
}

// A file as a viewer shows it, and what it says about its orientation.
struct Viewed {
    Picture picture;
    int orientation = 1;
    std::vector<int> xmp;
    std::string make;
};

Viewed view(const std::string& path) {
    const Bytes bytes = fileBytes(path);
    Viewed v;
    v.orientation = statedOrientation(bytes);
    v.picture = shown(storedPicture(path), v.orientation);
    v.xmp = xmpOrientations(bytes);
    v.make = exifMake(bytes);
    return v;
}

// The colours at the centres of the four quadrants, top left first.
std::array<Rgb, 4> quadrants(const Picture& p) {
    std::array<Rgb, 4> q{};
    for (int i = 0; i < 4; ++i) q[i] = p.at(p.width / 4 + (i % 2) * p.width / 2, p.height / 4 + (i / 2) * p.height / 2);
    return q;
}

int distance(const Rgb& a, const Rgb& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// Each quadrant of got is nearest to the same quadrant of want, and near it:
// a turn or mirror gone wrong moves a quadrant's colour elsewhere.
void expectSameQuadrants(const Picture& got, const Picture& want, int tolerance) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    const auto g = quadrants(got), w = quadrants(want);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (j == i) continue;
            EXPECT_LT(distance(g[i], w[i]), distance(g[i], w[j])) << "quadrant " << i << " looks like " << j;
        }
        EXPECT_LE(distance(g[i], w[i]), tolerance) << "quadrant " << i;
    }
}

// ---- The sources -----------------------------------------------------------

enum class Kind { Jpeg, Tiff, WebpSigned, WebpBare, CmykJpeg, JpegLong, JpegTwoShorts, JpegXmp, TiffXmp };

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::Jpeg: return "Jpeg";
        case Kind::Tiff: return "Tiff";
        case Kind::WebpSigned: return "WebpExifSigned";
        case Kind::WebpBare: return "WebpExifBare";
        case Kind::CmykJpeg: return "CmykJpeg";
        case Kind::JpegLong: return "JpegLong";
        case Kind::JpegTwoShorts: return "JpegTwoShorts";
        case Kind::JpegXmp: return "JpegXmp";
        case Kind::TiffXmp: return "TiffXmp";
    }
    return "";
}

// Quadrants far apart: red, green, blue, white.
const Rgb kColours[4] = {{220, 40, 40}, {40, 200, 40}, {40, 40, 220}, {235, 235, 235}};
// For CMYK: cyan, magenta, yellow, no ink (C, M, Y, K), apart however converted.
const int kInks[4][4] = {{220, 0, 0, 0}, {0, 220, 0, 0}, {0, 0, 220, 0}, {0, 0, 0, 0}};

int quadrantOf(int x, int y) { return (x >= kWidth / 2 ? 1 : 0) + (y >= kHeight / 2 ? 2 : 0); }

FIBITMAP* quadrantBitmap() {
    FIBITMAP* bitmap = FreeImage_Allocate(kWidth, kHeight, 24);
    for (int y = 0; y < kHeight; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, kHeight - 1 - y);
        for (int x = 0; x < kWidth; ++x) {
            const Rgb& c = kColours[quadrantOf(x, y)];
            row[x * 3 + FI_RGBA_RED] = BYTE(c[0]), row[x * 3 + FI_RGBA_GREEN] = BYTE(c[1]),
                            row[x * 3 + FI_RGBA_BLUE] = BYTE(c[2]);
        }
    }
    return bitmap;
}

void setXmp(FIBITMAP* bitmap, int orientation) {
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"" +
        std::to_string(orientation) + "\"/></rdf:RDF></x:xmpmeta>";
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, "XMLPacket");
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagCount(tag, DWORD(packet.size() + 1));
    FreeImage_SetTagLength(tag, DWORD(packet.size() + 1));
    FreeImage_SetTagValue(tag, packet.c_str());
    FreeImage_SetMetadata(FIMD_XMP, bitmap, "XMLPacket", tag);
    FreeImage_DeleteTag(tag);
}

void put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// A little-endian EXIF TIFF structure: the make, then the orientation stored
// with the given type and count (a second value, when there is one, is 1).
Bytes exifTiff(int orientation, uint16_t type, uint32_t count) {
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    put16(t, 2);
    put16(t, 0x010F), put16(t, 2), put32(t, 5), put32(t, 8 + 2 + 2 * 12 + 4);
    put16(t, 0x0112), put16(t, type), put32(t, count);
    if (type == 4) put32(t, uint32_t(orientation));
    else put16(t, uint16_t(orientation)), put16(t, count > 1 ? 1 : 0);
    put32(t, 0);
    t.insert(t.end(), {'A', 'c', 'm', 'e', 0});
    return t;
}

// The EXIF block put in as an APP1 segment after the JPEG's first segment.
Bytes withExif(Bytes jpeg, const Bytes& tiff) {
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    app1[2] = uint8_t((app1.size() - 2) >> 8), app1[3] = uint8_t(app1.size() - 2);
    const size_t at = (jpeg[2] == 0xFF && (jpeg[3] == 0xE0 || jpeg[3] == 0xEE)) ? 4 + ((jpeg[4] << 8) | jpeg[5]) : 2;
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), app1.begin(), app1.end());
    return jpeg;
}

// A CMYK JPEG of inks in quadrants, as libjpeg writes one (Adobe marker).
Bytes cmykJpeg() {
    return libjpegFile(JCS_CMYK, 4, kWidth, kHeight, {},
                       [](int x, int y, int c) { return uint8_t(255 - kInks[quadrantOf(x, y)][c]); });
}

// A TIFF whose first directory's Orientation (the image library writes 1) is set.
Bytes tiffWithOrientation(FIBITMAP* bitmap, int orientation) {
    Bytes t = encode(FIF_TIFF, bitmap, TIFF_NONE);
    const size_t entry = TiffReader(t).entry(274);
    if (entry != 0) t[entry + 8] = uint8_t(orientation);  // little-endian SHORT
    return t;
}

// A lossless WebP with an EXIF chunk, signed "Exif\0\0" or in the
// container's own form.
Bytes webpWithExif(FIBITMAP* bitmap, const Bytes& tiff, bool signedForm) {
    const Bytes plain = encode(FIF_WEBP, bitmap, WEBP_LOSSLESS);
    auto chunk = [](const char* name, Bytes payload) {
        Bytes c(name, name + 4);
        put32(c, uint32_t(payload.size()));
        c.insert(c.end(), payload.begin(), payload.end());
        if (payload.size() % 2) c.push_back(0);
        return c;
    };
    Bytes header = {0x08, 0, 0, 0};  // the EXIF flag
    for (int v : {kWidth - 1, kHeight - 1}) header.insert(header.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
    Bytes exif = signedForm ? Bytes{'E', 'x', 'i', 'f', 0, 0} : Bytes{};
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    for (const Bytes& c : {chunk("VP8X", header), Bytes(plain.begin() + 12, plain.end()), chunk("EXIF", exif)})
        file.insert(file.end(), c.begin(), c.end());
    const uint32_t riff = uint32_t(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = uint8_t(riff >> (8 * i));
    return file;
}

struct Source {
    std::string name;
    Bytes bytes;
};

Source makeSource(Kind kind, int orientation) {
    image_io::BitmapPtr bitmap(quadrantBitmap());
    const Bytes shortTag = exifTiff(orientation, 3, 1);
    switch (kind) {
        case Kind::Jpeg: return {"photo.jpg", withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), shortTag)};
        case Kind::JpegLong:
            return {"photo.jpg", withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), exifTiff(orientation, 4, 1))};
        case Kind::JpegTwoShorts:
            return {"photo.jpg", withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), exifTiff(orientation, 3, 2))};
        case Kind::JpegXmp:
            setXmp(bitmap.get(), orientation);
            return {"photo.jpg", withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), shortTag)};
        case Kind::CmykJpeg: return {"photo.jpg", withExif(cmykJpeg(), shortTag)};
        case Kind::Tiff: return {"photo.tif", tiffWithOrientation(bitmap.get(), orientation)};
        case Kind::TiffXmp:
            setXmp(bitmap.get(), orientation);
            return {"photo.tif", tiffWithOrientation(bitmap.get(), orientation)};
        case Kind::WebpSigned: return {"photo.webp", webpWithExif(bitmap.get(), shortTag, true)};
        case Kind::WebpBare: return {"photo.webp", webpWithExif(bitmap.get(), shortTag, false)};
    }
    return {};
}

bool exifKind(Kind kind) { return kind != Kind::Tiff && kind != Kind::TiffXmp; }

// ---- The table -------------------------------------------------------------

struct Output {
    const char* extension;
    bool keepsExif;  // the format carries the source's EXIF block
    int tolerance;   // the format's loss, summed over R, G and B
};
// WebP is written lossy at the library's default quality.
const Output kOutputs[] = {{"jpg", true, 60}, {"png", false, 6}, {"tif", false, 6}, {"webp", true, 90}, {"bmp", false, 6}};

struct Row {
    Kind kind;
    int orientation;
};

void PrintTo(const Row& row, std::ostream* os) { *os << nameOf(row.kind) << " " << row.orientation; }

// The result of one save, checked against the picture the result should show.
void expectResult(const std::string& path, const Output& out, const Row& row, const Picture& want,
                  const Viewed& source) {
    SCOPED_TRACE(path);
    const Viewed got = view(path);
    expectSameQuadrants(got.picture, want, out.tolerance);
    for (int xmp : got.xmp) EXPECT_EQ(xmp, got.orientation) << "an XMP orientation that turns it again";
    // Stored as the source was where the source's EXIF goes with the format.
    if (out.keepsExif && exifKind(row.kind)) {
        EXPECT_EQ(got.orientation, source.orientation);
        EXPECT_EQ(got.make, "Acme");
    } else {
        EXPECT_EQ(got.orientation, 1);
    }
}

Picture pictureOfDocument(const host::Document& doc) {
    Picture p{doc.width, doc.height, {}};
    for (int y = 0; y < doc.height; ++y)
        for (int x = 0; x < doc.width; ++x) {
            Rgb c{};
            for (int i = 0; i < 3; ++i) c[i] = int(std::lround(doc.get(doc.composite[i], x, y) * 255));
            p.pixels.push_back(c);
        }
    return p;
}

Picture pictureOfFloats(const float* rgb, int width, int height, int channels) {
    Picture p{width, height, {}};
    for (size_t i = 0; i < size_t(width) * height; ++i)
        p.pixels.push_back({image_io::toByte(rgb[i * channels]), image_io::toByte(rgb[i * channels + 1]),
                            image_io::toByte(rgb[i * channels + 2])});
    return p;
}

class OrientationTable : public FileModeTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        FileModeTest::SetUp();
        const Source s = makeSource(GetParam().kind, GetParam().orientation);
        sourcePath = dir.write(s.name, s.bytes);
        source = view(sourcePath);
        ASSERT_EQ(source.orientation, GetParam().orientation);
        ASSERT_FALSE(source.picture.pixels.empty());
    }
    std::string sourcePath;
    Viewed source;
};

TEST_P(OrientationTable, ThroughTheStandInHost) {
    host::Document doc;
    std::string error;
    ASSERT_TRUE(host::loadDocument(sourcePath, 0, host::ColorMode::RGB, doc, error)) << error;
    // The plug-in sees the photo as a viewer shows it.
    expectSameQuadrants(pictureOfDocument(doc), source.picture, 60);
    for (const Output& out : kOutputs) {
        const std::string path = dir.file(std::string("host.") + out.extension);
        ASSERT_TRUE(host::saveDocument(doc, path, error)) << error;
        expectResult(path, out, GetParam(), source.picture, source);
    }
}

TEST_P(OrientationTable, ThroughTheEditorsFileModeSave) {
    FileModeProduct run;
    run.LoadMainImage({sourcePath});
    run.StopNetProcessing();
    ASSERT_EQ(run.currentFile, sourcePath);
    const image_template<float>& image = run.imageHandler.mainImage;
    expectSameQuadrants(pictureOfFloats(image.data, image.width, image.height, 3), source.picture, 60);
    // What the editor saves, upright: the product's result.
    float* result = nullptr;
    ASSERT_TRUE(run.GetOutputImage(result, nullptr, true));
    ASSERT_NE(result, nullptr);
    const Picture want = pictureOfFloats(result, image.width, image.height, 4);
    delete[] result;
    for (const Output& out : kOutputs) {
        run.StartSave(dir.file(std::string("editor.") + out.extension), true);
        testing::internal::CaptureStdout();
        for (int steps = 0; run.saving && steps < 10; ++steps) run.UpdateSave(false);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(run.saveWritten) << out.extension;
        expectResult(run.savePath, out, GetParam(), want, source);
    }
}

std::vector<Row> rows() {
    std::vector<Row> all;
    for (Kind kind : {Kind::Jpeg, Kind::Tiff, Kind::WebpSigned, Kind::WebpBare})
        for (int orientation = 1; orientation <= 8; ++orientation) all.push_back({kind, orientation});
    for (int orientation : {3, 5, 6, 7, 8}) all.push_back({Kind::CmykJpeg, orientation});
    for (Kind kind : {Kind::JpegLong, Kind::JpegTwoShorts, Kind::JpegXmp, Kind::TiffXmp}) {
        all.push_back({kind, 6});
        all.push_back({kind, 7});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Photos, OrientationTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(nameOf(info.param.kind)) + std::to_string(info.param.orientation);
                         });

}  // namespace
