#pragma once
// Sessions of the image-view tests: the test product in a headless editor
// with stand-in textures (a window-less run makes none), the re-blends it is
// asked for counted, the cursor requests of each frame recorded, and the
// brush and view memories reset so every test starts as a fresh process.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "brush.h"
#include "headless_editor.h"
#include "image_view.h"

// Counts the re-blends asked for outside the preview pass (which forces its own).
class CountingProduct : public FakeProduct {
public:
    void UpdateImage(bool forDisplay, ProcessingCallback progress, bool force) override {
        if (!force) ++reblends;
        FakeProduct::UpdateImage(forDisplay, progress, force);
    }
    int reblends = 0;
};

struct CursorCall {
    int code;
    float size;
};

// The cursor requests since the last clear.
inline std::vector<CursorCall>& cursorCalls() {
    static std::vector<CursorCall> calls;
    return calls;
}

inline void recordCursor(int code, float size) { cursorCalls().push_back({code, size}); }

inline void* const kImageTexture = reinterpret_cast<void*>(uintptr_t(0x9000));
inline void* const kOriginalTexture = reinterpret_cast<void*>(uintptr_t(0x9010));

class ViewSession {
public:
    // A photo of width x height in a window of the fixture's default size;
    // the preview pass has ended and one frame has been drawn.
    explicit ViewSession(int width = 64, int height = 48, float windowWidth = HeadlessImGui::kDefaultWidth,
                         float windowHeight = HeadlessImGui::kDefaultHeight)
        : editor(options(width, height, windowWidth, windowHeight), std::make_unique<CountingProduct>()) {
        TheBrushMemory() = BrushMemory();
        TheImageViewMemory() = ImageViewMemory();
        cursorCalls().clear();
        SetImageViewCursorSink(recordCursor);
        editor.finishPass();
        {
            std::lock_guard<std::mutex> guard(PhotoEngine::TextureLock());
            run().imageTexture = kImageTexture;
            run().originalTexture = kOriginalTexture;
        }
        frame();
    }
    ~ViewSession() { SetImageViewCursorSink(nullptr); }

    PhotoEngine& run() { return editor.run(); }
    CountingProduct& product() { return static_cast<CountingProduct&>(editor.run()); }
    HeadlessImGui& ui() { return editor.ui(); }
    int sourceWidth() { return run().imageHandler.mainImage.width; }
    int sourceHeight() { return run().imageHandler.mainImage.height; }
    uint8_t* mask() { return run().brushMask; }
    int64_t maskSize() { return int64_t(sourceWidth()) * sourceHeight(); }

    // One frame; the cursor requests are those of this frame.
    bool frame() {
        cursorCalls().clear();
        drawnZoom_ = run().zoom;
        return editor.frame();
    }

    // The view's child window as the last frame left it; null when none was drawn.
    ImGuiWindow* view() const {
        for (ImGuiWindow* window : GImGui->Windows)
            if (window->Active && std::strstr(window->Name, "/Images_")) return window;
        return nullptr;
    }
    // View points per source pixel as the last frame drew the image (with
    // the zoom it started with).
    float magnification() { return run().displayScale * run().fitScale * drawnZoom_ * drawnZoom_; }
    // Screen position of the centre of source pixel (x, y) as last drawn.
    ImVec2 screenOf(int x, int y) {
        const float m = magnification();
        return ImVec2(run().imageOriginX - view()->Scroll.x + (float(x) + 0.5f) * m,
                      run().imageOriginY - view()->Scroll.y + (float(y) + 0.5f) * m);
    }
    // Source position (in pixels, not truncated) under a screen position as last drawn.
    ImVec2 sourceAt(ImVec2 screen) {
        const float m = magnification();
        return ImVec2((screen.x - run().imageOriginX + view()->Scroll.x) / m,
                      (screen.y - run().imageOriginY + view()->Scroll.y) / m);
    }

    void fillMask(uint8_t value) { std::memset(mask(), value, size_t(maskSize())); }
    uint8_t maskAt(int x, int y) { return mask()[int64_t(y) * sourceWidth() + x]; }

    EditorSession editor;

private:
    float drawnZoom_ = 1.0f;
    static EditorSession::Options options(int width, int height, float windowWidth, float windowHeight) {
        EditorSession::Options o;
        o.width = width;
        o.height = height;
        o.displayWidth = windowWidth;
        o.displayHeight = windowHeight;
        return o;
    }
};
