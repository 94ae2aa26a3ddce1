#include "jpeg_structure.h"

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

// From the start of a scan's entropy-coded data to the 0xFF of the marker
// after it, or the end of the data. Inside it 0xFF is followed by a stuffed
// zero, a restart marker or more 0xFF fill.
size_t afterScan(const unsigned char* data, size_t size, size_t at) {
    while (at < size) {
        const void* mark = std::memchr(data + at, 0xFF, size - at);
        if (!mark) return size;
        at = static_cast<size_t>(static_cast<const unsigned char*>(mark) - data);
        size_t next = at + 1;
        while (next < size && data[next] == 0xFF) ++next;
        if (next == size) return size;
        if (data[next] != 0x00 && (data[next] < 0xD0 || data[next] > 0xD7)) return at;
        at = next + 1;
    }
    return size;
}

// How a walk over a stream's segments ended.
enum class Walk {
    Unsound,    // the stream is not sound, or the visitor said so
    EndMarker,  // at EOI after a scan
    DataEnd,    // at the end of the data after a scan, without EOI
};

// Walks the segments as the decoder reads them, handing each one with a
// length to visit(marker, where its payload starts, its size).
template <class Visit>
Walk walkSegments(const unsigned char* data, size_t size, Visit&& visit) {
    if (size < 2 || data[0] != 0xFF || data[1] != kSoi) return Walk::Unsound;
    bool scanned = false;
    size_t at = 2;
    const auto ended = [&scanned](Walk how) { return scanned ? how : Walk::Unsound; };
    for (;;) {
        // The decoder ends scan data that is cut short by itself.
        if (at == size) return ended(Walk::DataEnd);
        if (data[at] != 0xFF) return Walk::Unsound;  // a stray byte between segments
        while (at < size && data[at] == 0xFF) ++at;
        if (at == size) return ended(Walk::DataEnd);
        const unsigned char marker = data[at++];
        if (marker == kEoi) return ended(Walk::EndMarker);
        if (!knownMarker(marker) || marker == kSoi) return Walk::Unsound;
        if (marker == kTem || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a length
        if (size - at < 2) return Walk::Unsound;
        const size_t length = (size_t(data[at]) << 8) | data[at + 1];
        if (length < 2 || length > size - at) return Walk::Unsound;
        if (!visit(marker, at + 2, length - 2)) return Walk::Unsound;
        at += length;
        if (marker == kSos) {
            at = afterScan(data, size, at);
            scanned = true;
        }
    }
}

bool streamSound(const unsigned char* data, size_t size, int depth) {
    CameraMake make;
    return walkSegments(data, size, [&](unsigned char marker, size_t at, size_t length) {
               return segmentSound(marker, data + at, length, make, depth);
           }) != Walk::Unsound;
}

// The start-of-frame markers (0xC4, 0xC8 and 0xCC among them are others).
bool frameMarker(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Which coefficients of each component of a Huffman-coded DCT frame (the
// frames whose decoder reports scan data that ends at a marker) the scans
// read so far give their last bit: a scan of Ss..Se with Al = 0 finishes
// them (a sequential scan: all 64). When every component is finished, every
// scan the pixels need is there.
class ScanCoverage {
public:
    void frame(unsigned char marker, const unsigned char* payload, size_t size) {
        ++frames_;
        huffman_ = marker >= 0xC0 && marker <= 0xC2;  // baseline, extended, progressive
        components_.clear();
        if (size < 6) return;
        const size_t count = payload[5];
        for (size_t i = 0; i < count && 6 + 3 * i < size; ++i) components_.push_back({payload[6 + 3 * i], 0});
    }

    void scan(const unsigned char* payload, size_t size) {
        if (size < 1 || size < 1 + 2 * size_t(payload[0]) + 3) return;
        const size_t count = payload[0];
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

private:
    struct Component {
        unsigned char id;
        uint64_t finished;
    };
    int frames_ = 0;
    bool huffman_ = false;
    std::vector<Component> components_;
};

}  // namespace

bool jpegStructureSound(const unsigned char* data, size_t size) {
    return data != nullptr && streamSound(data, size, 0);
}

bool jpegThumbnailSound(const unsigned char* data, size_t size, int depth) {
    return depth < kDeepestThumbnail && streamSound(data, size, depth + 1);
}

bool jpegLacksOnlyEndMarker(const unsigned char* data, size_t size) {
    ScanCoverage coverage;
    const Walk walk = walkSegments(data, size, [&](unsigned char marker, size_t at, size_t length) {
        if (frameMarker(marker)) coverage.frame(marker, data + at, length);
        if (marker == kSos) coverage.scan(data + at, length);
        return true;
    });
    return walk == Walk::DataEnd && coverage.complete();
}

bool jpegLibraryCopy(std::vector<unsigned char>& bytes) {
    // Data that ends without EOI makes the decoder warn that the file ended
    // early, whether the last scan is whole or not. Where the scans are all
    // there, the copy gets its EOI: a last scan cut short still makes the
    // decoder warn that its data ended at that marker.
    const bool endMarkerMissing = jpegLacksOnlyEndMarker(bytes.data(), bytes.size());
    const Walk walk = walkSegments(bytes.data(), bytes.size(), [&bytes](unsigned char marker, size_t at, size_t size) {
        unsigned char* payload = bytes.data() + at;
        // A blank signature is one the library does not read.
        if (jfxxThumbnail(marker, payload, size)) std::memset(payload, 0, kApp0Signature);
        if (exifBlock(marker, payload, size)) hideExifThumbnail(payload + kApp1Signature, size - kApp1Signature);
        return true;
    });
    if (endMarkerMissing) bytes.insert(bytes.end(), {0xFF, kEoi});
    return walk != Walk::Unsound;
}

}  // namespace image_io
