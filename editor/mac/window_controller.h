#pragma once
// The editor window: a GLFW window with an OpenGL 3 context. It answers the
// close button, the menu actions, file drops and the cursor changes the image
// view asks for. It reads the running editing run through the engine
// reference (the address of the slot holding it) and never owns it.
#include <string>
#include <vector>

#include "cursors.h"

struct GLFWwindow;
struct GLFWcursor;
class PhotoEngine;
class ViewController;

class WindowController {
public:
    enum class Circle { Brush, Eraser };

    explicit WindowController(void** engineRef);
    ~WindowController();  // destroys the cursors and the window
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // The window with its GL context, hidden until shown, titled title, with
    // the close, drop and pointer-tracking callbacks. False with the reason
    // when GLFW cannot make it.
    bool create(const std::string& title, std::string& error);
    GLFWwindow* window() const { return window_; }

    // The hand cursors from the bundle's pictures "HandOpen144" and
    // "HandClosed144"; a picture that does not load logs "image1 nil" or
    // "image2 nil" and its cursor is never made.
    void loadCursorPictures();

    // Cursor methods: each does nothing while the pointer is outside the
    // window, and a cursor never made changes nothing.
    void setCursorMac();  // arrow
    void setCursorHandOpenMac();
    void setCursorHandClosedMac();
    void setCursorBrushMac();
    void setCursorEraserMac();
    void hideCursorMac();
    void unhideCursorMac();
    // Rebuilds the brush (image3, cursor3) or eraser (image4, cursor4)
    // circle for a brush size; the same shape reuses the cursor it has, a
    // replaced cursor is destroyed.
    void makeCircleCursor(Circle which, float size);

    void mouseEntered() { mouseInWindow_ = true; }
    void mouseExited() { mouseInWindow_ = false; }
    bool mouseInWindow() const { return mouseInWindow_; }

    // The close button: closes the run (it waits for a running preview pass)
    // and stops the modal session.
    void windowShouldClose();

    // Draws the menu popup in the current frame and carries out its choice
    // (the menu actions: update check, device 0, 1 or 2, GPU switch).
    void drawMenu();

    // A file drop; false when refused.
    bool performDragOperation(const std::vector<std::string>& files);

    void** engine;
    ViewController* contentView = nullptr;

    CursorPicture image1, image2, image3, image4;
    GLFWcursor* cursor1 = nullptr;
    GLFWcursor* cursor2 = nullptr;
    GLFWcursor* cursor3 = nullptr;
    GLFWcursor* cursor4 = nullptr;

private:
    PhotoEngine* run() const;
    // The desktop's content scale and the framebuffer pixels per view point.
    WindowScales scales() const;
    GLFWcursor* makeCursor(const CursorPicture& picture, HotSpot hotSpot) const;
    void setCursor(GLFWcursor* cursor);

    GLFWwindow* window_ = nullptr;
    bool mouseInWindow_ = false;
    // The circle shape each circle cursor was made for.
    CircleCursorShape circleShape_[2];
    double circleScale_[2] = {0.0, 0.0};
};
