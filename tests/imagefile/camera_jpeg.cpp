/*
 * Builds camera-style EXIF data in memory and splices it into JPEG files for the loader tests. A
 * small TIFF writer lays out directories one after another in either byte order, each followed by
 * the values too wide for its 4-byte entry fields. cameraExif writes the main, maker-note, Exif,
 * interoperability, GPS and thumbnail directories this way, then patches the pointers between them
 * once every offset is known. The returned CameraExif keeps the bytes, the byte order and each
 * directory's offset, and its accessors let tests read or alter single fields. withExifBlock wraps
 * the TIFF bytes in an APP1 segment right after a JPEG's SOI, and segmentAt finds a marker in the
 * result.
 */
#include "camera_jpeg.h"

#include <FreeImage.h>

#include <cstring>
#include <map>
#include <utility>

#include "image_file_fixtures.h"

namespace {

enum Type : uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7, SRational = 10 };
// Bytes per value, indexed by the TIFF type: a Short is 2, a Long 4, a Rational or SRational 8 and
// Undefined 1.
constexpr uint32_t kTypeWidth[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Writes TIFF directories one after the other, each followed by the values
// that do not fit in its entries.
class TiffWriter {
public:
    // The value bytes must already be in the writer's byte order, since directory copies them
    // unchanged.
    struct Field {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        std::vector<unsigned char> value;  // count values in the block's order
        // 0 means unset; offset 0 is the file header, so no written value can lie there.
        uint32_t at = 0;                   // instead: a value already written there
    };

    // The header places the first directory at offset 8, which is already even, so the first
    // directory call lands there.
    explicit TiffWriter(bool bigEndian) : big_(bigEndian) {
        if (big_) bytes_ = {'M', 'M', 0, 42, 0, 0, 0, 8};
        else bytes_ = {'I', 'I', 42, 0, 8, 0, 0, 0};
    }

    // Encodes in the writer's byte order: order16(0x0102) gives 01 02 big-endian and 02 01
    // little-endian.
    std::vector<unsigned char> order16(uint32_t v) const {
        return big_ ? std::vector<unsigned char>{uint8_t(v >> 8), uint8_t(v)}
                    : std::vector<unsigned char>{uint8_t(v), uint8_t(v >> 8)};
    }
    std::vector<unsigned char> order32(uint32_t v) const {
        return big_ ? std::vector<unsigned char>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}
                    : std::vector<unsigned char>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }

    // Count is the number of values. A rational is two longs, numerator then denominator, and
    // passing SRational changes only the stored type.
    Field shorts(uint16_t tag, std::vector<uint32_t> values) const {
        Field f{tag, Short, uint32_t(values.size()), {}};
        for (uint32_t v : values) append(f.value, order16(v));
        return f;
    }
    Field longs(uint16_t tag, std::vector<uint32_t> values) const {
        Field f{tag, Long, uint32_t(values.size()), {}};
        for (uint32_t v : values) append(f.value, order32(v));
        return f;
    }
    Field rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values, uint16_t type = Rational) const {
        Field f{tag, type, uint32_t(values.size()), {}};
        for (const auto& v : values) {
            append(f.value, order32(v.first));
            append(f.value, order32(v.second));
        }
        return f;
    }
    // The count includes the terminating NUL. An empty string has count 1 and fits in the entry,
    // while a 10-character string has count 11 and is placed after the directory.
    static Field ascii(uint16_t tag, const std::string& text) {
        Field f{tag, Ascii, uint32_t(text.size() + 1), std::vector<unsigned char>(text.begin(), text.end())};
        f.value.push_back(0);
        return f;
    }
    // Bytes are kept as given, with count equal to their length, which suits one-byte types such
    // as Byte and Undefined.
    static Field raw(uint16_t tag, uint16_t type, const std::vector<unsigned char>& bytes) {
        return {tag, type, uint32_t(bytes.size()), bytes};
    }
    // Points the entry at a block written earlier, such as a maker note, without copying it; the
    // count is supplied because no value bytes are kept.
    static Field placed(uint16_t tag, uint16_t type, uint32_t count, uint32_t at) { return {tag, type, count, {}, at}; }

    // Writes a directory with its values; returns its offset and, per tag,
    // the place of the entry's value field (for pointers set later).
    uint32_t directory(const std::vector<Field>& fields, std::map<uint16_t, uint32_t>* slots = nullptr) {
        // Directories start on an even offset, as do the values spilled after them.
        align();
        const uint32_t at = size();
        append(bytes_, order16(uint32_t(fields.size())));
        // Values over 4 bytes can only go after the whole directory, once its next-directory field
        // ends it. later holds pointers into fields, which lives for this call.
        std::vector<std::pair<uint32_t, const Field*>> later;
        for (const Field& f : fields) {
            append(bytes_, order16(f.tag));
            append(bytes_, order16(f.type));
            append(bytes_, order32(f.count));
            const uint32_t slot = size();
            if (slots) (*slots)[f.tag] = slot;
            // A value of up to 4 bytes sits left-justified with zero padding, so a single Short
            // leaves two zero bytes. A larger one leaves zeros here until its offset is known.
            std::vector<unsigned char> inEntry(4, 0);
            if (f.at != 0) inEntry = order32(f.at);
            else if (f.count * kTypeWidth[f.type] <= 4) std::memcpy(inEntry.data(), f.value.data(), f.value.size());
            else later.push_back({slot, &f});
            append(bytes_, inEntry);
        }
        // A caller that chains directories patches this field afterwards, as cameraExif does for
        // ifd0.
        append(bytes_, order32(0));  // no next directory
        for (const auto& [slot, f] : later) {
            align();
            set(slot, order32(size()));
            append(bytes_, f->value);
        }
        return at;
    }

    // Appends a block on an even offset and returns where it starts, for data such as a maker note
    // or thumbnail that entries point at.
    uint32_t blob(const std::vector<unsigned char>& bytes) {
        align();
        const uint32_t at = size();
        append(bytes_, bytes);
        return at;
    }

    // Overwrites bytes already written and never grows the buffer, so at plus the length must lie
    // inside it.
    void set(uint32_t at, const std::vector<unsigned char>& bytes) {
        std::memcpy(bytes_.data() + at, bytes.data(), bytes.size());
    }
    uint32_t size() const { return uint32_t(bytes_.size()); }
    // Moves the buffer out, so this is the writer's last call.
    std::vector<unsigned char> take() { return std::move(bytes_); }

private:
    static void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes) {
        to.insert(to.end(), bytes.begin(), bytes.end());
    }
    void align() {
        if (bytes_.size() % 2) bytes_.push_back(0);
    }

    bool big_;
    std::vector<unsigned char> bytes_;
};

// Unlike TiffWriter::ascii, there is no terminating NUL.
std::vector<unsigned char> text(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

}  // namespace

// Reads at a byte offset into tiff in the stored byte order; get32 builds on get16, taking the
// high half first when big-endian and second otherwise.
uint32_t CameraExif::get16(uint32_t at) const {
    return bigEndian ? (uint32_t(tiff[at]) << 8) | tiff[at + 1] : (uint32_t(tiff[at + 1]) << 8) | tiff[at];
}

uint32_t CameraExif::get32(uint32_t at) const {
    return bigEndian ? (get16(at) << 16) | get16(at + 2) : (get16(at + 2) << 16) | get16(at);
}

// set16 and set32 mirror the readers, so a value written with set32 reads back unchanged with
// get32 in either order.
void CameraExif::set16(uint32_t at, uint32_t value) {
    tiff[at + (bigEndian ? 0 : 1)] = uint8_t(value >> 8);
    tiff[at + (bigEndian ? 1 : 0)] = uint8_t(value);
}

void CameraExif::set32(uint32_t at, uint32_t value) {
    set16(at + (bigEndian ? 0 : 2), value >> 16);
    set16(at + (bigEndian ? 2 : 0), value & 0xFFFF);
}

// The directory starts with a 2-byte entry count followed by 12-byte entries. The scan returns the
// first entry with the tag, or 0 when none has it.
uint32_t CameraExif::entry(uint32_t ifd, uint16_t tag) const {
    for (uint32_t e = 0, count = get16(ifd); e < count; ++e)
        if (get16(ifd + 2 + e * 12) == tag) return ifd + 2 + e * 12;
    return 0;
}

// When count times type width is at most 4, the value is inline at entry plus 8; otherwise that
// field holds its offset. The model string "NIKON D750" has count 11 of width 1, so its stored
// offset is returned.
uint32_t CameraExif::valueOf(uint32_t ifd, uint16_t tag) const {
    const uint32_t at = entry(ifd, tag);
    const uint32_t type = get16(at + 2);
    return get32(at + 4) * kTypeWidth[type] <= 4 ? at + 8 : get32(at + 8);
}

// The maker note must be written before the Exif directory, which records its offset and length.
// Pointers to directories written later start as zeros and are patched at the end.
CameraExif cameraExif(bool bigEndian, MakerNote note, const std::vector<unsigned char>& thumbnail) {
    TiffWriter w(bigEndian);
    const bool canon = note == MakerNote::Canon;

    // The first directory goes first, right after the header; its pointers
    // are set once the directories they lead to are written.
    std::map<uint16_t, uint32_t> ifd0Slots;
    // Stored as Undefined raw bytes, its count is its 26-byte length, so it spills past the
    // directory.
    std::vector<unsigned char> printIm = text("PrintIM");
    printIm.insert(printIm.end(), {0, '0', '3', '0', '0', 0, 0, 3, 0, 1, 0, 0x16, 0, 0x16, 0, 2, 0, 0, 0});
    // The Exif and GPS pointer entries hold a single Long 0 for now. Their slots are recorded in
    // ifd0Slots and receive the real offsets at the end.
    const uint32_t ifd0 = w.directory(
        {
            TiffWriter::ascii(0x010E, "          "),
            TiffWriter::ascii(0x010F, canon ? "Canon" : "NIKON CORPORATION"),
            TiffWriter::ascii(0x0110, canon ? "Canon EOS 5D Mark IV" : "NIKON D750"),
            w.shorts(0x0112, {1}),
            w.rationals(0x011A, {{72, 1}}),
            w.rationals(0x011B, {{72, 1}}),
            w.shorts(0x0128, {2}),
            TiffWriter::ascii(0x0131, "Firmware Version 1.2.3"),
            TiffWriter::ascii(0x0132, "2024:05:17 10:21:33"),
            TiffWriter::ascii(0x013B, ""),
            w.shorts(0x0213, {2}),
            w.longs(0x8769, {0}),
            w.longs(0x8825, {0}),
            TiffWriter::raw(0xC4A5, Undefined, printIm),
        },
        &ifd0Slots);

    // The maker note, a directory the library reads.
    uint32_t noteAt = 0, noteLength = 0;
    // The Canon note is an ordinary directory in the same stream, so its spilled values' offsets
    // count from the TIFF header like every other directory's.
    if (canon) {
        noteAt = w.directory({
            w.shorts(0x0001, {92, 2, 0, 4, 0, 0, 0, 3, 0, 6, 65535, 1, 0, 0, 0, 0, 0}),
            w.shorts(0x0002, {0, 50, 1024, 1024}),
            w.shorts(0x0004, {68, 0, 160, 65483, 203, 256, 0, 0, 0, 0, 0}),
            TiffWriter::ascii(0x0006, "Canon EOS 5D Mark IV"),
            TiffWriter::ascii(0x0007, "Firmware Version 1.2.3"),
            w.longs(0x0010, {0x80000349}),
        });
    } else {
        // "Nikon\0", version 2.10, then a big-endian TIFF header whose
        // directory's offsets count from that header.
        std::vector<unsigned char> nikon = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
        const std::vector<unsigned char> ifd = {
            0, 3,                                          // three entries
            0, 1, 0, 7, 0, 0, 0, 4, '0', '2', '1', '0',    // version, undefined, in the entry
            0, 2, 0, 3, 0, 0, 0, 2, 0, 0, 0, 100,          // ISO, two shorts
            0, 4, 0, 2, 0, 0, 0, 8, 0, 0, 0, 50,           // quality, at 50 from the inner header
            0, 0, 0, 0,                                    // no next directory
        };
        nikon.insert(nikon.end(), ifd.begin(), ifd.end());
        // The header and directory already make 60 bytes. The size of 60 puts the quality string
        // 50 bytes past the inner header at byte 10, where its entry points, and "NORMAL " plus
        // the NUL gives the 8 bytes its count declares.
        nikon.resize(10 + 50);
        for (char c : std::string("NORMAL ")) nikon.push_back(uint8_t(c));
        nikon.push_back(0);
        noteAt = w.blob(nikon);
    }
    // The length spans the note and, for Canon, the values spilled after it, up to where the
    // writer now ends.
    noteLength = w.size() - noteAt;

    std::map<uint16_t, uint32_t> exifSlots;
    // The comment is an 8-byte character-code prefix, "ASCII" padded with three zeros, followed by
    // the text with no NUL.
    std::vector<unsigned char> comment = text("ASCII");
    comment.insert(comment.end(), {0, 0, 0});
    const std::vector<unsigned char> words = text("Holiday");
    comment.insert(comment.end(), words.begin(), words.end());
    // The interoperability pointer is again a placeholder Long 0 with its slot kept. The
    // maker-note entry uses placed so it refers to the block written above.
    const uint32_t exifIfd = w.directory(
        {
            w.rationals(0x829A, {{1, 200}}),
            w.rationals(0x829D, {{28, 10}}),
            w.shorts(0x8822, {3}),
            w.shorts(0x8827, {400}),
            TiffWriter::raw(0x9000, Undefined, text("0231")),
            TiffWriter::ascii(0x9003, "2024:05:17 10:21:33"),
            TiffWriter::ascii(0x9004, "2024:05:17 10:21:33"),
            TiffWriter::raw(0x9101, Undefined, {1, 2, 3, 0}),
            w.rationals(0x9201, {{7643856, 1000000}}, SRational),
            w.rationals(0x9202, {{2970854, 1000000}}),
            w.rationals(0x9204, {{0, 1}}, SRational),
            w.shorts(0x9207, {5}),
            w.shorts(0x9209, {16}),
            w.rationals(0x920A, {{50, 1}}),
            TiffWriter::placed(0x927C, Undefined, noteLength, noteAt),
            TiffWriter::raw(0x9286, Undefined, comment),
            TiffWriter::raw(0xA000, Undefined, text("0100")),
            w.shorts(0xA001, {1}),
            w.longs(0xA002, {6720}),
            w.longs(0xA003, {4480}),
            w.longs(0xA005, {0}),
            TiffWriter::raw(0xA300, Undefined, {3}),
            w.shorts(0xA402, {0}),
            w.shorts(0xA403, {0}),
            TiffWriter::ascii(0xA431, "012345678901"),
            w.rationals(0xA432, {{24, 1}, {105, 1}, {0, 1}, {0, 1}}),
        },
        &exifSlots);

    // The interoperability and GPS directories hold no pointers, so they need no slots.
    const uint32_t interopIfd = w.directory({
        TiffWriter::ascii(0x0001, "R98"),
        TiffWriter::raw(0x0002, Undefined, text("0100")),
    });

    const uint32_t gpsIfd = w.directory({
        TiffWriter::raw(0x0000, Byte, {2, 3, 0, 0}),
        TiffWriter::ascii(0x0001, "N"),
        w.rationals(0x0002, {{52, 1}, {22, 1}, {1234, 100}}),
        TiffWriter::ascii(0x0003, "E"),
        w.rationals(0x0004, {{4, 1}, {53, 1}, {5678, 100}}),
        TiffWriter::raw(0x0005, Byte, {0}),
        w.rationals(0x0006, {{1250, 100}}),
        w.rationals(0x0007, {{8, 1}, {21, 1}, {33, 1}}),
        TiffWriter::ascii(0x001D, "2024:05:17"),
    });

    // The thumbnail's directory and the thumbnail.
    std::map<uint16_t, uint32_t> ifd1Slots;
    // The offset entry starts as 0 and the length entry is the thumbnail's size; the thumbnail
    // follows this directory's values.
    const uint32_t ifd1 = w.directory(
        {
            w.shorts(0x0103, {6}),
            w.rationals(0x011A, {{72, 1}}),
            w.rationals(0x011B, {{72, 1}}),
            w.shorts(0x0128, {2}),
            w.longs(0x0201, {0}),
            w.longs(0x0202, {uint32_t(thumbnail.size())}),
        },
        &ifd1Slots);
    const uint32_t thumbnailAt = w.blob(thumbnail);

    // Every directory is written now, so each placeholder slot gets its real offset in the file's
    // byte order.
    w.set(ifd0Slots[0x8769], w.order32(exifIfd));
    w.set(ifd0Slots[0x8825], w.order32(gpsIfd));
    w.set(exifSlots[0xA005], w.order32(interopIfd));
    w.set(ifd1Slots[0x0201], w.order32(thumbnailAt));

    CameraExif exif;
    exif.tiff = w.take();
    exif.bigEndian = bigEndian;
    // The first directory's next-directory offset: the thumbnail's directory.
    exif.set32(ifd0 + 2 + exif.get16(ifd0) * 12, ifd1);
    exif.ifd0 = ifd0;
    exif.exifIfd = exifIfd;
    exif.gpsIfd = gpsIfd;
    exif.interopIfd = interopIfd;
    exif.makerNote = noteAt;
    exif.ifd1 = ifd1;
    return exif;
}

// Encodes a width by height 24-bit bitmap as JPEG with the given FreeImage save flags, then frees
// the bitmap.
std::vector<unsigned char> plainJpeg(int width, int height, int flags) {
    FIBITMAP* bitmap = makeBitmap24(width, height);
    std::vector<unsigned char> jpeg = encode(FIF_JPEG, bitmap, flags);
    FreeImage_Unload(bitmap);
    return jpeg;
}

std::vector<unsigned char> withExifBlock(const std::vector<unsigned char>& imageJpeg,
                                         const std::vector<unsigned char>& tiff) {
    // The APP1 length covers its own two bytes, the 6-byte signature and the TIFF data, hence size
    // plus 8. It is stored big-endian in two bytes, so a 100-byte TIFF gives 00 6C.
    std::vector<unsigned char> out = {0xFF, 0xD8, 0xFF, 0xE1};
    const size_t length = tiff.size() + 8;
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(length));
    const std::vector<unsigned char> signature = text(std::string("Exif\0\0", 6));
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), tiff.begin(), tiff.end());
    // An APP0 right after SOI is dropped. Its length at bytes 4 and 5 counts itself, so a length
    // of 16 makes rest 20. Otherwise everything after SOI is kept.
    size_t rest = 2;  // after SOI, past the JFIF segment
    if (imageJpeg[2] == 0xFF && imageJpeg[3] == 0xE0) rest = 4 + ((size_t(imageJpeg[4]) << 8) | imageJpeg[5]);
    out.insert(out.end(), imageJpeg.begin() + std::ptrdiff_t(rest), imageJpeg.end());
    return out;
}

// Walks from just after SOI, jumping each segment's 2 marker bytes plus its self-counting
// big-endian length. It returns the offset of the first segment with the wanted marker, or where
// the walk stopped on a byte other than 0xFF or with under 4 bytes left.
size_t segmentAt(const std::vector<unsigned char>& jpeg, unsigned char marker) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != marker)
        at += 2 + ((size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]);
    return at;
}
