/*
 * FakeBackend answers the renderer from a FakeView that the test owns and sets up beforehand. The
 * view supplies bounds, window and screen scale, frame rate, and whether a pass gets a drawable or
 * the renderer starts. Each call appends its name to view.calls, and the values the renderer hands
 * over are stored back on the view: the drawable size, colour profiles, stop code, and ImGui's
 * time step and scale at render time. InitRenderer starts the live-texture list on the view's
 * FakeUploader and ShutdownRenderer shuts it down, so every texture made between the two goes
 * through that uploader.
 */
#pragma once
// A renderer backend that draws nothing: it records the calls of each frame
// in order, answers with the view size, scales and frame rate a test sets,
// and runs the live-texture list with a fake uploader.
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_uploader.h"
#include "renderer.h"

// The backend keeps only a reference, so a FakeView must outlive any renderer built on it.
struct FakeView {
    ViewBounds bounds{800.0, 600.0};
    double windowScale = 1.0;
    double screenScale = 1.0;
    int framesPerSecond = 60;
    // False makes BeginPass report no drawable, so the frame is skipped.
    bool drawable = true;
    // False makes InitRenderer return null, so the renderer cannot start.
    bool rendererStarts = true;

    std::vector<std::string> calls;
    // Replaced on each request, so only the last one is seen.
    std::vector<double> drawableSize;  // width, height of the last request
    // Each profile given to the drawing layer; nullopt for sRGB.
    std::vector<std::optional<std::vector<unsigned char>>> profiles;
    float deltaTimeAtRender = 0.0f;
    ImVec2 scaleAtRender;
    int stopCode = 0;
    FakeUploader uploader;
};

class FakeBackend : public RenderBackend {
public:
    explicit FakeBackend(FakeView& view) : view_(view) {}

    void* InitRenderer() override {
        log("InitRenderer");
        // Returns the list's device handle, which the renderer hands out as its device.
        return view_.rendererStarts ? textures::Start(&view_.uploader) : nullptr;
    }
    void CreateFontsTexture() override {
        log("CreateFontsTexture");
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Building the atlas pixels lets ImGui begin frames; the fixed texture ID has no GL
        // texture behind it.
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1000)));
    }
    double WindowScale() override { return view_.windowScale; }
    double MainScreenScale() override { return view_.screenScale; }
    ViewBounds Bounds() override { return view_.bounds; }
    int PreferredFramesPerSecond() override { return view_.framesPerSecond; }
    void SetDrawableSize(double width, double height) override {
        log("SetDrawableSize");
        view_.drawableSize = {width, height};
    }
    void SetColorProfile(const std::vector<unsigned char>* icc) override {
        log("SetColorProfile");
        // A null profile is recorded as nullopt; otherwise the bytes are copied into the list.
        view_.profiles.push_back(icc ? std::optional<std::vector<unsigned char>>(*icc) : std::nullopt);
    }
    bool BeginPass(const float clear[4]) override {
        log("BeginPass");
        // The clear colour is kept even when no drawable follows, so tests can read it afterwards.
        clear_ = {clear[0], clear[1], clear[2], clear[3]};
        return view_.drawable;
    }
    void NewFrame() override {
        log("NewFrame");
        // Keyboard navigation needs the platform's key map.
        for (int key = 0; key < ImGuiKey_COUNT; ++key) ImGui::GetIO().KeyMap[key] = key;
        ImGui::GetIO().DisplaySize =
            ImVec2(static_cast<float>(view_.bounds.width), static_cast<float>(view_.bounds.height));
    }
    void RenderDrawData(ImDrawData*) override {
        log("RenderDrawData");
        // These are read at render time, after the renderer has set this frame's values in ImGui's
        // IO.
        view_.deltaTimeAtRender = ImGui::GetIO().DeltaTime;
        view_.scaleAtRender = ImGui::GetIO().DisplayFramebufferScale;
    }
    void Present() override { log("Present"); }
    void RemoveView() override { log("RemoveView"); }
    void StopModal(int code) override {
        log("StopModal");
        view_.stopCode = code;
    }
    void ShutdownRenderer() override {
        log("ShutdownRenderer");
        textures::Shutdown();
    }
    void ShutdownPlatform() override { log("ShutdownPlatform"); }

    std::vector<float> clear_;

private:
    void log(const char* call) { view_.calls.emplace_back(call); }
    FakeView& view_;
};
