#pragma once
// The drawing view's per-frame delegate: each frame releases the textures the
// editing run handed over, applies the document's colour profile when it
// changed, runs one Dear ImGui frame in which PhotoEngine::LoadWindow draws
// the editor, renders and presents it, and in the frame in which the editor
// is done, stops the modal session and shuts the UI down.
//
// The window system and the GPU are reached through RenderBackend: the GLFW
// and OpenGL one draws into the editor window, tests pass one that records.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modal_session.h"

struct ImDrawData;
class ViewController;

// The view's size in points.
struct ViewBounds {
    double width = 0;
    double height = 0;
};

class RenderBackend {
public:
    virtual ~RenderBackend() = default;
    // The renderer backend (shaders, the live-texture list); false when the
    // GPU cannot be used. Returns the device textures are made on.
    virtual void* InitRenderer() = 0;
    virtual void CreateFontsTexture() = 0;
    // Scale of the view's window (framebuffer pixels per point); 0 unknown.
    virtual double WindowScale() = 0;
    // Scale of the main screen, used when the window has none.
    virtual double MainScreenScale() = 0;
    virtual ViewBounds Bounds() = 0;
    // The view's preferred frames per second; 0 when none is set.
    virtual int PreferredFramesPerSecond() = 0;
    virtual void SetDrawableSize(double width, double height) = 0;
    // The drawing layer's colour profile: ICC bytes, or null for sRGB. Called
    // only when the profile changed; the view shows the photo through it.
    virtual void SetColorProfile(const std::vector<unsigned char>* iccBytes) = 0;
    // Takes the next drawable and starts its pass with the clear colour;
    // false when none is available (the frame is skipped).
    virtual bool BeginPass(const float clearColor[4]) = 0;
    // Renderer and platform backends' new frame (display size and scale).
    virtual void NewFrame() = 0;
    virtual void RenderDrawData(ImDrawData* drawData) = 0;
    virtual void Present() = 0;
    // Stop sequence, in this order.
    virtual void RemoveView() = 0;
    virtual void StopModal(int code) = 0;
    virtual void ShutdownRenderer() = 0;
    virtual void ShutdownPlatform() = 0;
};

// Fixed values of a frame.
inline constexpr float kClearColor[4] = {0.1f, 0.1f, 0.1f, 1.0f};
// The stop code the session's loop waits for.
inline constexpr int kModalStopCode = app::kModalSessionStop;
inline constexpr int kDefaultFramesPerSecond = 60;

// The frame time for a preferred frame rate (60 when 0).
float FrameDeltaTime(int preferredFramesPerSecond);
// The view size LoadWindow gets: the bounds in points, truncated.
void WindowSizeInPoints(const ViewBounds& bounds, int& width, int& height);

class Renderer {
public:
    // initWithView:parent: — creates the ImGui context (dark colours,
    // keyboard navigation, no ini file, cursors left to the editor), sets the
    // framebuffer scale and initialises the renderer backend.
    Renderer(std::unique_ptr<RenderBackend> backend, ViewController* parent);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // False when the renderer backend could not start (no GPU to draw with).
    bool usable() const { return device_ != nullptr; }
    void* device() const { return device_; }

    // PhotoEngine::Prepare, then the font texture. Once, before the first frame.
    void start();
    // One frame (drawInMTKView:). Does nothing after the stop sequence.
    void drawInMTKView();
    // The stop sequence's shutdown (backends, textures, ImGui context), for a
    // window that closes without a last frame. Runs once.
    void shutdown();
    bool stopped() const { return stopped_; }
    // The frame time (ImGui delta time) the last frame declared, in seconds.
    float frameTime() const { return frameTime_; }

    double framebufferScale();
    // The host application's resource folder, a slash and name.
    std::string getResourcePath(const char* name);

    void** engine = nullptr;  // engine reference, set by the content view
    // Drawn after the editor in every frame that keeps the window (the
    // window's menu).
    std::function<void()> overlay;

private:
    std::unique_ptr<RenderBackend> backend_;
    ViewController* parent_;
    void* device_ = nullptr;
    struct ImGuiContext* context_ = nullptr;
    bool stopped_ = false;
    float frameTime_ = FrameDeltaTime(0);
    // The colour profile last given to the drawing layer.
    std::unique_ptr<std::vector<unsigned char>> colorSpace_;
};
