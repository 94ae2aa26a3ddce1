// The "Not happy?" popup and the photo upload.
#include "photo_engine.h"

void PhotoEngine::ShowNotHappyWindow() {}
