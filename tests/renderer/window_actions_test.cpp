// What the editor window does for its menu, file drops and keys, headless:
// the drop rule, the menu popup and its actions with what they store, and
// the key queue that hands each key one change per frame.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include <FreeImage.h>

#include "drops.h"
#include "editor_menu.h"
#include "editor_menu_probe.h"
#include "fake_product.h"
#include "headless_editor.h"
#include "key_events.h"
#include "photo_engine.h"
#include "scratch_dir.h"
#include "settings_home.h"
#include "utils_registry_mac.h"

namespace {

// Disabled refuses whatever the count; zero files are ignored; one file opens only with batch
// state 0; two files, or batch state 2 or 4, are added to the batch.
TEST(FileDrop, RuleForEnabledStateCountAndBatch) {
    const struct {
        bool enabled;
        size_t files;
        int32_t batchState;
        DropAction action;
    } cases[] = {
        {false, 1, 0, DropAction::Refuse},  {false, 3, 2, DropAction::Refuse},  {true, 0, 0, DropAction::Ignore},
        {true, 1, 0, DropAction::OpenOne},  {true, 2, 0, DropAction::AddToBatch}, {true, 1, 2, DropAction::AddToBatch},
        {true, 1, 4, DropAction::AddToBatch},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseDropAction(c.enabled, c.files, c.batchState), c.action)
            << c.enabled << " " << c.files << " " << c.batchState;
}

class Drops : public ::testing::Test {
protected:
    // A small PNG photo file.
    std::string photo(const std::string& name, int width, int height) {
        // A 24-bit bitmap saved as PNG in the scratch directory; EXPECT is used rather than ASSERT
        // because the helper returns a value.
        FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
        const std::string path = dir.file(name);
        EXPECT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
        FreeImage_Unload(bitmap);
        return path;
    }
    SettingsHome settings;
    ScratchDir dir;
};

TEST_F(Drops, AFilterRunRefusesEveryDrop) {
    FakeProduct run;
    // With a photo loaded, this run refuses one file and several files alike: its batch list stays
    // empty and the 40-pixel-wide image is not replaced.
    ASSERT_TRUE(run.LoadTexture(makeTestPhoto(40, 30), 40, 30, 3));
    const std::string a = photo("a.png", 8, 6), b = photo("b.png", 8, 6);
    EXPECT_FALSE(PerformDragOperation(run, {a}));
    EXPECT_FALSE(PerformDragOperation(run, {a, b}));
    EXPECT_TRUE(run.batchList.empty());
    EXPECT_EQ(run.imageHandler.mainImage.width, 40);
}

TEST_F(Drops, OneFileOnAnEmptyEditorIsOpened) {
    PhotoEngine run;
    run.standalone = true;  // file mode: an empty editor
    // The single file becomes the main image, 12 × 9, and nothing goes to the batch list.
    EXPECT_TRUE(PerformDragOperation(run, {photo("one.png", 12, 9)}));
    EXPECT_EQ(run.imageHandler.mainImage.width, 12);
    EXPECT_EQ(run.imageHandler.mainImage.height, 9);
    EXPECT_TRUE(run.batchList.empty());
    run.StopNetProcessing();
}

TEST_F(Drops, SeveralFilesJoinTheBatchListInTheirOrder) {
    PhotoEngine run;
    const std::string a = photo("a.png", 8, 6), b = photo("b.png", 8, 6), c = photo("c.png", 8, 6);
    // b before a: files join in the order given, not sorted by name.
    EXPECT_TRUE(PerformDragOperation(run, {b, a}));
    EXPECT_TRUE(PerformDragOperation(run, {}));  // no file names: accepted, nothing happens
    // StopBatchLoader is called after each drop that adds to the batch, before batchState is
    // changed and before the list is read.
    run.StopBatchLoader();
    run.batchState = 2;  // one more file while a batch exists joins it too
    EXPECT_TRUE(PerformDragOperation(run, {c}));
    run.StopBatchLoader();
    std::vector<std::string> listed;
    for (const BatchImage& entry : run.batchList) listed.push_back(entry.path);
    EXPECT_EQ(listed, (std::vector<std::string>{b, a, c}));
    // Adding files to the batch opens none of them as the main image.
    EXPECT_EQ(run.imageHandler.mainImage.data, nullptr);
}

class MenuActions : public ::testing::Test {
protected:
    // Settings are stored under this domain, which stored reads back.
    MenuActions() { run.settingsDomain = "Marolventa Testprodukt"; }
    // Reads a stored value, with "unset" standing for a key never written.
    std::string stored(const char* key) { return getFromReg(run.settingsDomain, key, "unset"); }
    SettingsHome settings;
    PhotoEngine run;
};

TEST_F(MenuActions, DeviceChoiceAndGpuSwitchAreStored) {
    // Each device action stores its digit under tessaronFlags: device 1 gives "1", device 2 gives
    // "2", and SwitchToGPU gives "0".
    const struct {
        MenuAction action;
        const char* flags;
    } devices[] = {{MenuAction::SwitchToGPU1, "1"}, {MenuAction::SwitchToGPU2, "2"}, {MenuAction::SwitchToGPU, "0"}};
    for (const auto& d : devices) {
        PerformMenuAction(run, d.action);
        EXPECT_EQ(stored("tessaronFlags"), d.flags);
    }
    // DisableGPU toggles: the first call stores "1", the second "0".
    PerformMenuAction(run, MenuAction::DisableGPU);
    EXPECT_EQ(stored("DISABLE_GPU"), "1");
    PerformMenuAction(run, MenuAction::DisableGPU);
    EXPECT_EQ(stored("DISABLE_GPU"), "0");
}

TEST_F(MenuActions, UpdateCheckAndNoneStoreNothing) {
    // Neither action writes either key, so both still read "unset".
    PerformMenuAction(run, MenuAction::CheckVersion);
    PerformMenuAction(run, MenuAction::None);
    EXPECT_EQ(stored("tessaronFlags"), "unset");
    EXPECT_EQ(stored("DISABLE_GPU"), "unset");
}

// The menu popup in a headless ImGui context.
class MenuPopup : public ::testing::Test {
protected:
    // One frame, with a modal popup of the editor open when asked. Returns
    // the action chosen.
    MenuAction frame(bool modal = false) {
        MenuAction chosen = MenuAction::None;
        ui.frame([&] {
            if (modal) {
                // The modal is opened before DrawEditorMenu runs in the same frame, so the menu
                // finds it already open.
                ImGui::OpenPopup("busy");
                if (ImGui::BeginPopupModal("busy")) ImGui::EndPopup();
            }
            chosen = DrawEditorMenu();
        });
        return chosen;
    }
    // Key down and key up land in separate frames, so each press takes two frames.
    void pressF10(bool modal = false) {
        ui.keyDown(EditorKey::Menu);
        frame(modal);
        ui.keyUp(EditorKey::Menu);
        frame(modal);
    }
    // Move, press and release each get their own frame, so ImGui sees a hover, then a press, then
    // a release; the action is what the release frame returns.
    MenuAction click(ImVec2 at) {
        ui.moveMouse(at);
        frame();
        ui.setMouseButton(0, true);
        frame();
        ui.setMouseButton(0, false);
        return frame();
    }
    HeadlessImGui ui;
};

TEST_F(MenuPopup, F10OpensTheMenuInTheTopLeftCornerWithFiveActions) {
    EXPECT_EQ(OpenEditorMenu(), nullptr);
    pressF10();
    ImGuiWindow* menu = OpenEditorMenu();
    ASSERT_NE(menu, nullptr);
    // At the corner, inside the display's safe-area padding.
    EXPECT_LE(menu->Pos.x, ImGui::GetStyle().DisplaySafeAreaPadding.x);
    EXPECT_LE(menu->Pos.y, ImGui::GetStyle().DisplaySafeAreaPadding.y);
    std::vector<std::string> titles;
    for (const MenuEntry& e : kEditorMenu) titles.emplace_back(e.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Check for Updates", "Use OpenCL Device 0", "Use OpenCL Device 1",
                                                "Use OpenCL Device 2", "Disable GPU"}));
    pressF10();
    EXPECT_EQ(OpenEditorMenu(), nullptr) << "F10 again closes it";
}

TEST_F(MenuPopup, ClickingAnEntryChoosesItsActionAndClosesTheMenu) {
    // For each entry: open the menu, click the position EditorMenuEntry gives for it, and expect
    // the table's action; one more frame lets the menu close.
    for (int i = 0; i < kMenuEntryCount; ++i) {
        pressF10();
        ASSERT_NE(OpenEditorMenu(), nullptr);
        EXPECT_EQ(click(EditorMenuEntry(i)), kEditorMenu[i].action) << kEditorMenu[i].title;
        frame();
        EXPECT_EQ(OpenEditorMenu(), nullptr);
    }
}

TEST_F(MenuPopup, ClickingOutsideClosesItWithoutAnAction) {
    pressF10();
    // A point far from the menu in the top-left corner.
    EXPECT_EQ(click(ImVec2(900, 650)), MenuAction::None);
    frame();
    EXPECT_EQ(OpenEditorMenu(), nullptr);
}

TEST_F(MenuPopup, NotOpenedOverAModalPopupOfTheEditor) {
    // With the editor's modal popup open, F10 leaves the menu closed.
    pressF10(true);
    EXPECT_EQ(OpenEditorMenu(), nullptr);
}

TEST(KeyQueue, AKeyChangesAtMostOnceAFrame) {
    KeyEventQueue queue;
    // The middle numbers are passed as given; only key and action are compared.
    const KeyEvent enterDown{GLFW_KEY_ENTER, 36, GLFW_PRESS, 0}, enterUp{GLFW_KEY_ENTER, 36, GLFW_RELEASE, 0};
    const KeyEvent spaceDown{GLFW_KEY_SPACE, 65, GLFW_PRESS, 0}, spaceRepeat{GLFW_KEY_SPACE, 65, GLFW_REPEAT, 0};
    // Pushed in this order: Enter down, Space down, Space repeat, Enter up, Space repeat, Enter
    // down.
    for (const KeyEvent& e : {enterDown, spaceDown, spaceRepeat, enterUp, spaceRepeat, enterDown}) queue.Push(e);

    std::vector<std::pair<int, int>> delivered;
    const auto deliver = [&](const KeyEvent& e) { delivered.emplace_back(e.key, e.action); };
    // The first frame delivers in order until an event would change a key a second time. Enter's
    // release follows its press, so delivery stops there, while Space's repeat after its press
    // still goes through.
    queue.DeliverFrame(deliver);
    EXPECT_EQ(delivered, (std::vector<std::pair<int, int>>{
                             {GLFW_KEY_ENTER, GLFW_PRESS}, {GLFW_KEY_SPACE, GLFW_PRESS}, {GLFW_KEY_SPACE, GLFW_REPEAT}}));
    EXPECT_EQ(queue.Pending(), 3u) << "Return's release and what follows wait for the next frame";

    delivered.clear();
    // Second frame: Enter's release, then Space's repeat, stopping at Enter's next press.
    queue.DeliverFrame(deliver);
    EXPECT_EQ(delivered, (std::vector<std::pair<int, int>>{{GLFW_KEY_ENTER, GLFW_RELEASE}, {GLFW_KEY_SPACE, GLFW_REPEAT}}));
    delivered.clear();
    // Third frame: the last press, leaving the queue empty.
    queue.DeliverFrame(deliver);
    EXPECT_EQ(delivered, (std::vector<std::pair<int, int>>{{GLFW_KEY_ENTER, GLFW_PRESS}}));
    EXPECT_EQ(queue.Pending(), 0u);
}

}  // namespace
