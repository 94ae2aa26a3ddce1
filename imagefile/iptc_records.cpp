#include "iptc_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace image_io {
namespace {

constexpr unsigned char kTagMarker = 0x1C;
constexpr int kFirstRecord = 1, kLastRecord = 9;
constexpr uint16_t kRecordVersion = 0x0200;
// The datasets the library joins into one tag, with this between the values.
constexpr uint16_t kSplitDatasets[] = {0x0214, 0x0219};  // supplemental categories, keywords
constexpr char kJoiner = ';';
// Past this a length takes the extended form: 0x8004, then four bytes.
constexpr size_t kPlainLengthMax = 0x7FFF;

struct SearchCloser {
    void operator()(FIMETADATA* search) const { FreeImage_FindCloseMetadata(search); }
};

struct Dataset {
    uint16_t id;  // record << 8 | dataset, as the library numbers its tags
    std::string value;
};

bool split(uint16_t id) {
    return std::find(std::begin(kSplitDatasets), std::end(kSplitDatasets), id) != std::end(kSplitDatasets);
}

// The tag's datasets; none for a value of a type the library's readers
// never give an IPTC tag.
void datasetsOf(FITAG* tag, std::vector<Dataset>& out) {
    const uint16_t id = FreeImage_GetTagID(tag);
    const auto* value = static_cast<const char*>(FreeImage_GetTagValue(tag));
    const DWORD length = FreeImage_GetTagLength(tag);
    // The library numbers a tag by its name: one it knows no dataset for is 0xFFFF.
    if ((id >> 8) < kFirstRecord || (id >> 8) > kLastRecord || !value) return;
    const FREE_IMAGE_MDTYPE type = FreeImage_GetTagType(tag);
    if (id == kRecordVersion && (type == FIDT_SHORT || type == FIDT_SSHORT) && length == 2) {
        uint16_t version;
        std::memcpy(&version, value, sizeof version);
        out.push_back({id, {static_cast<char>(version >> 8), static_cast<char>(version & 0xFF)}});
        return;
    }
    if (type != FIDT_ASCII) return;
    std::string text(value, length);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (!split(id)) {
        out.push_back({id, std::move(text)});
        return;
    }
    for (size_t from = 0;;) {
        const size_t end = text.find(kJoiner, from);
        out.push_back({id, text.substr(from, end == std::string::npos ? std::string::npos : end - from)});
        if (end == std::string::npos) return;
        from = end + 1;
    }
}

void append(std::vector<unsigned char>& block, const Dataset& dataset) {
    const size_t size = dataset.value.size();
    block.insert(block.end(), {kTagMarker, static_cast<unsigned char>(dataset.id >> 8),
                               static_cast<unsigned char>(dataset.id & 0xFF)});
    if (size <= kPlainLengthMax) {
        block.insert(block.end(), {static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)});
    } else {
        block.insert(block.end(), {0x80, 0x04});
        for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<unsigned char>(size >> shift));
    }
    block.insert(block.end(), dataset.value.begin(), dataset.value.end());
}

}  // namespace

std::vector<unsigned char> iptcRecords(FIBITMAP* bitmap) {
    std::vector<Dataset> datasets;
    FITAG* tag = nullptr;
    const std::unique_ptr<FIMETADATA, SearchCloser> search(FreeImage_FindFirstMetadata(FIMD_IPTC, bitmap, &tag));
    if (!search) return {};
    do {
        if (tag) datasetsOf(tag, datasets);
    } while (FreeImage_FindNextMetadata(search.get(), &tag));

    std::stable_sort(datasets.begin(), datasets.end(),
                     [](const Dataset& a, const Dataset& b) { return a.id < b.id; });
    std::vector<unsigned char> block;
    for (const Dataset& dataset : datasets) append(block, dataset);
    return block;
}

}  // namespace image_io
