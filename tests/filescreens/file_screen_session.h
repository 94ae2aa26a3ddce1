#pragma once
// A stand-alone run of the test product in the headless editor, starting on
// the file screen: pictures in a scratch folder, a stand-in zenity first in
// PATH, and thumbnails that get stand-in textures (without a window no
// texture is made).
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_zenity.h"
#include "headless_editor.h"
#include "image_file_fixtures.h"
#include "scratch_dir.h"
#include "toasts.h"

class FileModeRun : public ImageViewStandIn<FakeProduct> {
public:
    FileModeRun() { standalone = true; }
    // The loader calls the override below: it goes before this part does.
    ~FileModeRun() override { StopBatchLoader(); }

    bool LoadBatchTextureFromFile(BatchImage* entry) override {
        // Relaxed: a test can watch the loader without waiting on it.
        thumbnailsStarted.fetch_add(1, std::memory_order_relaxed);
        if (thumbnailGate) thumbnailGate->pass();
        const bool loaded = PhotoEngine::LoadBatchTextureFromFile(entry);
        if (loaded && !entry->texture) entry->texture = StandInTexture();
        return loaded;
    }
    // A handle no other texture of the test has.
    static void* StandInTexture() {
        static std::atomic<uintptr_t> next{0x100000};
        return reinterpret_cast<void*>(next.fetch_add(0x10));
    }

    // When set, each thumbnail waits here before its file is read.
    NetworkGate* thumbnailGate = nullptr;
    std::atomic<int> thumbnailsStarted{0};
};

class FileScreenTest : public ::testing::Test {
protected:
    FileScreenTest() : editor(sessionOptions(), std::make_unique<FileModeRun>()) {
        // As a run that has not opened a photo yet: no pass, no progress.
        run().ClearImageData();
        run().processing = false;
        editor.frame();
    }
    ~FileScreenTest() override { ImGui::notifications.clear(); }

    static EditorSession::Options sessionOptions() {
        EditorSession::Options options;
        options.startPreview = false;
        return options;
    }

    PhotoEngine& run() { return editor.run(); }
    HeadlessImGui& ui() { return editor.ui(); }
    const ControlRecord& drawn() { return editor.ui().controls(); }
    float W() const { return HeadlessImGui::kDefaultWidth; }
    float H() const { return HeadlessImGui::kDefaultHeight; }

    // A PNG picture of width x height in the scratch folder.
    std::string picture(const std::string& name, int width = 40, int height = 30) {
        FIBITMAP* bitmap = makeBitmap24(width, height);
        const std::string path = dir.write(name, encode(FIF_PNG, bitmap, 0));
        FreeImage_Unload(bitmap);
        return path;
    }
    // Opens a new picture in the editor, as a click on a thumbnail does, and
    // lets its pass finish.
    void openPicture(const std::string& name = "open.png") {
        ASSERT_TRUE(run().LoadMainTextureFromFile(picture(name)));
        run().PrepareImage();
        editor.finishPass();
        editor.frame();
    }
    // The batch list as the loader leaves it: one entry per size, each with
    // a stand-in texture and the state given; batch state as given.
    void listOf(const std::vector<ImVec2>& sizes, const std::vector<int>& states = {}, int32_t batchState = 2) {
        std::lock_guard<std::mutex> guard(run().batchLock);
        for (size_t i = 0; i < sizes.size(); ++i) {
            BatchImage entry;
            entry.path = dir.file("photo" + std::to_string(i) + ".png");
            entry.name = "photo" + std::to_string(i);
            entry.texture = FileModeRun::StandInTexture();
            entry.width = int32_t(sizes[i].x);
            entry.height = int32_t(sizes[i].y);
            entry.state = i < states.size() ? states[i] : 0;
            run().batchList.push_back(entry);
        }
        run().batchState = batchState;
    }
    std::vector<BatchImage> entries() {
        std::lock_guard<std::mutex> guard(run().batchLock);
        return run().batchList;
    }
    std::vector<int> entryStates() {
        std::vector<int> states;
        for (const BatchImage& entry : entries()) states.push_back(entry.state);
        return states;
    }
    bool loaderEnded() {
        return editor.framesUntil([&] { return !run().batchThread.joinable() || run().batchEnded.load(); });
    }
    // Frames until done(), with the save's progress lines kept off the test's output.
    bool framesUntil(const std::function<bool()>& done) {
        testing::internal::CaptureStdout();
        const bool reached = editor.framesUntil(done);
        testing::internal::GetCapturedStdout();
        return reached;
    }
    // Frames until the control shows in two frames running: a popup takes its
    // place in the frame after the one it first appears in, and a popup that
    // closes and opens again between two steps of the run misses one frame.
    bool framesUntilShown(const std::string& label, const std::string& windowPart = "") {
        bool shownBefore = false;
        return framesUntil([&] {
            const bool shown = drawn().find(label, windowPart) != nullptr;
            const bool steady = shownBefore && shown;
            shownBefore = shown;
            return steady;
        });
    }

    // The thumbnail strip: the child window of the frame.
    static ImGuiWindow* strip() {
        for (ImGuiWindow* window : GImGui->Windows)
            if (window->Active && std::string(window->Name).rfind("##/##_", 0) == 0) return window;
        return nullptr;
    }
    // Texts of the last frame drawn inside the strip.
    std::vector<RecordedText> stripTexts(const std::string& text) {
        std::vector<RecordedText> found;
        for (const RecordedText& record : drawn().texts(text))
            if (record.window.rfind("##/##_", 0) == 0) found.push_back(record);
        return found;
    }

    ScratchDir dir;
    FakeZenity zenity{dir};
    EditorSession editor;
};
