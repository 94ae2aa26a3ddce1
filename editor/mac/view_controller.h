#pragma once
// The editor window's content: the drawing view (the window's GL context),
// the renderer that draws into it each frame, and the ImGui platform backend
// wired to the window's input.
#include <memory>
#include <string>

class GlfwRenderBackend;
class Renderer;
class WindowController;

class ViewController {
public:
    ViewController() = default;
    ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Wires device, renderer and platform backend for the window: the
    // renderer (ImGui context, renderer backend), the run's device, the
    // renderer's start (PhotoEngine::Prepare, font texture), then the
    // platform backend; the window's menu is drawn after the editor. False
    // with the reason when there is no GPU to draw with.
    bool startIMGUI(WindowController& window, std::string& error);
    // The drawing view's device: makes the window's GL context current.
    bool initIMGUI();

    Renderer* renderer() const { return renderer_.get(); }
    // The event monitor to remove when the window closes; the shell installs none.
    void* getMonitor() const { return monitor; }
    void removeMonitor() { monitor = nullptr; }

    void** engine = nullptr;
    void* monitor = nullptr;

private:
    WindowController* window_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
    GlfwRenderBackend* backend_ = nullptr;  // owned by the renderer
};
