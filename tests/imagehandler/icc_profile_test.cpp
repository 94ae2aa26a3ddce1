// Checking and keeping ICC profiles: only a profile Little CMS parses from
// its real length is kept, byte for byte; everything else means sRGB.
#include <lcms2.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageHandler.h"
#include "icc_fixtures.h"

namespace {

std::vector<unsigned char> kept(const ImageHandler& handler) {
    return std::vector<unsigned char>(handler.iccProfile, handler.iccProfile + handler.iccProfileSize);
}

class IccProfiles : public ::testing::Test {
protected:
    void TearDown() override { handler.ClearImageData(); }

    void load(std::vector<unsigned char> bytes) {
        load(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    void load(void* bytes, uint32_t count) { handler.LoadICCProfile(bytes, count, errorFlag, errorText); }

    ImageHandler handler;
    bool errorFlag = false;
    std::string errorText;
    const std::vector<unsigned char> srgb = srgbProfileBytes();
};

TEST_F(IccProfiles, ValidProfileIsKeptByteForByte) {
    ASSERT_GT(srgb.size(), 128u);
    std::vector<unsigned char> document = srgb;
    load(document);
    document.assign(document.size(), 0);  // the handler keeps its own copy
    EXPECT_EQ(kept(handler), srgb);
    EXPECT_TRUE(handler.iccChanged);
    EXPECT_FALSE(errorFlag);
    EXPECT_EQ(handler.cmsProfile, nullptr);
}

struct RejectCase {
    const char* name;
    std::vector<unsigned char> bytes;
};

TEST_F(IccProfiles, UnusableProfilesMeanNoneKeptAndNoError) {
    std::vector<unsigned char> garbage(600);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 31 + 7);
    std::vector<unsigned char> moreDeclared = srgb;  // each byte of the length counts
    moreDeclared[1] = static_cast<unsigned char>(moreDeclared[1] + 1);
    const std::vector<RejectCase> cases = {
        {"none", {}},
        {"garbage", garbage},
        {"three bytes", {0, 0, 1}},
        {"header only", std::vector<unsigned char>(srgb.begin(), srgb.begin() + 128)},
        {"cut in half", std::vector<unsigned char>(srgb.begin(), srgb.begin() + srgb.size() / 2)},
        {"last byte missing", std::vector<unsigned char>(srgb.begin(), srgb.end() - 1)},
        {"declaring 64 KiB more than it holds", moreDeclared},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        load(srgb);
        ASSERT_EQ(handler.iccProfileSize, srgb.size());
        unsigned char* buffer = nullptr;
        unsigned length = 99;
        handler.GetICC(&buffer, &length);
        EXPECT_FALSE(handler.iccChanged);

        load(c.bytes);
        EXPECT_EQ(handler.iccProfile, nullptr);
        EXPECT_EQ(handler.iccProfileSize, 0u);
        EXPECT_TRUE(handler.iccChanged);  // the profile kept before was dropped
        EXPECT_FALSE(errorFlag);
        EXPECT_EQ(handler.cmsProfile, nullptr);

        handler.GetICC(&buffer, &length);  // frees the earlier copy
        EXPECT_NE(buffer, nullptr);
        EXPECT_EQ(length, 0u);
        delete[] buffer;
    }
}

TEST_F(IccProfiles, NoProfileOnAFreshHandlerChangesNothing) {
    load(nullptr, 0);
    load(srgbProfileBytes().data(), 0);
    EXPECT_EQ(handler.iccProfile, nullptr);
    EXPECT_FALSE(handler.iccChanged);
    EXPECT_FALSE(errorFlag);
}

TEST_F(IccProfiles, RealLengthIsUsedWhenMoreBytesFollow) {
    std::vector<unsigned char> bytes = srgb;
    bytes.resize(srgb.size() + 40, 0xAB);
    load(bytes);
    EXPECT_EQ(kept(handler), bytes);  // the document's own length, not the header's
}

TEST_F(IccProfiles, GetIccHandsOutCopiesAndClearsTheChange) {
    load(srgb);
    unsigned char* buffer = nullptr;
    unsigned length = 0;
    handler.GetICC(&buffer, &length);
    ASSERT_EQ(length, srgb.size());
    EXPECT_EQ(std::memcmp(buffer, srgb.data(), length), 0);
    EXPECT_NE(buffer, handler.iccProfile);
    EXPECT_FALSE(handler.iccChanged);
    handler.GetICC(&buffer, &length);  // replaces (and frees) the first copy
    EXPECT_EQ(std::memcmp(buffer, srgb.data(), length), 0);
    handler.GetICC(nullptr, &length);  // nowhere to put it: nothing happens
    handler.GetICC(&buffer, nullptr);
    EXPECT_EQ(length, srgb.size());
    EXPECT_EQ(std::memcmp(buffer, srgb.data(), length), 0);
    delete[] buffer;
}

TEST_F(IccProfiles, SaveIccMarksEveryReplacement) {
    std::vector<unsigned char> a = srgb;
    std::vector<unsigned char> b = srgb;
    unsigned char* buffer = nullptr;
    unsigned length = 0;
    handler.SaveICC(a.data(), static_cast<uint32_t>(a.size()));
    EXPECT_TRUE(handler.iccChanged);
    handler.GetICC(&buffer, &length);
    handler.SaveICC(b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_TRUE(handler.iccChanged);
    handler.GetICC(&buffer, &length);

    // Handing back the kept buffer itself changes nothing.
    unsigned char* keptBuffer = handler.iccProfile;
    handler.SaveICC(keptBuffer, 10);
    EXPECT_EQ(handler.iccProfile, keptBuffer);
    EXPECT_EQ(handler.iccProfileSize, srgb.size());
    EXPECT_FALSE(handler.iccChanged);

    // A count without bytes drops the profile instead of reading from nowhere.
    handler.SaveICC(nullptr, 500);
    EXPECT_EQ(handler.iccProfile, nullptr);
    EXPECT_EQ(handler.iccProfileSize, 0u);
    EXPECT_TRUE(handler.iccChanged);
    delete[] buffer;
}

// Cleared, the handler is as constructed, except that a profile it dropped
// is a change the view has yet to fetch: the next photo is not drawn
// through the last one's profile.
TEST_F(IccProfiles, ClearImageDataReturnsToTheStart) {
    load(srgb);
    unsigned char* buffer = nullptr;
    unsigned length = 0;
    handler.GetICC(&buffer, &length);
    handler.ClearImageData();
    EXPECT_EQ(handler.iccProfile, nullptr);
    EXPECT_EQ(handler.iccProfileSize, 0u);
    EXPECT_TRUE(handler.iccChanged);
    handler.GetICC(&buffer, &length);  // frees the earlier copy
    delete[] buffer;
    handler.ClearImageData();  // nothing kept: nothing changes
    EXPECT_FALSE(handler.iccChanged);
    // No image is left with a size but no pixels.
    EXPECT_EQ(handler.mainImage.data, nullptr);
    EXPECT_EQ(handler.mainImage.width, 0);
    EXPECT_EQ(handler.mainImage.height, 0);
    EXPECT_EQ(handler.mainImage.numChannels, 0);
}

}  // namespace
