// A PNG's profile as the loaders read it: the iCCP chunk's profile as the
// file holds it, also where libpng would refuse it, so the save can judge
// it as it judges those of the other formats.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "icc_fixtures.h"
#include "image_file_fixtures.h"
#include "image_file_source.h"
#include "png_metadata.h"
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

// The profile chunk as it is found in hostile files: read only within the
// file's bytes and the chunk's own, or not at all.
TEST(PngProfiles, AProfileChunkCutOrBareGivesNoProfile) {
    image_io::BitmapPtr picture(makeBitmap24(8, 4));
    const Bytes whole = pngWithProfile(picture.get(), adobeLikeProfileBytes());
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(image_io::pngProfile(whole.data(), whole.size()).empty());
    // The file with its profile chunk's data replaced.
    const size_t chunkAt = size_t(std::search(whole.begin(), whole.end(), std::begin("iCCP"), std::end("iCCP") - 1) -
                                  whole.begin()) - 4;
    const size_t chunkLength = size_t(whole[chunkAt] << 24 | whole[chunkAt + 1] << 16 | whole[chunkAt + 2] << 8 |
                                      whole[chunkAt + 3]);
    const auto profileChunk = [&](const std::string& data) {
        Bytes file = pngChunks(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(chunkAt)),
                               {{"iCCP", Bytes(data.begin(), data.end())}});
        file.insert(file.end(), whole.begin() + std::ptrdiff_t(chunkAt + 12 + chunkLength), whole.end());
        return file;
    };
    ASSERT_EQ(profileChunk(std::string(whole.begin() + std::ptrdiff_t(chunkAt + 8),
                                       whole.begin() + std::ptrdiff_t(chunkAt + 8 + chunkLength))),
              whole);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"the file cut inside the chunk", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(chunkAt + 40))},
        {"a name and nothing after it", profileChunk(std::string("icc\0", 4))},
        {"a name and the compression method alone", profileChunk(std::string("icc\0\0", 5))},
        {"a name that never ends", profileChunk(std::string(79, 'n'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the file's size: a read past it is one past the block.
        const std::unique_ptr<unsigned char[]> bytes(new unsigned char[c.file.size()]);
        std::copy(c.file.begin(), c.file.end(), bytes.get());
        EXPECT_TRUE(image_io::pngProfile(bytes.get(), c.file.size()).empty());
    }
}

}  // namespace
