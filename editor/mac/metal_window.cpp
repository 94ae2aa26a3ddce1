#include "metal_window.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <string>

#include "modal_session.h"
#include "photo_engine.h"
#include "renderer.h"
#include "view_controller.h"
#include "window_controller.h"

namespace {

// Keeps the last GLFW error while the editor window exists and puts the
// error callback found before back afterwards; errors still reach it.
class GlfwErrors {
public:
    GlfwErrors() {
        last().clear();
        previous() = glfwSetErrorCallback(record);
    }
    ~GlfwErrors() { glfwSetErrorCallback(previous()); }
    GlfwErrors(const GlfwErrors&) = delete;
    GlfwErrors& operator=(const GlfwErrors&) = delete;

    static std::string& last() {
        static std::string text;
        return text;
    }

private:
    static GLFWerrorfun& previous() {
        static GLFWerrorfun callback = nullptr;
        return callback;
    }
    static void record(int code, const char* description) {
        last() = description ? description : "unknown GLFW error";
        if (previous()) previous()(code, description);
    }
};

void reportNoWindow(PhotoEngine& run, const std::string& reason) {
    run.runState = kRunFailed;
    const std::string detail = GlfwErrors::last().empty() ? reason : reason + " (" + GlfwErrors::last() + ")";
    std::printf("%s: the editor window cannot open: %s\n", run.productTitle.c_str(), detail.c_str());
    std::fflush(stdout);
}

// The modal session: frames at the rate they declare while the window is
// visible, until the editor or the close button stops it.
void runModalSession(WindowController& window, Renderer& renderer) {
    app::BeginModalSession(&window);
    app::RunModalLoop(
        app::WindowEventClock(), [&] { return glfwGetWindowAttrib(window.window(), GLFW_VISIBLE) != 0; },
        [&] {
            renderer.drawInMTKView();
            return double(renderer.frameTime());
        });
    app::EndModalSession();
}

}  // namespace

void StartMetalWindow(void** engineRef, bool) {
    PhotoEngine* run = engineRef ? static_cast<PhotoEngine*>(*engineRef) : nullptr;
    if (!run) return;
    GlfwErrors errors;
    if (!glfwInit()) return reportNoWindow(*run, "no display");
    GLFWwindow* previousContext = glfwGetCurrentContext();
    {
        WindowController window(engineRef);
        std::string error;
        if (!window.create(run->GetTitle(), error)) {
            reportNoWindow(*run, error);
        } else {
            window.loadCursorPictures();
            ViewController view;
            view.engine = engineRef;
            window.contentView = &view;
            if (!view.startIMGUI(window, error)) {
                reportNoWindow(*run, error);
            } else {
                glfwShowWindow(window.window());
                glfwFocusWindow(window.window());
                runModalSession(window, *view.renderer());
                // The close button ends the session without a last frame; it
                // shuts the UI down the same way.
                view.renderer()->shutdown();
            }
            // No pass and no thumbnail loader may make textures on the
            // device that goes now.
            run->StopNetProcessing();
            run->StopBatchLoader();
            run->metalDevice = nullptr;
            window.contentView = nullptr;
        }
    }
    glfwMakeContextCurrent(previousContext);
}
