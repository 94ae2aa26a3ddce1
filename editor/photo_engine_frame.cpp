// The editor frame: the renderer's per-frame entry and the queries the window
// shell asks.
#include "photo_engine.h"

bool PhotoEngine::LoadWindow(int, int) { return runState.load() == kRunOpen; }

std::string PhotoEngine::GetTitle() { return displayName + versionText + " " + currentFile; }

bool PhotoEngine::IsICCChanged() { return false; }

bool PhotoEngine::IsDragDropEnabled() { return false; }

void PhotoEngine::PrepareResources() {}
