#include "jpeg_structure.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "exif_structure.h"

namespace image_io {
namespace {

constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kApp0 = 0xE0;
constexpr unsigned char kApp1 = 0xE1;
constexpr unsigned char kTem = 0x01;
constexpr unsigned char kRst0 = 0xD0;  // RST0 to RST7 follow it
constexpr unsigned char kDri = 0xDD;
constexpr unsigned char kJpg = 0xC8;   // reserved

// The library loads an embedded thumbnail with its own metadata, which may
// hold a thumbnail again.
constexpr int kDeepestThumbnail = 2;

// The signatures the library compares at the start of APP0 ("JFIF\0",
// "JFXX\0") and APP1 ("Exif\0\0") segments.
constexpr size_t kApp0Signature = 5;
constexpr size_t kApp1Signature = 6;
constexpr unsigned char kJfxxJpegThumbnail = 0x10;

// Markers the JPEG decoder knows. Any other marker it passes over without
// reading a length, then looks for the next 0xFF: the bytes behind it would
// be read as segments this check never saw.
bool knownMarker(unsigned char marker) {
    return (marker >= 0xC0 && marker <= 0xDD) || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE ||
           marker == kTem;
}

// A JFXX extension holding a JPEG thumbnail, which the library loads.
bool jfxxThumbnail(unsigned char marker, const unsigned char* payload, size_t size) {
    return marker == kApp0 && size > kApp0Signature && std::memcmp(payload, "JFXX\0", kApp0Signature) == 0 &&
           payload[kApp0Signature] == kJfxxJpegThumbnail;
}

bool exifBlock(unsigned char marker, const unsigned char* payload, size_t size) {
    return marker == kApp1 && size >= kApp1Signature && std::memcmp(payload, "Exif\0\0", kApp1Signature) == 0;
}

bool segmentSound(unsigned char marker, const unsigned char* payload, size_t size, CameraMake& make, int depth) {
    if (marker == kApp0 && size < kApp0Signature) return false;
    if (marker == kApp1 && size < kApp1Signature) return false;
    if (jfxxThumbnail(marker, payload, size))
        return jpegThumbnailSound(payload + kApp0Signature + 1, size - kApp0Signature - 1, depth);
    if (exifBlock(marker, payload, size))
        return exifStructureSound(payload + kApp1Signature, size - kApp1Signature, make, depth);
    return true;
}

bool restartMarker(unsigned char marker) { return marker >= kRst0 && marker <= kRst0 + 7; }

// A scan's entropy-coded data, from the end of its header to the 0xFF of the
// marker after it, or the end of the data. Inside it 0xFF is followed by a
// stuffed zero, a restart marker or more 0xFF fill. Its restart markers cut
// it into intervals, counted from 0.
struct ScanData {
    static constexpr size_t kNone = SIZE_MAX;
    size_t end = 0;                  // where the marker after it starts, or the end of the data
    unsigned char next = 0;          // that marker; 0 where the data ends first
    size_t restarts = 0;             // restart markers inside it
    size_t firstOutOfTurn = kNone;   // the first of them not RSTn, n its count modulo 8
    size_t firstAfterEmpty = kNone;  // the first of them ending an interval without data
    size_t filled = 0;               // the intervals up to the last one holding data
};

ScanData scanData(const unsigned char* data, size_t size, size_t at) {
    ScanData scan;
    bool intervalHasData = false;
    const auto dataSeen = [&] {
        intervalHasData = true;
        scan.filled = scan.restarts + 1;
    };
    while (at < size) {
        const void* mark = std::memchr(data + at, 0xFF, size - at);
        const size_t fill = mark ? static_cast<size_t>(static_cast<const unsigned char*>(mark) - data) : size;
        if (fill > at) dataSeen();
        if (fill == size) break;
        size_t next = fill + 1;
        while (next < size && data[next] == 0xFF) ++next;
        if (next == size) break;
        const unsigned char byte = data[next];
        at = next + 1;
        if (byte == 0x00) {
            dataSeen();
        } else if (restartMarker(byte)) {
            if (byte != kRst0 + scan.restarts % 8 && scan.firstOutOfTurn == ScanData::kNone)
                scan.firstOutOfTurn = scan.restarts;
            if (!intervalHasData && scan.firstAfterEmpty == ScanData::kNone) scan.firstAfterEmpty = scan.restarts;
            ++scan.restarts;
            intervalHasData = false;
        } else {
            scan.end = fill;
            scan.next = byte;
            return scan;
        }
    }
    scan.end = size;
    return scan;
}

// How a walk over a stream's segments ended.
enum class Walk {
    Unsound,    // the visitor refused a segment, or a length does not count its own two bytes
    Stray,      // a byte or marker where the decoder would not read a marker it knows in its place
    Cut,        // the data ends, or EOI comes, before a scan; or the data ends inside a segment
    EndMarker,  // at EOI after a scan
    DataEnd,    // at the end of the data after a scan, without EOI
};

bool sound(Walk walk) { return walk == Walk::EndMarker || walk == Walk::DataEnd; }

// Walks the segments as the decoder reads them, handing each one with a
// length to visit(marker, where its payload starts, its size) and the data
// of each scan to scanned(ScanData).
template <class Visit, class Scanned>
Walk walkSegments(const unsigned char* data, size_t size, Visit&& visit, Scanned&& scanned) {
    if (size == 1 && data[0] == 0xFF) return Walk::Cut;  // cut inside SOI
    if (size < 2 || data[0] != 0xFF || data[1] != kSoi) return Walk::Unsound;
    bool inScans = false;
    size_t at = 2;
    const auto ended = [&inScans](Walk how) { return inScans ? how : Walk::Cut; };
    for (;;) {
        // The decoder ends scan data that is cut short by itself.
        if (at == size) return ended(Walk::DataEnd);
        if (data[at] != 0xFF) return Walk::Stray;  // a stray byte between segments
        while (at < size && data[at] == 0xFF) ++at;
        if (at == size) return ended(Walk::DataEnd);
        const unsigned char marker = data[at++];
        if (marker == kEoi) return ended(Walk::EndMarker);
        if (!knownMarker(marker) || marker == kSoi) return Walk::Stray;
        if (marker == kTem || restartMarker(marker)) continue;  // markers without a length
        if (size - at < 2) return Walk::Cut;
        const size_t length = (size_t(data[at]) << 8) | data[at + 1];
        if (length < 2) return Walk::Unsound;
        if (length > size - at) return Walk::Cut;
        if (!visit(marker, at + 2, length - 2)) return Walk::Unsound;
        at += length;
        if (marker == kSos) {
            const ScanData scan = scanData(data, size, at);
            scanned(scan);
            at = scan.end;
            inScans = true;
        }
    }
}

template <class Visit>
Walk walkSegments(const unsigned char* data, size_t size, Visit&& visit) {
    return walkSegments(data, size, visit, [](const ScanData&) {});
}

bool streamSound(const unsigned char* data, size_t size, int depth) {
    CameraMake make;
    return sound(walkSegments(data, size, [&](unsigned char marker, size_t at, size_t length) {
        return segmentSound(marker, data + at, length, make, depth);
    }));
}

// The start-of-frame markers (0xC4, 0xC8 and 0xCC among them are others).
bool frameMarker(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers the decoder refuses once a scan has begun: another frame, the
// reserved JPG marker, another SOI.
bool refusedAfterScan(unsigned char marker) { return frameMarker(marker) || marker == kJpg || marker == kSoi; }

// What the frame, the restart interval and the scans of a stream tell of its
// image data. Coverage: which coefficients of each component of a
// Huffman-coded DCT frame (the frames whose decoder reports scan data that
// ends at a marker) the scans read so far give their last bit: a scan of
// Ss..Se with Al = 0 finishes them (a sequential scan: all 64). When every
// component is finished, every scan the pixels need is there. Restarts: a
// scan of a DCT frame of n MCUs with a restart interval of r holds
// ceil(n / r) - 1 restart markers, as the decoder counts them.
class ImageData {
public:
    void segment(unsigned char marker, const unsigned char* payload, size_t size) {
        if (inScans_ && frameMarker(marker)) note(JpegData::Damaged);
        if (frameMarker(marker)) frame(marker, payload, size);
        if (marker == kDri && size >= 2) interval_ = (size_t(payload[0]) << 8) | payload[1];
        if (marker == kSos) scan(payload, size);
    }

    // The decoder reads a restart marker after each interval but the last
    // the scan needs, each in turn; it never reads data after those. An
    // interval of Huffman-coded data holds a byte at least; arithmetic-coded
    // data may end before the bits it leaves out, an interval holding none.
    void scanned(const ScanData& scan) {
        inScans_ = true;
        const size_t needed = counted_ ? expected_ + 1 : 1;
        const size_t held = huffman_ ? scan.filled : counted_ ? scan.restarts + 1 : needed;
        const bool restartsWrong =
            counted_ && (scan.firstOutOfTurn < needed - 1 || (huffman_ && scan.firstAfterEmpty < needed - 1) ||
                         scan.filled > needed);
        if (restartsWrong || refusedAfterScan(scan.next))
            note(JpegData::Damaged);
        else if (held < needed)
            note(scan.next == 0 || scan.next == kEoi ? JpegData::EndsEarly : JpegData::Damaged);
    }

    JpegData verdict(Walk walk) const {
        if (verdict_ != JpegData::Whole) return verdict_;
        switch (walk) {
            case Walk::Unsound: return JpegData::Unsound;
            case Walk::Stray: return inScans_ ? JpegData::Damaged : JpegData::Unsound;
            case Walk::Cut: return JpegData::EndsEarly;
            case Walk::EndMarker: return JpegData::Whole;
            case Walk::DataEnd: return complete() ? JpegData::EndMarkerMissing : JpegData::EndsEarly;
        }
        return JpegData::Unsound;
    }

private:
    struct Component {
        unsigned char id, across, down;  // sampling factors
        uint64_t finished;
    };

    // The first problem found stands.
    void note(JpegData problem) {
        if (verdict_ == JpegData::Whole) verdict_ = problem;
    }

    void frame(unsigned char marker, const unsigned char* payload, size_t size) {
        ++frames_;
        huffman_ = marker >= 0xC0 && marker <= 0xC2;  // baseline, extended, progressive
        // The same with arithmetic coding: blocks of 8 x 8 in MCUs alike.
        dct_ = huffman_ || marker == 0xC9 || marker == 0xCA;
        components_.clear();
        if (size < 6) return;
        height_ = (size_t(payload[1]) << 8) | payload[2];
        width_ = (size_t(payload[3]) << 8) | payload[4];
        const size_t count = payload[5];
        for (size_t i = 0; i < count && 6 + 3 * i < size; ++i) {
            const unsigned char sampling = 6 + 3 * i + 1 < size ? payload[6 + 3 * i + 1] : 0;
            components_.push_back({payload[6 + 3 * i], uint8_t(sampling >> 4), uint8_t(sampling & 0x0F), 0});
        }
    }

    const Component* component(unsigned char id) const {
        for (const Component& c : components_)
            if (c.id == id) return &c;
        return nullptr;
    }

    // The scan's MCUs as the decoder counts them: of the whole frame when it
    // interleaves components, else of its one component's blocks. 0 when the
    // frame does not tell.
    size_t mcus(const std::vector<const Component*>& inScan) const {
        if (frames_ != 1 || !dct_ || width_ == 0 || height_ == 0 || inScan.empty()) return 0;
        size_t acrossMost = 0, downMost = 0;
        for (const Component& c : components_) {
            if (c.across < 1 || c.across > 4 || c.down < 1 || c.down > 4) return 0;
            acrossMost = std::max<size_t>(acrossMost, c.across);
            downMost = std::max<size_t>(downMost, c.down);
        }
        const auto roundedUp = [](size_t a, size_t b) { return (a + b - 1) / b; };
        if (inScan.size() > 1)
            return roundedUp(width_, 8 * acrossMost) * roundedUp(height_, 8 * downMost);
        const Component& c = *inScan[0];
        return roundedUp(width_ * c.across, 8 * acrossMost) * roundedUp(height_ * c.down, 8 * downMost);
    }

    // The restart markers of a scan of the given components.
    void countRestarts(const unsigned char* ids, size_t count) {
        std::vector<const Component*> inScan;
        for (size_t i = 0; i < count; ++i) {
            const Component* c = component(ids[2 * i]);
            if (!c) return;
            inScan.push_back(c);
        }
        const size_t units = mcus(inScan);
        counted_ = units > 0;
        expected_ = interval_ == 0 || units == 0 ? 0 : (units + interval_ - 1) / interval_ - 1;
    }

    void scan(const unsigned char* payload, size_t size) {
        counted_ = false;
        if (size < 1 || size < 1 + 2 * size_t(payload[0]) + 3) return;
        const size_t count = payload[0];
        countRestarts(payload + 1, count);
        const unsigned first = payload[1 + 2 * count], last = payload[2 + 2 * count];
        const unsigned lowBit = payload[3 + 2 * count] & 0x0F;
        if (lowBit != 0 || first > last || last > 63) return;
        const uint64_t upToLast = last == 63 ? ~uint64_t(0) : (uint64_t(1) << (last + 1)) - 1;
        const uint64_t band = upToLast & ~((uint64_t(1) << first) - 1);
        for (size_t i = 0; i < count; ++i)
            for (Component& component : components_)
                if (component.id == payload[1 + 2 * i]) component.finished |= band;
    }

    bool complete() const {
        if (frames_ != 1 || !huffman_ || components_.empty()) return false;
        for (const Component& component : components_)
            if (component.finished != ~uint64_t(0)) return false;
        return true;
    }

    int frames_ = 0;
    bool huffman_ = false, dct_ = false;
    size_t width_ = 0, height_ = 0;
    std::vector<Component> components_;
    size_t interval_ = 0;              // MCUs between restart markers; 0: none
    bool counted_ = false;             // whether the frame tells the restart markers of the scan read last
    size_t expected_ = 0;              // how many it holds
    bool inScans_ = false;
    JpegData verdict_ = JpegData::Whole;
};

}  // namespace

bool jpegStructureSound(const unsigned char* data, size_t size) {
    return data != nullptr && streamSound(data, size, 0);
}

bool jpegThumbnailSound(const unsigned char* data, size_t size, int depth) {
    return depth < kDeepestThumbnail && streamSound(data, size, depth + 1);
}

JpegData jpegData(const unsigned char* data, size_t size) {
    if (data == nullptr) return JpegData::Unsound;
    ImageData image;
    const Walk walk = walkSegments(
        data, size,
        [&](unsigned char marker, size_t at, size_t length) {
            image.segment(marker, data + at, length);
            return true;
        },
        [&](const ScanData& scan) { image.scanned(scan); });
    return image.verdict(walk);
}

bool jpegLibraryCopy(std::vector<unsigned char>& bytes) {
    // Data that ends without EOI makes the decoder warn that the file ended
    // early, whether the last scan is whole or not. Where the scans are all
    // there with every restart interval, the copy gets its EOI: a last
    // interval cut short still makes the decoder warn that its data ended at
    // that marker.
    const bool endMarkerMissing = jpegData(bytes.data(), bytes.size()) == JpegData::EndMarkerMissing;
    const Walk walk = walkSegments(bytes.data(), bytes.size(), [&bytes](unsigned char marker, size_t at, size_t size) {
        unsigned char* payload = bytes.data() + at;
        // A blank signature is one the library does not read.
        if (jfxxThumbnail(marker, payload, size)) std::memset(payload, 0, kApp0Signature);
        if (exifBlock(marker, payload, size)) hideExifThumbnail(payload + kApp1Signature, size - kApp1Signature);
        return true;
    });
    if (endMarkerMissing) bytes.insert(bytes.end(), {0xFF, kEoi});
    return sound(walk);
}

}  // namespace image_io
