// The orientation fields a written photo carries, set to what its pixels
// are, and a turn that keeps what describes the pixels.
#include <FreeImage.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orientation_reference.h"

#include "image_file_source.h"
#include "orientation.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a tag from the given key, id, type, count, byte length and value, and sets it on the
// bitmap under the model. The local tag is deleted once it is set, so later reads see only what
// FreeImage_SetMetadata stored. For text, count and length both include the terminating zero.
void setTag(FIBITMAP* bitmap, FREE_IMAGE_MDMODEL model, const char* key, FREE_IMAGE_MDTYPE type, DWORD count,
            DWORD length, const void* value, WORD id = 0) {
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, key);
    FreeImage_SetTagID(tag, id);
    FreeImage_SetTagType(tag, type);
    FreeImage_SetTagCount(tag, count);
    FreeImage_SetTagLength(tag, length);
    FreeImage_SetTagValue(tag, value);
    FreeImage_SetMetadata(model, bitmap, key, tag);
    FreeImage_DeleteTag(tag);
}

// Gives the tag's value as its byte length says; a missing tag, or a lookup that reports no tag,
// gives an empty vector.
Bytes tagBytes(FIBITMAP* bitmap, FREE_IMAGE_MDMODEL model, const char* key) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(model, bitmap, key, &tag) || !tag) return {};
    const auto* value = static_cast<const unsigned char*>(FreeImage_GetTagValue(tag));
    return Bytes(value, value + FreeImage_GetTagLength(tag));
}

// Stops at the first zero byte, so the terminator that setTag's length of size + 1 stores is
// dropped. A packet without any zero byte is taken whole.
std::string xmpOf(FIBITMAP* bitmap) {
    const Bytes bytes = tagBytes(bitmap, FIMD_XMP, "XMLPacket");
    return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
}

// A raw EXIF block ("Exif\0\0" and a TIFF structure) whose first directory
// holds the orientation as a LONG, then the make, in the given byte order.
Bytes rawExif(bool bigEndian, uint32_t orientation) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    // Appends the low width bytes of v in the block's order: put(0x0112, 2) gives 01 12 big-endian
    // and 12 01 little-endian.
    auto put = [&](uint32_t v, int width) {
        for (int i = 0; i < width; ++i) b.push_back(uint8_t(v >> (8 * (bigEndian ? width - 1 - i : i))));
    };
    b.insert(b.end(), bigEndian ? std::initializer_list<unsigned char>{'M', 'M', 0, 42}
                                : std::initializer_list<unsigned char>{'I', 'I', 42, 0});
    // The first directory starts at offset 8 of the TIFF structure, right after its 8-byte header.
    // The directory then holds two entries.
    put(8, 4);
    put(2, 2);
    // Orientation entry: tag 0x0112, type 4 (LONG), count 1, and the value in the entry's own four
    // bytes.
    put(0x0112, 2), put(4, 2), put(1, 4), put(orientation, 4);
    // Make entry: tag 0x010F, type 2 (ASCII), count 4, and its three letters and zero fit inline
    // in the value field.
    put(0x010F, 2), put(2, 2), put(4, 4), b.insert(b.end(), {'A', 'c', 'm', 0});
    // A next-directory offset of 0 ends the chain after this one directory.
    put(0, 4);
    return b;
}

// Both byte orders carry the orientation 6 in three places: the raw EXIF block, the parsed EXIF
// tag and the XMP packet. Each place must read 1 afterwards.
TEST(OrientationFields, EveryFieldIsSetWhereverItIsStored) {
    const struct {
        const char* name;
        bool bigEndian;
    } orders[] = {{"little-endian", false}, {"big-endian", true}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        image_io::BitmapPtr bitmap(FreeImage_Allocate(2, 2, 24));
        const Bytes raw = rawExif(order.bigEndian, 6);
        setTag(bitmap.get(), FIMD_EXIF_RAW, "ExifRaw", FIDT_BYTE, DWORD(raw.size()), DWORD(raw.size()), raw.data());
        const uint32_t six = 6;
        // The parsed EXIF orientation is set as a LONG here. The other tests set it as a SHORT.
        setTag(bitmap.get(), FIMD_EXIF_MAIN, "Orientation", FIDT_LONG, 1, 4, &six, 0x0112);
        // The TIFF namespace's orientation under any prefix, as an attribute
        // or an element; not a property of that name in another namespace
        // (a prefix bound elsewhere in an inner element included), nor text
        // in a comment.
        const std::string xmp = "<x xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:tf='http://ns.adobe.com/tiff/1.0/' "
                                "xmlns:o=\"urn:other\"><d tiff:Orientation = '6' a=\"6\" o:Orientation=\"6\"/>"
                                "<tiff:Orientation>6</tiff:Orientation><tf:Orientation>&#54;</tf:Orientation>"
                                "<tiff:OrientationNote>6</tiff:OrientationNote><o:Orientation>6</o:Orientation>"
                                "<e xmlns:tiff=\"urn:other\" tiff:Orientation=\"6\"/><!-- tiff:Orientation=\"6\" --></x>";
        setTag(bitmap.get(), FIMD_XMP, "XMLPacket", FIDT_ASCII, DWORD(xmp.size() + 1), DWORD(xmp.size() + 1),
               xmp.c_str());

        // setStoredOrientation returns true even though the packet mixes fields it rewrites with
        // look-alikes it must leave alone.
        ASSERT_TRUE(image_io::setStoredOrientation(bitmap.get(), 1));
        // The raw block's entry is one SHORT of 1 in the block's byte order;
        // every other byte stays.
        Bytes want = raw;
        // Exif header (6), TIFF header (8) and entry count (2) put the first entry at byte 16.
        const size_t entry = 6 + 8 + 2;
        // Written from the type field on: type 3 (SHORT), count 1, and value 1 left-justified with
        // two zero bytes after it. Big-endian this is 00 03 / 00 00 00 01 / 00 01 00 00;
        // little-endian it is 03 00 / 01 00 00 00 / 01 00 00 00. The copy starts at entry + 2, so
        // the tag id stays.
        const Bytes shortOne = order.bigEndian ? Bytes{0, 3, 0, 0, 0, 1, 0, 1, 0, 0} : Bytes{3, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        std::copy(shortOne.begin(), shortOne.end(), want.begin() + entry + 2);
        EXPECT_EQ(tagBytes(bitmap.get(), FIMD_EXIF_RAW, "ExifRaw"), want);
        EXPECT_EQ(image_io::exifOrientation(bitmap.get()), 1);
        // Three fields change to 1: the spaced, single-quoted attribute, the plain element, and
        // the tf element whose value was the character reference &#54;. Every other field keeps
        // its 6.
        EXPECT_EQ(xmpOf(bitmap.get()),
                  "<x xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:tf='http://ns.adobe.com/tiff/1.0/' "
                  "xmlns:o=\"urn:other\"><d tiff:Orientation = '1' a=\"6\" o:Orientation=\"6\"/>"
                  "<tiff:Orientation>1</tiff:Orientation><tf:Orientation>1</tf:Orientation>"
                  "<tiff:OrientationNote>6</tiff:OrientationNote><o:Orientation>6</o:Orientation>"
                  "<e xmlns:tiff=\"urn:other\" tiff:Orientation=\"6\"/><!-- tiff:Orientation=\"6\" --></x>");
    }
}

// A bitmap with no orientation fields anywhere must come out with no metadata in any of the three
// models.
TEST(OrientationFields, WithoutFieldsNothingIsAdded) {
    image_io::BitmapPtr bitmap(FreeImage_Allocate(2, 2, 24));
    ASSERT_TRUE(image_io::setStoredOrientation(bitmap.get(), 1));
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_EXIF_RAW, bitmap.get()), 0u);
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, bitmap.get()), 0u);
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_XMP, bitmap.get()), 0u);
}

// Metadata without an orientation, or with one the block does not hold
// whole, is kept as it is, and that is no failure (a failure drops it).
TEST(OrientationFields, FieldsWithoutAWholeOrientationStayAsTheyAre) {
    image_io::BitmapPtr bitmap(FreeImage_Allocate(2, 2, 24));
    const std::string xmp = "<x xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><d dc:title=\"Portrait\"/></x>";
    setTag(bitmap.get(), FIMD_XMP, "XMLPacket", FIDT_ASCII, DWORD(xmp.size() + 1), DWORD(xmp.size() + 1), xmp.c_str());
    const Bytes whole = rawExif(false, 6);
    // 6 + 8 + 2 bytes reach the first entry. Its 6 bytes after that hold the tag, the type and
    // half of the four-byte count.
    const Bytes cut(whole.begin(), whole.begin() + 6 + 8 + 2 + 6);  // inside the orientation's count
    setTag(bitmap.get(), FIMD_EXIF_RAW, "ExifRaw", FIDT_BYTE, DWORD(cut.size()), DWORD(cut.size()), cut.data());

    // The packet has no tiff:Orientation and the raw block ends inside its entry. Both must come
    // back byte for byte.
    ASSERT_TRUE(image_io::setStoredOrientation(bitmap.get(), 1));
    EXPECT_EQ(xmpOf(bitmap.get()), xmp);
    EXPECT_EQ(tagBytes(bitmap.get(), FIMD_EXIF_RAW, "ExifRaw"), cut);
}

// A packet whose orientation cannot be found for sure goes whole, whatever
// it states, and that is no failure: the EXIF fields are still set. A
// well-formed packet with the same text escaped is set and kept.
TEST(OrientationFields, APacketThatCannotBeReadForSureIsDropped) {
    // Binds the tiff and dc prefixes that most cases use, so each case's fault is the only thing
    // wrong with it.
    const std::string bound = "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    const struct {
        const char* name;
        std::string packet;
        std::string kept;  // the packet as set; empty: dropped
    } cases[] = {
        {"a bare ampersand", "<x " + bound + "><d dc:format=\"Smith & Sons\" tiff:Orientation=\"6\"/></x>", ""},
        {"an unbound prefix", "<x><d tiff:Orientation=\"6\"/></x>", ""},
        {"an unbound prefix after the orientation",
         "<x " + bound + "><d tiff:Orientation=\"6\"/><d o:note=\"\"/></x>", ""},
        {"a default attribute of its document type",
         "<!DOCTYPE x [<!ATTLIST d tiff:Orientation CDATA \"6\">]><x " + bound + "><d/></x>", ""},
        {"an entity of its document type",
         "<!DOCTYPE x [<!ENTITY six \"6\">]><x " + bound + "><d tiff:Orientation=\"&six;\"/></x>", ""},
        {"a document type declaring nothing", "<!DOCTYPE x><x " + bound + "><d tiff:Orientation=\"6\"/></x>", ""},
        {"not closed", "<x " + bound + "><d tiff:Orientation=\"6\"/>", ""},
        {"well-formed, escaped and wrapped",
         "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x " + bound +
             "><d dc:format=\"Smith &amp; Sons\" tiff:Orientation=\"6\"/></x><?xpacket end=\"w\"?>",
         "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x " + bound +
             "><d dc:format=\"Smith &amp; Sons\" tiff:Orientation=\"1\"/></x><?xpacket end=\"w\"?>"},
    };
    // Each case also carries a SHORT EXIF orientation of 6. That value must become 1 whether or
    // not the packet survives.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image_io::BitmapPtr bitmap(FreeImage_Allocate(2, 2, 24));
        setTag(bitmap.get(), FIMD_XMP, "XMLPacket", FIDT_ASCII, DWORD(c.packet.size() + 1), DWORD(c.packet.size() + 1),
               c.packet.c_str());
        const uint16_t six = 6;
        setTag(bitmap.get(), FIMD_EXIF_MAIN, "Orientation", FIDT_SHORT, 1, 2, &six, 0x0112);

        ASSERT_TRUE(image_io::setStoredOrientation(bitmap.get(), 1));
        EXPECT_EQ(image_io::exifOrientation(bitmap.get()), 1);
        EXPECT_EQ(xmpOf(bitmap.get()), c.kept);
        // A dropped packet leaves no XMP tag at all, not an empty one. A kept packet is the only
        // one.
        EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_XMP, bitmap.get()), c.kept.empty() ? 0u : 1u);
    }
}

// A turn makes a new bitmap: it keeps the profile record, whose flag marks a
// CMYK bitmap, and the metadata; undoing it gives back the stored pixels.
TEST(OrientationTurns, ATurnKeepsTheProfileRecordAndUndoesExactly) {
    // A 5 x 3 bitmap with a 132-byte profile of sevens. Orientation 9 is tried with 1–8, and the
    // test expects it to keep its width, like 1–4.
    const int width = 5, height = 3;
    const Bytes profile(132, 7);
    for (int orientation = 1; orientation <= 9; ++orientation) {
        SCOPED_TRACE(orientation);
        FIBITMAP* stored = FreeImage_Allocate(width, height, 32);
        for (int y = 0; y < height; ++y) {
            BYTE* row = FreeImage_GetScanLine(stored, y);
            // Byte x of row y is y * 50 + x. That gives 0–19, 50–69 and 100–119, so no two bytes
            // match and any moved byte shows in the final comparison.
            for (int x = 0; x < width * 4; ++x) row[x] = BYTE(y * 50 + x);
        }
        FreeImage_CreateICCProfile(stored, const_cast<unsigned char*>(profile.data()), long(profile.size()));
        FreeImage_GetICCProfile(stored)->flags |= FIICC_COLOR_IS_CMYK;
        const uint16_t value = uint16_t(orientation);
        setTag(stored, FIMD_EXIF_MAIN, "Orientation", FIDT_SHORT, 1, 2, &value, 0x0112);
        // The clone is taken before the turn, because turnUpright takes the pointer by reference
        // and the result is read back from bitmap.
        image_io::BitmapPtr original(FreeImage_Clone(stored));

        FIBITMAP* bitmap = stored;
        ASSERT_TRUE(image_io::turnUpright(bitmap, orientation));
        image_io::BitmapPtr owner(bitmap);
        const bool across = orientation >= 5 && orientation <= 8;
        EXPECT_EQ(FreeImage_GetWidth(bitmap), unsigned(across ? height : width));
        const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
        EXPECT_TRUE(icc->flags & FIICC_COLOR_IS_CMYK);
        ASSERT_EQ(icc->size, long(profile.size()));
        EXPECT_EQ(std::memcmp(icc->data, profile.data(), profile.size()), 0);
        // The turned bitmap still reports the original orientation, so the metadata travels with
        // the pixels.
        EXPECT_EQ(image_io::exifOrientation(bitmap), orientation);

        ASSERT_TRUE(image_io::undoUpright(bitmap, orientation));
        // The owner gives up the pointer it held without unloading it. It then takes whatever
        // undoUpright left in bitmap.
        owner.release();
        owner.reset(bitmap);
        // The sizes are asserted first, so scan lines of a wrongly sized bitmap are never
        // compared.
        ASSERT_EQ(FreeImage_GetWidth(bitmap), unsigned(width));
        ASSERT_EQ(FreeImage_GetHeight(bitmap), unsigned(height));
        for (int y = 0; y < height; ++y)
            EXPECT_EQ(std::memcmp(FreeImage_GetScanLine(bitmap, y), FreeImage_GetScanLine(original.get(), y), width * 4), 0)
                << "row " << y;
        EXPECT_TRUE(FreeImage_GetICCProfile(bitmap)->flags & FIICC_COLOR_IS_CMYK);
    }
}

// The colour and opacity of pixel (x, y), counted from the top, as the
// library converts the bitmap to 32 bits.
std::vector<uint32_t> shownRgba(FIBITMAP* bitmap) {
    // FreeImage stores scan lines bottom-up, so row y from the top is scan line height - 1 - y.
    // Each pixel is packed as red, green, blue, alpha from the high byte down. Comparing these
    // values does not depend on palette indices or bit packing.
    image_io::BitmapPtr rgba(FreeImage_ConvertTo32Bits(bitmap));
    const int width = int(FreeImage_GetWidth(rgba.get())), height = int(FreeImage_GetHeight(rgba.get()));
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            RGBQUAD c{};
            FreeImage_GetPixelColor(rgba.get(), unsigned(x), unsigned(height - 1 - y), &c);
            pixels.push_back(uint32_t(c.rgbRed) << 24 | uint32_t(c.rgbGreen) << 16 | uint32_t(c.rgbBlue) << 8 |
                             c.rgbReserved);
        }
    return pixels;
}

// The library rotates no 4-bit bitmap and turns a 1-bit one black and white:
// both are turned in their palette's colours, with their transparency.
TEST(OrientationTurns, PalettesUnderEightBitsKeepTheirColoursAndTransparency) {
    // Width 11 leaves the last byte of each row partly used: 3 of 8 bits at 1 bit, and one nibble
    // of two at 4 bits.
    const int width = 11, height = 5;
    for (const int bits : {1, 4}) {
        const int colours = 1 << bits;
        image_io::BitmapPtr stored(FreeImage_Allocate(width, height, bits));
        RGBQUAD* palette = FreeImage_GetPalette(stored.get());
        // Every index is opaque except those with i % 3 == 1. For 1 bit that is index 1 at 20; for
        // 4 bits, indices 1, 4, 7 and 10 get 20, 80, 140 and 200, and so on.
        std::vector<BYTE> transparency(size_t(colours), 255);
        for (int i = 0; i < colours; ++i) {
            palette[i] = {BYTE(200 - 11 * i), BYTE(17 * i), BYTE(40 + 7 * i), 0};
            if (i % 3 == 1) transparency[size_t(i)] = BYTE(20 * i);
        }
        FreeImage_SetTransparencyTable(stored.get(), transparency.data(), colours);
        for (int y = 0; y < height; ++y) {
            BYTE* row = FreeImage_GetScanLine(stored.get(), y);
            for (int x = 0; x < width; ++x) {
                // x = 2, y = 1 gives 6 + 5 + 2 = 13, so index 1 at 1 bit and index 13 at 4 bits.
                const int index = (x * 3 + y * 5 + x * y) % colours;
                // At 1 bit, pixel x takes bit 7 - x % 8, counted from the top of its byte. At 4
                // bits, even x takes the high nibble.
                if (bits == 1) row[x / 8] |= BYTE(index << (7 - x % 8));
                else row[x / 2] |= BYTE(index << (x % 2 == 0 ? 4 : 0));
            }
        }
        const std::vector<uint32_t> asStored = shownRgba(stored.get());
        // Orientation 1 needs no turn, so only 2–8 are checked against the colours of the stored
        // bitmap.
        for (int orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(bits) + " bits, orientation " + std::to_string(orientation));
            FIBITMAP* bitmap = FreeImage_Clone(stored.get());
            ASSERT_TRUE(image_io::turnUpright(bitmap, orientation));
            image_io::BitmapPtr owner(bitmap);
            const bool across = orientation >= 5;
            const int w = across ? height : width, h = across ? width : height;
            ASSERT_EQ(FreeImage_GetWidth(bitmap), unsigned(w));
            ASSERT_EQ(FreeImage_GetHeight(bitmap), unsigned(h));
            const std::vector<uint32_t> shown = shownRgba(bitmap);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // storedPixel gives the stored coordinate that the upright pixel (x, y) comes
                    // from. Both sides are shown as RGBA, so colour and transparency must match
                    // exactly.
                    const auto from = orientation_reference::storedPixel(x, y, width, height, orientation);
                    ASSERT_EQ(shown[size_t(y) * w + x], asStored[size_t(from.y) * width + from.x])
                        << "pixel " << x << ", " << y;
                }
        }
    }
}

}  // namespace
