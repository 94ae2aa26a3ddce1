// view-bench: the photo's way to the editor's view, with and without a
// colour profile: the display image of a 24-megapixel photo (3000 x 2000)
// turned into texture bytes, the lookup built once when the profile
// changes, and a frame of the editor window's GL path that draws the photo
// over the whole window (1920 x 1080), finished on the GPU.
//
// The frame case needs an X display (DISPLAY, an Xvfb will do) with OpenGL
// 3.2; without one it is skipped.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <lcms2.h>

#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "glfw_backend.h"
#include "metal_textures.h"
#include "view_colour.h"

namespace {

constexpr int kDisplayWidth = 3000;
constexpr int kDisplayHeight = 2000;
constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;

std::vector<unsigned char> adobeLikeProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    std::vector<unsigned char> bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    return bytes;
}

std::vector<float> displayImage() {
    std::vector<float> rgba(size_t(kDisplayWidth) * kDisplayHeight * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 1.0f : float((i * 2654435761u) % 1000) / 999.0f;
    return rgba;
}

// The same with either profile: the conversion does not look at it.
void BM_DisplayImageToBytes(benchmark::State& state) {
    const std::vector<float> rgba = displayImage();
    std::vector<uint8_t> bytes(rgba.size());
    for (auto _ : state) {
        textures::ConvertToBytes(rgba.data(), rgba.size(), bytes.data());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["pixels/s"] =
        benchmark::Counter(double(kDisplayWidth) * kDisplayHeight, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DisplayImageToBytes)->Unit(benchmark::kMillisecond);

void BM_LookupForAProfile(benchmark::State& state) {
    const std::vector<unsigned char> icc = adobeLikeProfile();
    for (auto _ : state) {
        ViewColourTable table = MakeViewColourTable(icc.data(), icc.size());
        benchmark::DoNotOptimize(table.grid.data());
    }
}
BENCHMARK(BM_LookupForAProfile)->Unit(benchmark::kMillisecond);

// CPU time of every thread of the process.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The editor window's backend on a window of its own, the photo's texture
// in the live list.
struct WindowFrame {
    GLFWwindow* window = nullptr;
    std::unique_ptr<GlfwRenderBackend> backend;
    void* photo = nullptr;

    bool open() {
        if (!glfwInit()) return false;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window = glfwCreateWindow(kWindowWidth, kWindowHeight, "view-bench", nullptr, nullptr);
        if (!window) return false;
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        backend = std::make_unique<GlfwRenderBackend>(window);
        void* device = backend->InitRenderer();
        if (!device) return false;
        backend->CreateFontsTexture();
        glfwSwapInterval(0);
        const std::vector<float> rgba = displayImage();
        Metal_CreateTextureFromBytes(device, &photo, const_cast<float*>(rgba.data()), kDisplayWidth, kDisplayHeight);
        if (!photo) return false;
        textures::MarkAsPhoto(photo);
        return true;
    }
    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(kWindowWidth), float(kWindowHeight));
        io.DeltaTime = 1.0f / 60.0f;
        backend->SetDrawableSize(kWindowWidth, kWindowHeight);
        backend->BeginPass(kClearColor);
        backend->NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::Image(photo, io.DisplaySize);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
        backend->RenderDrawData(ImGui::GetDrawData());
        glFinish();
    }
    ~WindowFrame() {
        if (backend) backend->ShutdownRenderer();
        backend.reset();
        if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
        if (window) glfwDestroyWindow(window);
    }
};

// Argument: 1 with the Adobe RGB-like profile, 0 without a profile.
void BM_FrameDrawingThePhoto(benchmark::State& state) {
    WindowFrame view;
    if (!view.open()) {
        state.SkipWithError("no X display with OpenGL 3.2");
        return;
    }
    const std::vector<unsigned char> icc = adobeLikeProfile();
    view.backend->SetColorProfile(state.range(0) ? &icc : nullptr);
    view.frame();  // the lookup's program and textures are made in the first frame
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) view.frame();
    state.counters["frames/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    // A software GL renders on threads of its own; their time is the
    // frame's work, which a loaded machine does not inflate as it does the
    // wall-clock time.
    state.counters["process_cpu_ms/frame"] =
        benchmark::Counter((processCpuSeconds() - cpuBefore) * 1000.0 / double(state.iterations()));
}
BENCHMARK(BM_FrameDrawingThePhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
