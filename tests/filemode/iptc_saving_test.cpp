// A photo's IPTC records (caption, by-line, keywords, copyright) in a TIFF
// result, through the stand-in host's documents and the editor's file-mode
// save: the result's IPTC block, as libtiff reads it, is the source's block
// byte for byte, and the file keeps its pixels, profile and XMP packet.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageHandler.h"
#include "file_mode_fixture.h"
#include "host_document.h"
#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "tiff_result_reading.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kWidth = 40, kHeight = 30;
const char kXmpTitle[] = "Harbour at dawn";

// One IPTC dataset: 0x1C, record, dataset, length, value.
Bytes dataset(uint8_t record, uint8_t number, const std::string& value) {
    Bytes d = {0x1C, record, number, uint8_t(value.size() >> 8), uint8_t(value.size())};
    for (char c : value) d.push_back(uint8_t(c));
    return d;
}

// The source's records in IPTC's order: the record version (4), three
// keywords, by-line, copyright and caption.
Bytes sourceRecords() {
    Bytes records;
    for (const Bytes& d : {dataset(2, 0, std::string("\0\4", 2)), dataset(2, 25, "harbour"), dataset(2, 25, "dawn"),
                           dataset(2, 25, "boats"), dataset(2, 80, "M. Ostrander"),
                           dataset(2, 116, "(c) 2024 Harbour Studio"),
                           dataset(2, 120, "Fishing boats leave the harbour at dawn")})
        records.insert(records.end(), d.begin(), d.end());
    return records;
}

void putBe(Bytes& b, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// The records as a Photoshop IPTC resource in an APP13 segment, put in after
// the JPEG's JFIF segment.
Bytes withIptc(Bytes jpeg, const Bytes& records) {
    const std::string signature("Photoshop 3.0\0", 14);
    Bytes payload(signature.begin(), signature.end());
    payload.insert(payload.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});  // IPTC, an empty name
    putBe(payload, uint32_t(records.size()), 4);
    payload.insert(payload.end(), records.begin(), records.end());
    if (records.size() % 2) payload.push_back(0);
    Bytes app13 = {0xFF, 0xED};
    putBe(app13, uint32_t(payload.size() + 2), 2);
    app13.insert(app13.end(), payload.begin(), payload.end());
    const size_t at = jpeg[3] == 0xE0 ? 4 + ((jpeg[4] << 8) | jpeg[5]) : 2;
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), app13.begin(), app13.end());
    return jpeg;
}

// An XMP packet with a title.
void setXmp(FIBITMAP* bitmap) {
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">" + std::string(kXmpTitle) +
        "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>";
    setXmpPacket(bitmap, packet);
}

class IptcInTiff : public FileModeTest {
protected:
    void SetUp() override {
        FileModeTest::SetUp();
        image_io::BitmapPtr bitmap(makeBitmap24(kWidth, kHeight));
        FreeImage_CreateICCProfile(bitmap.get(), const_cast<unsigned char*>(srgb.data()), long(srgb.size()));
        setXmp(bitmap.get());
        source = dir.write("harbour.jpg", withIptc(encode(FIF_JPEG, bitmap.get(), JPEG_QUALITYSUPERB), records));
    }
    // Everything the result carries beside its pixels.
    void expectBlocks(const TiffResult& result) {
        ASSERT_TRUE(result.opened);
        EXPECT_TRUE(result.hasIptc);
        EXPECT_EQ(result.iptc, records) << "the IPTC block, " << result.iptc.size() << " of " << records.size()
                                        << " bytes";
        EXPECT_EQ(result.profile, srgb);
        EXPECT_NE(result.xmp.find(kXmpTitle), std::string::npos);
    }

    const Bytes records = sourceRecords();
    const Bytes srgb = srgbProfileBytes();
    std::string source;
};

struct HostCase {
    const char* name;
    int depth;
    bool alpha;  // an opaque transparency plane: written as RGBA
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class IptcThroughTheStandInHost : public IptcInTiff, public ::testing::WithParamInterface<HostCase> {};

TEST_P(IptcThroughTheStandInHost, TheBlockIsWrittenWholeBesideThePixels) {
    host::Document doc;
    std::string error;
    ASSERT_TRUE(host::loadDocument(source, GetParam().depth, host::ColorMode::RGB, doc, error)) << error;
    if (GetParam().alpha) host::addTransparency(doc, 1.0);
    const std::string path = dir.file("host.tif");
    ASSERT_TRUE(host::saveDocument(doc, path, error)) << error;

    const TiffResult result = readTiffResult(path);
    expectBlocks(result);
    ASSERT_EQ(result.width, uint32_t(kWidth));
    ASSERT_EQ(result.height, uint32_t(kHeight));
    ASSERT_EQ(result.rgba.size(), size_t(kWidth) * kHeight) << "libtiff reads the pixels";
    // libtiff's reader gives 8 bits a sample: a 16-bit document within one step.
    const int tolerance = GetParam().depth == 16 ? 1 : 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto& got = result.rgba[size_t(y) * kWidth + x];
            for (int c = 0; c < 3; ++c) {
                const int want = int(std::lround(doc.get(doc.composite[c], x, y) * 255));
                ASSERT_NEAR(got[c], want, tolerance) << "pixel " << x << ", " << y << ", channel " << c;
            }
            ASSERT_EQ(got[3], 255);
        }
}

const HostCase kHostCases[] = {{"EightBit", 8, false}, {"SixteenBit", 16, false}, {"EightBitRgba", 8, true}};

INSTANTIATE_TEST_SUITE_P(Documents, IptcThroughTheStandInHost, ::testing::ValuesIn(kHostCases),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; });

TEST_F(IptcInTiff, TheEditorsSaveWritesTheBlockWhole) {
    FileModeProduct run;
    run.LoadMainImage({source});
    run.StopNetProcessing();
    ASSERT_EQ(run.currentFile, source);
    run.StartSave(dir.file("editor.tif"), true);
    testing::internal::CaptureStdout();
    for (int steps = 0; run.saving && steps < 10; ++steps) run.UpdateSave(false);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(run.saveWritten);

    const TiffResult result = readTiffResult(run.savePath);
    expectBlocks(result);
    EXPECT_EQ(result.width, uint32_t(kWidth));
    EXPECT_EQ(result.rgba.size(), size_t(kWidth) * kHeight) << "libtiff reads the pixels";
}

}  // namespace
