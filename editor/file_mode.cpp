// File and batch mode of a stand-alone editing run.
#include "photo_engine.h"

void PhotoEngine::LoadImageFromFile(std::string) {}
void PhotoEngine::AddImageToListFiles(std::string) {}
void PhotoEngine::LoadBatching() {}
void PhotoEngine::ShowBatchInterface() {}
void PhotoEngine::ShowFileScreen(int, int) {}
void PhotoEngine::ShowBatchRow(int, int) {}
