#pragma once
// The editor without a window: an ImGui context with a display size, a built
// font atlas and fake texture ids, input written straight into io (keys as
// GLFW codes through the editor's key adapter), and a record of every
// control drawn in the last frame with its rectangle, so a test can click a
// control by its label. EditorSession puts an editing run with fake networks
// behind it and drives the run's frame entry.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor_keys.h"
#include "fake_product.h"
#include "settings_home.h"

// Names parameterised cases by the name field of their case record.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// One control as ImGui registered it.
struct RecordedControl {
    ImGuiID id = 0;
    ImGuiID seed = 0;  // top of the ID stack when it was added
    ImRect rect;
    std::string window;  // name of the window it was drawn in
    bool visible = false;

    ImVec2 centre() const { return rect.GetCenter(); }
};

// One piece of plain text as ImGui drew it (labels of buttons are controls).
struct RecordedText {
    std::string text;
    ImVec2 position;  // top left corner, in screen points
    std::string window;
    float fontScale = 1.0f;  // the window's font scale when it was drawn
};

// One ImGui::Image.
struct RecordedImage {
    void* texture = nullptr;
    ImRect rect;
    ImVec4 tint;
    std::string window;
    bool visible = false;  // not clipped away by its window

    ImVec2 centre() const { return rect.GetCenter(); }
};

// The controls, texts and images of one frame, in drawing order.
class ControlRecord {
public:
    // Controls whose ID is the label in their scope (the label as ImGui
    // hashes it, "##" and "###" included), optionally only in windows whose
    // name contains windowPart.
    std::vector<RecordedControl> findAll(const std::string& label, const std::string& windowPart = "") const;
    // The first visible one of those; null when there is none.
    const RecordedControl* find(const std::string& label, const std::string& windowPart = "") const;
    // Image buttons (ImGui::ImageButton) showing this texture.
    std::vector<RecordedControl> imageButtons(void* texture) const;
    const std::vector<RecordedControl>& all() const { return controls_; }
    // Texts equal to text, and every image showing texture.
    std::vector<RecordedText> texts(const std::string& text) const;
    const std::vector<RecordedText>& allTexts() const { return texts_; }
    // Texts drawn inside a control's frame (button captions, a slider's
    // value), equal to text.
    std::vector<RecordedText> labels(const std::string& text) const;
    std::vector<RecordedImage> images(void* texture) const;

    void clear() {
        controls_.clear();
        texts_.clear();
        labels_.clear();
        images_.clear();
    }
    void add(RecordedControl control) { controls_.push_back(std::move(control)); }
    void add(RecordedText text) { texts_.push_back(std::move(text)); }
    void addLabel(RecordedText text) { labels_.push_back(std::move(text)); }
    void add(RecordedImage image) { images_.push_back(std::move(image)); }

private:
    std::vector<RecordedControl> controls_;
    std::vector<RecordedText> texts_;
    std::vector<RecordedText> labels_;
    std::vector<RecordedImage> images_;
};

class HeadlessImGui {
public:
    static constexpr float kDefaultWidth = 1280.0f;
    static constexpr float kDefaultHeight = 800.0f;
    static constexpr float kFrameTime = 1.0f / 60.0f;

    explicit HeadlessImGui(float width = kDefaultWidth, float height = kDefaultHeight);
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    ImGuiIO& io() { return ImGui::GetIO(); }
    ImVec2 displaySize() const { return size_; }

    // One frame: NewFrame, draw, Render. Its controls replace the record.
    void frame(const std::function<void()>& draw);
    const ControlRecord& controls() const { return last_; }

    // Input, kept until changed.
    void keyDown(EditorKey key) { setKey(key, true); }
    void keyUp(EditorKey key) { setKey(key, false); }
    void setKey(EditorKey key, bool down);
    void setCtrl(bool down);
    void moveMouse(ImVec2 position);
    void setMouseButton(int button, bool down);
    void wheel(float notches);  // for the next frame only
    void typeText(const char* text);  // characters for the next frame

    // What the last frame showed.
    // The popup opened as label by the window named parentWindow is open.
    bool popupOpen(const std::string& label, const std::string& parentWindow = "##") const;
    bool tooltipShown() const;
    // The plain texts of the tooltip shown in the last frame, in drawing order.
    std::vector<std::string> tooltipTexts() const;
    // Draw commands of the last frame that draw this texture.
    int drawCommandsWithTexture(void* texture) const;

private:
    ImGuiContext* context_ = nullptr;
    ImVec2 size_;
    ControlRecord current_;
    ControlRecord last_;
};

// Distinct fake texture handles in every icon slot of a run, so controls
// that show icons can be told apart without a GPU.
void giveFakeIcons(PhotoEngine& run);

// A run whose image view is an empty stand-in: nothing drawn, and the row
// after it (the bottom row of the editor screen) placed at the bottom of the
// window, 60 points above its edge. For tests of the frame around the view.
template <class Base>
class ImageViewStandIn : public Base {
public:
    using Base::Base;
    void ShowImages(int, int height) override {
        ImGui::SetCursorPosY(float(height) - 60.0f);
        ImGui::Dummy(ImVec2(1.0f, 1.0f));
    }
};

// An editing run in a headless editor, bound to its own strength, portrait
// scale and mask values as the plug-in binds its globals.
class EditorSession {
public:
    struct Options {
        int width = 64;
        int height = 48;
        float faceSize = 0.3f;
        bool startPreview = true;  // run Prepare, which starts the preview pass
        float displayWidth = HeadlessImGui::kDefaultWidth;
        float displayHeight = HeadlessImGui::kDefaultHeight;
        bool standInImageView = false;  // the test product with ImageViewStandIn
    };

    // A run of the test product (fake networks) unless one is given.
    EditorSession();
    explicit EditorSession(Options options, std::unique_ptr<PhotoEngine> run = nullptr);
    ~EditorSession();

    PhotoEngine& run() { return *run_; }
    HeadlessImGui& ui() { return ui_; }
    FakeNetwork& network() { return *network_; }
    FakeNetwork& faceNetwork() { return *faceNetwork_; }

    // One frame of the editor; answers LoadWindow's answer.
    bool frame();
    // Frames (1 ms apart) until LoadWindow answers false; false when the
    // window was still open after limit.
    bool framesUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Frames, or step when given, 1 ms apart until done() is true; false when
    // it still was not after limit.
    bool framesUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20),
                     const std::function<void()>& step = nullptr);

    // A click on the control labelled label (as found by ControlRecord::find in
    // the last frame): mouse down over it for one frame, up in the next.
    // Answers the second frame's LoadWindow answer; fails the test when the
    // control is missing.
    bool click(const std::string& label, const std::string& windowPart = "");
    bool clickAt(ImVec2 position);
    // Mouse held down over a control from the next frame on.
    void press(const std::string& label, const std::string& windowPart = "");
    void releaseMouse();
    // Waits for the preview pass to end.
    void finishPass();

    SettingsHome settings;
    float strength = 1.0f;
    int resolution = 0;
    bool mask = false;

private:
    HeadlessImGui ui_;
    std::unique_ptr<PhotoEngine> run_;
    FakeNetwork* network_ = nullptr;
    FakeNetwork* faceNetwork_ = nullptr;
};
