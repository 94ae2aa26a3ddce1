// The thumbnail loader: thumbnails and names from real files, entries that
// cannot be read leave the list, and the passes the loader makes while the
// frame edits the list (held at a gate). Built with -DMAROLVENTA_TSAN=ON this
// is the race check of the batch list.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ImageHandler.h"
#include "file_mode_fixture.h"
#include "icc_fixtures.h"
#include "libjpeg_file.h"
#include "metal_textures.h"

namespace {

using namespace std::chrono_literals;

// Thumbnails that pass a gate first, with a stand-in texture: the loader then
// counts them as loaded.
class GatedRun : public FileModeProduct {
public:
    ~GatedRun() override { StopBatchLoader(); }
    bool LoadBatchTextureFromFile(BatchImage* entry) override {
        {
            std::lock_guard<std::mutex> guard(readLock);
            read.push_back(entry->path);
        }
        if (gate) gate->pass();
        const bool loaded = PhotoEngine::LoadBatchTextureFromFile(entry);
        if (loaded) entry->texture = &stand_in;
        return loaded;
    }
    std::vector<std::string> readPaths() {
        std::lock_guard<std::mutex> guard(readLock);
        return read;
    }
    NetworkGate* gate = nullptr;
    int stand_in = 0;
    std::mutex readLock;
    std::vector<std::string> read;
};

// Thumbnails of real files.
class Thumbnails : public FileModeTest {};

// The loader thread against the frame's edits.
class BatchLoader : public FileModeTest {
protected:
    // A run whose loader waits at the closed gate before its first file.
    std::unique_ptr<GatedRun> heldRun(const std::vector<std::string>& paths) {
        auto run = std::make_unique<GatedRun>();
        run->gate = &gate;
        gate.close();
        run->LoadMainImage(paths);
        gate.waitForArrivals(1);
        return run;
    }
    // Opens the gate from another thread a little later, for calls that wait.
    std::thread openLater() {
        return std::thread([this] {
            std::this_thread::sleep_for(20ms);
            gate.open();
        });
    }
    std::vector<std::string> pictures(std::initializer_list<const char*> names) {
        std::vector<std::string> paths;
        for (const char* name : names) paths.push_back(writePicture(name, FIF_PNG, 20, 20));
        return paths;
    }
    NetworkGate gate;
};

TEST_F(Thumbnails, LargePhotoGetsA250PixelThumbnailAndAShortName) {
    FileModeProduct run;
    const std::string name = "wedding_portrait_of_the_couple_at_sunset.jpg";
    const std::string photo = writePicture(name, FIF_JPEG, 4000, 3000, {}, JPEG_QUALITYNORMAL);
    const std::string small = writePicture("small.png", FIF_PNG, 60, 45);
    run.LoadMainImage({photo, small});
    ASSERT_TRUE(loaderEnded(run));
    std::lock_guard<std::mutex> guard(run.batchLock);
    ASSERT_EQ(run.batchList.size(), 2u);
    EXPECT_EQ(run.batchList[0].width, 333);
    EXPECT_EQ(run.batchList[0].height, 250);
    EXPECT_EQ(run.batchList[0].name, name.substr(name.size() - 22));  // 333 / 15 characters
    EXPECT_EQ(run.batchList[0].path, photo);
    EXPECT_EQ(run.batchList[1].width, 60);  // small enough to keep its size
    EXPECT_EQ(run.batchList[1].name, ".png");  // 60 pixels show 4 characters
}

// Keeps what each texture would show: RGBA bytes, rows top-down.
class KeptUploads : public TextureUploader {
public:
    unsigned Upload(const uint8_t* rgba, int width, int height) override {
        uploads.emplace_back(rgba, rgba + size_t(width) * size_t(height) * 4);
        return unsigned(uploads.size());
    }
    void Destroy(unsigned) override {}
    std::vector<std::vector<uint8_t>> uploads;
};

// Samples the CMYK cube: each ink taken off white and squared, far from the
// plain formula, as Lab.
int squaredInksToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* toLab) {
    const double white = 1.0 - in[3] / 65535.0;
    double rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = ((1.0 - in[c] / 65535.0) * white) * ((1.0 - in[c] / 65535.0) * white);
    cmsCIELab lab;
    cmsDoTransform(toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

std::vector<unsigned char> squaredInksProfileBytes() { return cmykProfileBytes(squaredInksToLab, 9); }

// A grey and a CMYK photo's thumbnails show the colours the opened photo
// has: both come through the photo's profile.
TEST_F(Thumbnails, GreyAndCmykPhotosShowTheColoursOfTheOpenedPhoto) {
    KeptUploads uploader;
    void* device = textures::Start(&uploader);
    const int width = 32, height = 8;
    // Dark to light, where a profile's curve and the plain reading part most.
    const auto ramp = [](int x, int, int c) { return uint8_t(c == 3 ? 255 - x * 3 : x * 8); };
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } photos[] = {
        {"grey.jpg", libjpegFile(JCS_GRAYSCALE, 1, width, height, greyProfileBytes(), ramp)},
        {"cmyk.jpg", libjpegFile(JCS_CMYK, 4, width, height, squaredInksProfileBytes(), ramp)},
    };
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.name);
        const std::string path = dir.write(photo.name, photo.file);
        FileModeProduct run;
        run.metalDevice = device;
        BatchImage entry;
        entry.path = path;
        uploader.uploads.clear();
        ASSERT_TRUE(run.LoadBatchTextureFromFile(&entry));
        ASSERT_EQ(entry.width, width);
        ASSERT_EQ(entry.height, height);
        ASSERT_EQ(uploader.uploads.size(), 1u);
        const std::vector<uint8_t>& thumbnail = uploader.uploads[0];
        Metal_ReleaseTexture(entry.texture);

        ImageHandler opened;
        bool error = false;
        std::string text;
        ASSERT_TRUE(opened.loadMainImage(path, error, text)) << text;
        ASSERT_EQ(icc_fixtures::spaceOf({opened.iccProfile, opened.iccProfile + opened.iccProfileSize}),
                  cmsSigRgbData)
            << "the opened photo came through its profile";
        int off = 0;
        for (size_t i = 0; i < size_t(width) * height; ++i)
            for (size_t k = 0; k < 3; ++k) {
                const int shown = thumbnail[i * 4 + k];
                const int photoShown = textures::ToByte(opened.mainImage.data[i * 3 + k]);
                if (std::abs(shown - photoShown) > 1 && ++off <= 5)
                    ADD_FAILURE() << "pixel " << i << " channel " << k << ": thumbnail " << shown << ", photo "
                                  << photoShown;
            }
        EXPECT_EQ(off, 0);
        opened.ClearImageData();
    }
    textures::Shutdown();
}

TEST_F(Thumbnails, UnreadableEntriesLeaveTheListAndAnEmptyListEndsTheBatch) {
    FileModeProduct run;
    const std::string good = writePicture("good.png", FIF_PNG, 30, 30);
    const std::string text = writeText("notes.png", "not a picture");
    const std::string missing = dir.file("missing.jpg");
    run.LoadMainImage({text, good, missing});
    ASSERT_TRUE(loaderEnded(run));
    EXPECT_EQ(listedPaths(run), (std::vector<std::string>{good}));
    EXPECT_EQ(run.batchState, 2);
    EXPECT_TRUE(ImGui::notifications.empty());  // they leave silently
    EXPECT_FALSE(run.pendingError.IsPending());

    FileModeProduct other;
    other.LoadMainImage({text, missing});
    ASSERT_TRUE(loaderEnded(other));
    EXPECT_TRUE(listedPaths(other).empty());
    EXPECT_EQ(other.batchState, 0);
}

TEST_F(BatchLoader, RestartSetsEveryEntryWaitingAgain) {
    GatedRun run;
    run.LoadMainImage(pictures({"a.png", "b.png"}));
    ASSERT_TRUE(loaderEnded(run));
    {
        std::lock_guard<std::mutex> guard(run.batchLock);
        for (BatchImage& entry : run.batchList) entry.state = 3;
    }
    run.batchState = 6;
    run.LoadBatching();
    ASSERT_TRUE(loaderEnded(run));
    EXPECT_EQ(run.batchState, 2);
    std::lock_guard<std::mutex> guard(run.batchLock);
    for (const BatchImage& entry : run.batchList) EXPECT_EQ(entry.state, 0);
}

TEST_F(BatchLoader, AnEntryRemovedDuringAPassCausesAnotherPass) {
    const std::vector<std::string> p = pictures({"a.png", "b.png", "c.png"});
    auto run = heldRun({p[0], p[1]});  // reading a
    // Added without asking the loader: only a further pass sees it.
    run->AddImageToListFiles(p[2]);
    run->RemoveBatchEntry(p[1]);
    gate.open();
    ASSERT_TRUE(loaderEnded(*run));
    EXPECT_EQ(run->readPaths(), p);
    EXPECT_EQ(listedPaths(*run), (std::vector<std::string>{p[0], p[2]}));
    std::lock_guard<std::mutex> guard(run->batchLock);
    for (const BatchImage& entry : run->batchList) EXPECT_EQ(entry.texture, &run->stand_in) << entry.path;
}

TEST_F(BatchLoader, WithoutARequestNoFurtherPassIsMade) {
    const std::vector<std::string> p = pictures({"a.png", "b.png", "c.png"});
    auto run = heldRun({p[0], p[1]});
    run->AddImageToListFiles(p[2]);
    gate.open();
    ASSERT_TRUE(loaderEnded(*run));
    EXPECT_EQ(run->readPaths().size(), 2u);
    // A request after the loader ended starts a new one for what is left.
    run->LoadBatching();
    ASSERT_TRUE(loaderEnded(*run));
    EXPECT_EQ(run->readPaths(), p);
}

TEST_F(BatchLoader, ClearingStopsTheLoaderBeforeTheListGoes) {
    const std::vector<std::string> p = pictures({"a.png", "b.png", "c.png", "d.png"});
    auto run = heldRun(p);
    std::thread opener = openLater();
    testing::internal::CaptureStdout();
    run->ClearBatching();
    const std::string printed = testing::internal::GetCapturedStdout();
    opener.join();
    EXPECT_FALSE(run->batchThread.joinable());
    EXPECT_TRUE(listedPaths(*run).empty());
    EXPECT_EQ(run->batchState, 0);
    EXPECT_EQ(run->readPaths().size(), 1u);  // nothing after the file being read
    EXPECT_EQ(printed.rfind("Releasing 3 ", 0), 0u) << printed;
    EXPECT_NE(printed.find("Releasing 0 "), std::string::npos);
    // The list can be built again.
    run->LoadMainImage({p[0], p[1]});
    ASSERT_TRUE(loaderEnded(*run));
    EXPECT_EQ(listedPaths(*run).size(), 2u);
}

TEST_F(BatchLoader, DeletingARunWaitsForItsLoader) {
    auto run = heldRun(pictures({"a.png", "b.png", "c.png"}));
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        opened = true;
        gate.open();
    });
    testing::internal::CaptureStdout();
    run.reset();
    const bool waited = opened.load();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(waited) << "the run was gone while its loader was still inside it";
    opener.join();
}

// A file format the image library knows only in this program. The library
// asks it whether a file is one of its own while the loader reads the file's
// first bytes; for a file that starts with kHeldMark it waits at the gate
// first, which holds the loader inside its read of that file. It never
// claims a file, so every file reads as it would without it.
class HeldRead {
public:
    static constexpr char kHeldMark[] = "marolventa held read";

    explicit HeldRead(NetworkGate& gate) {
        // Registered once while the library lives; a library made again
        // has lost it.
        if (FreeImage_GetFIFFromFormat(kFormat) == FIF_UNKNOWN)
            FreeImage_RegisterLocalPlugin(init, kFormat, "held read", "heldread", nullptr);
        gate_ = &gate;
    }
    ~HeldRead() { gate_ = nullptr; }
    HeldRead(const HeldRead&) = delete;
    HeldRead& operator=(const HeldRead&) = delete;

private:
    static constexpr char kFormat[] = "MAROLVENTA-HELD-READ";

    static void DLL_CALLCONV init(Plugin* plugin, int) {
        plugin->format_proc = [] { return kFormat; };
        plugin->validate_proc = validate;
    }
    static BOOL DLL_CALLCONV validate(FreeImageIO* io, fi_handle handle) {
        char start[sizeof kHeldMark - 1] = {};
        if (gate_ && io->read_proc(start, 1, sizeof start, handle) == sizeof start &&
            std::memcmp(start, kHeldMark, sizeof start) == 0) {
            gate_->pass();
        }
        return FALSE;
    }
    static inline NetworkGate* gate_ = nullptr;
};

// The editing run itself, with no product destructor that stops the loader
// first: deleting it waits while the loader is still reading a file, seen
// open by the process, until the read is let go.
TEST_F(BatchLoader, DeletingTheEditingRunWaitsForALoaderThatIsReading) {
    HeldRead hold(gate);
    gate.close();
    const std::string held = writeText("held.photo", std::string(HeldRead::kHeldMark) + " until the gate opens");
    // Whether the process has the file open: the loader, while it reads it.
    auto heldOpen = [&] {
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(fd.path(), ec) == held) return true;
        }
        return false;
    };

    auto run = std::make_unique<PhotoEngine>();
    run->standalone = true;
    run->LoadMainImage({held, writePicture("b.png", FIF_PNG, 20, 20)});
    gate.waitForArrivals(1);
    EXPECT_TRUE(heldOpen()) << "the loader is held without the file open";
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        released = true;
        gate.open();
    });
    testing::internal::CaptureStdout();
    run.reset();
    const bool waited = released.load();
    testing::internal::GetCapturedStdout();
    releaser.join();
    EXPECT_TRUE(waited) << "the run was gone while its loader was still reading";
    EXPECT_FALSE(heldOpen()) << "the loader still has the file open";
}

}  // namespace
