#include "orientation.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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

// A rotated copy keeps what describes the pixels: the metadata and the ICC
// profile record, whose flag is what marks a bitmap as CMYK.
FIBITMAP* rotated(FIBITMAP* bitmap, int degrees) {
    FIBITMAP* turned = FreeImage_Rotate(bitmap, degrees, nullptr);
    if (!turned) return nullptr;
    FreeImage_CloneMetadata(turned, bitmap);
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    if (icc->data && icc->size > 0 && !FreeImage_CreateICCProfile(turned, icc->data, icc->size)) {
        FreeImage_Unload(turned);
        return nullptr;
    }
    FreeImage_GetICCProfile(turned)->flags = icc->flags;
    return turned;
}

bool apply(FIBITMAP*& bitmap, int orientation, bool undo) {
    const Turn* turn = turnFor(orientation);
    if (!turn) return true;
    const int degrees = undo ? turn->undoDegrees : turn->uprightDegrees;
    if (degrees != 0) {
        FIBITMAP* turned = rotated(bitmap, degrees);
        if (!turned) return false;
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

// Every tiff:Orientation value in an XMP packet, as an attribute
// (tiff:Orientation="6") or an element (<tiff:Orientation>6</...>).
std::string withXmpOrientation(std::string xmp, int orientation) {
    static const std::string kName = "tiff:Orientation";
    const std::string value = std::to_string(orientation);
    for (size_t at = xmp.find(kName); at != std::string::npos; at = xmp.find(kName, at + 1)) {
        if (at > 0 && xmp[at - 1] == '/') continue;  // a closing element
        size_t p = at + kName.size();
        while (p < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[p]))) ++p;
        size_t begin = std::string::npos, end = std::string::npos;
        if (p < xmp.size() && xmp[p] == '=') {
            ++p;
            while (p < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[p]))) ++p;
            if (p < xmp.size() && (xmp[p] == '"' || xmp[p] == '\'')) {
                begin = p + 1;
                end = xmp.find(xmp[p], begin);
            }
        } else if (p < xmp.size() && xmp[p] == '>') {
            begin = p + 1;
            end = xmp.find('<', begin);
        }
        if (begin != std::string::npos && end != std::string::npos) xmp.replace(begin, end - begin, value);
    }
    return xmp;
}

bool setXmp(FIBITMAP* bitmap, int orientation) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_XMP, bitmap, "XMLPacket", &tag) || !tag) return true;
    const char* value = static_cast<const char*>(FreeImage_GetTagValue(tag));
    const DWORD length = FreeImage_GetTagLength(tag);
    if (!value || length == 0) return true;
    const std::string packet(value, strnlen(value, length));
    const std::string changed = withXmpOrientation(packet, orientation);
    if (changed == packet) return true;
    const DWORD size = static_cast<DWORD>(changed.size() + 1);  // with its terminating zero
    return replaceValue(FIMD_XMP, bitmap, tag, changed.c_str(), size, size);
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

}  // namespace image_io
