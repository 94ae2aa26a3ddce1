/*
 * Drives the editor's Dear ImGui frames through a RenderBackend. The constructor creates the ImGui
 * context and initialises the renderer backend, and start prepares the editing run and the font
 * texture. Each drawInMTKView first releases replaced textures and uploads queued ones, then
 * updates the colour profile when the run reports a change and sizes the drawable in pixels. After
 * that, the editing run lays out the window. When the run declines to keep the window, the frame
 * is still presented before the view is removed, the modal session is stopped and everything shuts
 * down.
 */
#include "renderer.h"

#include <imgui.h>
#include <limits.h>
#include <unistd.h>

#include <cmath>

#include "mac_utils.h"
#include "metal_textures.h"
#include "photo_engine.h"
#include "view_controller.h"

float FrameDeltaTime(int preferredFramesPerSecond) {
    // A rate of zero or below falls back to kDefaultFramesPerSecond; 60 gives a step of about
    // 0.0167 s.
    const int fps = preferredFramesPerSecond > 0 ? preferredFramesPerSecond : kDefaultFramesPerSecond;
    return 1.0f / static_cast<float>(fps);
}

void WindowSizeInPoints(const ViewBounds& bounds, int& width, int& height) {
    const auto truncate = [](double v) {
        // Zero, negative and not-a-number sizes become 0, and sizes past INT_MAX clamp; 1279.9
        // points give 1279.
        if (!(v > 0.0)) return 0;
        return v >= double(INT_MAX) ? INT_MAX : static_cast<int>(v);
    };
    width = truncate(bounds.width);
    height = truncate(bounds.height);
}

Renderer::Renderer(std::unique_ptr<RenderBackend> backend, ViewController* parent)
    : backend_(std::move(backend)), parent_(parent) {
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // The image view sets its own cursors (SetCursorMac).
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    io.IniFilename = nullptr;
    const float s = static_cast<float>(framebufferScale());
    io.DisplayFramebufferScale = ImVec2(s, s);
    device_ = backend_->InitRenderer();
}

Renderer::~Renderer() { shutdown(); }

double Renderer::framebufferScale() {
    double s = backend_->WindowScale();
    // A non-positive or not-a-number window scale falls back to the main screen's scale, then to
    // 1.
    if (!(s > 0.0)) s = backend_->MainScreenScale();
    return s > 0.0 ? s : 1.0;
}

std::string Renderer::getResourcePath(const char* name) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // Without /proc/self/exe, the name is placed under the root folder.
    if (n <= 0) return std::string("/") + (name ? name : "");
    self[n] = '\0';
    const std::string executable(self);
    const std::string bundle = bundle::rootForExecutable(executable);
    // Outside a bundle, the executable's own folder is used.
    const std::string folder =
        bundle.empty() ? executable.substr(0, executable.find_last_of('/')) : bundle + "/Contents/Resources";
    return folder + "/" + (name ? name : "");
}

void Renderer::start() {
    if (stopped_) return;
    ImGui::SetCurrentContext(context_);
    if (PhotoEngine* run = engine ? static_cast<PhotoEngine*>(*engine) : nullptr) run->Prepare();
    backend_->CreateFontsTexture();
}

void Renderer::drawInMTKView() {
    if (stopped_) return;
    ImGui::SetCurrentContext(context_);
    PhotoEngine* run = engine ? static_cast<PhotoEngine*>(*engine) : nullptr;

    // Textures the editing run replaced since the last frame, and pixels
    // other threads queued.
    if (run) textures::ReleaseHandedOver(run->imageTextureToRelease, run->originalTextureToRelease);
    // Both steps run before drawing, so pixels queued since the last frame have a GL name when
    // this frame draws them.
    textures::UploadPending();

    if (run && run->IsICCChanged()) {
        unsigned char* bytes = nullptr;
        unsigned length = 0;
        run->imageHandler.GetICC(&bytes, &length);
        // The returned buffer is owned here and freed when copy goes out of scope; the profile
        // keeps its own copy.
        std::unique_ptr<unsigned char[]> copy(bytes);
        if (length > 0) {
            colorSpace_ = std::make_unique<std::vector<unsigned char>>(bytes, bytes + length);
            // colorSpace_ is a member so the pointer handed over stays valid until the profile
            // next changes or the renderer goes.
            backend_->SetColorProfile(colorSpace_.get());
        } else {
            colorSpace_.reset();
            backend_->SetColorProfile(nullptr);
        }
    }

    ImGuiIO& io = ImGui::GetIO();
    const double s = framebufferScale();
    io.DisplayFramebufferScale = ImVec2(static_cast<float>(s), static_cast<float>(s));
    const ViewBounds bounds = backend_->Bounds();
    // The drawable is sized in pixels: 800 x 600 points at scale 2 give 1600 x 1200.
    backend_->SetDrawableSize(bounds.width * s, bounds.height * s);

    const float deltaTime = FrameDeltaTime(backend_->PreferredFramesPerSecond());
    io.DeltaTime = deltaTime;
    frameTime_ = deltaTime;

    // When the pass cannot begin there is no frame, but frameTime_ is already set, so the loop
    // still paces its next try.
    if (!backend_->BeginPass(kClearColor)) return;

    backend_->NewFrame();
    // The platform backend measures its own time step; the frame keeps the
    // view's rate.
    io.DeltaTime = deltaTime;
    ImGui::NewFrame();

    int width = 0, height = 0;
    WindowSizeInPoints(bounds, width, height);
    // Without a run the window is not kept, so the session ends after this frame.
    const bool keep = run ? run->LoadWindow(width, height) : false;
    if (keep && overlay) overlay();

    ImGui::Render();
    backend_->RenderDrawData(ImGui::GetDrawData());
    backend_->Present();

    // The last frame has already been rendered and presented before this teardown.
    if (!keep) {
        backend_->RemoveView();
        if (parent_) parent_->removeMonitor();
        backend_->StopModal(kModalStopCode);
        shutdown();
    }
}

void Renderer::shutdown() {
    // Runs at most once, though the destructor, the window's closing path and a declined frame can
    // each call it.
    if (stopped_) return;
    stopped_ = true;
    ImGui::SetCurrentContext(context_);
    // Both backends shut down before the ImGui context they use is destroyed.
    backend_->ShutdownRenderer();
    backend_->ShutdownPlatform();
    ImGui::DestroyContext(context_);
    context_ = nullptr;
}
