// Processing the batch list: every entry not completed, in list order, is
// loaded, run through the preview pass with the current strength, portrait
// scale and mask option, saved into the output folder and marked completed.
// The frame advances it one step a frame, so the window stays live and the
// progress popup can pause it.
#include "file_mode.h"
#include "photo_engine.h"

void PhotoEngine::StartBatchProcessing() {
    std::string first;
    {
        std::lock_guard<std::mutex> guard(batchLock);
        if (batchList.empty()) return;
        first = batchList.front().path;
    }
    const std::string folder = BrowseFolder(first);
    if (!folder.empty()) ProcessBatchInto(folder);
}

void PhotoEngine::ProcessBatchInto(std::string folder) {
    batchProgress = BatchProgress{};
    batchProgress.outputFolder = std::move(folder);
    batchState = 3;
}

void PhotoEngine::ResumeBatching() {
    if (batchProgress.outputFolder.empty()) {
        StartBatchProcessing();
        return;
    }
    batchProgress.step = BatchProgress::Step::Load;
    batchProgress.next = 0;
    batchState = 3;
}

void PhotoEngine::UpdateBatch() {
    if (batchState.load() != 3) return;
    BatchProgress& batch = batchProgress;
    switch (batch.step) {
        case BatchProgress::Step::Load: {
            // A pass of a paused batch may still be finishing.
            if (runningPreviewThreads.load() > 0 || saving) return;
            batch.path.clear();
            {
                std::lock_guard<std::mutex> guard(batchLock);
                for (size_t i = batch.next; i < batchList.size(); ++i) {
                    if (batchList[i].state == 3) continue;
                    batch.path = batchList[i].path;
                    batch.next = i + 1;
                    break;
                }
            }
            if (batch.path.empty()) {
                ClearImageData();
                batchState = 2;
                return;
            }
            if (!LoadMainTextureFromFile(batch.path)) {
                SetToast(kErrorToastMs, file_mode::loadFailedText(batch.path, imageHandler.refusedWhy).c_str(),
                         ErrorTitle(*this).c_str());
                return;
            }
            PrepareImage();
            batch.step = BatchProgress::Step::Pass;
            return;
        }
        case BatchProgress::Step::Pass: {
            if (runningPreviewThreads.load() > 0) return;
            if (!netResultValid) {
                std::string text, title;
                pendingError.Take(text, title);
                SetToast(kErrorToastMs, ("Failed to process image " + batch.path + (text.empty() ? "" : "\n" + text)).c_str(),
                         ErrorTitle(*this).c_str());
                batch.step = BatchProgress::Step::Load;
                return;
            }
            StartSave(file_mode::retouchedPathIn(batch.outputFolder, batch.path), false);
            batch.step = BatchProgress::Step::Save;
            return;
        }
        case BatchProgress::Step::Save: {
            if (saving) return;
            if (saveWritten) {
                std::lock_guard<std::mutex> guard(batchLock);
                for (BatchImage& entry : batchList)
                    if (entry.path == batch.path) entry.state = 3;
            }
            batch.step = BatchProgress::Step::Load;
            return;
        }
    }
}
