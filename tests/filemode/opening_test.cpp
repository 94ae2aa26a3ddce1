// Opening files: one path goes into the editor, several build the batch
// list; a run that is not in file mode loads nothing.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_mode_fixture.h"
#include "rgb_profile_fixtures.h"

namespace {

class FileOpening : public FileModeTest {
protected:
    FileModeProduct run;
};

TEST_F(FileOpening, OnePathOpensTheEditorAndRunsThePreview) {
    const std::string path = writePicture("portrait.png", FIF_PNG, 40, 30);
    run.LoadMainImage({path});
    run.StopNetProcessing();
    EXPECT_EQ(run.currentFile, path);
    EXPECT_EQ(run.imageHandler.mainImage.width, 40);
    EXPECT_EQ(run.imageHandler.mainImage.height, 30);
    EXPECT_TRUE(run.netResultValid);
    EXPECT_GT(run.network->runs, 0);
    EXPECT_TRUE(listedPaths(run).empty());
    EXPECT_EQ(run.batchState, 0);
    EXPECT_TRUE(ImGui::notifications.empty());

    // The next file replaces it.
    const std::string next = writePicture("next.bmp", FIF_BMP, 12, 20);
    run.LoadImageFromFile(next);
    run.StopNetProcessing();
    EXPECT_EQ(run.currentFile, next);
    EXPECT_EQ(run.imageHandler.mainImage.width, 12);
}

// The view follows the photo shown: each opened photo hands the renderer
// its own profile, and a photo without one hands it none (sRGB) rather than
// leaving it drawing through the photo opened before.
TEST_F(FileOpening, TheViewFollowsTheProfileOfEachOpenedPhoto) {
    const std::vector<unsigned char> adobe = adobeLikeProfileBytes();
    const std::string withProfile = writePicture("adobe.jpg", FIF_JPEG, 40, 30, adobe, JPEG_QUALITYSUPERB);
    const std::string without = writePicture("plain.jpg", FIF_JPEG, 40, 30);
    const struct {
        const char* name;
        const std::string& path;
        bool changed;  // the renderer is told to fetch the profile again
        std::vector<unsigned char> profile;
    } steps[] = {
        {"photo A, with a profile", withProfile, true, adobe},
        {"photo B, without", without, true, {}},
        {"photo B again", without, false, {}},
        {"photo A again", withProfile, true, adobe},
    };
    unsigned char* fetched = nullptr;
    unsigned length = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        run.LoadImageFromFile(step.path);
        run.StopNetProcessing();
        ASSERT_EQ(run.currentFile, step.path);
        EXPECT_EQ(run.IsICCChanged(), step.changed);
        run.imageHandler.GetICC(&fetched, &length);
        EXPECT_EQ(std::vector<unsigned char>(fetched, fetched + length), step.profile);
        EXPECT_FALSE(run.IsICCChanged());
    }
    delete[] fetched;
}

TEST_F(FileOpening, TwoPathsBuildTheListAndLoadTheirThumbnails) {
    const std::string a = writePicture("a.jpg", FIF_JPEG, 40, 30);
    const std::string b = writePicture("b.png", FIF_PNG, 30, 40);
    run.LoadMainImage({a, b});
    EXPECT_EQ(listedPaths(run), (std::vector<std::string>{a, b}));
    ASSERT_TRUE(loaderEnded(run));
    EXPECT_EQ(run.batchState, 2);
    EXPECT_EQ(run.imageHandler.mainImage.data, nullptr);  // still the file screen
    {
        std::lock_guard<std::mutex> guard(run.batchLock);
        EXPECT_EQ(run.batchList[0].name, "pg");  // 40 pixels show 2 characters
        EXPECT_EQ(run.batchList[0].width, 40);
        EXPECT_EQ(run.batchList[1].height, 40);
        EXPECT_EQ(run.batchList[1].state, 0);
    }
    // One more path while the list holds some joins the list; a path
    // already listed is not added twice.
    const std::string c = writePicture("c.tif", FIF_TIFF, 20, 20);
    run.LoadMainImage({c});
    run.LoadMainImage({a, c});
    run.AddImageToListFiles(b);
    EXPECT_EQ(listedPaths(run), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(run.imageHandler.mainImage.data, nullptr);
    ASSERT_TRUE(loaderEnded(run));
}

// The toast says why where the loader knows: a file cut short (its last 20
// bytes gone, or a JPEG's all but the first 300, inside its tables) ends
// before its image data; a PNG whose compressed data is damaged, or a JPEG
// with a stray marker in its scan, has its image data damaged.
TEST_F(FileOpening, AFileThatCannotBeLoadedIsReported) {
    using Bytes = std::vector<unsigned char>;
    const std::string cutShort = ": the file ends before its image data";
    const std::string damaged = ": its image data is damaged";
    const auto withoutLast20 = [](Bytes file) { return Bytes(file.begin(), file.end() - 20); };
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;  // FIF_UNKNOWN: text
        std::function<Bytes(Bytes)> spoil;
        const char* why;
    } cases[] = {
        {"notes.png", FIF_UNKNOWN, nullptr, ""},
        {"cut.jpg", FIF_JPEG, withoutLast20, cutShort.c_str()},
        {"cut.png", FIF_PNG, withoutLast20, cutShort.c_str()},
        {"cut.tif", FIF_TIFF, withoutLast20, cutShort.c_str()},
        {"cut.webp", FIF_WEBP, withoutLast20, cutShort.c_str()},
        {"head.jpg", FIF_JPEG, [](Bytes file) { return Bytes(file.begin(), file.begin() + 300); }, cutShort.c_str()},
        {"damaged.png", FIF_PNG, withDamagedPngData, damaged.c_str()},
        {"stray.jpg", FIF_JPEG, [](Bytes file) { return withMarkerInScan(file, 0x02); }, damaged.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImGui::notifications.clear();
        std::string path = writeText(c.name, "not a picture");
        if (c.format != FIF_UNKNOWN) {
            FIBITMAP* bitmap = makeBitmap24(40, 30);
            path = dir.write(c.name, c.spoil(encode(c.format, bitmap, 0)));
            FreeImage_Unload(bitmap);
        }
        run.LoadMainImage({path});
        const std::vector<ToastRecord> toasts = toastRecords();
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].content, "Failed to load image " + path + c.why);
        EXPECT_EQ(toasts[0].title, "Marolventa Testprodukt Error");
        EXPECT_EQ(toasts[0].dismissTime, 36000000);
        EXPECT_EQ(run.imageHandler.mainImage.data, nullptr);
        EXPECT_TRUE(run.currentFile.empty());
        run.LoadMainImage({});
        EXPECT_EQ(ImGui::notifications.size(), 1u);
    }
}

TEST_F(FileOpening, ARunNotInFileModeRefuses) {
    FakeProduct filterRun;
    filterRun.installNetworks(4, invertWithMask);
    const std::string path = writePicture("portrait.png", FIF_PNG, 40, 30);
    EXPECT_FALSE(filterRun.LoadMainTextureFromFile(path));
    EXPECT_EQ(filterRun.imageHandler.mainImage.data, nullptr);
    EXPECT_TRUE(filterRun.currentFile.empty());
}

TEST_F(FileOpening, FloatPixelsComeTopDownAsRgba) {
    const std::string path = writePicture("portrait.png", FIF_PNG, 5, 3);
    image_template<float> out{0, 0, 0, nullptr};
    ASSERT_TRUE(run.LoadFloatTextureDataFromFile(path, out));
    EXPECT_EQ(out.width, 5);
    EXPECT_EQ(out.height, 3);
    EXPECT_EQ(out.numChannels, 4);
    // makeBitmap24: red 9x + 20, green 13y + 10 from the top, opaque.
    const float* bottomRight = out.data + (2 * 5 + 4) * 4;
    EXPECT_FLOAT_EQ(bottomRight[0], (9 * 4 + 20) / 255.0f);
    EXPECT_FLOAT_EQ(bottomRight[1], (13 * 2 + 10) / 255.0f);
    EXPECT_FLOAT_EQ(bottomRight[3], 1.0f);
    delete[] out.data;
    image_template<float> none{0, 0, 0, nullptr};
    EXPECT_FALSE(run.LoadFloatTextureDataFromFile(writeText("x.jpg", "text"), none));
    EXPECT_EQ(none.data, nullptr);
}

}  // namespace
