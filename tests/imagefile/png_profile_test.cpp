// A PNG's profile as the loaders read it: the iCCP chunk's profile as the
// file holds it, also where libpng would refuse it, so the save can judge
// it as it judges those of the other formats.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <string>
#include <vector>

#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "image_file_source.h"
#include "png_with_profile.h"
#include "rgb_profile_fixtures.h"
#include "scratch_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// libpng's limit for a chunk's data, which the loaders keep to.
constexpr size_t kChunkLimit = 8000000;

// Bytes that begin as the Adobe RGB-like profile and run on in zeros: far
// past libpng's limit, yet a small chunk.
Bytes oversizedProfile() {
    Bytes bytes = adobeLikeProfileBytes();
    bytes.resize(kChunkLimit + 1000000, 0);
    return bytes;
}

TEST(PngProfiles, TheProfileChunkIsReadAsItStands) {
    const Bytes oversized = oversizedProfile();
    const struct {
        const char* name;
        Bytes profile;
        Bytes read;
    } cases[] = {
        {"whole", adobeLikeProfileBytes(), adobeLikeProfileBytes()},
        {"cut short (libpng refuses it)", cutShortRgbProfileBytes(), cutShortRgbProfileBytes()},
        {"a device link (libpng refuses it)", rgbDeviceLinkBytes(), rgbDeviceLinkBytes()},
        {"past libpng's limit: cut there", oversized, Bytes(oversized.begin(), oversized.begin() + kChunkLimit)},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image_io::BitmapPtr picture(makeBitmap24(8, 4));
        const std::string path = dir.write("photo.png", pngWithProfile(picture.get(), c.profile));
        const image_io::LoadedFile loaded = image_io::loadImageFile(path, 0);
        ASSERT_EQ(loaded.status, image_io::LoadStatus::Loaded);
        EXPECT_EQ(loaded.profile.size(), c.read.size());
        EXPECT_TRUE(loaded.profile == c.read);
    }
}

}  // namespace
