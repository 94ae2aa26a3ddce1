/*
 * Builds TIFF bytes from Page descriptions for the tests. file() runs a Writer twice: first with
 * no piece offsets, to learn how long the header and directories are, then with offsets that point
 * past them, after which it appends every strip or tile in the order its offset was written.
 * Writer emits the header, then directories from the last page back to the first, and writes a
 * page's sub-image, EXIF and GPS directories before its own so their offsets can go into it.
 */
#include "tiff_files.h"

#include <algorithm>
#include <deque>

namespace tiff {
namespace {

// Given a width of 4 bytes, like LONG; used for the sub-image offsets entry.
constexpr uint16_t kIfd = 13;

// Bytes per value, used to turn a value's byte length into its count when Field::count is 0; types
// not listed, including unknown ones, count one per byte.
uint32_t typeWidth(uint16_t type) {
    switch (type) {
        case kShort: return 2;
        case kLong: case kIfd: return 4;
        case kRational: case kDouble: return 8;
        default: return 1;
    }
}

class Writer {
public:
    Writer(bool bigEndian, const std::vector<uint32_t>& pieceOffsets)
        : bigEndian_(bigEndian), pieceOffsets_(pieceOffsets) {}

    Bytes write(const std::vector<Page>& pages) {
        out_ = {uint8_t(bigEndian_ ? 'M' : 'I'), uint8_t(bigEndian_ ? 'M' : 'I')};
        put(out_, 42, 2);
        put(out_, 0, 4);  // the first directory, set below
        uint32_t next = 0;
        // The last page first, so that each directory knows the next one.
        for (auto page = pages.rbegin(); page != pages.rend(); ++page) next = pageDirectory(*page, next);
        Bytes first;
        put(first, next, 4);
        // The first directory's offset is only known after all pages are written, so it is patched
        // into bytes 4 to 7.
        std::copy(first.begin(), first.end(), out_.begin() + 4);
        return out_;
    }

    // The strips and tiles in the order their offsets were written.
    const std::vector<const Bytes*>& pieces() const { return pieces_; }

private:
    void put(Bytes& bytes, uint32_t value, int width) const {
        for (int i = 0; i < width; ++i) {
            // Big-endian puts the high byte first: 0x0102 at width 2 gives 01 02, little-endian 02
            // 01.
            const int shift = bigEndian_ ? 8 * (width - 1 - i) : 8 * i;
            bytes.push_back(uint8_t(value >> shift));
        }
    }

    uint32_t here() const { return uint32_t(out_.size()); }

    // Values longer than 4 bytes go into a data area right after the entry table and
    // next-directory offset: with 10 fields at 100, dataAt is 100 + 2 + 120 + 4 = 226.
    uint32_t directory(std::vector<Field> fields, uint32_t next) {
        std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
        const uint32_t at = here();
        const uint32_t dataAt = at + 2 + 12 * uint32_t(fields.size()) + 4;
        Bytes entries, data;
        put(entries, uint32_t(fields.size()), 2);
        for (const Field& field : fields) {
            Bytes value;
            // SHORT numbers take 2 bytes and every other type 4, so a RATIONAL is two numbers.
            if (field.bytes.empty())
                for (uint32_t n : field.numbers) put(value, n, field.type == kShort ? 2 : 4);
            else
                value = field.bytes;
            // An explicit count wins even if it disagrees with the data, e.g. 20 for a block of
            // another length.
            const uint32_t count = field.count ? field.count : uint32_t(value.size() / typeWidth(field.type));
            put(entries, field.tag, 2);
            put(entries, field.type, 2);
            put(entries, count, 4);
            if (value.size() <= 4) {
                value.resize(4, 0);
                entries.insert(entries.end(), value.begin(), value.end());
            } else {
                put(entries, dataAt + uint32_t(data.size()), 4);
                data.insert(data.end(), value.begin(), value.end());
                // Each out-of-line value starts on an even offset.
                if (data.size() % 2) data.push_back(0);
            }
        }
        put(entries, next, 4);
        out_.insert(out_.end(), entries.begin(), entries.end());
        out_.insert(out_.end(), data.begin(), data.end());
        return at;
    }

    uint32_t pageDirectory(const Page& page, uint32_t next) {
        std::vector<Field> fields = page.fields;
        std::vector<uint32_t> subs;
        // Sub-images are chained to nothing (next 0) and listed by offset in tag 330.
        for (const Page& sub : page.subImages) subs.push_back(pageDirectory(sub, 0));
        if (!subs.empty()) fields.push_back({330, kIfd, subs});
        if (!page.exif.empty()) fields.push_back({34665, kLong, {directory(page.exif, 0)}});
        if (!page.gps.empty()) fields.push_back({34853, kLong, {directory(page.gps, 0)}});

        const std::vector<Bytes>* pieces = &page.pieces;
        if (pieces->empty()) {
            // A deque keeps earlier made-up pieces at the same address as more are added, so the
            // pointers in pieces_ stay valid.
            madeUp_.push_back(madeUpPieces(page));
            pieces = &madeUp_.back();
        }
        std::vector<uint32_t> offsets, counts;
        for (const Bytes& piece : *pieces) {
            const size_t index = pieces_.size();
            pieces_.push_back(&piece);
            // On the first pass pieceOffsets_ is empty and offsets are 0; the entry sizes are the
            // same either way, so both passes lay out identically.
            offsets.push_back(index < pieceOffsets_.size() ? pieceOffsets_[index] : 0);
            counts.push_back(uint32_t(piece.size()));
        }
        // Given byte counts replace the real sizes, letting a file declare more or less data than
        // it holds.
        if (!page.byteCounts.empty()) counts = page.byteCounts;
        const bool tiled = page.tileWidth != 0;
        fields.push_back({256, kLong, {page.width}});
        fields.push_back({257, kLong, {page.height}});
        fields.push_back({258, kShort, std::vector<uint32_t>(page.samples, page.bits)});
        fields.push_back({259, kShort, {page.compression}});
        fields.push_back({262, kShort, {page.photometric}});
        fields.push_back({277, kShort, {page.samples}});
        fields.push_back({284, kShort, {page.planar}});
        fields.push_back({uint16_t(tiled ? 324 : 273), kLong, offsets});
        if (!page.withoutByteCounts) fields.push_back({uint16_t(tiled ? 325 : 279), kLong, counts});
        if (tiled) {
            fields.push_back({322, kLong, {page.tileWidth}});
            fields.push_back({323, kLong, {page.tileHeight}});
        } else {
            // A rowsPerStrip of 0 makes the whole height one strip.
            fields.push_back({278, kLong, {page.rowsPerStrip ? page.rowsPerStrip : page.height}});
        }
        // Any tag in omitted is dropped, added fields included.
        fields.erase(std::remove_if(fields.begin(), fields.end(),
                                    [&](const Field& field) {
                                        return std::find(page.omitted.begin(), page.omitted.end(), field.tag) !=
                                               page.omitted.end();
                                    }),
                     fields.end());
        return directory(fields, next);
    }

    bool bigEndian_;
    const std::vector<uint32_t>& pieceOffsets_;
    Bytes out_;
    std::vector<const Bytes*> pieces_;
    std::deque<std::vector<Bytes>> madeUp_;  // the pieces made up for pages without them
};

}  // namespace

std::vector<Bytes> madeUpPieces(const Page& page) {
    const bool tiled = page.tileWidth != 0;
    const uint32_t planes = page.planar == 2 ? page.samples : 1;
    const uint32_t across = tiled ? page.tileWidth : page.width;
    // Bits are rounded up to whole bytes: a 4-bit row 13 pixels wide takes (52 + 7) / 8 = 7 bytes;
    // with separate planes each plane holds one sample.
    const uint32_t rowBytes = (across * (page.planar == 2 ? 1 : page.samples) * page.bits + 7) / 8;
    std::vector<uint32_t> rows;
    if (tiled) {
        // Tiles are counted rounding up, so 20 x 20 in 16 x 16 tiles gives 2 x 2 = 4 full-size
        // tiles.
        const uint32_t tiles = ((page.width + page.tileWidth - 1) / page.tileWidth) *
                               ((page.height + page.tileHeight - 1) / page.tileHeight);
        rows.assign(tiles, page.tileHeight);
    } else {
        const uint32_t perStrip = page.rowsPerStrip ? std::min(page.rowsPerStrip, page.height) : page.height;
        // Eight rows in strips of 3 give strips of 3, 3 and 2 rows.
        for (uint32_t first = 0; first < page.height; first += perStrip)
            rows.push_back(std::min(perStrip, page.height - first));
    }
    std::vector<Bytes> pieces;
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t n : rows) {
            Bytes piece(size_t(rowBytes) * n);
            // The pattern shifts with the plane and the piece's index, so pieces differ.
            for (size_t i = 0; i < piece.size(); ++i) piece[i] = uint8_t(i * 7 + plane * 50 + pieces.size());
            pieces.push_back(piece);
        }
    return pieces;
}

// The second layout matches the first, so each piece lands at the offset computed from the first
// layout's length, and the last piece ends the file.
Bytes file(const std::vector<Page>& pages, bool bigEndian) {
    // Laid out once to learn where the pixel data starts, then written with its offsets.
    std::vector<uint32_t> offsets;
    Writer layout(bigEndian, offsets);
    uint32_t at = uint32_t(layout.write(pages).size());
    for (const Bytes* piece : layout.pieces()) {
        offsets.push_back(at);
        at += uint32_t(piece->size());
    }
    Writer writer(bigEndian, offsets);
    Bytes bytes = writer.write(pages);
    for (const Bytes* piece : writer.pieces()) bytes.insert(bytes.end(), piece->begin(), piece->end());
    return bytes;
}

}  // namespace tiff
