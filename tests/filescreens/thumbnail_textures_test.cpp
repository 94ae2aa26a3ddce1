// Thumbnails in the live-texture list: made on the loader thread, they wait
// for the main thread to upload them; deleting an entry, clearing the list
// or losing an entry while its file is read releases its texture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake_uploader.h"
#include "file_screen_session.h"
#include "metal_textures.h"

namespace {

class ThumbnailTextures : public FileScreenTest {
protected:
    // The run's textures go to the fixture's texture list, whose uploader records every upload and
    // release.
    void SetUp() override { run().metalDevice = list.device; }
    ~ThumbnailTextures() override {
        // Opening the gate first lets a loader held there go on, so StopBatchLoader does not wait
        // on a thread that can never finish.
        thumbnails.open();
        run().StopBatchLoader();
    }
    std::vector<void*> textureHandles() {
        std::vector<void*> handles;
        for (const BatchImage& entry : entries()) handles.push_back(entry.texture);
        return handles;
    }

    TextureListFixture list;
    NetworkGate thumbnails;
};

TEST_F(ThumbnailTextures, MadeOnTheLoaderThreadAndUploadedByTheMainThread) {
    // Two pictures of different sizes, so each upload can be told apart by its byte count.
    run().LoadMainImage({picture("a.png", 60, 40), picture("b.png", 30, 50)});
    ASSERT_TRUE(loaderEnded());
    const std::vector<BatchImage> listed = entries();
    ASSERT_EQ(listed.size(), 2u);
    for (const BatchImage& entry : listed) EXPECT_TRUE(textures::IsLive(entry.texture)) << entry.path;
    // Before UploadPending the textures are live, but no GL call has been made from any thread,
    // the loader's included.
    EXPECT_TRUE(list.uploader.threads.empty()) << "no GL call on the loader thread";

    textures::UploadPending();
    // Every upload comes from the thread that called UploadPending, the test's own.
    EXPECT_TRUE(list.uploader.onlyOn(std::this_thread::get_id()));
    ASSERT_EQ(list.uploader.alive.size(), 2u);
    std::vector<size_t> sizes;
    for (const auto& upload : list.uploader.alive) sizes.push_back(upload.second.size());
    // Four bytes a pixel: 60x40 gives 9600 and 30x50 gives 6000; the two may upload in either
    // order.
    EXPECT_TRUE(sizes == (std::vector<size_t>{60 * 40 * 4, 30 * 50 * 4}) ||
                sizes == (std::vector<size_t>{30 * 50 * 4, 60 * 40 * 4}));
    for (const auto& upload : list.uploader.alive) {
        // The pictures' top left pixel (20, 10, 0), opaque.
        const std::vector<uint8_t>& pixels = upload.second;
        // One step either way is allowed in the colour channels.
        EXPECT_LE(std::abs(pixels[0] - 20), 1);
        EXPECT_LE(std::abs(pixels[1] - 10), 1);
        EXPECT_EQ(pixels[2], 0);
        EXPECT_EQ(pixels[3], 255);
    }

    editor.frame();
    for (const BatchImage& entry : listed) EXPECT_EQ(drawn().images(entry.texture).size(), 1u) << entry.path;
}

TEST_F(ThumbnailTextures, DeletingAndClearingReleaseThem) {
    run().LoadMainImage({picture("a.png"), picture("b.png"), picture("c.png")});
    ASSERT_TRUE(loaderEnded());
    textures::UploadPending();
    const std::vector<void*> handles = textureHandles();
    ASSERT_EQ(handles.size(), 3u);
    editor.frame();
    const std::vector<RecordedImage> icons = drawn().images(run().deleteIcon);
    ASSERT_EQ(icons.size(), 3u);
    editor.clickAt(icons[0].centre());
    ASSERT_TRUE(loaderEnded());
    EXPECT_FALSE(textures::IsLive(handles[0]));
    EXPECT_EQ(list.uploader.destroyed, 1);

    // Clear List prints lines; capturing stdout keeps them off the test's output.
    testing::internal::CaptureStdout();
    editor.click(" Clear List ");
    testing::internal::GetCapturedStdout();
    // Clearing releases the other two: three in all, and none of a handle the uploader never made.
    EXPECT_EQ(textures::LiveCount(), 0u);
    EXPECT_EQ(list.uploader.destroyed, 3);
    EXPECT_EQ(list.uploader.unknownDestroys, 0);
}

TEST_F(ThumbnailTextures, AThumbnailWhoseEntryWentWhileItWasReadIsReleased) {
    static_cast<FileModeRun&>(run()).thumbnailGate = &thumbnails;
    // While closed, the gate holds the loader before it reads a file.
    thumbnails.close();
    const std::string a = picture("a.png");
    const std::string b = picture("b.png");
    run().LoadMainImage({a, b});
    thumbnails.waitForArrivals(1);  // about to read a
    // a leaves the list while its file is held unread; its thumbnail, made once the gate opens,
    // has no entry to go to.
    run().RemoveBatchEntry(a);
    thumbnails.open();
    ASSERT_TRUE(loaderEnded());
    const std::vector<void*> handles = textureHandles();
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(textures::LiveCount(), 1u) << "only b's thumbnail is left";
    EXPECT_TRUE(textures::IsLive(handles[0]));
    textures::UploadPending();
    EXPECT_EQ(list.uploader.alive.size(), 1u) << "a's pixels never reach GL";
    EXPECT_EQ(list.uploader.unknownDestroys, 0);
}

}  // namespace
