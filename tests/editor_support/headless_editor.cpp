/*
 * Records what ImGui draws so tests can inspect a frame without a window. Link-time wrappers
 * around ItemAdd, the three text renderers and Image call the real function first, then append a
 * record to the ControlRecord that gRecording points to. HeadlessImGui::frame sets that pointer
 * only between NewFrame and Render, then copies the frame's record into last_, which every query
 * reads. ControlRecord finds a control by hashing the label again with the ID-stack seed stored
 * for it. EditorSession owns a HeadlessImGui and a PhotoEngine run, draws each frame through the
 * run's LoadWindow, and makes a click from a mouse-down frame followed by a mouse-up frame.
 */
#include "headless_editor.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cstdint>
#include <thread>

#include "test_photos.h"
#include "toasts.h"

// ---- the control record ----
// The link routes ImGui::ItemAdd, the three text renderers and ImGui::Image
// through here (--wrap), so every widget that registers an item, every plain
// text, every caption drawn inside a control and every image lands in the
// record of the frame being drawn.

namespace {

// The record the wrappers append to. It is set only while HeadlessImGui::frame draws, so ImGui
// calls made outside a frame, or after the context is destroyed, are not recorded.
ControlRecord* gRecording = nullptr;

}  // namespace

extern "C" bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBb,
                                                         ImGuiItemFlags flags);

extern "C" bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBb,
                                                         ImGuiItemFlags flags) {
    // The real ItemAdd runs first so that visible reflects clipping. Items with id 0 carry no ID
    // that a label could match, so they are not recorded.
    const bool visible = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, navBb, flags);
    if (gRecording && id != 0) {
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        RecordedControl control;
        control.id = id;
        // The scope's ID at the moment of adding. findAll and find compare ImHashStr(label, 0,
        // seed) against id, so a test can match a label without knowing which scope it was drawn
        // in.
        control.seed = window->IDStack.back();
        control.rect = bb;
        control.window = window->Name ? window->Name : "";
        control.visible = visible;
        gRecording->add(std::move(control));
    }
    return visible;
}

namespace {

RecordedText textRecord(ImVec2 position, const char* text, const char* textEnd) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    RecordedText record;
    // A null textEnd means the text runs up to its terminating zero.
    record.text = textEnd ? std::string(text, textEnd) : std::string(text);
    record.position = position;
    record.window = window->Name ? window->Name : "";
    record.fontScale = window->FontWindowScale;
    return record;
}

void recordText(ImVec2 position, const char* text, const char* textEnd) {
    // Null text is ignored, as is text drawn outside a frame.
    if (!gRecording || !text) return;
    gRecording->add(textRecord(position, text, textEnd));
}

}  // namespace

// Plain text goes through RenderTextWrapped, long text line by line through
// RenderText.
extern "C" void __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 position, const char* text, const char* textEnd,
                                                            bool hideTextAfterHash);

extern "C" void __wrap__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 position, const char* text, const char* textEnd,
                                                            bool hideTextAfterHash) {
    __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(position, text, textEnd, hideTextAfterHash);
    // Recorded after the real call, at the top-left position the caller passed.
    recordText(position, text, textEnd);
}

extern "C" void __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 position, const char* text,
                                                                   const char* textEnd, float wrapWidth);

extern "C" void __wrap__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 position, const char* text,
                                                                   const char* textEnd, float wrapWidth) {
    __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(position, text, textEnd, wrapWidth);
    // Wrapped text is recorded as a single record at its start position, not split into lines.
    recordText(position, text, textEnd);
}

// Captions of buttons and the value text of sliders are drawn clipped to the
// control's frame. The text after "##" is hidden, as ImGui draws it.
extern "C" void __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(
    const ImVec2& posMin, const ImVec2& posMax, const char* text, const char* textEnd, const ImVec2* textSize,
    const ImVec2& align, const ImRect* clip);

extern "C" void __wrap__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(
    const ImVec2& posMin, const ImVec2& posMax, const char* text, const char* textEnd, const ImVec2* textSize,
    const ImVec2& align, const ImRect* clip) {
    __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(posMin, posMax, text, textEnd, textSize,
                                                                            align, clip);
    if (!gRecording || !text) return;
    // FindRenderedTextEnd cuts the text at "##", so a caption "OK##ok" is stored as "OK". These
    // records go to labels_, not texts_, so texts() never returns button captions.
    gRecording->addLabel(textRecord(posMin, text, ImGui::FindRenderedTextEnd(text, textEnd)));
}

extern "C" void __real__ZN5ImGui5ImageEPvRK6ImVec2S3_S3_RK6ImVec4S6_(void* texture, const ImVec2& size,
                                                                    const ImVec2& uv0, const ImVec2& uv1,
                                                                    const ImVec4& tint, const ImVec4& border);

extern "C" void __wrap__ZN5ImGui5ImageEPvRK6ImVec2S3_S3_RK6ImVec4S6_(void* texture, const ImVec2& size,
                                                                    const ImVec2& uv0, const ImVec2& uv1,
                                                                    const ImVec4& tint, const ImVec4& border) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // SkipItems is read before the real call. When the window skips items, Image adds no item, and
    // LastItemData would still describe an earlier item.
    const bool skipped = window->SkipItems;
    __real__ZN5ImGui5ImageEPvRK6ImVec2S3_S3_RK6ImVec4S6_(texture, size, uv0, uv1, tint, border);
    if (!gRecording || skipped) return;
    RecordedImage record;
    record.texture = texture;
    // The rectangle comes from LastItemData, which the real Image call has just set.
    record.rect = GImGui->LastItemData.Rect;
    record.tint = tint;
    record.window = window->Name ? window->Name : "";
    record.visible = ImGui::IsItemVisible();
    gRecording->add(std::move(record));
}

std::vector<RecordedText> ControlRecord::texts(const std::string& text) const {
    std::vector<RecordedText> found;
    for (const RecordedText& record : texts_)
        if (record.text == text) found.push_back(record);
    return found;
}

std::vector<RecordedText> ControlRecord::labels(const std::string& text) const {
    std::vector<RecordedText> found;
    for (const RecordedText& record : labels_)
        if (record.text == text) found.push_back(record);
    return found;
}

std::vector<RecordedImage> ControlRecord::images(void* texture) const {
    std::vector<RecordedImage> found;
    for (const RecordedImage& record : images_)
        if (record.texture == texture) found.push_back(record);
    return found;
}

std::vector<RecordedControl> ControlRecord::findAll(const std::string& label, const std::string& windowPart) const {
    std::vector<RecordedControl> found;
    for (const RecordedControl& control : controls_) {
        // The label must be the full string given to ImGui, "##" suffix included. For example,
        // "Apply##x" drawn under seed S is recorded with id ImHashStr("Apply##x", 0, S), and only
        // that exact string hashes back to the same id.
        if (ImHashStr(label.c_str(), 0, control.seed) != control.id) continue;
        // windowPart is a substring test on the window name; an empty windowPart accepts any
        // window.
        if (!windowPart.empty() && control.window.find(windowPart) == std::string::npos) continue;
        found.push_back(control);
    }
    return found;
}

const RecordedControl* ControlRecord::find(const std::string& label, const std::string& windowPart) const {
    for (const RecordedControl& control : controls_) {
        // Unlike findAll, find skips clipped controls and returns the first match in drawing
        // order. The pointer stays valid only until the next frame replaces last_.
        if (!control.visible || ImHashStr(label.c_str(), 0, control.seed) != control.id) continue;
        if (!windowPart.empty() && control.window.find(windowPart) == std::string::npos) continue;
        return &control;
    }
    return nullptr;
}

std::vector<RecordedControl> ControlRecord::imageButtons(void* texture) const {
    std::vector<RecordedControl> found;
    for (const RecordedControl& control : controls_) {
        // Rebuilds the ID chain the code expects: a scope hashed from the texture pointer's bytes
        // under the recorded seed, then "#image" hashed within that scope.
        const ImGuiID scope = ImHashData(&texture, sizeof(texture), control.seed);
        if (ImHashStr("#image", 0, scope) == control.id) found.push_back(control);
    }
    return found;
}

// ---- the context ----

HeadlessImGui::HeadlessImGui(float width, float height) : size_(width, height) {
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    // With no ini or log file, nothing carries over between tests through the disk.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = size_;
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    io.DeltaTime = kFrameTime;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    // A mouse position of -FLT_MAX means no mouse, so nothing is hovered until moveMouse is
    // called.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);

    // ImGui's own widgets (text input, navigation) find their keys through
    // KeyMap, as the GLFW platform layer fills it.
    const std::pair<ImGuiKey, int> keyMap[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},         {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT}, {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},   {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN}, {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},         {ImGuiKey_Insert, GLFW_KEY_INSERT},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},   {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},     {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},   {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},             {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},             {ImGuiKey_X, GLFW_KEY_X},
        {ImGuiKey_Y, GLFW_KEY_Y},             {ImGuiKey_Z, GLFW_KEY_Z},
    };
    // KeyMap maps ImGui key indices to GLFW codes. KeysDown is indexed by those codes, which is
    // why setKey and setCtrl write GLFW codes.
    for (const auto& [key, code] : keyMap) io.KeyMap[key] = code;

    unsigned char* pixels = nullptr;
    int atlasWidth = 0, atlasHeight = 0;
    // Builds the font atlas, which NewFrame needs. The pixel data itself is never used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);
    // A non-null fake texture id stands in for an uploaded atlas, so draw commands for text have a
    // texture id without a GPU.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
}

HeadlessImGui::~HeadlessImGui() {
    // Cleared before the context goes away, so a later wrapper call cannot append to a destroyed
    // record.
    gRecording = nullptr;
    ImGui::DestroyContext(context_);
}

void HeadlessImGui::frame(const std::function<void()>& draw) {
    // Made current on every frame, so each HeadlessImGui draws into its own context.
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = size_;
    io.DeltaTime = kFrameTime;
    current_.clear();
    gRecording = &current_;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    gRecording = nullptr;
    // last_ is replaced only after Render. While draw runs, controls() still answers with the
    // previous frame.
    last_ = current_;
    // Clearing the wheel limits wheel() to a single frame; other input stays until it is changed.
    io.MouseWheel = 0.0f;
}

void HeadlessImGui::setKey(EditorKey key, bool down) { io().KeysDown[GlfwKeyCode(key)] = down; }

void HeadlessImGui::setCtrl(bool down) {
    io().KeyCtrl = down;
    // The modifier flag and the key entry are both set, so code reading either one sees Ctrl.
    io().KeysDown[GLFW_KEY_LEFT_CONTROL] = down;
}

void HeadlessImGui::moveMouse(ImVec2 position) { io().MousePos = position; }

void HeadlessImGui::setMouseButton(int button, bool down) { io().MouseDown[button] = down; }

void HeadlessImGui::wheel(float notches) { io().MouseWheel = notches; }

void HeadlessImGui::typeText(const char* text) { io().AddInputCharactersUTF8(text); }

bool HeadlessImGui::popupOpen(const std::string& label, const std::string& parentWindow) const {
    ImGuiWindow* parent = ImGui::FindWindowByName(parentWindow.c_str());
    if (!parent) return false;
    // A popup's ID is its label hashed under the parent window's ID. A parent missing from this
    // context makes the answer false.
    const ImGuiID id = ImHashStr(label.c_str(), 0, parent->ID);
    for (const ImGuiPopupData& popup : GImGui->OpenPopupStack)
        if (popup.PopupId == id) return true;
    return false;
}

bool HeadlessImGui::tooltipShown() const {
    for (ImGuiWindow* window : GImGui->Windows)
        if (window->Active && (window->Flags & ImGuiWindowFlags_Tooltip)) return true;
    return false;
}

std::vector<std::string> HeadlessImGui::tooltipTexts() const {
    std::vector<std::string> texts;
    for (const RecordedText& record : last_.allTexts())
        if (record.window.rfind("##Tooltip", 0) == 0) texts.push_back(record.text);
    return texts;
}

int HeadlessImGui::drawCommandsWithTexture(void* texture) const {
    const ImDrawData* data = ImGui::GetDrawData();
    // No draw data until the first Render, so the count is 0.
    if (!data) return 0;
    int count = 0;
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawCmd& command : data->CmdLists[i]->CmdBuffer)
            if (command.TextureId == texture && command.ElemCount > 0) ++count;
    return count;
}

// ---- icons ----

void giveFakeIcons(PhotoEngine& run) {
    void** slots[] = {&run.headerIcon,   &run.swapIcon,     &run.zoomIcon,       &run.brushIcon,
                      &run.eraserIcon,   &run.deleteIcon,   &run.faceIcons[0],   &run.faceIcons[1],
                      &run.faceIcons[2], &run.noFaceIcon,   &run.handOpenIcon,   &run.handClosedIcon,
                      &run.presetIcon,   &run.liveIcons[0], &run.liveIcons[1],   &run.liveIcons[2]};
    uintptr_t handle = 0x1000;
    // The pre-increment gives the 16 slots the handles 0x1010, 0x1020, … 0x1100, each distinct and
    // non-null.
    for (void** slot : slots) *slot = reinterpret_cast<void*>(handle += 0x10);
}

// ---- the session ----

EditorSession::EditorSession() : EditorSession(Options()) {}

EditorSession::EditorSession(Options options, std::unique_ptr<PhotoEngine> run)
    : ui_(options.displayWidth, options.displayHeight) {
    // Notifications are a global, cleared here and in the destructor so toasts from one test never
    // reach another.
    ImGui::notifications.clear();
    if (run) {
        // A run passed by the caller takes precedence over options.standInImageView.
        run_ = std::move(run);
    } else if (options.standInImageView) {
        run_ = std::make_unique<ImageViewStandIn<FakeProduct>>();
    } else {
        run_ = std::make_unique<FakeProduct>();
    }
    network_ = installFakeNetworks(*run_, 4, invertWithMask, options.faceSize, &faceNetwork_);
    run_->SetAlpha(strength);
    run_->SetResolution(resolution);
    run_->SetMask(mask);
    // As after the first load of network 0 (LoadModel).
    run_->reloadMarker = 0;
    run_->modelRevision = 1;
    EXPECT_TRUE(run_->LoadTexture(makeTestPhoto(options.width, options.height), options.width, options.height, 3));
    // Icons in place keep Prepare from reading bundle resources.
    giveFakeIcons(*run_);
    // With startPreview false, the test decides when Prepare starts the preview pass.
    if (options.startPreview) run_->Prepare();
}

EditorSession::~EditorSession() {
    // Processing is stopped before the run is destroyed, so no pass thread is still using it.
    run_->StopNetProcessing();
    run_.reset();
    ImGui::notifications.clear();
}

bool EditorSession::frame() {
    bool keep = true;
    const ImVec2 size = ui_.displaySize();
    // LoadWindow's answer is captured from inside the draw callback and returned once the frame
    // has ended.
    ui_.frame([&] { keep = run_->LoadWindow(int(size.x), int(size.y)); });
    return keep;
}

bool EditorSession::framesUntilClosed(std::chrono::milliseconds limit) {
    bool closed = false;
    // The step records LoadWindow's answer, and done reads it back, so the loop stops on the first
    // frame that answers false.
    framesUntil([&] { return closed; }, limit, [&] { closed = !frame(); });
    return closed;
}

bool EditorSession::framesUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                                const std::function<void()>& step) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The deadline is checked before each step, so false means done() was still false after
        // limit had passed.
        if (std::chrono::steady_clock::now() > end) return false;
        if (step) {
            step();
        } else {
            frame();
        }
        // The 1 ms pause gives background pass threads time to move on between frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EditorSession::click(const std::string& label, const std::string& windowPart) {
    const RecordedControl* control = ui_.controls().find(label, windowPart);
    EXPECT_NE(control, nullptr) << "no control \"" << label << "\" in the last frame";
    // A missing control records a non-fatal failure and answers true, as if the window were still
    // open.
    if (!control) return true;
    return clickAt(control->centre());
}

bool EditorSession::clickAt(ImVec2 position) {
    ui_.moveMouse(position);
    ui_.setMouseButton(0, true);
    // ImGui buttons act on release, so the press needs one frame of its own before the release
    // frame.
    frame();
    ui_.setMouseButton(0, false);
    return frame();
}

void EditorSession::press(const std::string& label, const std::string& windowPart) {
    const RecordedControl* control = ui_.controls().find(label, windowPart);
    // ASSERT_NE returns from this void method on failure, leaving the mouse untouched.
    ASSERT_NE(control, nullptr) << "no control \"" << label << "\" in the last frame";
    ui_.moveMouse(control->centre());
    ui_.setMouseButton(0, true);
}

void EditorSession::releaseMouse() { ui_.setMouseButton(0, false); }

// Ends the preview pass by calling the run's StopNetProcessing.
void EditorSession::finishPass() { run_->StopNetProcessing(); }
