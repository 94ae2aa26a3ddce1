/*
 * Sets up drawing for the editor window. initIMGUI makes the window's GL context current;
 * startIMGUI then builds the GLFW render backend and hands it to a new Renderer, gives the engine
 * run the renderer's device, and starts the renderer before it initialises the platform backend.
 */
#include "view_controller.h"

#include <GLFW/glfw3.h>

#include <cstdio>

#include "glfw_backend.h"
#include "photo_engine.h"
#include "renderer.h"
#include "window_controller.h"

ViewController::~ViewController() = default;

bool ViewController::initIMGUI() {
    if (!window_ || !window_->window()) return false;
    glfwMakeContextCurrent(window_->window());
    if (glfwGetCurrentContext() == window_->window()) return true;
    std::printf("Metal is not supported\n");
    std::fflush(stdout);
    return false;
}

bool ViewController::startIMGUI(WindowController& window, std::string& error) {
    window_ = &window;
    if (!initIMGUI()) {
        error = "no OpenGL context";
        return false;
    }
    auto backend = std::make_unique<GlfwRenderBackend>(window.window());
    // Taken before the move, since from here on the renderer owns the backend and this is only a
    // view of it.
    backend_ = backend.get();
    renderer_ = std::make_unique<Renderer>(std::move(backend), this);
    if (!renderer_->usable()) {
        error = "the OpenGL 3 renderer could not start";
        return false;
    }
    PhotoEngine* run = engine ? static_cast<PhotoEngine*>(*engine) : nullptr;
    if (run) run->metalDevice = renderer_->device();
    renderer_->engine = engine;
    renderer_->overlay = [&window] { window.drawMenu(); };
    renderer_->start();
    backend_->InitPlatform();
    return true;
}
