// Painting while a preview pass runs: the pass blends with the mask on its
// own threads while the editor paints, fills and inverts it (scripts/tsan.sh
// runs this under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cmath>

#include "view_session.h"

namespace {

TEST(BrushDuringPass, StrokesFillAndInvertWhileThePassBlends) {
    ViewSession s(320, 240);
    s.run().tool = 1;
    s.run().brushSize = 6;
    NetworkGate gate;
    gate.close();
    s.editor.network().gate = &gate;
    s.run().StartNetProcessingInThread();
    gate.waitForArrivals(1);

    // Stroke segments around a circle (the progress popup keeps the mouse
    // off the view during a pass, so they come straight from the brush),
    // frames with Ctrl + B or Ctrl + E held (the keys act under the popup),
    // and now and then an invert.
    int step = 0;
    auto paint = [&] {
        const double angle = 0.2 * step;
        s.run().UpdateBrush(160 + int(60.0 * std::cos(angle)), 120 + int(60.0 * std::sin(angle)), step > 0);
        if (step % 5 == 2) {
            const EditorKey key = step % 2 ? EditorKey::B : EditorKey::E;
            s.ui().setCtrl(true);
            s.ui().keyDown(key);
            s.frame();
            s.ui().keyUp(key);
            s.ui().setCtrl(false);
            s.run().tool = 1;
        }
        if (step % 7 == 3) InvertBrushMask(s.run());
        ++step;
    };
    for (int i = 0; i < 5; ++i) paint();
    gate.open();
    while (s.run().runningPreviewThreads.load() > 0 || step < 40) paint();
    s.editor.finishPass();
    // Hovered frames without a button: the popup closes and the stroke ends.
    s.ui().moveMouse(s.screenOf(20, 20));
    s.frame();
    s.frame();

    // With the pass over the view paints again: one dot on a cleared mask.
    FillBrushMask(s.run(), 0);
    s.ui().setMouseButton(0, true);
    s.frame();
    s.ui().setMouseButton(0, false);
    s.frame();
    EXPECT_EQ(s.maskAt(20, 20), 255);
    EXPECT_EQ(s.maskAt(160, 120), 0);
    EXPECT_TRUE(s.run().netResultValid.load());
}

}  // namespace
