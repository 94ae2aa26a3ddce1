// The thumbnail strip: names, thumbnails and delete icons laid out in a row,
// "Completed" and "     Loading...     ", clicks on a thumbnail and on its
// delete icon (neither does anything while the batch runs), the wheel and
// the scrolling that follows a running batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_screen_session.h"

namespace {

// Helpers that draw the strip by itself and find its parts; the layout checks measure from the
// strip window's position, so they hold wherever the frame puts it.
class ThumbnailStrip : public FileScreenTest {
protected:
    // Only the strip, inside a window named as the frame's; its answer.
    int drawStripAlone() {
        // Holds ShowBatchImages' answer: the tests see 270 while a batch runs and 0 when no strip
        // is drawn.
        int answer = -1;
        ui().frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(W(), H()));
            // A parent named "##" gives the strip's child window a name beginning "##/##_", the
            // prefix strip() and stripTexts() match, as in the full frame.
            ImGui::Begin("##", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground);
            answer = run().ShowBatchImages(int(W()), int(H()));
            ImGui::End();
        });
        return answer;
    }
    // A click on the strip drawn alone: the button down for one frame, up in the next.
    void clickStripAlone(ImVec2 at) {
        // The press and the release each need a frame of their own for the strip to see a whole
        // click.
        ui().moveMouse(at);
        ui().setMouseButton(0, true);
        drawStripAlone();
        ui().setMouseButton(0, false);
        drawStripAlone();
    }
    // Left edges of the entries as the strip places them, from 10 on.
    static std::vector<float> entryLefts(const std::vector<ImVec2>& sizes) {
        // The result has one left edge more than sizes: the last is where a next entry would
        // start, which places the last entry's delete icon. With spacing 8 and widths 100, 60,
        // 120: 10, 118, 186, 314.
        std::vector<float> lefts{10};
        for (const ImVec2& size : sizes) lefts.push_back(lefts.back() + size.x + ImGui::GetStyle().ItemSpacing.x);
        return lefts;
    }
    std::vector<RecordedImage> deleteIcons() { return drawn().images(run().deleteIcon); }
    std::vector<std::string> listedPaths() {
        std::vector<std::string> paths;
        for (const BatchImage& entry : entries()) paths.push_back(entry.path);
        return paths;
    }
};

TEST_F(ThumbnailStrip, EntriesAreLaidOutInARowBelowTheirNames) {
    const std::vector<ImVec2> sizes{ImVec2(100, 80), ImVec2(60, 250), ImVec2(120, 90)};
    listOf(sizes, {3, 0, 0});
    editor.frame();
    ImGuiWindow* window = strip();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 0);
    // The strip is a 290-high band 298 above the bottom, as wide as the screen less 5.
    EXPECT_EQ(window->Pos.y, H() - 298);
    EXPECT_EQ(window->Size.x, W() - 5);
    EXPECT_EQ(window->Size.y, 290);
    const ImVec2 origin = window->Pos;

    const std::vector<BatchImage> listed = entries();
    const std::vector<float> x = entryLefts(sizes);
    for (size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].name);
        const std::vector<RecordedText> name = stripTexts(listed[i].name);
        ASSERT_EQ(name.size(), 1u);
        EXPECT_FLOAT_EQ(name[0].position.x, origin.x + x[i]);
        EXPECT_FLOAT_EQ(name[0].position.y, origin.y + 5);
        EXPECT_FLOAT_EQ(name[0].fontScale, 0.65f);

        const std::vector<RecordedImage> thumbnail = drawn().images(listed[i].texture);
        ASSERT_EQ(thumbnail.size(), 1u);
        EXPECT_FLOAT_EQ(thumbnail[0].rect.Min.x, origin.x + x[i]);
        // Thumbnails are centred in a 270-high band that starts 15 down: 80 high gives
        // (270-80)/2+15 = 110, and 250 high gives 25.
        EXPECT_FLOAT_EQ(thumbnail[0].rect.Min.y, origin.y + (270 - sizes[i].y) / 2 + 15);
        EXPECT_FLOAT_EQ(thumbnail[0].rect.GetWidth(), sizes[i].x);
        EXPECT_FLOAT_EQ(thumbnail[0].rect.GetHeight(), sizes[i].y);
        EXPECT_FLOAT_EQ(thumbnail[0].tint.w, listed[i].state == 3 ? 0.3f : 1.0f) << "completed ones are faded";
    }

    const std::vector<RecordedText> completed = stripTexts("Completed");
    ASSERT_EQ(completed.size(), 1u);
    // Measured from the next entry's left edge: with spacing 8, 118 - 100/2 - 50 = 18 from the
    // strip's left, and 130 down.
    EXPECT_FLOAT_EQ(completed[0].position.x, origin.x + x[1] - sizes[0].x / 2 - 50);
    EXPECT_FLOAT_EQ(completed[0].position.y, origin.y + 130);
    EXPECT_FLOAT_EQ(completed[0].fontScale, 1.0f);

    const std::vector<RecordedImage> icons = deleteIcons();
    // With the batch ready (2) every entry has a delete icon, the completed one too.
    ASSERT_EQ(icons.size(), 3u);
    for (size_t i = 0; i < icons.size(); ++i) {
        // Each icon is 20 square and ends 5 before the next entry's left edge: for entry 0 with
        // spacing 8, from 93 to 113.
        EXPECT_FLOAT_EQ(icons[i].rect.Min.x, origin.x + x[i + 1] - 25) << i;
        EXPECT_FLOAT_EQ(icons[i].rect.Min.y, origin.y + 4) << i;
        EXPECT_FLOAT_EQ(icons[i].rect.GetWidth(), 20) << i;
        EXPECT_FLOAT_EQ(icons[i].rect.GetHeight(), 20) << i;
    }
    EXPECT_TRUE(stripTexts("     Loading...     ").empty());
}

TEST_F(ThumbnailStrip, WhileABatchRunsNothingCanBeDeleted) {
    listOf({ImVec2(100, 80), ImVec2(100, 80)}, {3, 0}, 3);
    EXPECT_EQ(drawStripAlone(), 270);
    EXPECT_TRUE(deleteIcons().empty());
    EXPECT_EQ(stripTexts("Completed").size(), 1u);
}

TEST_F(ThumbnailStrip, EntriesWithoutAThumbnailShowLoadingOnce) {
    listOf({ImVec2(100, 80), ImVec2(100, 80), ImVec2(100, 80)});
    {
        std::lock_guard<std::mutex> guard(run().batchLock);
        run().batchList[1].texture = nullptr;
        run().batchList[2].texture = nullptr;
    }
    editor.frame();
    const std::vector<RecordedText> loading = stripTexts("     Loading...     ");
    // Two entries without a thumbnail still give a single "Loading..." text, 130 below the strip's
    // top.
    ASSERT_EQ(loading.size(), 1u);
    EXPECT_FLOAT_EQ(loading[0].position.y, strip()->Pos.y + 130);
    const std::vector<BatchImage> listed = entries();
    EXPECT_GT(loading[0].position.x, drawn().images(listed[0].texture).at(0).rect.Max.x - 25) << "after the thumbnail";
    EXPECT_EQ(deleteIcons().size(), 1u) << "entries still loading are not drawn";
    // An entry still loading draws no name and no delete icon.
    EXPECT_TRUE(stripTexts(listed[1].name).empty());
}

TEST_F(ThumbnailStrip, NoStripWithoutABatchOrWithoutEntries) {
    EXPECT_EQ(drawStripAlone(), 0);
    EXPECT_EQ(strip(), nullptr);
    // A ready state with no entries draws nothing and puts the batch state back to 0.
    run().batchState = 2;  // the list is empty
    EXPECT_EQ(drawStripAlone(), 0);
    EXPECT_EQ(strip(), nullptr);
    EXPECT_EQ(run().batchState, 0);
}

struct DeleteCase {
    const char* name;
    int32_t batchState;
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteIcon : public ThumbnailStrip, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteIcon, RemovesItsEntry) {
    listOf({ImVec2(100, 80), ImVec2(100, 80), ImVec2(100, 80)}, {}, GetParam().batchState);
    editor.frame();
    std::vector<std::string> paths = listedPaths();
    const std::vector<RecordedImage> icons = deleteIcons();
    ASSERT_EQ(icons.size(), 3u);
    editor.clickAt(icons[1].centre());
    // The expected list is the old one less its middle path, so the click must remove that entry
    // and keep the others in order.
    paths.erase(paths.begin() + 1);
    EXPECT_EQ(listedPaths(), paths);
    EXPECT_EQ(run().batchState, GetParam().batchState);
    EXPECT_EQ(run().imageHandler.mainImage.data, nullptr) << "the click does not open the file";
    editor.frame();
    EXPECT_EQ(deleteIcons().size(), 2u);
}

// Only states in which the strip draws delete icons; a running batch (3) draws none.
const DeleteCase kDeleteCases[] = {{"BatchReady", 2}, {"BatchPaused", 4}};

INSTANTIATE_TEST_SUITE_P(Strip, DeleteIcon, ::testing::ValuesIn(kDeleteCases), CaseName());

TEST_F(ThumbnailStrip, DeletingTheLastEntryEndsTheBatch) {
    listOf({ImVec2(100, 80)});
    editor.frame();
    ASSERT_EQ(deleteIcons().size(), 1u);
    editor.clickAt(deleteIcons()[0].centre());
    editor.frame();
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(run().batchState, 0);
    EXPECT_EQ(strip(), nullptr);
}

TEST_F(ThumbnailStrip, AClickOnAThumbnailOpensItsFile) {
    const std::vector<std::string> paths{picture("a.png", 60, 40), picture("b.png", 30, 50)};
    // The list is filled by the loader thread with real thumbnails, so the click opens a real
    // file.
    run().LoadMainImage(paths);
    ASSERT_TRUE(loaderEnded());
    editor.frame();
    const std::vector<RecordedImage> thumbnail = drawn().images(entries()[1].texture);
    ASSERT_EQ(thumbnail.size(), 1u);
    editor.clickAt(thumbnail[0].centre());
    editor.finishPass();
    editor.frame();
    EXPECT_EQ(run().currentFile, paths[1]);
    // b.png was made 30 wide, so the width shows that the clicked entry's file was read, not the
    // first.
    EXPECT_EQ(run().imageHandler.mainImage.width, 30);
    EXPECT_EQ(run().batchState, 2) << "the list stays";
    EXPECT_NE(drawn().find(" Start Processing "), nullptr);
    EXPECT_NE(strip(), nullptr);
}

// The strip is drawn alone, so that no progress popup stands in the way of
// the clicks and the batch takes no step between them.
TEST_F(ThumbnailStrip, WhileABatchRunsAClickOnAThumbnailOpensNothing) {
    const std::vector<std::string> paths{picture("a.png", 60, 40), picture("b.png", 30, 50)};
    run().LoadMainImage(paths);
    ASSERT_TRUE(loaderEnded());
    {
        std::lock_guard<std::mutex> guard(run().batchLock);
        // Marking the first entry completed makes the clicks cover a completed thumbnail and one
        // still to do.
        run().batchList[0].state = 3;
    }
    // Set by hand after the loader ended, so nothing runs the batch between the clicks.
    run().batchState = 3;
    const std::string opened = run().currentFile;
    // A first draw records where each thumbnail lies, for the clicks to aim at.
    drawStripAlone();
    for (const BatchImage& entry : entries()) {
        SCOPED_TRACE(entry.name);
        const std::vector<RecordedImage> thumbnail = drawn().images(entry.texture);
        ASSERT_EQ(thumbnail.size(), 1u);
        clickStripAlone(thumbnail[0].centre());
        EXPECT_EQ(run().currentFile, opened);
        EXPECT_EQ(run().imageHandler.mainImage.data, nullptr);
    }
    EXPECT_EQ(run().batchState, 3);
    EXPECT_EQ(entryStates(), (std::vector<int>{3, 0}));
}

TEST_F(ThumbnailStrip, TheWheelScrollsTheStripAHundredPointsANotch) {
    // Twelve entries 333 wide make the row far wider than the window, leaving room to scroll both
    // ways.
    listOf(std::vector<ImVec2>(12, ImVec2(333, 250)));
    editor.frame();
    ui().moveMouse(ImVec2(W() / 2, strip()->Pos.y + 150));
    // Each row is a wheel move and the scroll it must reach: a negative notch moves 100 right, so
    // -1, -2, +1 give 100, 300, 200.
    const float steps[][2] = {{-1, 100}, {-2, 300}, {1, 200}};
    for (const auto& [notches, scroll] : steps) {
        ui().wheel(notches);
        editor.frame();
        editor.frame();
        EXPECT_FLOAT_EQ(strip()->Scroll.x, scroll) << notches;
    }
    // Away from the strip the wheel does nothing to it.
    ui().moveMouse(ImVec2(W() / 2, 100));
    ui().wheel(-1);
    editor.frame();
    editor.frame();
    EXPECT_FLOAT_EQ(strip()->Scroll.x, 200);
}

struct FollowCase {
    const char* name;
    int32_t batchState;
    int completed;  // leading entries completed
    bool follows;
};
void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class StripFollowsTheBatch : public ThumbnailStrip, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(StripFollowsTheBatch, ScrollsToTheEntryAfterTheCompletedOnes) {
    const FollowCase& c = GetParam();
    const std::vector<ImVec2> sizes(10, ImVec2(333, 250));
    std::vector<int> states(sizes.size(), 0);
    for (int i = 0; i < c.completed; ++i) states[i] = 3;
    listOf(sizes, states, c.batchState);
    // Several draws pass before the scroll is read, so a position the strip asks for in one frame
    // has been applied.
    drawStripAlone();
    drawStripAlone();
    drawStripAlone();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The entry's running x once it is drawn, less its width.
    const float target = entryLefts(sizes)[c.completed] + spacing;
    // A batch that is not running (4), or has nothing completed, stays at the start.
    EXPECT_FLOAT_EQ(strip()->Scroll.x, c.follows ? target : 0.0f);
}

const FollowCase kFollowCases[] = {
    {"ProcessingAfterThree", 3, 3, true},
    {"ProcessingNoneCompleted", 3, 0, false},
    {"PausedAfterThree", 4, 3, false},
};

INSTANTIATE_TEST_SUITE_P(Strip, StripFollowsTheBatch, ::testing::ValuesIn(kFollowCases), CaseName());

}  // namespace
