/*
 * Creates and serves the editor's GLFW window. create makes a hidden OpenGL 3.2 core window that
 * fits the primary screen, and registers close, drop and cursor-enter callbacks that find this
 * controller through the window's user pointer. The cursor-enter callback keeps mouseInWindow_,
 * which every cursor change checks first. Hand cursors are built from bundled pictures, and circle
 * cursors are rebuilt only when their shape or framebuffer scale changes. Close, menu and drop
 * actions go to the editing run read through the engine slot, and leave the run alone when the
 * slot is empty.
 */
#include "window_controller.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "drops.h"
#include "editor_menu.h"
#include "glfw_backend.h"
#include "mac_utils.h"
#include "modal_session.h"
#include "photo_engine.h"
#include "view_controller.h"

namespace {

// The editor window's size in points, kept within the screen.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 860;
// The largest share of the primary screen's video mode the window may take on each axis; for
// example, a mode 1280 wide caps the width at 1152.
constexpr double kLargestScreenShare = 0.9;

void logLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Each callback below does nothing when this gives null.
WindowController* controllerOf(GLFWwindow* window) {
    return static_cast<WindowController*>(glfwGetWindowUserPointer(window));
}

void onClose(GLFWwindow* window) {
    if (WindowController* c = controllerOf(window)) c->windowShouldClose();
}

void onDrop(GLFWwindow* window, int count, const char** paths) {
    WindowController* c = controllerOf(window);
    if (!c) return;
    std::vector<std::string> files;
    // Null entries are skipped, so files can hold fewer than count paths.
    for (int i = 0; i < count; ++i)
        if (paths[i]) files.emplace_back(paths[i]);
    c->performDragOperation(files);
}

void onCursorEnter(GLFWwindow* window, int entered) {
    WindowController* c = controllerOf(window);
    if (!c) return;
    if (entered)
        c->mouseEntered();
    else
        c->mouseExited();
}

// Never below one pixel: for example, 32 points at scale 0.01 rounds to 0 and becomes 1, so a
// cursor image is never empty.
int roundedPixels(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

}  // namespace

WindowController::WindowController(void** engineRef) : engine(engineRef) {}

WindowController::~WindowController() {
    for (GLFWcursor* cursor : {cursor1, cursor2, cursor3, cursor4})
        if (cursor) glfwDestroyCursor(cursor);
    if (window_) glfwDestroyWindow(window_);
}

PhotoEngine* WindowController::run() const { return engine ? static_cast<PhotoEngine*>(*engine) : nullptr; }

bool WindowController::create(const std::string& title, std::string& error) {
    int width = kWindowWidth, height = kWindowHeight;
    // With no primary monitor or video mode, the window keeps its full default size and is not
    // centred.
    const GLFWvidmode* mode = glfwGetPrimaryMonitor() ? glfwGetVideoMode(glfwGetPrimaryMonitor()) : nullptr;
    if (mode) {
        width = std::min(width, static_cast<int>(mode->width * kLargestScreenShare));
        height = std::min(height, static_cast<int>(mode->height * kLargestScreenShare));
    }
    // Window hints are shared by everything in the process that uses GLFW:
    // set from the defaults, and left at the defaults.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    // Resetting after creation keeps these hints out of any later window the process makes.
    glfwDefaultWindowHints();
    if (!window_) {
        error = "no window with an OpenGL 3 context";
        return false;
    }
    // Centres the window on the mode; for example, 1920x1080 with a 1280x860 window puts it at
    // (320, 110).
    if (mode) glfwSetWindowPos(window_, (mode->width - width) / 2, (mode->height - height) / 2);
    // Set before the callbacks are registered, so the first callback already finds this
    // controller.
    glfwSetWindowUserPointer(window_, this);
    glfwSetWindowCloseCallback(window_, onClose);
    glfwSetDropCallback(window_, onDrop);
    glfwSetCursorEnterCallback(window_, onCursorEnter);
    return true;
}

WindowScales WindowController::scales() const {
    WindowScales s;
    if (!window_) return s;
    float x = 1.0f, y = 1.0f;
    // x and y start at 1, and only a positive x replaces the default in s, so a failed query
    // leaves the scales as they were.
    glfwGetWindowContentScale(window_, &x, &y);
    if (x > 0.0f) s.content = x;
    const double framebuffer = FramebufferPixelsPerPoint(window_);
    if (framebuffer > 0.0) s.framebuffer = framebuffer;
    return s;
}

GLFWcursor* WindowController::makeCursor(const CursorPicture& picture, HotSpot hotSpot) const {
    if (picture.empty()) return nullptr;
    // GLFW takes a non-const pixel pointer, but glfwCreateCursor copies the pixels before it
    // returns, so the picture need not outlive the cursor.
    GLFWimage image{picture.width, picture.height, const_cast<unsigned char*>(picture.rgba.data())};
    return glfwCreateCursor(&image, hotSpot.x, hotSpot.y);
}

void WindowController::loadCursorPictures() {
    const double scale = scales().content;
    struct Hand {
        const char* name;
        const char* missing;
        CursorPicture& picture;
        GLFWcursor*& cursor;
    };
    // Hand holds references, so each pass of the loop fills image1/cursor1 or image2/cursor2
    // directly.
    for (const Hand& hand : {Hand{"HandOpen144", "image1 nil", image1, cursor1},
                             Hand{"HandClosed144", "image2 nil", image2, cursor2}}) {
        if (!DecodeCursorPicture(loadResource(hand.name, "png"), hand.picture)) {
            logLine(hand.missing);
            continue;
        }
        const CursorPicture& p = hand.picture;
        // The hot spot is found in points and scaled by the same content scale as the picture. The
        // size is rounded but the hot spot is truncated; at scale 2 both double.
        const HotSpot hot = HandHotSpot(p.pointsWidth, p.pointsHeight);
        const CursorPicture onScreen =
            ScaleCursorPicture(p, roundedPixels(p.pointsWidth * scale), roundedPixels(p.pointsHeight * scale));
        hand.cursor = makeCursor(onScreen, HotSpot{static_cast<int>(hot.x * scale), static_cast<int>(hot.y * scale)});
    }
}

void WindowController::setCursor(GLFWcursor* cursor) {
    if (mouseInWindow_ && cursor) glfwSetCursor(window_, cursor);
}

void WindowController::setCursorMac() {
    if (mouseInWindow_) glfwSetCursor(window_, nullptr);
}
void WindowController::setCursorHandOpenMac() { setCursor(cursor1); }
void WindowController::setCursorHandClosedMac() { setCursor(cursor2); }
void WindowController::setCursorBrushMac() { setCursor(cursor3); }
void WindowController::setCursorEraserMac() { setCursor(cursor4); }

void WindowController::hideCursorMac() {
    if (mouseInWindow_) glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
}

void WindowController::unhideCursorMac() {
    if (mouseInWindow_) glfwSetInputMode(window_, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

void WindowController::makeCircleCursor(Circle which, float size) {
    const int index = which == Circle::Brush ? 0 : 1;
    CursorPicture& picture = index == 0 ? image3 : image4;
    GLFWcursor*& cursor = index == 0 ? cursor3 : cursor4;
    const WindowScales now = scales();
    const CircleCursorShape shape = CircleCursorFor(size);
    const CircleCursorShape& kept = circleShape_[index];
    // The old cursor is kept only if it exists and was made for the same diameter, side and
    // framebuffer scale.
    if (cursor && kept.diameter == shape.diameter && kept.side == shape.side && circleScale_[index] == now.framebuffer)
        return;

    CircleCursorImage image = MakeCircleCursorImage(size, now);
    GLFWcursor* made = makeCursor(image.picture, image.hotSpot);
    // On failure the old cursor, picture and shape stay, so the next call tries again.
    if (!made) {
        logLine(index == 0 ? "image3 nil" : "image4 nil");
        return;
    }
    // The old cursor is destroyed only after its replacement exists.
    if (cursor) glfwDestroyCursor(cursor);
    cursor = made;
    picture = std::move(image.picture);
    circleShape_[index] = image.shape;
    circleScale_[index] = image.scale;
}

// Order: the run closes first, then the monitor is removed, then the modal session is told to
// stop.
void WindowController::windowShouldClose() {
    if (PhotoEngine* r = run()) r->Close();
    if (contentView) contentView->removeMonitor();
    app::StopModalWithCode(app::kModalSessionStop);
}

void WindowController::drawMenu() {
    const MenuAction chosen = DrawEditorMenu();
    // The menu is drawn even without a run; in that case its choice is dropped.
    if (PhotoEngine* r = run()) PerformMenuAction(*r, chosen);
}

bool WindowController::performDragOperation(const std::vector<std::string>& files) {
    PhotoEngine* r = run();
    // Refused when there is no run.
    return r && PerformDragOperation(*r, files);
}
