#pragma once
// Sessions of the frame tests: the test product with an empty image view,
// so the bottom row sits at the bottom of the window.
#include "headless_editor.h"

inline EditorSession::Options laidOut() {
    EditorSession::Options options;
    options.standInImageView = true;
    return options;
}

// Starts the preview pass with the network held at the gate.
inline void startHeldPass(EditorSession& session, NetworkGate& gate) {
    session.network().gate = &gate;
    gate.close();
    session.run().Prepare();
    gate.waitForArrivals(1);
}
