// Saving in file mode step by step, and the written file read back: its
// name, size, depth, profile and stored orientation.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageHandler.h"
#include "child_report.h"
#include "file_mode.h"
#include "file_mode_fixture.h"
#include "icc_fixtures.h"
#include "image_file_source.h"
#include "other_owner.h"
#include "replace_rights.h"
#include "file_writing.h"
#include "paths.h"
#include "png_with_profile.h"
#include "rgb_profile_fixtures.h"

namespace {

std::vector<unsigned char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Saving : public FileModeTest {
protected:
    // Opens a picture in the editor and waits for its preview pass.
    void open(const std::string& path) {
        run.LoadMainImage({path});
        run.StopNetProcessing();
        ASSERT_EQ(run.currentFile, path);
    }
    // Runs the save steps to their end; the number of steps it took.
    int finishSave() {
        testing::internal::CaptureStdout();
        int steps = 0;
        while (run.saving && steps < 10) {
            run.UpdateSave(false);
            ++steps;
        }
        printed = testing::internal::GetCapturedStdout();
        return steps;
    }

    FileModeProduct run;
    std::string printed;
    const std::vector<unsigned char> srgb = srgbProfileBytes();
};

TEST_F(Saving, StepsRunOneACallWithTheirTextsAndProgress) {
    open(writePicture("portrait.png", FIF_PNG, 40, 30));
    run.SaveBesideOpenFile();
    const std::string target = dir.file("portrait-retouched.png");
    EXPECT_EQ(run.savePath, target);
    EXPECT_TRUE(run.saving);
    EXPECT_TRUE(run.processing);  // the progress popup shows
    EXPECT_EQ(run.saveStep, 0);
    EXPECT_EQ(run.progressText, "portrait-retouched.png");

    struct Step {
        int saveStep;
        float progress;
        bool saving;
    };
    const Step steps[] = {{1, 0.25f, true}, {2, 0.5f, true}, {3, 0.75f, true}, {4, 1.0f, true}, {4, 1.0f, false}};
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < std::size(steps); ++i) {
        run.UpdateSave(false);
        EXPECT_EQ(run.saveStep, steps[i].saveStep) << "call " << i;
        EXPECT_FLOAT_EQ(run.progress, steps[i].progress) << "call " << i;
        EXPECT_EQ(run.saving, steps[i].saving) << "call " << i;
        EXPECT_EQ(std::filesystem::exists(target), i == 4) << "call " << i;
        if (i == 0) {
            EXPECT_EQ(run.progressText, "Saving.. portrait-retouched.png");
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File: " + run.currentFile + "\nSize: 40x30\n");
    EXPECT_FALSE(run.processing);
    EXPECT_EQ(run.progressText, "");
    EXPECT_TRUE(run.saveWritten);
    EXPECT_EQ(run.imageHandler.outputRGBA, nullptr);
    const std::vector<ToastRecord> toasts = toastRecords();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Image saved");
    EXPECT_EQ(toasts[0].content, target);
    // Further calls change nothing.
    run.UpdateSave(false);
    EXPECT_EQ(run.saveStep, 4);
}

struct FormatCase {
    const char* name;
    FREE_IMAGE_FORMAT format;
    int flags;
    FREE_IMAGE_TYPE savedType;
    unsigned savedBits;
    bool holdsProfile;  // the format can carry an ICC profile
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SavedFormats : public Saving, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SavedFormats, KeepSizeProfileAndTheFilesOwnFormat) {
    const FormatCase& c = GetParam();
    const std::string source = writePicture(std::string("portrait.") + c.name, c.format, 40, 30, srgb, c.flags);
    const std::vector<unsigned char> sourceBytes = fileBytes(source);
    open(source);
    run.SaveBesideOpenFile();
    finishSave();
    const std::string saved = dir.file(std::string("portrait-retouched.") + c.name);
    ASSERT_TRUE(run.saveWritten) << printed;
    EXPECT_EQ(run.savePath, saved);
    EXPECT_EQ(fileBytes(source), sourceBytes);  // the source is never touched

    EXPECT_EQ(FreeImage_GetFileType(saved.c_str(), 0), c.format);
    image_io::BitmapPtr back(FreeImage_Load(c.format, saved.c_str(), 0));
    ASSERT_TRUE(back);
    EXPECT_EQ(FreeImage_GetWidth(back.get()), 40u);
    EXPECT_EQ(FreeImage_GetHeight(back.get()), 30u);
    EXPECT_EQ(FreeImage_GetImageType(back.get()), c.savedType);
    EXPECT_EQ(FreeImage_GetBPP(back.get()), c.savedBits);
    // The profile as the loaders read it (the image library drops a PNG's).
    const std::vector<unsigned char> profile = image_io::loadImageFile(saved, 0).profile;
    EXPECT_EQ(profile, c.holdsProfile ? srgb : std::vector<unsigned char>());
    struct stat st;
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, platform::defaultFileMode());
}

INSTANTIATE_TEST_SUITE_P(Formats, SavedFormats,
                         // An opaque PNG is written without its alpha channel.
                         ::testing::Values(FormatCase{"jpg", FIF_JPEG, JPEG_QUALITYSUPERB, FIT_BITMAP, 24, true},
                                           FormatCase{"png", FIF_PNG, 0, FIT_BITMAP, 24, true},
                                           FormatCase{"tif", FIF_TIFF, 0, FIT_RGB16, 48, true},
                                           FormatCase{"bmp", FIF_BMP, 0, FIT_BITMAP, 24, false}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(Saving, PngHoldsTheResultAndTheMaskAsAlpha) {
    open(writePicture("portrait.png", FIF_PNG, 40, 30));
    run.ownMask = true;  // the mask option: the product's alpha is saved
    run.SaveBesideOpenFile();
    finishSave();
    ASSERT_TRUE(run.saveWritten);
    image_io::BitmapPtr back(FreeImage_Load(FIF_PNG, run.savePath.c_str(), 0));
    ASSERT_TRUE(back);
    EXPECT_EQ(FreeImage_GetBPP(back.get()), 32u);
    float* expected = nullptr;
    ASSERT_TRUE(run.GetOutputImage(expected, nullptr, true));
    ASSERT_NE(expected, nullptr);
    bool sawClear = false, sawOpaque = false;
    for (int y = 0; y < 30; ++y) {
        const BYTE* row = FreeImage_GetScanLine(back.get(), 29 - y);
        for (int x = 0; x < 40; ++x) {
            const float* want = expected + (size_t(y) * 40 + x) * 4;
            const BYTE* got = row + x * 4;
            ASSERT_EQ(got[FI_RGBA_RED], image_io::toByte(want[0])) << x << "," << y;
            ASSERT_EQ(got[FI_RGBA_GREEN], image_io::toByte(want[1])) << x << "," << y;
            ASSERT_EQ(got[FI_RGBA_BLUE], image_io::toByte(want[2])) << x << "," << y;
            ASSERT_EQ(got[FI_RGBA_ALPHA], image_io::toByte(want[3])) << x << "," << y;
            sawClear = sawClear || got[FI_RGBA_ALPHA] == 0;
            sawOpaque = sawOpaque || got[FI_RGBA_ALPHA] == 255;
        }
    }
    delete[] expected;
    EXPECT_TRUE(sawClear && sawOpaque);
}

// A photo stored sideways is saved as it was stored, with its orientation
// tag, where the format keeps EXIF, so a viewer turns it once; in a format
// that keeps none it is saved upright.
TEST_F(Saving, AStoredOrientationIsKeptWhereTheFormatHoldsIt) {
    FIBITMAP* bitmap = makeBitmap24(40, 30);
    FreeImage_CreateICCProfile(bitmap, const_cast<unsigned char*>(srgb.data()), long(srgb.size()));
    const std::string source = dir.write("turned.jpg", withExifOrientation(encode(FIF_JPEG, bitmap, JPEG_QUALITYSUPERB), 6));
    FreeImage_Unload(bitmap);
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;
        unsigned width, height;
        int orientation;
    } cases[] = {
        {"saved.jpg", FIF_JPEG, 40, 30, 6},
        {"saved.png", FIF_PNG, 30, 40, 0},
        {"saved.tif", FIF_TIFF, 30, 40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(source);
        EXPECT_EQ(run.imageHandler.mainImage.width, 30);  // upright in the editor
        run.StartSave(dir.file(c.name), true);
        finishSave();
        ASSERT_TRUE(run.saveWritten);
        image_io::BitmapPtr stored(FreeImage_Load(c.format, run.savePath.c_str(), JPEG_ACCURATE));
        ASSERT_TRUE(stored);
        EXPECT_EQ(FreeImage_GetWidth(stored.get()), c.width);
        EXPECT_EQ(FreeImage_GetHeight(stored.get()), c.height);
        EXPECT_EQ(image_io::exifOrientation(stored.get()), c.orientation);
        if (c.format != FIF_PNG) {
            EXPECT_EQ(profileOf(stored.get()), srgb);
        }
    }
}

// The saved pixels are RGB: a grey profile kept from the source would
// describe other pixels, and colour-managed readers refuse such a file.
TEST_F(Saving, AProfileOfOtherPixelsIsNotWritten) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(grey, nullptr, &length);
    std::vector<unsigned char> greyBytes(length);
    cmsSaveProfileToMem(grey, greyBytes.data(), &length);
    cmsCloseProfile(grey);

    open(writePicture("portrait.jpg", FIF_JPEG, 40, 30, greyBytes, JPEG_QUALITYSUPERB));
    run.SaveBesideOpenFile();
    finishSave();
    ASSERT_TRUE(run.saveWritten);
    image_io::BitmapPtr saved(FreeImage_Load(FIF_JPEG, run.savePath.c_str(), 0));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(profileOf(saved.get()).empty());
}

// A profile the format's writer refuses (libpng: rendering intent 5) is left
// out: the save goes through and its toast says so on its one line.
TEST_F(Saving, AProfileTheWriterRefusesIsLeftOutAndSaid) {
    open(writePicture("portrait.jpg", FIF_JPEG, 40, 30, srgbWithIntentFiveBytes(), JPEG_QUALITYSUPERB));
    const struct {
        const char* name;
        bool leftOut;
    } cases[] = {{"saved.png", true}, {"saved.tif", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImGui::notifications.clear();
        run.StartSave(dir.file(c.name), true);
        finishSave();
        ASSERT_TRUE(run.saveWritten);
        const std::vector<ToastRecord> toasts = toastRecords();
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].title, "Image saved");
        EXPECT_EQ(toasts[0].content,
                  run.savePath + (c.leftOut ? " - saved without the photo's colour profile, which cannot be used" : ""));
        EXPECT_EQ(printed.find("without the photo's colour profile") != std::string::npos, c.leftOut) << printed;
        const image_io::LoadedFile stored = image_io::loadImageFile(run.savePath, 0);
        ASSERT_EQ(stored.status, image_io::LoadStatus::Loaded);
        EXPECT_EQ(stored.profile.empty(), c.leftOut);
    }
}

// What a save says of the photo's profile, said once on the console and in
// the saved toast: an unusable profile (cut short) is left out of every
// format; an RGB profile the file cannot carry (BMP keeps none, libpng
// refuses intent 7) has the pixels converted through it to sRGB, so the file
// shows what Little CMS makes of the result's pixels.
enum class Said { Nothing, LeftOut, Converted };

struct ProfileSave {
    const char* name;
    const char* source;  // TIFF carries the header libpng refuses; a PNG is written as LodePNG writes it
    std::vector<unsigned char> (*profile)();
    const char* target;
    Said said;
};
void PrintTo(const ProfileSave& c, std::ostream* os) { *os << c.name; }

std::vector<unsigned char> adobeIntentSevenBytes() { return withRenderingIntent(adobeLikeProfileBytes(), 7); }

class ProfileSaves : public Saving, public ::testing::WithParamInterface<ProfileSave> {};

// The result's pixels as a viewer reads them: R, G, B bytes, rows top-down.
std::vector<uint8_t> savedRgb(const std::string& path) {
    image_io::BitmapPtr stored(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0));
    image_io::BitmapPtr rgb(stored ? FreeImage_ConvertTo24Bits(stored.get()) : nullptr);
    std::vector<uint8_t> bytes;
    if (!rgb) return bytes;
    const int width = int(FreeImage_GetWidth(rgb.get())), height = int(FreeImage_GetHeight(rgb.get()));
    for (int y = 0; y < height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(rgb.get(), height - 1 - y);
        for (int x = 0; x < width; ++x)
            bytes.insert(bytes.end(), {row[x * 3 + FI_RGBA_RED], row[x * 3 + FI_RGBA_GREEN], row[x * 3 + FI_RGBA_BLUE]});
    }
    return bytes;
}

TEST_P(ProfileSaves, SayOnceWhatBecameOfTheProfile) {
    const ProfileSave& c = GetParam();
    const std::vector<unsigned char> profile = c.profile();
    const FREE_IMAGE_FORMAT sourceFormat = FreeImage_GetFIFFromFilename(c.source);
    if (sourceFormat == FIF_PNG) {
        image_io::BitmapPtr picture(makeBitmap24(40, 30));
        open(dir.write(c.source, pngWithProfile(picture.get(), profile)));
    } else {
        open(writePicture(c.source, sourceFormat, 40, 30, profile, sourceFormat == FIF_JPEG ? JPEG_QUALITYSUPERB : 0));
    }
    run.StartSave(dir.file(c.target), true);
    finishSave();
    ASSERT_TRUE(run.saveWritten) << printed;

    const char* const notes[] = {"", "saved without the photo's colour profile, which cannot be used",
                                 "converted to sRGB, as the file cannot carry the photo's colour profile"};
    const std::string note = notes[int(c.said)];
    const std::vector<ToastRecord> toasts = toastRecords();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, "Image saved");
    EXPECT_EQ(toasts[0].content, run.savePath + (note.empty() ? "" : " - " + note));
    for (const char* other : notes) {
        if (!*other) continue;
        const size_t at = printed.find(other);
        EXPECT_EQ(at != std::string::npos, other == note) << printed;
        if (at != std::string::npos) {
            EXPECT_EQ(printed.find(other, at + 1), std::string::npos) << "said once";
        }
    }
    const image_io::LoadedFile stored = image_io::loadImageFile(run.savePath, 0);
    ASSERT_EQ(stored.status, image_io::LoadStatus::Loaded);
    EXPECT_EQ(stored.profile, c.said == Said::Nothing ? profile : std::vector<unsigned char>());

    if (c.said != Said::Converted) return;
    float* result = nullptr;
    ASSERT_TRUE(run.GetOutputImage(result, nullptr, true));
    ASSERT_NE(result, nullptr);
    std::vector<uint8_t> written;
    for (size_t i = 0; i < size_t(40) * 30; ++i)
        for (int k = 0; k < 3; ++k) written.push_back(image_io::toByte(result[i * 4 + size_t(k)]));
    delete[] result;
    const std::vector<uint8_t> expected = toSrgbWithLittleCms(profile, written);
    const std::vector<uint8_t> shown = savedRgb(run.savePath);
    ASSERT_EQ(shown.size(), expected.size());
    int off = 0, moved = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        moved += expected[i] != written[i];
        if (std::abs(int(shown[i]) - int(expected[i])) > 1 && ++off <= 5)
            ADD_FAILURE() << "pixel " << i / 3 << " channel " << i % 3 << ": " << int(shown[i]) << ", Little CMS "
                          << int(expected[i]);
    }
    EXPECT_EQ(off, 0);
    EXPECT_GT(moved, 0) << "the profile moves the colours";
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileSaves,
    ::testing::Values(ProfileSave{"CutShortToJpeg", "cut.jpg", cutShortRgbProfileBytes, "saved.jpg", Said::LeftOut},
                      ProfileSave{"CutShortToTiff", "cut.jpg", cutShortRgbProfileBytes, "saved.tif", Said::LeftOut},
                      ProfileSave{"CutShortToWebp", "cut.jpg", cutShortRgbProfileBytes, "saved.webp", Said::LeftOut},
                      ProfileSave{"CutShortToPng", "cut.jpg", cutShortRgbProfileBytes, "saved.png", Said::LeftOut},
                      ProfileSave{"CutShortPngToPng", "cut.png", cutShortRgbProfileBytes, "saved.png", Said::LeftOut},
                      ProfileSave{"CutShortPngToJpeg", "cut.png", cutShortRgbProfileBytes, "saved.jpg", Said::LeftOut},
                      ProfileSave{"AdobeRgbToJpeg", "adobe.jpg", adobeLikeProfileBytes, "saved.jpg", Said::Nothing},
                      ProfileSave{"AdobeRgbToBmp", "adobe.jpg", adobeLikeProfileBytes, "saved.bmp", Said::Converted},
                      ProfileSave{"WideGamutToBmp", "wide.jpg", wideGamutProfileBytes, "saved.bmp", Said::Converted},
                      ProfileSave{"AdobeRgbIntentSevenToPng", "intent7.tif", adobeIntentSevenBytes, "saved.png",
                                  Said::Converted}),
    [](const ::testing::TestParamInfo<ProfileSave>& info) { return std::string(info.param.name); });

TEST_F(Saving, SaveNeverReplacesAFileButTakesTheNextFreeName) {
    const std::string source = writePicture("portrait.png", FIF_PNG, 40, 30);
    const std::string taken = writeText("portrait-retouched.png", "someone else's file");
    open(source);
    run.SaveBesideOpenFile();
    finishSave();
    EXPECT_EQ(run.savePath, dir.file("portrait-retouched-2.png"));
    EXPECT_TRUE(run.saveWritten);
    run.SaveBesideOpenFile();
    finishSave();
    EXPECT_EQ(run.savePath, dir.file("portrait-retouched-3.png"));
    EXPECT_EQ(fileBytes(taken), std::vector<unsigned char>({'s', 'o', 'm', 'e', 'o', 'n', 'e', ' ', 'e', 'l', 's', 'e',
                                                            '\'', 's', ' ', 'f', 'i', 'l', 'e'}));
    EXPECT_EQ(FreeImage_GetFileType(dir.file("portrait-retouched-2.png").c_str(), 0), FIF_PNG);
    // No temporary file is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 4);
}

TEST_F(Saving, SaveAsReplacesTheChosenFile) {
    open(writePicture("portrait.png", FIF_PNG, 40, 30));
    const std::string chosen = writeText("chosen.tif", "old contents");
    run.StartSave(chosen, true);
    finishSave();
    EXPECT_TRUE(run.saveWritten);
    EXPECT_EQ(run.savePath, chosen);
    EXPECT_EQ(FreeImage_GetFileType(chosen.c_str(), 0), FIF_TIFF);
}

// Save As onto what is already there writes as photohost's --out does: the
// chosen file's own permission bits, owner and group are kept, and a link
// is followed to the file it leads to and stays a link.
struct SaveAsPlace {
    const char* name;
    const char* linkTo;  // chosen.tif is a link to this name in the folder (hop.tif: to real.tif); null: the file
    mode_t mode;         // the replaced file's permission bits
    bool foreignOwner;   // it belongs to another owner and group (root) or another group of ours
};
void PrintTo(const SaveAsPlace& c, std::ostream* os) { *os << c.name; }

class SaveAsPlaces : public Saving, public ::testing::WithParamInterface<SaveAsPlace> {};

TEST_P(SaveAsPlaces, TheReplacedFileKeepsItsBitsOwnerAndLinks) {
    const SaveAsPlace& c = GetParam();
    open(writePicture("portrait.png", FIF_PNG, 40, 30));
    const std::string chosen = dir.file("chosen.tif");
    const std::string file = c.linkTo ? dir.file("real.tif") : chosen;
    writeText(c.linkTo ? "real.tif" : "chosen.tif", "old contents");
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    const Ownership ownership = foreignOwnership();
    if (c.foreignOwner) {
        ASSERT_EQ(chown(file.c_str(), ownership.owner, ownership.group), 0);
    }
    if (c.linkTo) {
        ASSERT_EQ(symlink(c.linkTo, chosen.c_str()), 0);
        if (std::string(c.linkTo) == "hop.tif") {
            ASSERT_EQ(symlink("real.tif", dir.file("hop.tif").c_str()), 0);
        }
    }
    run.StartSave(chosen, true);
    finishSave();
    ASSERT_TRUE(run.saveWritten) << printed;
    EXPECT_EQ(run.savePath, chosen);
    struct stat st;
    if (c.linkTo) {
        ASSERT_EQ(lstat(chosen.c_str(), &st), 0);
        ASSERT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        EXPECT_EQ(std::filesystem::read_symlink(chosen).string(), c.linkTo);
    }
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.foreignOwner) {
        EXPECT_EQ(st.st_uid, ownership.owner);
        EXPECT_EQ(st.st_gid, ownership.group);
    }
    EXPECT_EQ(FreeImage_GetFileType(file.c_str(), 0), FIF_TIFF);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".tmp", 0), 0u) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Places, SaveAsPlaces,
                         ::testing::Values(SaveAsPlace{"PrivateFile", nullptr, 0600, false},
                                           SaveAsPlace{"FileOfAnotherOwner", nullptr, 0640, true},
                                           SaveAsPlace{"LinkToAFile", "real.tif", 0660, true},
                                           SaveAsPlace{"LinkToALink", "hop.tif", 0604, false}),
                         [](const ::testing::TestParamInfo<SaveAsPlace>& info) { return std::string(info.param.name); });

// What Save As may not write is refused when the save starts, before the
// full-size pass, with photohost's reason in the toast, and left as it is:
// a link to nothing (no file is made where it points), a missing folder,
// something that is not a regular file, and a link that another user
// planted in a sticky folder everyone may write, as the file or as a folder
// on the way, which root would otherwise follow to a private file (only
// root can make such a link; not tried by anyone else).
TEST_F(Saving, SaveAsRefusesWhatItMayNotWriteBeforeThePass) {
    open(writePicture("portrait.png", FIF_PNG, 40, 30));
    const std::string shared = dir.file("shared"), secret = writeText("private.tif", "earlier");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkfifo((shared + "/pipe.tif").c_str(), 0600), 0);
    const std::string planted =
        "a symbolic link that another user made in a folder everyone may write; it is not followed";
    const struct {
        const char* chosen;  // in the shared folder
        const char* link;    // null, or a link made there first
        const char* to;
        bool plantedByOther;
        std::string why;  // "<shared>" stands for the shared folder
    } cases[] = {
        {"dead.tif", "dead.tif", "missing.tif", false, "a symbolic link to nothing"},
        {"planted.tif", "planted.tif", "../private.tif", true, planted},
        {"mid/private.tif", "mid", "..", true, "<shared>/mid is " + planted},
        {"gone/result.tif", nullptr, nullptr, false, "No such file or directory"},
        {"pipe.tif", nullptr, nullptr, false, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        const std::string chosen = shared + "/" + c.chosen;
        if (c.link) {
            ASSERT_EQ(symlink(c.to, (shared + "/" + c.link).c_str()), 0);
            if (c.plantedByOther && lchown((shared + "/" + c.link).c_str(), kOtherUser, kOtherGroup) != 0) {
                std::printf("only root can make another user's link: %s not tried\n", c.chosen);
                continue;
            }
        }
        ImGui::notifications.clear();
        run.StartSave(chosen, true);
        EXPECT_FALSE(run.saving) << "the save started";
        EXPECT_FALSE(run.processing);
        EXPECT_EQ(finishSave(), 0);
        EXPECT_EQ(printed, "") << "the pass ran";
        EXPECT_FALSE(run.saveWritten);
        std::string why = c.why;
        const size_t at = why.find("<shared>");
        if (at != std::string::npos) why.replace(at, 8, shared);
        const std::vector<ToastRecord> toasts = toastRecords();
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].content, "Can't save the image - cannot write " + chosen + ": " + why);
        EXPECT_EQ(toasts[0].title, "Saving failed!");
        EXPECT_EQ(toasts[0].dismissTime, 30000);
        EXPECT_FALSE(std::filesystem::exists(dir.file("shared/missing.tif")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("shared/gone")));
        EXPECT_EQ(fileBytes(secret), std::vector<unsigned char>({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
        struct stat st;
        ASSERT_EQ(lstat((shared + "/pipe.tif").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        if (c.link) {
            ASSERT_EQ(lstat((shared + "/" + c.link).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
}

// Save beside the photo makes its numbered file in the photo's folder as the
// same walk as Save As's reaches it: a folder on the way that is a link
// another user planted in a sticky folder everyone may write is refused, so
// root never writes where it points; the user's own link there is followed.
// Only root can plant another user's link (and where the kernel protects
// such links it refuses them itself when the photo is opened): the planted
// row is not tried then.
TEST_F(Saving, SaveBesideRefusesAFolderLinkPlantedInASharedFolder) {
    writePicture("portrait.png", FIF_PNG, 40, 30);
    const std::string shared = dir.file("shared"), beside = dir.file("portrait-retouched.png");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string planted =
        "a symbolic link that another user made in a folder everyone may write; it is not followed";
    for (const bool plantedByOther : {false, true}) {
        SCOPED_TRACE(plantedByOther ? "planted" : "own");
        const std::string link = shared + (plantedByOther ? "/planted" : "/own"), photo = link + "/portrait.png";
        ASSERT_EQ(symlink("..", link.c_str()), 0);
        if (plantedByOther && lchown(link.c_str(), kOtherUser, kOtherGroup) != 0) {
            std::printf("only root can make another user's link: not tried\n");
            continue;
        }
        run.LoadMainImage({photo});
        run.StopNetProcessing();
        if (plantedByOther && run.currentFile != photo) {
            std::printf("the kernel does not follow the planted link to the photo: not tried\n");
            continue;
        }
        ASSERT_EQ(run.currentFile, photo);
        ImGui::notifications.clear();
        run.SaveBesideOpenFile();
        finishSave();
        const std::string chosen = link + "/portrait-retouched.png";
        if (plantedByOther) {
            EXPECT_FALSE(run.saveWritten);
            const std::vector<ToastRecord> toasts = toastRecords();
            ASSERT_EQ(toasts.size(), 1u);
            EXPECT_EQ(toasts[0].content, "Can't save the image - cannot write " + chosen + ": " + link + " is " + planted);
            EXPECT_FALSE(std::filesystem::exists(beside));
        } else {
            EXPECT_TRUE(run.saveWritten) << printed;
            EXPECT_EQ(run.savePath, chosen);
            EXPECT_EQ(FreeImage_GetFileType(beside.c_str(), 0), FIF_PNG);
            std::filesystem::remove(beside);
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string().rfind(".tmp", 0), 0u) << entry.path();
    }
}

// Save As judges whether the chosen file may be replaced as photohost judges
// --out, when the save starts and before the pass: in a sticky folder
// another user's file, however open its bits, is refused unless the editor
// runs as the file's or the folder's owner or holds CAP_FOWNER (root without
// it is refused too), and a folder the user may not write is refused. Each
// row starts the save in a child that has become its writer; only root can
// arrange the rows, so they are not tried by anyone else.
TEST_F(Saving, SaveAsRefusesAFileTheUserMayNotReplaceBeforeThePass) {
    open(writePicture("portrait.png", FIF_PNG, 40, 30));
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the writers reach the folders
    for (const replace_rights::Row& row : replace_rights::kRows) {
        SCOPED_TRACE(row.name);
        const std::string folder = dir.file(row.name), chosen = folder + "/chosen.tif";
        if (!replace_rights::arrange(row, folder, chosen, "earlier")) {
            std::printf("only root can give files to other users: %s not tried\n", row.name);
            continue;
        }
        ImGui::notifications.clear();
        const std::string report = test_support::reportFromChild(
            [&] { return replace_rights::becomeWriter(row.writer); },
            [&] {
                run.StartSave(chosen, true);
                if (run.saving) return std::string("started");
                const std::vector<ToastRecord> toasts = toastRecords();
                return toasts.size() == 1 ? toasts[0].title + " " + toasts[0].content : std::string("no one toast");
            });
        EXPECT_EQ(report, row.refusal ? "Saving failed! Can't save the image - cannot write " + chosen + ": " + row.refusal
                                      : "started");
        EXPECT_EQ(fileBytes(chosen), std::vector<unsigned char>({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    }
}

struct FailureCase {
    const char* what;
    int side;            // of the square source picture
    const char* target;  // file name in the output folder
    int beforeStep;      // the arrangement runs before saving starts (-1) or before the call of this step
    std::function<void(const ScratchDir&, PhotoEngine&)> arrange;
    std::string content;  // "<path>" stands for the target's path
    const char* title;
    int dismissTime;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class SaveFailures : public Saving, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SaveFailures, EachFailureIsToastedAndEndsTheSave) {
    const FailureCase& c = GetParam();
    std::filesystem::create_directories(dir.file("out"));
    open(writePicture("portrait.png", FIF_PNG, c.side, c.side));
    const std::string target = dir.file(std::string("out/") + c.target);
    run.pendingError.Clear();  // what the pass left, e.g. for a photo too small
    run.saveWritten = true;    // as an earlier save that reached its file left it
    if (c.beforeStep < 0) c.arrange(dir, run);
    run.StartSave(target, false);
    testing::internal::CaptureStdout();
    for (int step = 0; run.saving && step < 10; ++step) {
        if (step == c.beforeStep) c.arrange(dir, run);
        run.UpdateSave(false);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(run.saving);
    EXPECT_FALSE(run.processing);
    EXPECT_FALSE(run.saveWritten);
    EXPECT_EQ(run.progressText, "");
    EXPECT_FALSE(std::filesystem::exists(target));
    // Only a pass that fails says why, in its own error; the save adds no other.
    EXPECT_EQ(run.pendingError.IsPending(), c.side < 5);
    std::string content = c.content;
    const size_t at = content.find("<path>");
    if (at != std::string::npos) content.replace(at, 6, target);
    const std::vector<ToastRecord> toasts = toastRecords();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].content, content);
    EXPECT_EQ(toasts[0].title, c.title);
    EXPECT_EQ(toasts[0].dismissTime, c.dismissTime);
}

const auto nothing = [](const ScratchDir&, PhotoEngine&) {};

INSTANTIATE_TEST_SUITE_P(
    Table, SaveFailures,
    ::testing::Values(
        FailureCase{"WorkImageMissing", 40, "result.png", -1,
                    [](const ScratchDir&, PhotoEngine& r) {
                        delete[] r.workImage.data;
                        r.workImage = image_template<float>{0, 0, 0, nullptr};
                    },
                    "Can't save the image - image data missing. Please check that you have enough RAM available",
                    "Saving failed!", 30000},
        // Too small for the product's network: the pass leaves no result.
        FailureCase{"NoResult", 3, "result.png", -1, nothing,
                    "Can't save the image - Failed to prepare image for saving.", "Saving failed!", 30000},
        FailureCase{"BitmapNotMade", 40, "result.png", 1,
                    [](const ScratchDir&, PhotoEngine& r) {
                        delete[] r.imageHandler.outputRGBA;
                        r.imageHandler.outputRGBA = nullptr;
                    },
                    "Image not saved - Allocation failed", "", 36000000},
        // Also for root: the folder is gone when the file is written.
        FailureCase{"FolderGone", 40, "result.png", 4,
                    [](const ScratchDir& d, PhotoEngine&) { std::filesystem::remove_all(d.file("out")); },
                    "Can't save the image - cannot write <path>: No such file or directory", "Saving failed!", 30000},
        FailureCase{"UnsupportedType", 40, "result.xyz", -1, nothing,
                    "Can't save the image - unsupported file type: <path>", "Saving failed!", 30000}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

TEST_F(Saving, SaveImageKeepsItsProgressFunctionOrTheConsoleOne) {
    const auto mine = [](void*, float) {};
    run.SaveImage("x.png", false, false, mine, false);
    EXPECT_EQ(run.saveProgressCallback, static_cast<ProcessingCallback>(mine));
    run.SaveImage("x.png", false, false, nullptr, false);
    EXPECT_EQ(run.saveProgressCallback, &ConsoleCallback);
    EXPECT_FALSE(run.saving);
}

}  // namespace
