// editor-screenshot PHOTO OUT.png: opens Marolventa Pellaro's editor over a
// photo on the current display, waits until the preview pass has finished
// and the editor has settled, writes the window's frame as drawn
// (glReadPixels) to OUT.png and closes the editor. Exit status 0 when the
// picture was written. Lives in a bundle layout, so the editor finds its
// resources. scripts/screenshot.sh runs it under Xvfb.
#include <lodepng.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "glfw_backend.h"
#include "host_document.h"
#include "photo_creator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frames drawn after the pass before the picture is taken, so popups and
// toasts of the pass are gone.
constexpr int kSettleFrames = 30;
constexpr double kTimeLimitSeconds = 300.0;

// The photo as the plug-in hands it over: RGB floats 0..1.
float* readPhoto(const std::string& path, int& width, int& height) {
    host::Document doc;
    std::string error;
    if (!host::loadDocument(path, 8, host::ColorMode::RGB, doc, error)) {
        std::fprintf(stderr, "editor-screenshot: %s\n", error.c_str());
        return nullptr;
    }
    width = doc.width;
    height = doc.height;
    float* rgb = new float[doc.pixelCount() * 3 + 3];
    for (int32 y = 0; y < doc.height; ++y)
        for (int32 x = 0; x < doc.width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * doc.width + x) * 3 + c] = static_cast<float>(doc.get(doc.composite[c], x, y));
    return rgb;
}

bool writeFrame(const std::string& path, int width, int height) {
    std::vector<unsigned char> frame = ReadFramePixels(width, height);
    for (size_t alpha = 3; alpha < frame.size(); alpha += 4) frame[alpha] = 255;
    return !frame.empty() && lodepng::encode(path, frame, unsigned(width), unsigned(height)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: editor-screenshot PHOTO OUT.png\n");
        return 2;
    }
    const std::string out = argv[2];
    int width = 0, height = 0;
    float* rgb = readPhoto(argv[1], width, height);
    if (!rgb) return 2;

    PhotoCreator run(false);
    run.InitTessaron(ModelSystemOpenCL);
    if (!run.LoadModelSystem(ModelSystemOpenCL)) {
        std::fprintf(stderr, "editor-screenshot: the networks did not load\n");
        delete[] rgb;
        return 1;
    }
    run.LoadModel(ModelSystemOpenCL, false);
    run.LoadTexture(rgb, width, height, 3);

    bool written = false;
    int settled = 0;
    const Clock::time_point start = Clock::now();
    SetFrameCapture([&](int fbWidth, int fbHeight) {
        const bool timeUp = std::chrono::duration<double>(Clock::now() - start).count() > kTimeLimitSeconds;
        if (run.runState != kRunOpen) return;
        if (run.processing || run.runningPreviewThreads > 0) settled = 0;
        else ++settled;
        if (settled < kSettleFrames && !timeUp) return;
        written = !timeUp && writeFrame(out, fbWidth, fbHeight);
        run.runState = kRunClosed;
    });
    run.Show(false, true);
    SetFrameCapture(nullptr);
    if (!written) {
        std::fprintf(stderr, "editor-screenshot: no picture taken\n");
        return 1;
    }
    std::printf("Screenshot written to %s\n", out.c_str());
    return 0;
}
