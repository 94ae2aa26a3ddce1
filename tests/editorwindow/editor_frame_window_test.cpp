// The editor frame in the real window: the image view draws the photo's
// result, keys typed on the X server reach the frame (Space shows the
// original while held, Return applies once the pass is done), the applied
// run hands out the result a run without the window gives, and the photo is
// shown through its colour profile.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor_session.h"
#include "fake_product.h"
#include "icc_fixtures.h"
#include "rgb_profile_fixtures.h"
#include "settings_home.h"
#include "x_session.h"

namespace {

const char kTitle[] = "^Marolventa Testprodukt v";
constexpr int kWidth = 160;
constexpr int kHeight = 120;

const std::string& display() { return XvfbServer::Shared().display(); }

// An RGBA picture as a texture holds it: byte = floor(clamp(v, 0, 1) * 255).
struct TextureBytes {
    std::vector<uint8_t> rgba;
    // Channel k of texel (x, y), the edges repeated as GL_CLAMP_TO_EDGE does.
    float at(int x, int y, int k) const {
        x = std::min(std::max(x, 0), kWidth - 1);
        y = std::min(std::max(y, 0), kHeight - 1);
        return rgba[(size_t(y) * kWidth + x) * 4 + k];
    }
};

TextureBytes toTextureBytes(const float* values, int channels) {
    TextureBytes bytes{std::vector<uint8_t>(size_t(kWidth) * kHeight * 4, 255)};
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p)
        for (int k = 0; k < 3; ++k) {
            const float v = std::min(std::max(values[p * channels + k], 0.0f), 1.0f);
            bytes.rgba[p * 4 + k] = uint8_t(std::floor(v * 255.0f));
        }
    return bytes;
}

// Texels where some colour channel differs by more than 8.
int visiblyDifferentTexels(const TextureBytes& a, const TextureBytes& b) {
    int count = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int most = 0;
        for (size_t k = 0; k < 3; ++k) most = std::max(most, std::abs(int(a.rgba[i + k]) - int(b.rgba[i + k])));
        count += most > 8;
    }
    return count;
}

// Where the image view drew the photo in the last frame: its top left corner
// and size in window points, and the size of the texture drawn there.
struct ViewPlacement {
    float x = 0.0f, y = 0.0f;
    int drawnWidth = 0, drawnHeight = 0;
    int textureWidth = 0, textureHeight = 0;
    float framebufferScale = 1.0f;
};

// Main thread only.
ViewPlacement PlacementOf(const PhotoEngine& run) {
    return ViewPlacement{run.imageOriginX, run.imageOriginY, run.shownWidth, run.shownHeight, run.displayWidth,
                         run.displayHeight, ImGui::GetIO().DisplayFramebufferScale.x};
}

// Checks the frame against the picture sampled as GL_LINEAR does, at a grid of
// framebuffer pixels inside the view (clear of its edges).
void ExpectViewShows(const Picture& frame, const ViewPlacement& view, const TextureBytes& picture, const char* what) {
    ASSERT_GT(frame.width, 0) << what << ": no frame was read";
    const float s = view.framebufferScale;
    const int left = int(std::ceil(view.x * s)) + 1, top = int(std::ceil(view.y * s)) + 1;
    const int right = int((view.x + float(view.drawnWidth)) * s) - 2;
    const int bottom = int((view.y + float(view.drawnHeight)) * s) - 2;
    ASSERT_TRUE(left < right && top < bottom && right < frame.width && bottom < frame.height) << what;
    // A framebuffer pixel's centre in texel units along one axis, texel
    // centres at whole numbers.
    const auto texelAt = [s](int pixel, float origin, int drawn, int texels) {
        return ((float(pixel) + 0.5f) / s - origin) * float(texels) / float(drawn) - 0.5f;
    };
    int mismatches = 0;
    for (int gy = 0; gy <= 12; ++gy)
        for (int gx = 0; gx <= 16; ++gx) {
            const int px = left + (right - left) * gx / 16, py = top + (bottom - top) * gy / 12;
            const float u = texelAt(px, view.x, view.drawnWidth, view.textureWidth);
            const float v = texelAt(py, view.y, view.drawnHeight, view.textureHeight);
            const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
            const float fx = u - float(x0), fy = v - float(y0);
            const uint8_t* drawn = frame.at(px, py);
            for (int k = 0; k < 3; ++k) {
                const float expected = (picture.at(x0, y0, k) * (1 - fx) + picture.at(x0 + 1, y0, k) * fx) * (1 - fy) +
                                       (picture.at(x0, y0 + 1, k) * (1 - fx) + picture.at(x0 + 1, y0 + 1, k) * fx) * fy;
                if (std::fabs(float(drawn[k]) - expected) > 2.0f && ++mismatches <= 5)
                    ADD_FAILURE() << what << ": framebuffer pixel (" << px << ", " << py << ") channel " << k << " is "
                                  << int(drawn[k]) << ", expected " << expected;
            }
        }
    EXPECT_EQ(mismatches, 0) << what;
}

class EditorFrameWindow : public ::testing::Test {
protected:
    std::unique_ptr<FakeProduct> makeRun() {
        auto run = std::make_unique<FakeProduct>();
        run->installNetworks(4, invertWithMask);
        run->SetAlpha(strength);
        EXPECT_TRUE(run->LoadTexture(makeTestPhoto(kWidth, kHeight), kWidth, kHeight, 3));
        return run;
    }
    // The RGBA result a run hands out; null when it gave none.
    static std::unique_ptr<float[]> outputOf(PhotoEngine& run) {
        float* out = nullptr;
        EXPECT_TRUE(run.GetOutputImage(out, nullptr, true));
        return std::unique_ptr<float[]>(out);
    }
    // The result of a run without the window, as a texture holds it.
    TextureBytes resultBytes() {
        auto direct = makeRun();
        const std::unique_ptr<float[]> computed = outputOf(*direct);
        return computed ? toTextureBytes(computed.get(), 4) : TextureBytes{};
    }
    static TextureBytes photoBytes() {
        std::unique_ptr<float[]> photo(makeTestPhoto(kWidth, kHeight));
        return toTextureBytes(photo.get(), 3);
    }
    // Focuses the window with the pointer off it (so nothing it hovers draws
    // over the view), waits for the pass and the progress popup to go, and
    // reads the view's placement and the frame that shows the result.
    static ViewPlacement settleView(PhotoEngine& run, FrameHook& frames, unsigned long window, Picture& shown) {
        Xdotool(display(), {"windowfocus", "--sync", std::to_string(window)});
        Xdotool(display(), {"mousemove", "--sync", "0", "0"});
        EXPECT_TRUE(WaitForPassEnd(run));
        // The progress popup closes in the frames after the pass.
        frames.onMainThread([] {});
        ViewPlacement placement;
        frames.onMainThread([&] { placement = PlacementOf(run); });
        EXPECT_TRUE(frames.nextFrame(shown));
        return placement;
    }
    SettingsHome settings;
    float strength = 0.8f;
};

TEST_F(EditorFrameWindow, TheViewDrawsTheResultAndWhileSpaceIsHeldTheOriginal) {
    auto run = makeRun();
    // What the view must show: the result a run without the window gives,
    // and the photo as loaded.
    const TextureBytes result = resultBytes(), original = photoBytes();
    ASSERT_EQ(result.rgba.size(), original.rgba.size());
    ASSERT_GT(visiblyDifferentTexels(result, original), kWidth * kHeight / 2)
        << "the result must differ visibly from the original";
    FrameHook frames;
    Picture shown, held, released;
    ViewPlacement placement;
    RunEditor(*run, kTitle, [&](unsigned long window) {
        placement = settleView(*run, frames, window, shown);
        Xdotool(display(), {"keydown", "space"});
        // Space is read in one frame and the view draws the original in the next.
        frames.onMainThread([] {});
        frames.onMainThread([] {});
        EXPECT_TRUE(frames.nextFrame(held));
        Xdotool(display(), {"keyup", "space"});
        frames.onMainThread([] {});
        frames.onMainThread([] {});
        EXPECT_TRUE(frames.nextFrame(released));
        run->runState = kRunClosed;
    });
    ASSERT_EQ(placement.textureWidth, kWidth) << "the photo is small enough to be shown at full size";
    ASSERT_GT(placement.drawnWidth, kWidth) << "and is drawn enlarged";
    ExpectViewShows(shown, placement, result, "the result");
    ExpectViewShows(held, placement, original, "the original while Space is held");
    ExpectViewShows(released, placement, result, "the result after Space is released");
}

TEST_F(EditorFrameWindow, ReturnAfterThePassAppliesAndTheResultIsTheDirectRunsResult) {
    auto run = makeRun();
    const int state = RunEditor(*run, kTitle, [&](unsigned long window) {
        Xdotool(display(), {"windowfocus", "--sync", std::to_string(window)});
        EXPECT_TRUE(WaitForPassEnd(*run));
        // A tap: pressed and released between two frames.
        Xdotool(display(), {"key", "Return"});
    });
    ASSERT_EQ(state, kRunApplied);
    const std::unique_ptr<float[]> result = outputOf(*run);
    auto direct = makeRun();
    const std::unique_ptr<float[]> expected = outputOf(*direct);
    ASSERT_TRUE(result && expected);
    for (size_t i = 0; i < size_t(kWidth) * kHeight * 4; ++i) ASSERT_EQ(result[i], expected[i]) << i;
}

// A photo of uniform patches, so the pixel at a patch's centre is the
// patch's colour however the view scales it.
constexpr int kPatch = 20;
constexpr int kPatchesAcross = kWidth / kPatch, kPatchesDown = kHeight / kPatch;

// Each patch's colour as texture bytes: the orange suit of an Adobe RGB
// portrait, black, white, grey, the primaries and a spread of others.
std::vector<uint8_t> patchColours() {
    std::vector<uint8_t> rgb = {204, 117, 85, 0, 0, 0, 255, 255, 255, 128, 128, 128,
                                255, 0,   0,  0, 255, 0, 0,   0,   255, 20,  10,  5};
    for (int i = int(rgb.size()) / 3; i < kPatchesAcross * kPatchesDown; ++i)
        rgb.insert(rgb.end(), {uint8_t(i * 53 % 256), uint8_t(i * 97 % 256), uint8_t(i * 29 % 256)});
    return rgb;
}

float* makePatchPhoto() {
    const std::vector<uint8_t> colours = patchColours();
    float* photo = new float[size_t(kWidth) * kHeight * 3];
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < 3; ++k) {
                // The middle of the byte's interval, so the texture holds that byte.
                const uint8_t byte = colours[size_t((y / kPatch) * kPatchesAcross + x / kPatch) * 3 + k];
                photo[(size_t(y) * kWidth + x) * 3 + k] = (float(byte) + 0.5f) / 255.0f;
            }
    return photo;
}

// The colour drawn at each patch's centre, three bytes a patch.
std::vector<uint8_t> patchesShown(const Picture& frame, const ViewPlacement& view) {
    std::vector<uint8_t> rgb;
    const float s = view.framebufferScale;
    for (int py = 0; py < kPatchesDown; ++py)
        for (int px = 0; px < kPatchesAcross; ++px) {
            const float cx = view.x + (float(px) + 0.5f) * float(kPatch * view.drawnWidth) / float(view.textureWidth);
            const float cy = view.y + (float(py) + 0.5f) * float(kPatch * view.drawnHeight) / float(view.textureHeight);
            const int x = int(cx * s), y = int(cy * s);
            if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) return {};
            rgb.insert(rgb.end(), frame.at(x, y), frame.at(x, y) + 3);
        }
    return rgb;
}

void ExpectPatchesWithin(const std::vector<uint8_t>& shown, const std::vector<uint8_t>& expected, int tolerance) {
    ASSERT_EQ(shown.size(), expected.size()) << "the view is not where it was";
    int off = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        if (std::abs(int(shown[i]) - int(expected[i])) > tolerance && ++off <= 5)
            ADD_FAILURE() << "patch " << i / 3 << " channel " << i % 3 << ": drawn " << int(shown[i]) << ", expected "
                          << int(expected[i]);
    EXPECT_EQ(off, 0);
}

// The photo's profile changes while the window is open, as a file-mode load
// or the host's document changes it; each change reaches the next frames.
TEST_F(EditorFrameWindow, TheViewShowsThePhotoThroughItsProfileInSrgb) {
    auto run = std::make_unique<FakeProduct>();
    run->installNetworks(4, invertWithMask);
    ASSERT_TRUE(run->LoadTexture(makePatchPhoto(), kWidth, kHeight, 3));
    const std::vector<unsigned char> adobe = adobeLikeProfileBytes(), wide = wideGamutProfileBytes();
    const struct {
        const char* name;
        std::vector<unsigned char> icc;
        bool checked;  // kept through Little CMS's check, else kept as it is
        bool converted;
    } steps[] = {
        {"Adobe RGB-like", adobe, true, true},
        {"wide gamut after Adobe RGB", wide, true, true},
        {"sRGB", srgbProfileBytes(), true, false},
        {"Adobe RGB-like again", adobe, true, true},
        {"no profile", {}, true, false},
        {"grey", greyProfileBytes(), true, false},
        {"garbage", std::vector<unsigned char>(300, 0x42), false, false},
    };
    FrameHook frames;
    ViewPlacement placement;
    Picture asIs, original;
    std::vector<Picture> shown(std::size(steps));
    const auto keep = [&](const std::vector<unsigned char>& icc, bool checked) {
        frames.onMainThread([&] {
            bool error = false;
            std::string text;
            if (checked)
                run->imageHandler.LoadICCProfile(icc.empty() ? nullptr : const_cast<unsigned char*>(icc.data()),
                                                 uint32_t(icc.size()), error, text);
            else
                run->imageHandler.SaveICC(const_cast<unsigned char*>(icc.data()), uint32_t(icc.size()));
        });
        // The next frame takes the profile to the view, the one after draws with it.
        frames.onMainThread([] {});
    };
    RunEditor(*run, kTitle, [&](unsigned long window) {
        placement = settleView(*run, frames, window, asIs);
        for (size_t i = 0; i < std::size(steps); ++i) {
            keep(steps[i].icc, steps[i].checked);
            EXPECT_TRUE(frames.nextFrame(shown[i])) << steps[i].name;
        }
        // The original, shown while Space is held, goes through the profile too.
        keep(adobe, true);
        Xdotool(display(), {"keydown", "space"});
        frames.onMainThread([] {});
        frames.onMainThread([] {});
        EXPECT_TRUE(frames.nextFrame(original));
        Xdotool(display(), {"keyup", "space"});
        run->runState = kRunClosed;
    });
    const std::vector<uint8_t> result = patchesShown(asIs, placement);
    ASSERT_FALSE(result.empty()) << "the view's patches are not in the frame";
    ASSERT_NE(result, patchColours()) << "the result differs from the photo";
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        ExpectPatchesWithin(patchesShown(shown[i], placement),
                            steps[i].converted ? toSrgbWithLittleCms(steps[i].icc, result) : result,
                            steps[i].converted ? 1 : 0);
    }
    SCOPED_TRACE("the original while Space is held");
    const std::vector<uint8_t> photo = patchColours();
    const std::vector<uint8_t> photoInSrgb = toSrgbWithLittleCms(adobe, photo);
    ExpectPatchesWithin(patchesShown(original, placement), photoInSrgb, 1);
}

}  // namespace

namespace {

// Photo A with a profile, then photo B without one, each opened as the file
// mode opens a photo (the image data cleared, the file's profile or none
// checked, the pixels loaded): B is drawn as it is, not through A's profile.
TEST_F(EditorFrameWindow, TheViewFollowsThePhotoShownFromOneWithAProfileToOneWithout) {
    auto run = std::make_unique<FakeProduct>();
    run->installNetworks(4, invertWithMask);
    ASSERT_TRUE(run->LoadTexture(makePatchPhoto(), kWidth, kHeight, 3));
    const std::vector<unsigned char> adobe = adobeLikeProfileBytes();
    FrameHook frames;
    ViewPlacement placement;
    Picture asIs, photoA, photoB;
    const auto open = [&](const std::vector<unsigned char>& icc) {
        frames.onMainThread([&] {
            run->ClearImageData();
            bool error = false;
            std::string text;
            run->imageHandler.LoadICCProfile(icc.empty() ? nullptr : const_cast<unsigned char*>(icc.data()),
                                             uint32_t(icc.size()), error, text);
            EXPECT_TRUE(run->LoadTexture(makePatchPhoto(), kWidth, kHeight, 3));
            run->PrepareImage();
        });
        EXPECT_TRUE(WaitForPassEnd(*run));
        // The next frame takes the profile to the view, the one after draws with it.
        frames.onMainThread([] {});
        frames.onMainThread([] {});
    };
    RunEditor(*run, kTitle, [&](unsigned long window) {
        placement = settleView(*run, frames, window, asIs);
        open(adobe);
        EXPECT_TRUE(frames.nextFrame(photoA));
        open({});
        EXPECT_TRUE(frames.nextFrame(photoB));
        run->runState = kRunClosed;
    });
    const std::vector<uint8_t> result = patchesShown(asIs, placement);
    ASSERT_FALSE(result.empty()) << "the view's patches are not in the frame";
    {
        SCOPED_TRACE("photo A, through its profile");
        ExpectPatchesWithin(patchesShown(photoA, placement), toSrgbWithLittleCms(adobe, result), 1);
    }
    SCOPED_TRACE("photo B, without a profile");
    ExpectPatchesWithin(patchesShown(photoB, placement), result, 0);
}

}  // namespace
