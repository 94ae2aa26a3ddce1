/*
 * Turns a drop of file names on the editor window into an action on the run. ChooseDropAction
 * decides from the drag-and-drop switch, the file count and the batch state, and
 * PerformDragOperation carries that choice out.
 */
#include "drops.h"

#include "photo_engine.h"

DropAction ChooseDropAction(bool dragDropEnabled, size_t fileCount, int32_t batchState) {
    if (!dragDropEnabled) return DropAction::Refuse;
    if (fileCount == 0) return DropAction::Ignore;
    // A single file also goes to the batch while batchState is non-zero.
    if (fileCount != 1 || batchState != 0) return DropAction::AddToBatch;
    return DropAction::OpenOne;
}

bool PerformDragOperation(PhotoEngine& run, const std::vector<std::string>& files) {
    switch (ChooseDropAction(run.IsDragDropEnabled(), files.size(), run.batchState)) {
        case DropAction::Refuse: return false;
        case DropAction::Ignore: return true;
        case DropAction::OpenOne: run.LoadImageFromFile(files.front()); return true;
        case DropAction::AddToBatch:
            for (const std::string& file : files) run.AddImageToListFiles(file);
            run.LoadBatching();
            return true;
    }
    return true;
}
