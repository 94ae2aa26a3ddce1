// Processing a batch: every entry is loaded, run and saved into the output
// folder in list order; an entry that fails stays waiting and the batch goes
// on; a pause keeps what is done, and resuming goes on from the first entry
// not completed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_mode_fixture.h"
#include "other_owner.h"

namespace {

class BatchProcessing : public FileModeTest {
protected:
    void SetUp() override {
        FileModeTest::SetUp();
        std::filesystem::create_directories(dir.file("out"));
        for (const Source& source : sources) paths.push_back(writePicture(source.name, source.format, 40, 30));
        run.LoadMainImage(paths);
        ASSERT_TRUE(loaderEnded(run));
        ASSERT_EQ(run.batchState, 2);
    }
    // Runs frames until the batch leaves state 3 or stop() says so.
    bool drive(const std::function<bool()>& stop = [] { return false; }) {
        testing::internal::CaptureStdout();
        const bool done = waitUntil([&] {
            run.UpdateBatch();
            if (run.saving) run.UpdateSave(false);
            return run.batchState != 3 || stop();
        });
        testing::internal::GetCapturedStdout();
        return done;
    }
    std::vector<int> entryStates() {
        std::lock_guard<std::mutex> guard(run.batchLock);
        std::vector<int> states;
        for (const BatchImage& entry : run.batchList) states.push_back(entry.state);
        return states;
    }
    std::string output(const char* name) { return dir.file(std::string("out/") + name); }

    struct Source {
        const char* name;
        FREE_IMAGE_FORMAT format;
    };
    std::vector<Source> sources = {{"a.png", FIF_PNG}, {"b.png", FIF_PNG}, {"c.png", FIF_PNG}};
    FileModeProduct run;
    std::vector<std::string> paths;
    NetworkGate gate;
};

// The middle entry is a JPEG under an extension the image library reads but
// cannot write, so its result cannot be saved under its own name.
class BatchWithUnwritableType : public BatchProcessing {
protected:
    void SetUp() override {
        sources[1] = {"b.jfif", FIF_JPEG};
        BatchProcessing::SetUp();
    }
};

TEST_F(BatchProcessing, AllEntriesAreSavedInOrderIntoTheFolder) {
    run.ProcessBatchInto(dir.file("out"));
    EXPECT_EQ(run.batchState, 3);
    ASSERT_TRUE(drive());
    EXPECT_EQ(run.batchState, 2);
    EXPECT_EQ(entryStates(), (std::vector<int>{3, 3, 3}));
    for (const char* name : {"a-retouched.png", "b-retouched.png", "c-retouched.png"})
        EXPECT_EQ(FreeImage_GetFileType(output(name).c_str(), 0), FIF_PNG) << name;
    EXPECT_EQ(run.imageHandler.mainImage.data, nullptr);  // back on the file screen
    EXPECT_TRUE(ImGui::notifications.empty());
    // Started again, there is nothing left to do.
    run.ProcessBatchInto(dir.file("out"));
    ASSERT_TRUE(drive());
    EXPECT_FALSE(std::filesystem::exists(output("a-retouched-2.png")));
}

TEST_F(BatchProcessing, AFailingEntryStaysWaitingAndAPausedBatchResumes) {
    // Cut short since it was listed.
    std::filesystem::resize_file(paths[1], std::filesystem::file_size(paths[1]) - 20);
    run.network->gate = &gate;
    gate.close();
    run.ProcessBatchInto(dir.file("out"));
    // The first entry's pass is held in the network; the progress popup's
    // Cancel pauses the batch.
    ASSERT_TRUE(drive([&] { return run.network->runs.load() > 0 || run.processing; }));
    gate.waitForArrivals(1);
    run.runState = 3;
    gate.open();
    run.StopNetProcessing();
    run.runState = 0;
    run.batchState = 4;
    for (int frame = 0; frame < 5; ++frame) run.UpdateBatch();
    EXPECT_EQ(entryStates(), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(output("a-retouched.png")));

    run.ResumeBatching();
    EXPECT_EQ(run.batchState, 3);
    ASSERT_TRUE(drive());
    EXPECT_EQ(run.batchState, 2);
    EXPECT_EQ(entryStates(), (std::vector<int>{3, 0, 3}));
    EXPECT_TRUE(std::filesystem::exists(output("a-retouched.png")));
    EXPECT_FALSE(std::filesystem::exists(output("b-retouched.png")));
    EXPECT_TRUE(std::filesystem::exists(output("c-retouched.png")));
    const std::vector<ToastRecord> toasts = toastRecords();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].content, "Failed to load image " + paths[1] + ": the file ends before its image data");
    EXPECT_EQ(toasts[0].title, "Marolventa Testprodukt Error");
}

TEST_F(BatchProcessing, AnEntryWhoseFileCannotBeWrittenStaysWaiting) {
    // The output folder is gone, so every save fails (a read-only folder
    // would not stop root).
    run.ProcessBatchInto(dir.file("missing"));
    ASSERT_TRUE(drive());
    EXPECT_EQ(entryStates(), (std::vector<int>{0, 0, 0}));
    const std::vector<ToastRecord> toasts = toastRecords();
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(toasts[0].title, "Saving failed!");
    EXPECT_EQ(toasts[0].content, "Can't save the image - cannot write " + dir.file("missing/a-retouched.png") +
                                     ": No such file or directory");
}

// The batch saves as Save beside the photo does: its output folder is
// reached by the same walk, so a folder link another user planted in a
// sticky folder everyone may write is refused for every entry, and nothing
// is written where it points. Only root can plant one: not tried otherwise.
TEST_F(BatchProcessing, AnOutputFolderThroughAPlantedLinkIsRefused) {
    const std::string shared = dir.file("shared"), link = shared + "/mid";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(symlink("../out", link.c_str()), 0);
    if (lchown(link.c_str(), kOtherUser, kOtherGroup) != 0) {
        std::printf("only root can make another user's link: not tried\n");
        return;
    }
    run.ProcessBatchInto(link);
    ASSERT_TRUE(drive());
    EXPECT_EQ(entryStates(), (std::vector<int>{0, 0, 0}));
    const std::vector<ToastRecord> toasts = toastRecords();
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(toasts[0].content,
              "Can't save the image - cannot write " + link + "/a-retouched.png: " + link +
                  " is a symbolic link that another user made in a folder everyone may write; it is not followed");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
}

TEST_F(BatchWithUnwritableType, TheEntryStaysWaitingAfterASavedOneAndIsTriedAgainByTheNextRun) {
    run.ProcessBatchInto(dir.file("out"));
    ASSERT_TRUE(drive());
    EXPECT_EQ(run.batchState, 2);
    EXPECT_EQ(entryStates(), (std::vector<int>{3, 0, 3}));
    EXPECT_FALSE(std::filesystem::exists(output("b-retouched.jfif")));
    const std::string refused = "Can't save the image - unsupported file type: " + output("b-retouched.jfif");
    std::vector<ToastRecord> toasts = toastRecords();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].content, refused);
    EXPECT_EQ(toasts[0].title, "Saving failed!");

    // Started again, only the waiting entry is tried, and refused again.
    run.ProcessBatchInto(dir.file("out"));
    ASSERT_TRUE(drive());
    EXPECT_EQ(entryStates(), (std::vector<int>{3, 0, 3}));
    EXPECT_FALSE(std::filesystem::exists(output("a-retouched-2.png")));
    toasts = toastRecords();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[1].content, refused);
}

}  // namespace
