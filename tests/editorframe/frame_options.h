#pragma once
// Sessions of the frame tests: the test product with an empty image view,
// so the bottom row sits at the bottom of the window.
#include "headless_editor.h"

inline EditorSession::Options laidOut() {
    EditorSession::Options options;
    options.standInImageView = true;
    return options;
}
