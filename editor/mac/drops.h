#pragma once
// Files dropped on the editor window.
#include <cstdint>
#include <string>
#include <vector>

class PhotoEngine;

enum class DropAction {
    Refuse,      // the editor takes no drops now: answered NO
    Ignore,      // no file names: accepted, nothing happens
    OpenOne,     // one file and no batch: opened
    AddToBatch,  // several files, or any while a batch exists: all listed, the batch loader starts
};

// What a drop of fileCount files does.
DropAction ChooseDropAction(bool dragDropEnabled, size_t fileCount, int32_t batchState);

// performDragOperation: carries the drop out on the run; false when refused.
bool PerformDragOperation(PhotoEngine& run, const std::vector<std::string>& files);
