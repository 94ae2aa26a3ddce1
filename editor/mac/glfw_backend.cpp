#include "glfw_backend.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
// GLFW after GL, so it does not pull in a header of its own.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "modal_session.h"

namespace {

// The GLSL version of an OpenGL 3.2+ core context.
const char* const kGlslVersion = "#version 150";

FrameCapture& frameCapture() {
    static FrameCapture capture;
    return capture;
}

// The backend whose window delivers key events now (one editor window at a time).
GlfwRenderBackend* keyTarget = nullptr;

int roundedSize(double v) { return v > 0.0 && v < 1e9 ? static_cast<int>(std::lround(v)) : 0; }

}  // namespace

void SetFrameCapture(FrameCapture capture) { frameCapture() = std::move(capture); }

std::vector<uint8_t> ReadFramePixels(int framebufferWidth, int framebufferHeight) {
    if (framebufferWidth <= 0 || framebufferHeight <= 0) return {};
    const size_t row = size_t(framebufferWidth) * 4;
    std::vector<uint8_t> bottomUp(row * size_t(framebufferHeight)), topDown(bottomUp.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, framebufferWidth, framebufferHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    for (int y = 0; y < framebufferHeight; ++y)
        std::copy_n(&bottomUp[size_t(framebufferHeight - 1 - y) * row], row, &topDown[size_t(y) * row]);
    return topDown;
}

unsigned GlTextureUploader::Upload(const uint8_t* rgba, int width, int height) {
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const bool failed = glGetError() != GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (failed) {
        glDeleteTextures(1, &name);
        return 0;
    }
    return name;
}

void GlTextureUploader::Destroy(unsigned name) {
    const GLuint texture = name;
    glDeleteTextures(1, &texture);
}

GlfwRenderBackend::GlfwRenderBackend(GLFWwindow* window) : window_(window) {}

GlfwRenderBackend::~GlfwRenderBackend() {
    if (keyTarget == this) keyTarget = nullptr;
}

void* GlfwRenderBackend::InitRenderer() {
    glfwMakeContextCurrent(window_);
    // Swaps wait for the display's refresh where the driver honours it; the
    // session's loop paces the frames where it does not.
    glfwSwapInterval(1);
    if (!ImGui_ImplOpenGL3_Init(kGlslVersion)) return nullptr;
    rendererReady_ = true;
    return textures::Start(&uploader_);
}

void GlfwRenderBackend::CreateFontsTexture() {
    // Shaders and the font texture together, so the first frame makes
    // neither again.
    if (rendererReady_) ImGui_ImplOpenGL3_CreateDeviceObjects();
}

void GlfwRenderBackend::InitPlatform() {
    if (platformReady_) return;
    ImGui_ImplGlfw_InitForOpenGL(window_, true);
    platformReady_ = true;
    // Keys reach ImGui through the queue, one change of a key per frame.
    keyTarget = this;
    glfwSetKeyCallback(window_, keyCallback);
}

void GlfwRenderBackend::keyCallback(GLFWwindow*, int key, int scancode, int action, int mods) {
    if (keyTarget) keyTarget->keys_.Push(KeyEvent{key, scancode, action, mods});
}

double FramebufferPixelsPerPoint(GLFWwindow* window) {
    int width = 0, height = 0, framebufferWidth = 0, framebufferHeight = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    return width > 0 ? double(framebufferWidth) / width : 0.0;
}

double GlfwRenderBackend::WindowScale() { return FramebufferPixelsPerPoint(window_); }

double GlfwRenderBackend::MainScreenScale() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor) return 0.0;
    float x = 0.0f, y = 0.0f;
    glfwGetMonitorContentScale(monitor, &x, &y);
    return x;
}

ViewBounds GlfwRenderBackend::Bounds() {
    int width = 0, height = 0;
    glfwGetWindowSize(window_, &width, &height);
    return ViewBounds{double(width), double(height)};
}

int GlfwRenderBackend::PreferredFramesPerSecond() {
    GLFWmonitor* monitor = glfwGetWindowMonitor(window_);
    if (!monitor) monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return mode ? mode->refreshRate : 0;
}

void GlfwRenderBackend::SetDrawableSize(double width, double height) {
    drawableWidth_ = roundedSize(width);
    drawableHeight_ = roundedSize(height);
}

void GlfwRenderBackend::SetColorProfile(const std::vector<unsigned char>* iccBytes) {
    // Built here, once per profile; a profile without a usable lookup (none,
    // sRGB, one that does not open or describes no RGB) draws the photo as is.
    viewColour_.SetTable(iccBytes ? MakeViewColourTable(iccBytes->data(), iccBytes->size()) : ViewColourTable());
}

bool GlfwRenderBackend::BeginPass(const float clearColor[4]) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    // A minimised window has no drawable.
    if (width <= 0 || height <= 0 || drawableWidth_ <= 0 || drawableHeight_ <= 0) return false;
    glViewport(0, 0, width, height);
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

void GlfwRenderBackend::NewFrame() {
    ImGui_ImplOpenGL3_NewFrame();
    if (!platformReady_) return;
    keys_.DeliverFrame([this](const KeyEvent& e) {
        ImGui_ImplGlfw_KeyCallback(window_, e.key, e.scancode, e.action, e.mods);
    });
    ImGui_ImplGlfw_NewFrame();
}

void GlfwRenderBackend::RenderDrawData(ImDrawData* drawData) {
    // Textures a worker made during this frame go up before they are drawn.
    textures::UploadPending();
    // While the ids are still handles, so the photo's commands can be told.
    viewColour_.WrapPhotoDraws(drawData);
    textures::ResolveTextureIds(drawData, ImGui::GetIO().Fonts->TexID);
    ImGui_ImplOpenGL3_RenderDrawData(drawData);
    if (frameCapture()) {
        int width = 0, height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        frameCapture()(width, height);
    }
}

void GlfwRenderBackend::Present() { glfwSwapBuffers(window_); }

void GlfwRenderBackend::RemoveView() {
    // The window shows its last frame until it is ordered out.
}

void GlfwRenderBackend::StopModal(int code) { app::StopModalWithCode(code); }

void GlfwRenderBackend::ShutdownRenderer() {
    if (!rendererReady_) return;
    glfwMakeContextCurrent(window_);
    textures::Shutdown();
    viewColour_.Release();
    ImGui_ImplOpenGL3_Shutdown();
    rendererReady_ = false;
}

void GlfwRenderBackend::ShutdownPlatform() {
    if (keyTarget == this) keyTarget = nullptr;
    keys_.Clear();
    if (!platformReady_) return;
    ImGui_ImplGlfw_Shutdown();
    platformReady_ = false;
}
