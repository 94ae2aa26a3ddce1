// A photo stored turned or mirrored, in every format both loaders read with
// an orientation (JPEG and WebP by their EXIF, in both of WebP's EXIF forms
// and either byte order, PNG by its eXIf chunk, TIFF by its own tag, in
// layouts libtiff's RGBA reader decodes and at 1 and 4 bits too), and a
// Photoshop file, shown as stored whatever its EXIF says, written in every
// format photohost writes, through the stand-in host's documents and through
// the editor's file-mode save. The result, shown as a viewer shows it, is
// the source shown as a viewer shows it. "As a viewer shows it" is decided
// here, from the files' bytes: the stored pixels, then the orientation the
// file states (EXIF, PNG's eXIf, the TIFF tag), with every XMP orientation
// (the TIFF namespace's, under any prefix) agreeing with it; an XMP packet
// whose orientation cannot be found for sure is not written at all.
#include <cstddef>
#include <cstdio>

#include <algorithm>
#include <array>
#include <cctype>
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
#include "image_file_fixtures.h"
#include "libjpeg_file.h"
#include "libtiff_writing.h"
#include "orientation_reference.h"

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

// The EXIF block's TIFF structure of a JPEG (APP1), a PNG (eXIf) or a WebP
// (EXIF chunk, in either form); empty when there is none. A Photoshop file's
// EXIF is none of a viewer's business: it shows the pixels as stored.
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
    if (file.size() > 8 && std::memcmp(file.data(), "\x89PNG", 4) == 0) {
        for (size_t at = 8; at + 8 <= file.size();) {
            const size_t length = (size_t(file[at]) << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
            if (std::memcmp(&file[at + 4], "eXIf", 4) == 0 && at + 8 + length <= file.size())
                return fromPayload(&file[at + 8], length);
            at += 12 + length;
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

// The prefixes the file's XMP binds to the TIFF namespace.
std::vector<std::string> tiffPrefixes(const std::string& text) {
    std::vector<std::string> prefixes;
    for (const char* quote : {"\"", "'"}) {
        const std::string bound = std::string("=") + quote + "http://ns.adobe.com/tiff/1.0/" + quote;
        for (size_t at = text.find(bound); at != std::string::npos; at = text.find(bound, at + 1)) {
            const size_t colon = text.rfind("xmlns:", at);
            if (colon != std::string::npos) prefixes.push_back(text.substr(colon + 6, at - colon - 6));
        }
    }
    return prefixes;
}

// Every XMP orientation in the file, as an attribute or an element, under
// whatever prefix the TIFF namespace has (0 for none).
std::vector<int> xmpOrientations(const Bytes& file) {
    const std::string text(file.begin(), file.end());
    std::vector<int> found;
    for (const std::string& prefix : tiffPrefixes(text)) {
        const std::string name = prefix + ":Orientation";
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
            if (at == 0 || !(text[at - 1] == '<' || std::isspace(static_cast<unsigned char>(text[at - 1])))) continue;
            size_t p = at + name.size();
            if (text.compare(p, 2, "=\"") == 0 || text.compare(p, 2, "='") == 0) p += 2;
            else if (text.compare(p, 1, ">") == 0) p += 1;
            else continue;
            found.push_back(std::atoi(text.c_str() + p));
        }
    }
    return found;
}

// The title and rights an XMP packet of the sources carries.
const char kXmpTitle[] = "Harbour at dawn";
const char kXmpRights[] = "Lent for the retouch";

bool holdsText(const Bytes& file, const std::string& text) {
    return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

// A picture, rows top-down, 8-bit RGB.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

Picture shown(const Picture& stored, int orientation) {
    const bool across = orientation >= 5 && orientation <= 8;
    Picture p{across ? stored.height : stored.width, across ? stored.width : stored.height, {}};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const auto s = orientation_reference::storedPixel(x, y, stored.width, stored.height, orientation);
            p.pixels.push_back(stored.at(s.x, s.y));
        }
    return p;
}

// The file's pixels as stored, decoded without any turn: libtiff's RGBA
// reader, which the image library uses for some layouts, would apply a
// TIFF's orientation, so it reads a copy whose tag says 1.
Picture storedPicture(Bytes bytes) {
    if (isTiff(bytes)) {
        const TiffReader tiff(bytes);
        if (const size_t e = tiff.entry(0x0112)) {
            const bool big = bytes[0] == 'M';
            const unsigned char one[] = {0, 3, 0, 0, 0, 1, 0, 1, 0, 0};  // SHORT, count 1, value 1
            const unsigned char oneLittle[] = {3, 0, 1, 0, 0, 0, 1, 0, 0, 0};
            std::memcpy(&bytes[e + 2], big ? one : oneLittle, 10);
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), DWORD(bytes.size()));
    image_io::BitmapPtr bitmap(FreeImage_LoadFromMemory(FreeImage_GetFileTypeFromMemory(memory, 0), memory, 0));
    FreeImage_CloseMemory(memory);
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
    bool xmpTitleAndRights = false;
    bool xmpPacket = false;
};

Viewed view(const std::string& path) {
    const Bytes bytes = fileBytes(path);
    Viewed v;
    v.orientation = statedOrientation(bytes);
    v.picture = shown(storedPicture(bytes), v.orientation);
    v.xmp = xmpOrientations(bytes);
    v.make = exifMake(bytes);
    v.xmpTitleAndRights = holdsText(bytes, kXmpTitle) && holdsText(bytes, kXmpRights);
    v.xmpPacket = holdsText(bytes, "adobe:ns:meta/");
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
// a turn or mirror gone wrong moves a quadrant's colour elsewhere. Quadrants
// of one colour (a two-colour picture) are told apart by the others.
void expectSameQuadrants(const Picture& got, const Picture& want, int tolerance) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    const auto g = quadrants(got), w = quadrants(want);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (j == i || w[j] == w[i]) continue;
            EXPECT_LT(distance(g[i], w[i]), distance(g[i], w[j])) << "quadrant " << i << " looks like " << j;
        }
        EXPECT_LE(distance(g[i], w[i]), tolerance) << "quadrant " << i;
    }
}

// ---- The sources -----------------------------------------------------------

enum class Kind {
    Jpeg,
    Tiff,
    WebpSigned,
    WebpBare,
    CmykJpeg,
    JpegLong,
    JpegTwoShorts,
    JpegXmp,
    TiffXmp,
    JpegByte,           // the orientation one BYTE
    WebpByte,
    WebpBareBigEndian,  // the container's own EXIF form, in big-endian order
    JpegXmpPrefixed,    // XMP binding the TIFF namespace to another prefix
    PngExif,            // the orientation in an eXIf chunk
    Tiff1Bit,           // a red and blue palette
    Tiff4Bit,           // a palette of the four colours
    TiffJpegYCbCr,      // read through libtiff's RGBA reader
    Psd,                // EXIF stating the orientation over upright pixels
    JpegXmpEscaped,     // a well-formed packet with an escaped ampersand, in its wrapper
    JpegXmpBareAmpersand,  // packets that are not to be trusted (Packet)
    JpegXmpUnboundPrefix,
    JpegXmpDoctype,
};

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
        case Kind::JpegByte: return "JpegByte";
        case Kind::WebpByte: return "WebpByte";
        case Kind::WebpBareBigEndian: return "WebpExifBareBigEndian";
        case Kind::JpegXmpPrefixed: return "JpegXmpOtherPrefix";
        case Kind::PngExif: return "PngExif";
        case Kind::Tiff1Bit: return "Tiff1BitPalette";
        case Kind::Tiff4Bit: return "Tiff4BitPalette";
        case Kind::TiffJpegYCbCr: return "TiffJpegYCbCr";
        case Kind::Psd: return "Psd";
        case Kind::JpegXmpEscaped: return "JpegXmpEscaped";
        case Kind::JpegXmpBareAmpersand: return "JpegXmpBareAmpersand";
        case Kind::JpegXmpUnboundPrefix: return "JpegXmpUnboundPrefix";
        case Kind::JpegXmpDoctype: return "JpegXmpDoctype";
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

// How a source's XMP packet is written: well-formed, plainly or with an
// escaped ampersand inside the packet wrapper XMP writers put around it; or
// not to be trusted: a bare ampersand before the orientation, the TIFF
// prefix bound nowhere, or a document type whose default attribute states
// the orientation.
enum class Packet { Plain, Escaped, BareAmpersand, UnboundPrefix, Doctype };

// An XMP packet with the orientation, the TIFF namespace bound to prefix,
// and a title and rights.
void setXmp(FIBITMAP* bitmap, int orientation, const std::string& prefix = "tiff", Packet form = Packet::Plain) {
    const std::string stated = prefix + ":Orientation=\"" + std::to_string(orientation) + "\"";
    const std::string binding = form == Packet::UnboundPrefix ? "" : "xmlns:" + prefix + "=\"http://ns.adobe.com/tiff/1.0/\" ";
    const std::string format = form == Packet::Escaped         ? "dc:format=\"Smith &amp; Sons\" "
                               : form == Packet::BareAmpersand ? "dc:format=\"Smith & Sons\" "
                                                               : "";
    std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description " + binding + "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" " + format +
        (form == Packet::Doctype ? "" : stated) + "><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
        kXmpTitle + "</rdf:li></rdf:Alt></dc:title><dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
        kXmpRights + "</rdf:li></rdf:Alt></dc:rights></rdf:Description></rdf:RDF></x:xmpmeta>";
    if (form == Packet::Escaped)
        packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" + packet + "<?xpacket end=\"w\"?>";
    if (form == Packet::Doctype)
        packet = "<!DOCTYPE x:xmpmeta [<!ATTLIST rdf:Description " + prefix + ":Orientation CDATA \"" +
                 std::to_string(orientation) + "\">]>" + packet;
    setXmpPacket(bitmap, packet);
}

void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

constexpr uint16_t kByte = 1, kShort = 3, kLong = 4;

// An EXIF TIFF structure: the make, then the orientation stored with the
// given type and count (a second value, when there is one, is 1), in
// little-endian order unless bigEndian.
Bytes exifTiff(int orientation, uint16_t type, uint32_t count, bool bigEndian = false) {
    Bytes t;
    auto put = [&t, bigEndian](uint32_t v, int width) {
        for (int i = 0; i < width; ++i) t.push_back(uint8_t(v >> (8 * (bigEndian ? width - 1 - i : i))));
    };
    t = bigEndian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    put(8, 4);
    put(2, 2);
    put(0x010F, 2), put(2, 2), put(5, 4), put(8 + 2 + 2 * 12 + 4, 4);
    put(0x0112, 2), put(type, 2), put(count, 4);
    if (type == kLong) put(uint32_t(orientation), 4);
    else if (type == kByte) t.insert(t.end(), {uint8_t(orientation), uint8_t(count > 1 ? 1 : 0), 0, 0});
    else put(uint32_t(orientation), 2), put(count > 1 ? 1 : 0, 2);
    put(0, 4);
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

// The quadrants in a 1-bit (red top left, blue elsewhere) or 4-bit palette.
FIBITMAP* paletteBitmap(int bits) {
    FIBITMAP* bitmap = FreeImage_Allocate(kWidth, kHeight, bits);
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    const Rgb blue = kColours[2];
    for (int i = 0; i < (bits == 1 ? 2 : 4); ++i) {
        const Rgb& c = bits == 1 ? (i == 1 ? kColours[0] : blue) : kColours[i];
        palette[i].rgbRed = BYTE(c[0]), palette[i].rgbGreen = BYTE(c[1]), palette[i].rgbBlue = BYTE(c[2]);
    }
    for (int y = 0; y < kHeight; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, kHeight - 1 - y);
        for (int x = 0; x < kWidth; ++x) {
            const int q = quadrantOf(x, y);
            if (bits == 1) row[x / 8] |= BYTE((q == 0 ? 1 : 0) << (7 - x % 8));
            else row[x / 2] |= BYTE(q << (x % 2 == 0 ? 4 : 0));
        }
    }
    return bitmap;
}

// A PNG with an eXIf chunk after its header.
Bytes pngWithExif(FIBITMAP* bitmap, const Bytes& tiff) {
    Bytes png = encode(FIF_PNG, bitmap, 0);
    const Bytes chunk = pngChunks({}, {{"eXIf", tiff}});
    png.insert(png.begin() + 8 + 25, chunk.begin(), chunk.end());  // signature, IHDR
    return png;
}

void putBe(Bytes& b, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// An 8-bit RGB Photoshop file of the quadrants, raw, with an EXIF resource
// (the TIFF structure itself).
Bytes psdWithExif(const Bytes& tiff) {
    Bytes f = {'8', 'B', 'P', 'S'};
    putBe(f, 1, 2), f.insert(f.end(), 6, 0), putBe(f, 3, 2), putBe(f, kHeight, 4), putBe(f, kWidth, 4);
    putBe(f, 8, 2), putBe(f, 3, 2);  // depth, RGB
    putBe(f, 0, 4);                  // no colour mode data
    Bytes resource = {'8', 'B', 'I', 'M'};
    putBe(resource, 1058, 2), putBe(resource, 0, 2), putBe(resource, uint32_t(tiff.size()), 4);
    resource.insert(resource.end(), tiff.begin(), tiff.end());
    if (resource.size() % 2) resource.push_back(0);
    putBe(f, uint32_t(resource.size()), 4);
    f.insert(f.end(), resource.begin(), resource.end());
    putBe(f, 0, 4);  // no layers
    putBe(f, 0, 2);  // raw planes
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) f.push_back(uint8_t(kColours[quadrantOf(x, y)][c]));
    return f;
}

Packet packetOf(Kind kind) {
    switch (kind) {
        case Kind::JpegXmpEscaped: return Packet::Escaped;
        case Kind::JpegXmpBareAmpersand: return Packet::BareAmpersand;
        case Kind::JpegXmpUnboundPrefix: return Packet::UnboundPrefix;
        case Kind::JpegXmpDoctype: return Packet::Doctype;
        default: return Packet::Plain;
    }
}

struct Source {
    std::string name;
    Bytes bytes;
};

struct Row {
    Kind kind;
    int orientation;  // the one the source's fields state
};

// The source file of a row; `scratch` is a free path for files libtiff writes.
Source makeSource(Kind kind, int orientation, const std::string& scratch) {
    image_io::BitmapPtr bitmap(quadrantBitmap());
    const Bytes shortTag = exifTiff(orientation, kShort, 1);
    const Bytes byteTag = exifTiff(orientation, kByte, 1);
    switch (kind) {
        case Kind::Jpeg: return {"photo.jpg", withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), shortTag)};
        case Kind::JpegLong:
            return {"photo.jpg",
                    withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), exifTiff(orientation, kLong, 1))};
        case Kind::JpegTwoShorts:
            return {"photo.jpg",
                    withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), exifTiff(orientation, kShort, 2))};
        case Kind::JpegByte: return {"photo.jpg", withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), byteTag)};
        case Kind::JpegXmpPrefixed:
            setXmp(bitmap.get(), orientation, "tf");
            return {"photo.jpg", withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), shortTag)};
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
        case Kind::WebpByte: return {"photo.webp", webpWithExif(bitmap.get(), byteTag, true)};
        case Kind::WebpBareBigEndian:
            return {"photo.webp", webpWithExif(bitmap.get(), exifTiff(orientation, kShort, 1, true), false)};
        case Kind::PngExif: return {"photo.png", pngWithExif(bitmap.get(), shortTag)};
        case Kind::Tiff1Bit:
        case Kind::Tiff4Bit: {
            image_io::BitmapPtr palette(paletteBitmap(kind == Kind::Tiff1Bit ? 1 : 4));
            return {"photo.tif", tiffWithOrientation(palette.get(), orientation)};
        }
        case Kind::TiffJpegYCbCr: {
            const bool written = writeJpegYCbCrTiff(scratch, kWidth, kHeight, orientation, [](int x, int y, int c) {
                return uint8_t(kColours[quadrantOf(x, y)][c]);
            });
            return {"photo.tif", written ? fileBytes(scratch) : Bytes{}};
        }
        case Kind::Psd: return {"photo.psd", psdWithExif(shortTag)};
        case Kind::JpegXmpEscaped:
        case Kind::JpegXmpBareAmpersand:
        case Kind::JpegXmpUnboundPrefix:
        case Kind::JpegXmpDoctype:
            setXmp(bitmap.get(), orientation, "tiff", packetOf(kind));
            return {"photo.jpg", withExif(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), shortTag)};
    }
    return {};
}

// Sources whose EXIF block the image library carries into a JPEG or WebP result.
bool exifKind(Kind kind) {
    switch (kind) {
        case Kind::Tiff:
        case Kind::TiffXmp:
        case Kind::PngExif:
        case Kind::Tiff1Bit:
        case Kind::Tiff4Bit:
        case Kind::TiffJpegYCbCr: return false;
        default: return true;
    }
}

bool xmpKind(Kind kind) {
    return kind == Kind::JpegXmp || kind == Kind::TiffXmp || kind == Kind::JpegXmpPrefixed ||
           kind == Kind::JpegXmpEscaped;
}

// Sources whose XMP packet cannot be read for sure: no result keeps it.
bool untrustedXmpKind(Kind kind) {
    const Packet form = packetOf(kind);
    return form == Packet::BareAmpersand || form == Packet::UnboundPrefix || form == Packet::Doctype;
}

// The orientation a viewer applies to the source: a Photoshop file's pixels
// are shown as stored.
int shownOrientation(const Row& row) { return row.kind == Kind::Psd ? 1 : row.orientation; }

// ---- The table -------------------------------------------------------------

struct Output {
    const char* extension;
    bool keepsExif;  // the format carries the source's EXIF block
    int tolerance;   // the format's loss, summed over R, G and B
};
// WebP is written lossy at the library's default quality.
const Output kOutputs[] = {{"jpg", true, 60}, {"png", false, 6}, {"tif", false, 6}, {"webp", true, 90}, {"bmp", false, 6}};

// The formats whose writer stores an XMP packet.
bool keepsXmp(const Output& out) { return std::strcmp(out.extension, "bmp") != 0; }

void PrintTo(const Row& row, std::ostream* os) { *os << nameOf(row.kind) << " " << row.orientation; }

// The result of one save, checked against the picture the result should show.
void expectResult(const std::string& path, const Output& out, const Row& row, const Picture& want,
                  const Viewed& source) {
    SCOPED_TRACE(path);
    const Viewed got = view(path);
    expectSameQuadrants(got.picture, want, out.tolerance);
    for (int xmp : got.xmp) EXPECT_EQ(xmp, got.orientation) << "an XMP orientation that turns it again";
    if (xmpKind(row.kind) && keepsXmp(out)) {
        EXPECT_TRUE(got.xmpTitleAndRights) << "the XMP packet is lost";
    }
    if (untrustedXmpKind(row.kind)) {
        EXPECT_FALSE(got.xmpPacket) << "a packet whose orientation cannot be found for sure is kept";
    }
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
        const Source s = makeSource(GetParam().kind, GetParam().orientation, dir.file("libtiff.tif"));
        ASSERT_FALSE(s.bytes.empty());
        sourcePath = dir.write(s.name, s.bytes);
        source = view(sourcePath);
        ASSERT_EQ(source.orientation, shownOrientation(GetParam()));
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
    for (Kind kind : {Kind::JpegLong, Kind::JpegTwoShorts, Kind::JpegXmp, Kind::TiffXmp, Kind::JpegByte,
                      Kind::WebpByte, Kind::WebpBareBigEndian, Kind::JpegXmpPrefixed, Kind::PngExif, Kind::Tiff1Bit,
                      Kind::Tiff4Bit, Kind::TiffJpegYCbCr}) {
        all.push_back({kind, 6});
        all.push_back({kind, 7});
    }
    all.push_back({Kind::Psd, 6});
    for (Kind kind : {Kind::JpegXmpEscaped, Kind::JpegXmpBareAmpersand, Kind::JpegXmpUnboundPrefix,
                      Kind::JpegXmpDoctype})
        all.push_back({kind, 6});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Photos, OrientationTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(nameOf(info.param.kind)) + std::to_string(info.param.orientation);
                         });

}  // namespace
