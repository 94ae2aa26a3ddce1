// The editor's textures without a GL context: the byte conversion, the live
// list (made on the owner thread or queued by another, released, unknown
// handles, shutdown), the hand-over of replaced textures between frames and
// the handles turned into GL names for drawing.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fake_uploader.h"
#include "metal_textures.h"
#include "photo_engine.h"

namespace {

// Returns width × height RGBA pixels, four floats each, all set to value; the size_t cast computes
// the product in size_t rather than int, so 4 × 3 gives 48 floats.
std::vector<float> pixels(int width, int height, float value) {
    return std::vector<float>(size_t(width) * height * 4, value);
}

// Creates a texture of uniform pixels on the given device and returns its handle, or nullptr when
// the create call leaves the slot untouched, which the shutdown test relies on.
void* make(void* device, float value = 0.5f, int width = 2, int height = 2) {
    std::vector<float> rgba = pixels(width, height, value);
    void* texture = nullptr;
    Metal_CreateTextureFromBytes(device, &texture, rgba.data(), width, height);
    return texture;
}

// Each component is clamped to 0..1, scaled by 255 and truncated rather than rounded: 0.5 gives
// 127.5 and so 127, and 0.999 gives 254.745 and so 254. Infinities clamp to 0 or 255, and NaN ends
// as 0.
TEST(TextureBytes, ComponentsBecomeTruncatedBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value;
        uint8_t byte;
    } cases[] = {{0.0f, 0},     {0.5f, 127},    {0.999f, 254}, {1.0f, 255},
                 {1.5f, 255},   {-0.2f, 0},     {nan, 0},      {std::numeric_limits<float>::infinity(), 255},
                 {-std::numeric_limits<float>::infinity(), 0}};
    for (const auto& c : cases) EXPECT_EQ(textures::ToByte(c.value), c.byte) << c.value;
}

TEST(TextureList, MadeOnTheOwnerThreadItIsUploadedAtOnce) {
    TextureListFixture list;
    // Two RGBA pixels, width 2 and height 1, mixing in-range, out-of-range and fractional values;
    // the expected bytes follow the same truncation, e.g. 0.25 × 255 = 63.75 becomes 63.
    std::vector<float> rgba = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 0.25f, 0.999f, 1.0f};
    void* slot = nullptr;
    Metal_CreateTextureFromBytes(list.device, &slot, rgba.data(), 2, 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(textures::IsLive(slot));
    // Created on the owner thread, the texture reaches the uploader during the create call itself,
    // with no UploadPending needed.
    ASSERT_EQ(list.uploader.alive.size(), 1u);
    EXPECT_EQ(list.uploader.alive.begin()->second, (std::vector<uint8_t>{0, 127, 255, 255, 0, 63, 254, 255}));
}

TEST(TextureList, AnotherThreadQueuesAndTheOwnerUploads) {
    TextureListFixture list;
    void* texture = nullptr;
    // Created on a worker, the handle is live at once but its upload waits until the owner thread
    // runs UploadPending.
    std::thread worker([&] { texture = make(list.device, 1.0f); });
    worker.join();
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(textures::IsLive(texture));
    EXPECT_TRUE(list.uploader.alive.empty()) << "no GL call off the owner thread";
    textures::UploadPending();
    ASSERT_EQ(list.uploader.alive.size(), 1u);
    // A 2 × 2 texture of 1.0 is 16 bytes of 255.
    EXPECT_EQ(list.uploader.alive.begin()->second, std::vector<uint8_t>(16, 255));
    // onlyOn checks that every uploader call was made on this thread, the owner.
    EXPECT_TRUE(list.uploader.onlyOn(std::this_thread::get_id()));
}

TEST(TextureList, ReleaseFreesLiveTexturesAndLeavesOthersAlone) {
    TextureListFixture list;
    void* first = make(list.device);
    void* second = make(list.device);
    // Released on the owner thread, the GL texture is destroyed at once, which is why destroyed is
    // already 1.
    Metal_ReleaseTexture(first);
    EXPECT_FALSE(textures::IsLive(first));
    EXPECT_TRUE(textures::IsLive(second));
    EXPECT_EQ(list.uploader.destroyed, 1);

    // A pointer that was never a handle, a handle already released and nullptr are each ignored:
    // no further destroy, no destroy of an unknown texture, and the second texture stays the only
    // live one.
    int notATexture = 0;
    Metal_ReleaseTexture(&notATexture);
    Metal_ReleaseTexture(first);  // already gone
    Metal_ReleaseTexture(nullptr);
    EXPECT_EQ(list.uploader.destroyed, 1);
    EXPECT_EQ(list.uploader.unknownDestroys, 0);
    EXPECT_EQ(textures::LiveCount(), 1u);
}

TEST(TextureList, ReleasedOffTheOwnerThreadItsGlTextureGoesAtTheNextUpload) {
    TextureListFixture list;
    void* texture = make(list.device);
    // Released off the owner thread, the handle dies at once, but its GL texture is kept until the
    // owner's next UploadPending deletes it.
    std::thread worker([&] { Metal_ReleaseTexture(texture); });
    worker.join();
    EXPECT_FALSE(textures::IsLive(texture));
    EXPECT_EQ(list.uploader.alive.size(), 1u);
    textures::UploadPending();
    EXPECT_TRUE(list.uploader.alive.empty());
    EXPECT_TRUE(list.uploader.onlyOn(std::this_thread::get_id()));
}

TEST(TextureList, NothingIsMadeWithoutARunningListOrForBadInput) {
    FakeUploader uploader;
    std::vector<float> rgba = pixels(2, 2, 0.5f);
    // The slot starts at a non-null value so that every refused call below can be seen to leave it
    // untouched.
    void* slot = reinterpret_cast<void*>(0x1234);
    // Before any list is started, even valid pixels and dimensions create nothing.
    Metal_CreateTextureFromBytes(&uploader, &slot, rgba.data(), 2, 2);  // no list running
    EXPECT_EQ(slot, reinterpret_cast<void*>(0x1234));

    TextureListFixture list;
    // With a list running, each of these is refused: a device the list did not hand out, no
    // pixels, zero width, negative height, no slot, and an upload the uploader fails.
    Metal_CreateTextureFromBytes(&uploader, &slot, rgba.data(), 2, 2);  // not its device
    Metal_CreateTextureFromBytes(list.device, &slot, nullptr, 2, 2);
    Metal_CreateTextureFromBytes(list.device, &slot, rgba.data(), 0, 2);
    Metal_CreateTextureFromBytes(list.device, &slot, rgba.data(), 2, -1);
    Metal_CreateTextureFromBytes(list.device, nullptr, rgba.data(), 2, 2);
    list.uploader.failUploads = true;
    Metal_CreateTextureFromBytes(list.device, &slot, rgba.data(), 2, 2);
    EXPECT_EQ(slot, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(textures::LiveCount(), 0u);
}

TEST(TextureList, ShutdownFreesEveryTextureAndThenIgnoresCalls) {
    FakeUploader uploader;
    // Started directly rather than through the fixture, so the test can call Shutdown itself.
    void* device = textures::Start(&uploader);
    void* uploaded = make(device);
    void* queued = nullptr;
    std::thread worker([&] { queued = make(device); });
    worker.join();
    // orphaned is uploaded here and then released from another thread, so its GL texture waits for
    // an UploadPending that never comes before Shutdown; with uploaded that makes two live GL
    // textures, while queued has none yet.
    void* orphaned = make(device);
    std::thread releaser([&] { Metal_ReleaseTexture(orphaned); });
    releaser.join();
    ASSERT_EQ(uploader.alive.size(), 2u);

    textures::Shutdown();
    EXPECT_TRUE(uploader.alive.empty()) << "the uploaded and the orphaned GL textures are freed";
    EXPECT_EQ(textures::LiveCount(), 0u);
    EXPECT_FALSE(textures::IsLive(queued));

    // The length of the uploader's call log, so any later GL call would show up as growth.
    const size_t calls = uploader.threads.size();
    // After Shutdown, release, create, upload and a second Shutdown are all no-ops, and create
    // returns nullptr.
    Metal_ReleaseTexture(uploaded);
    EXPECT_EQ(make(device), nullptr);
    textures::UploadPending();
    textures::Shutdown();
    EXPECT_EQ(uploader.threads.size(), calls) << "no GL call after the shutdown";
}

TEST(TextureList, HandlesBecomeGlNamesForDrawing) {
    TextureListFixture list;
    void* uploaded = make(list.device);
    void* queued = nullptr;
    std::thread worker([&] { queued = make(list.device); });
    worker.join();
    // The uploader names textures in upload order: uploaded became 1 when it was created, and
    // queued becomes 2 here.
    textures::UploadPending();
    // released is uploaded and destroyed on the spot, leaving a handle that is no longer live.
    void* released = make(list.device);
    Metal_ReleaseTexture(released);

    // An id that is not a handle of the list, passed to ResolveTextureIds as the font texture.
    void* font = reinterpret_cast<void*>(intptr_t(777));
    ImDrawList drawList(nullptr);
    for (void* id : {uploaded, queued, font, released}) {
        ImDrawCmd cmd;
        cmd.TextureId = id;
        drawList.CmdBuffer.push_back(cmd);
    }
    ImDrawList* lists[] = {&drawList};
    ImDrawData data;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    // Rewrites each command's TextureId in place: live handles become their GL names, the font id
    // passes through unchanged, and a released handle becomes nullptr.
    textures::ResolveTextureIds(&data, font);

    EXPECT_EQ(drawList.CmdBuffer[0].TextureId, reinterpret_cast<void*>(intptr_t(1)));
    EXPECT_EQ(drawList.CmdBuffer[1].TextureId, reinterpret_cast<void*>(intptr_t(2)));
    EXPECT_EQ(drawList.CmdBuffer[2].TextureId, font);
    EXPECT_EQ(drawList.CmdBuffer[3].TextureId, nullptr) << "a released texture is never bound";
    drawList.CmdBuffer.clear();
}

// The editing run's side: textures only while it has the window's device,
// and replaced ones handed over to the next frame.
class RunTextures : public ::testing::Test {
protected:
    // Gives the engine the list's device in the role of the window's device.
    void SetUp() override { run.metalDevice = list.device; }
    // Loads a 4 × 3 texture of value into the display slot and returns what
    // LoadTextureFromBytesLocal returns: the texture the slot held before.
    void* display(float value) {
        std::vector<float> rgba = pixels(4, 3, value);
        return run.LoadTextureFromBytesLocal(rgba.data(), &run.imageTexture, 4, 3);
    }
    TextureListFixture list;
    PhotoEngine run;
};

TEST_F(RunTextures, WithoutTheWindowsDeviceNoTextureIsMade) {
    // Without a device, both loads return nullptr and leave every slot empty, including the
    // hand-over slot.
    run.metalDevice = nullptr;
    std::vector<float> rgba = pixels(4, 3, 0.5f);
    void* slot = nullptr;
    EXPECT_EQ(run.LoadTextureFromBytes(rgba.data(), &slot, 4, 3), nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(display(0.5f), nullptr);
    EXPECT_EQ(run.imageTexture, nullptr);
    EXPECT_EQ(run.imageTextureToRelease, nullptr);
}

// One way a display update makes no texture: no device, no pixels, or width 0.
struct NoTextureCase {
    const char* name;
    bool device;
    bool pixels;
    int width;
};
// Lets GoogleTest print a case by its name in failure messages.
void PrintTo(const NoTextureCase& c, std::ostream* os) { *os << c.name; }

class DisplayKept : public RunTextures, public ::testing::WithParamInterface<NoTextureCase> {};

// A display update that makes no texture leaves the shown one in place and
// hands nothing over for release.
TEST_P(DisplayKept, WhenNoNewTextureIsMade) {
    const NoTextureCase& c = GetParam();
    // A first display texture, made while the device is set, which the refused update must keep.
    display(0.5f);
    void* shown = run.imageTexture;
    ASSERT_NE(shown, nullptr);
    if (!c.device) run.metalDevice = nullptr;
    std::vector<float> rgba = pixels(4, 3, 0.7f);
    // The refused load still returns the shown texture and leaves it in the slot, so nothing is
    // handed over.
    EXPECT_EQ(run.LoadTextureFromBytesLocal(c.pixels ? rgba.data() : nullptr, &run.imageTexture, c.width, 3), shown);
    EXPECT_EQ(run.imageTexture, shown);
    EXPECT_EQ(run.imageTextureToRelease, nullptr);
    // With both hand-over slots empty, the hand-over releases nothing and the shown texture stays
    // the only live one.
    textures::ReleaseHandedOver(run.imageTextureToRelease, run.originalTextureToRelease);
    EXPECT_TRUE(textures::IsLive(shown));
    EXPECT_EQ(textures::LiveCount(), 1u);
}

const NoTextureCase kNoTextureCases[] = {
    {"WithoutTheWindowsDevice", false, true, 4},
    {"WithoutPixels", true, false, 4},
    {"OfNoWidth", true, true, 0},
};

// Each instance is named after its case, e.g.
// Editor/DisplayKept.WhenNoNewTextureIsMade/WithoutPixels.
INSTANTIATE_TEST_SUITE_P(Editor, DisplayKept, ::testing::ValuesIn(kNoTextureCases),
                         [](const ::testing::TestParamInfo<NoTextureCase>& info) { return std::string(info.param.name); });

TEST_F(RunTextures, LoadTextureFromBytesReturnsWhatTheSlotHeld) {
    std::vector<float> rgba = pixels(4, 3, 0.5f);
    void* slot = nullptr;
    // The slot held nullptr, so the first load returns nullptr. The second returns the first
    // texture and puts a new one in the slot without releasing the old one.
    EXPECT_EQ(run.LoadTextureFromBytes(rgba.data(), &slot, 4, 3), nullptr);
    void* first = slot;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(run.LoadTextureFromBytes(rgba.data(), &slot, 4, 3), first);
    EXPECT_NE(slot, first);
    EXPECT_TRUE(textures::IsLive(first)) << "the caller decides what becomes of it";
}

TEST_F(RunTextures, TwoReplacementsBetweenFramesReleaseBoth) {
    void* first = nullptr;
    // Three display updates run on a thread other than the owner, as between two frames; each
    // replaced texture is handed over instead of released.
    std::thread preview([&] {
        display(0.1f);
        first = run.imageTexture;
        display(0.2f);
        display(0.3f);
    });
    preview.join();
    void* shown = run.imageTexture;
    // All three stay live until the hand-over, even though two of them were replaced.
    EXPECT_EQ(textures::LiveCount(), 3u);

    // A single hand-over releases both replaced textures, leaving only the shown one.
    textures::ReleaseHandedOver(run.imageTextureToRelease, run.originalTextureToRelease);
    EXPECT_EQ(run.imageTextureToRelease, nullptr);
    EXPECT_EQ(textures::LiveCount(), 1u);
    EXPECT_TRUE(textures::IsLive(shown));
    EXPECT_FALSE(textures::IsLive(first));
    // All three were made off the owner thread, so none was uploaded; only the shown one is
    // uploaded now, and it is the sole GL texture.
    textures::UploadPending();
    EXPECT_EQ(list.uploader.alive.size(), 1u);
    EXPECT_TRUE(list.uploader.onlyOn(std::this_thread::get_id()));
}

TEST_F(RunTextures, ClearingTheImageHandsBothTexturesOver) {
    std::vector<float> rgba = pixels(4, 3, 0.5f);
    display(0.5f);
    run.LoadTextureFromBytes(rgba.data(), &run.originalTexture, 4, 3);
    display(0.6f);  // the first display texture waits in its slot
    // ClearImageData empties both slots and hands their textures over, so together with the one
    // already waiting, all three are released by a single ReleaseHandedOver.
    run.ClearImageData();
    EXPECT_EQ(run.imageTexture, nullptr);
    EXPECT_EQ(run.originalTexture, nullptr);
    textures::ReleaseHandedOver(run.imageTextureToRelease, run.originalTextureToRelease);
    EXPECT_EQ(textures::LiveCount(), 0u);
}

}  // namespace
