#pragma once
// The renderer's backend on this platform: the editor window's OpenGL 3
// context through GLFW, Dear ImGui's GLFW platform backend and OpenGL 3
// renderer backend, and the live-texture list uploading with GL.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gl_view_colour.h"
#include "key_events.h"
#include "metal_textures.h"
#include "renderer.h"

struct GLFWwindow;

// Framebuffer pixels per point of window's view (1 under X11 at any content
// scale); 0 when the window has no size yet.
double FramebufferPixelsPerPoint(GLFWwindow* window);

// Called on the main thread after each frame is drawn and before it is
// shown, with the framebuffer bound for reading (glReadPixels). For tests and
// the screenshot tool; none by default.
using FrameCapture = std::function<void(int framebufferWidth, int framebufferHeight)>;
void SetFrameCapture(FrameCapture capture);
// Inside a frame capture: the frame's RGBA bytes, rows top-down.
std::vector<uint8_t> ReadFramePixels(int framebufferWidth, int framebufferHeight);

class GlTextureUploader : public TextureUploader {
public:
    unsigned Upload(const uint8_t* rgba, int width, int height) override;
    void Destroy(unsigned name) override;
};

class GlfwRenderBackend : public RenderBackend {
public:
    explicit GlfwRenderBackend(GLFWwindow* window);
    ~GlfwRenderBackend() override;

    // The platform backend, with the window's input; after the renderer's
    // start. Key events then reach ImGui through keys().
    void InitPlatform();
    KeyEventQueue& keys() { return keys_; }

    void* InitRenderer() override;
    void CreateFontsTexture() override;
    double WindowScale() override;
    double MainScreenScale() override;
    ViewBounds Bounds() override;
    int PreferredFramesPerSecond() override;
    void SetDrawableSize(double width, double height) override;
    void SetColorProfile(const std::vector<unsigned char>* iccBytes) override;
    bool BeginPass(const float clearColor[4]) override;
    void NewFrame() override;
    void RenderDrawData(ImDrawData* drawData) override;
    void Present() override;
    void RemoveView() override;
    void StopModal(int code) override;
    void ShutdownRenderer() override;
    void ShutdownPlatform() override;

private:
    static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods);

    GLFWwindow* window_;
    GlTextureUploader uploader_;
    KeyEventQueue keys_;
    bool rendererReady_ = false;
    bool platformReady_ = false;
    int drawableWidth_ = 0;
    int drawableHeight_ = 0;
    // The photo's colour lookup, for the profile last set.
    GlViewColour viewColour_;
};
