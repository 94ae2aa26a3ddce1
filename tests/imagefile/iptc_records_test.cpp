// The IPTC block made of a bitmap's IPTC tags, as the image library's
// readers leave them: in IPTC's order whatever the tags' names, the record
// version as its value, the joined keywords and categories apart again, a
// value too long for a plain length in the extended form, and a tag the
// library knows no dataset for left out.
#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_file_source.h"
#include "iptc_records.h"

namespace {

using Bytes = std::vector<unsigned char>;

void setText(FIBITMAP* bitmap, const char* key, uint16_t id, const std::string& value) {
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, key);
    FreeImage_SetTagID(tag, id);
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagCount(tag, DWORD(value.size()));
    FreeImage_SetTagLength(tag, DWORD(value.size()));
    FreeImage_SetTagValue(tag, value.data());
    FreeImage_SetMetadata(FIMD_IPTC, bitmap, key, tag);
    FreeImage_DeleteTag(tag);
}

Bytes dataset(uint8_t record, uint8_t number, const std::string& value) {
    Bytes d = {0x1C, record, number};
    if (value.size() > 0x7FFF) {
        d.insert(d.end(), {0x80, 0x04});
        for (int shift = 24; shift >= 0; shift -= 8) d.push_back(uint8_t(value.size() >> shift));
    } else {
        d.insert(d.end(), {uint8_t(value.size() >> 8), uint8_t(value.size())});
    }
    for (char c : value) d.push_back(uint8_t(c));
    return d;
}

TEST(IptcRecords, TagsBecomeDatasetsInIptcOrder) {
    image_io::BitmapPtr bitmap(FreeImage_Allocate(1, 1, 24));
    const std::string caption(40000, 'c');  // past a plain length's 32767
    setText(bitmap.get(), "Caption-Abstract", 0x0278, caption);
    setText(bitmap.get(), "By-line", 0x0250, "M. Ostrander");
    const std::string rights(300, 'r');  // a plain length's high byte in use
    setText(bitmap.get(), "CopyrightNotice", 0x0274, rights);
    setText(bitmap.get(), "Keywords", 0x0219, "harbour;dawn;boats");
    setText(bitmap.get(), "SupplementalCategories", 0x0214, "sea");
    setText(bitmap.get(), "NoSuchDataset", 0x0205, "left out");  // the library gives it no number
    FITAG* version = FreeImage_CreateTag();
    const int16_t four = 4;
    FreeImage_SetTagKey(version, "ApplicationRecordVersion");
    FreeImage_SetTagID(version, 0x0200);
    FreeImage_SetTagType(version, FIDT_SSHORT);
    FreeImage_SetTagCount(version, 1);
    FreeImage_SetTagLength(version, 2);
    FreeImage_SetTagValue(version, &four);
    FreeImage_SetMetadata(FIMD_IPTC, bitmap.get(), "ApplicationRecordVersion", version);
    FreeImage_DeleteTag(version);

    Bytes want;
    for (const Bytes& d : {dataset(2, 0, std::string("\0\4", 2)), dataset(2, 20, "sea"),
                           dataset(2, 25, "harbour"), dataset(2, 25, "dawn"), dataset(2, 25, "boats"),
                           dataset(2, 80, "M. Ostrander"), dataset(2, 116, rights), dataset(2, 120, caption)})
        want.insert(want.end(), d.begin(), d.end());
    EXPECT_EQ(image_io::iptcRecords(bitmap.get()), want);
}

TEST(IptcRecords, NoTagsNoBlock) {
    image_io::BitmapPtr bitmap(FreeImage_Allocate(1, 1, 24));
    EXPECT_TRUE(image_io::iptcRecords(bitmap.get()).empty());
}

}  // namespace
