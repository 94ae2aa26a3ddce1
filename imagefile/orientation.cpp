#include "orientation.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tiff_bytes.h"

namespace image_io {
namespace {

constexpr uint16_t kOrientationTagId = 0x0112;
constexpr uint16_t kShortType = 3;
constexpr size_t kEntrySize = 12;

// How each stored orientation is shown upright, and undone: a rotation
// (FreeImage's angles are counter-clockwise), then the mirrors. Transposing
// (5) and transversing (7) are their own inverses.
struct Turn {
    int orientation;
    int uprightDegrees;
    int undoDegrees;
    bool flipHorizontal;
    bool flipVertical;  // applied after the rotation
};
constexpr Turn kTurns[] = {
    {2, 0, 0, true, false},       // mirrored left-right
    {3, 180, -180, false, false}, // upside down
    {4, 0, 0, false, true},       // mirrored top-bottom
    {5, 90, 90, false, true},     // transposed
    {6, -90, 90, false, false},   // stored a quarter turn counter-clockwise
    {7, -90, -90, false, true},   // transversed
    {8, 90, -90, false, false},   // stored a quarter turn clockwise
};

const Turn* turnFor(int orientation) {
    for (const Turn& turn : kTurns)
        if (turn.orientation == orientation) return &turn;
    return nullptr;
}

struct TagDeleter {
    void operator()(FITAG* tag) const { FreeImage_DeleteTag(tag); }
};
using TagPtr = std::unique_ptr<FITAG, TagDeleter>;

// A new bitmap made from another keeps what describes the pixels: the
// metadata and the ICC profile record, whose flag is what marks a bitmap as
// CMYK. False when memory runs short.
bool describedAs(FIBITMAP* made, FIBITMAP* bitmap) {
    FreeImage_CloneMetadata(made, bitmap);
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    if (icc->data && icc->size > 0 && !FreeImage_CreateICCProfile(made, icc->data, icc->size)) return false;
    FreeImage_GetICCProfile(made)->flags = icc->flags;
    return true;
}

FIBITMAP* rotated(FIBITMAP* bitmap, int degrees) {
    FIBITMAP* turned = FreeImage_Rotate(bitmap, degrees, nullptr);
    if (turned && !describedAs(turned, bitmap)) {
        FreeImage_Unload(turned);
        return nullptr;
    }
    return turned;
}

// The library rotates no 4-bit bitmap and gives a 1-bit one a black and
// white palette: such a bitmap is turned as an 8-bit one of the same colours
// (its palette and transparency; a 1-bit index 1 becomes 255).
FIBITMAP* turnableDepth(FIBITMAP* bitmap) {
    const unsigned bits = FreeImage_GetBPP(bitmap);
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || (bits != 1 && bits != 4)) return bitmap;
    FIBITMAP* wider = FreeImage_ConvertTo8Bits(bitmap);
    if (!wider) return nullptr;
    if (!describedAs(wider, bitmap)) {
        FreeImage_Unload(wider);
        return nullptr;
    }
    if (const unsigned count = FreeImage_GetTransparencyCount(bitmap)) {
        const BYTE* old = FreeImage_GetTransparencyTable(bitmap);
        BYTE table[256];
        std::memset(table, 0xFF, sizeof table);
        for (unsigned i = 0; i < count && i < (1u << bits); ++i) table[bits == 1 ? i * 255 : i] = old[i];
        FreeImage_SetTransparencyTable(wider, table, 256);
    }
    return wider;
}

bool apply(FIBITMAP*& bitmap, int orientation, bool undo) {
    const Turn* turn = turnFor(orientation);
    if (!turn) return true;
    FIBITMAP* turned = turnableDepth(bitmap);
    if (!turned) return false;
    const int degrees = undo ? turn->undoDegrees : turn->uprightDegrees;
    if (degrees != 0) {
        FIBITMAP* rotation = rotated(turned, degrees);
        if (turned != bitmap) FreeImage_Unload(turned);
        if (!rotation) return false;
        turned = rotation;
    }
    if (turned != bitmap) {
        FreeImage_Unload(bitmap);
        bitmap = turned;
    }
    if (turn->flipHorizontal) FreeImage_FlipHorizontal(bitmap);
    if (turn->flipVertical) FreeImage_FlipVertical(bitmap);
    return true;
}

// Replaces a tag's value with bytes of a new length.
bool replaceValue(FREE_IMAGE_MDMODEL model, FIBITMAP* bitmap, FITAG* tag, const void* value, DWORD length,
                  DWORD count) {
    TagPtr copy(FreeImage_CloneTag(tag));
    return copy && FreeImage_SetTagLength(copy.get(), length) && FreeImage_SetTagCount(copy.get(), count) &&
           FreeImage_SetTagValue(copy.get(), value) &&
           FreeImage_SetMetadata(model, bitmap, FreeImage_GetTagKey(copy.get()), copy.get());
}

// The first directory's orientation entry of a TIFF structure rewritten as
// one SHORT holding the value.
void rewriteEntry(unsigned char* tiff, size_t size, int orientation) {
    TiffBytes block(tiff, size);
    if (!block.readByteOrder() || !block.fits(4, 4)) return;
    const uint64_t first = block.u32(4);
    if (!block.fits(first, 2)) return;
    const uint64_t count = block.u16(first);
    for (uint64_t e = 0; e < count; ++e) {
        const uint64_t entry = first + 2 + e * kEntrySize;
        if (!block.fits(entry, kEntrySize)) return;
        if (block.u16(entry) != kOrientationTagId) continue;
        // Type, count and the value in place, in the block's byte order.
        const uint32_t fields[] = {kShortType, 1, uint32_t(orientation)};
        const int widths[] = {2, 4, 2};
        unsigned char* at = tiff + entry + 2;
        std::memset(at, 0, kEntrySize - 2);
        for (int f = 0; f < 3; ++f) {
            for (int i = 0; i < widths[f]; ++i) {
                const int shift = 8 * (block.bigEndian() ? widths[f] - 1 - i : i);
                at[i] = static_cast<unsigned char>(fields[f] >> shift);
            }
            at += widths[f];
        }
        return;
    }
}

bool setRawExif(FIBITMAP* bitmap, int orientation) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", &tag) || !tag) return true;
    const auto* value = static_cast<const unsigned char*>(FreeImage_GetTagValue(tag));
    const DWORD length = FreeImage_GetTagLength(tag);
    if (!value || length == 0) return true;
    std::vector<unsigned char> block(value, value + length);
    const size_t signature = block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
    rewriteEntry(block.data() + signature, block.size() - signature, orientation);
    return replaceValue(FIMD_EXIF_RAW, bitmap, tag, block.data(), length, FreeImage_GetTagCount(tag));
}

bool setMainExif(FIBITMAP* bitmap, int orientation) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) || !tag) return true;
    TagPtr shortTag(FreeImage_CloneTag(tag));
    const uint16_t value = static_cast<uint16_t>(orientation);
    return shortTag && FreeImage_SetTagType(shortTag.get(), FIDT_SHORT) &&
           replaceValue(FIMD_EXIF_MAIN, bitmap, shortTag.get(), &value, sizeof value, 1);
}

// The TIFF namespace that XMP's orientation property belongs to, whatever
// prefix a packet binds it to.
constexpr char kTiffNamespace[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char kNameSeparator = '\x01';

// Where every value of the TIFF namespace's Orientation property lies in an
// XMP packet, as an attribute (tf:Orientation="6") or an element
// (<tiff:Orientation>6</tiff:Orientation>), found by Expat with namespaces
// resolved. Expat reports an event's place in the packet's bytes; an
// attribute's value is then found in its start tag's text.
class XmpOrientations {
public:
    explicit XmpOrientations(const std::string& packet) : packet_(packet) {}

    enum class Reading {
        Found,        // values: the byte ranges of the values, in the packet's order
        Untrusted,    // not well-formed XML, or with a document type: no range can be trusted
        MemoryShort,  // memory ran out while reading it
    };

    // A document type may declare entities and default attributes, values
    // that no byte range of the packet holds: a packet with one is not read.
    Reading find(std::vector<std::pair<size_t, size_t>>& values) {
        if (packet_.size() > size_t(INT_MAX)) return Reading::Untrusted;
        std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, kNameSeparator),
                                                                        XML_ParserFree);
        if (!parser) return Reading::MemoryShort;
        parser_ = parser.get();
        XML_SetReturnNSTriplet(parser_, XML_TRUE);
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, started, ended);
        XML_SetStartDoctypeDeclHandler(parser_, doctype);
        const XML_Status status = XML_Parse(parser_, packet_.data(), static_cast<int>(packet_.size()), XML_TRUE);
        if (memoryShort_ || XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY) return Reading::MemoryShort;
        if (status != XML_STATUS_OK || stopped_) return Reading::Untrusted;
        values = std::move(values_);
        return Reading::Found;
    }

private:
    struct Name {
        std::string uri, local, prefix;
    };
    // Expat's "uri<sep>local<sep>prefix", or just "local" outside any namespace.
    static Name split(const char* expanded) {
        const std::string text(expanded);
        const size_t first = text.find(kNameSeparator);
        if (first == std::string::npos) return {"", text, ""};
        const size_t second = text.find(kNameSeparator, first + 1);
        if (second == std::string::npos) return {text.substr(0, first), text.substr(first + 1), ""};
        return {text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
    }
    static bool isOrientation(const Name& name) { return name.uri == kTiffNamespace && name.local == "Orientation"; }

    // The handlers run inside Expat's C code: nothing may unwind through it,
    // so memory running out stops the parse instead.
    static void XMLCALL started(void* self, const XML_Char* element, const XML_Char** attributes) {
        auto* reader = static_cast<XmpOrientations*>(self);
        if (reader->stopped_) return;
        try {
            reader->start(element, attributes);
        } catch (const std::bad_alloc&) {
            reader->stop(true);
        }
    }
    static void XMLCALL ended(void* self, const XML_Char*) {
        auto* reader = static_cast<XmpOrientations*>(self);
        if (reader->stopped_) return;
        try {
            reader->end();
        } catch (const std::bad_alloc&) {
            reader->stop(true);
        }
    }
    static void XMLCALL doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<XmpOrientations*>(self)->stop(false);
    }

    // Expat may still call a handler after it is told to stop.
    void stop(bool memoryShort) {
        memoryShort_ = memoryShort_ || memoryShort;
        if (!stopped_) XML_StopParser(parser_, XML_FALSE);
        stopped_ = true;
    }

    void start(const XML_Char* element, const XML_Char** attributes) {
        const size_t tag = static_cast<size_t>(XML_GetCurrentByteIndex(parser_));
        const size_t length = static_cast<size_t>(XML_GetCurrentByteCount(parser_));
        for (const XML_Char** a = attributes; a[0]; a += 2) {
            const Name name = split(a[0]);
            if (isOrientation(name)) attributeValue(tag, length, name.prefix + ":" + name.local);
        }
        // An orientation element's text is its value; one with elements in it has none.
        if (!open_.empty()) open_.back().holdsElements = true;
        open_.push_back({isOrientation(split(element)), false, tag + length});
    }

    void end() {
        const Open element = open_.back();
        open_.pop_back();
        const size_t closing = static_cast<size_t>(XML_GetCurrentByteIndex(parser_));
        // An empty element (<tiff:Orientation/>) ends where it starts.
        if (element.orientation && !element.holdsElements && closing >= element.content)
            values_.push_back({element.content, closing});
    }

    // The value of the attribute `qualified` in the start tag of `length`
    // bytes at `tag`, which Expat has read as well-formed.
    void attributeValue(size_t tag, size_t length, const std::string& qualified) {
        const std::string text = packet_.substr(tag, length);
        auto space = [&text](size_t p) { return p < text.size() && std::isspace(static_cast<unsigned char>(text[p])); };
        size_t p = 1;
        while (p < text.size() && !space(p) && text[p] != '/' && text[p] != '>') ++p;  // the element's name
        for (;;) {
            while (space(p)) ++p;
            const size_t nameAt = p;
            while (p < text.size() && !space(p) && text[p] != '=' && text[p] != '/' && text[p] != '>') ++p;
            if (p == nameAt) return;
            const std::string name = text.substr(nameAt, p - nameAt);
            while (space(p)) ++p;
            if (p >= text.size() || text[p] != '=') return;
            ++p;
            while (space(p)) ++p;
            if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) return;
            const size_t begin = p + 1, close = text.find(text[p], begin);
            if (close == std::string::npos) return;
            if (name == qualified) {
                values_.push_back({tag + begin, tag + close});
                return;
            }
            p = close + 1;
        }
    }

    struct Open {
        bool orientation;
        bool holdsElements;
        size_t content;  // where its content starts
    };
    const std::string& packet_;
    XML_Parser parser_ = nullptr;
    bool stopped_ = false;
    bool memoryShort_ = false;
    std::vector<Open> open_;
    std::vector<std::pair<size_t, size_t>> values_;
};

// Sets every orientation value of the bitmap's XMP packet. A packet whose
// values cannot be found for sure goes: a viewer might read in it an
// orientation the pixels no longer have. False when memory runs short.
bool setXmp(FIBITMAP* bitmap, int orientation) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_XMP, bitmap, "XMLPacket", &tag) || !tag) return true;
    const char* value = static_cast<const char*>(FreeImage_GetTagValue(tag));
    const DWORD length = FreeImage_GetTagLength(tag);
    if (!value || length == 0) return true;
    try {
        std::string packet(value, strnlen(value, length));
        std::vector<std::pair<size_t, size_t>> values;
        switch (XmpOrientations(packet).find(values)) {
            case XmpOrientations::Reading::Found: break;
            case XmpOrientations::Reading::Untrusted:
                FreeImage_SetMetadata(FIMD_XMP, bitmap, nullptr, nullptr);
                return true;
            case XmpOrientations::Reading::MemoryShort: return false;
        }
        const std::string stated = std::to_string(orientation);
        const bool changes = std::any_of(values.begin(), values.end(), [&](const std::pair<size_t, size_t>& v) {
            return packet.compare(v.first, v.second - v.first, stated) != 0;
        });
        if (!changes) return true;
        // From the last, so the places before stay where they are.
        std::sort(values.begin(), values.end());
        for (auto v = values.rbegin(); v != values.rend(); ++v) packet.replace(v->first, v->second - v->first, stated);
        const DWORD size = static_cast<DWORD>(packet.size() + 1);  // with its terminating zero
        return replaceValue(FIMD_XMP, bitmap, tag, packet.c_str(), size, size);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

int exifOrientation(FIBITMAP* bitmap) {
    if (!bitmap || FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, bitmap) == 0) return 0;
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) || !tag) return 0;
    if (FreeImage_GetTagID(tag) != kOrientationTagId || FreeImage_GetTagCount(tag) == 0) return 0;
    const void* value = FreeImage_GetTagValue(tag);
    if (!value) return 0;
    // The library holds the values in the machine's byte order.
    const DWORD length = FreeImage_GetTagLength(tag);
    if (length == 0) return 0;
    switch (FreeImage_GetTagType(tag)) {
        case FIDT_BYTE: return *static_cast<const uint8_t*>(value);
        case FIDT_SHORT: {
            if (length < sizeof(uint16_t)) return 0;
            uint16_t first;
            std::memcpy(&first, value, sizeof first);
            return first;
        }
        case FIDT_LONG: {
            if (length < sizeof(uint32_t)) return 0;
            uint32_t first;
            std::memcpy(&first, value, sizeof first);
            return first > 0xFFFF ? 0 : static_cast<int>(first);
        }
        default: return 0;
    }
}

bool turnsPixels(int orientation) { return turnFor(orientation) != nullptr; }

bool turnUpright(FIBITMAP*& bitmap, int orientation) { return apply(bitmap, orientation, false); }

bool undoUpright(FIBITMAP*& bitmap, int orientation) { return apply(bitmap, orientation, true); }

bool setStoredOrientation(FIBITMAP* bitmap, int orientation) {
    const bool main = setMainExif(bitmap, orientation);
    const bool raw = setRawExif(bitmap, orientation);
    const bool xmp = setXmp(bitmap, orientation);
    return main && raw && xmp;
}

bool orientForSaving(FIBITMAP*& bitmap, int turned, bool exifKept) {
    // Stored as the source was only where the EXIF block that says so is
    // written; its XMP is made to agree (or goes, when memory runs short or
    // it cannot be read for sure).
    if (turnsPixels(turned) && exifKept && exifOrientation(bitmap) == turned && undoUpright(bitmap, turned)) {
        if (!setXmp(bitmap, turned)) FreeImage_SetMetadata(FIMD_XMP, bitmap, nullptr, nullptr);
        return true;
    }
    // Upright, whether turned by the load or stored so (a Photoshop file's
    // EXIF may state a turn its pixels never had): no field may turn it.
    return setStoredOrientation(bitmap, 1);
}

}  // namespace image_io
