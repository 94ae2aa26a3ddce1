// The mask brush: one stroke segment per frame while painting, and the
// whole-mask fill, clear and invert of the tool column.
#include "brush.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "photo_engine.h"

namespace {

// The mask's size in bytes, one per pixel of the main image; 0 when there is no mask or the image
// is empty, which every caller takes as nothing to write.
int64_t maskBytes(const PhotoEngine& run) {
    const image_template<float>& source = run.imageHandler.mainImage;
    if (!run.brushMask || source.width < 1 || source.height < 1) return 0;
    return int64_t(source.width) * source.height;
}

// One end of a segment's bounding box, kept on the image.
int64_t clampBoxEnd(int64_t end, int64_t size) {
    // With size 100, an end of 105 (a centre at 95 with r 10) is held to 99, and an end of -6 (a
    // centre at 4) is held to 0.
    if (end >= size) end = size - 1;
    if (end < 1) end = 0;
    return end;
}

}  // namespace

void PaintBrushSegment(uint8_t* mask, int64_t width, int64_t height, int px, int py, int ix, int iy, int r,
                       BrushMode mode) {
    // Nothing is painted without a mask, on an empty mask, with a radius below 1, or in None mode.
    if (!mask || width < 1 || height < 1 || r < 1 || mode == BrushMode::None) return;
    const int64_t firstRow = clampBoxEnd(int64_t(std::min(py, iy)) - r, height);
    const int64_t lastRow = clampBoxEnd(int64_t(std::max(py, iy)) + r, height);
    const int64_t firstColumn = clampBoxEnd(int64_t(std::min(px, ix)) - r, width);
    const int64_t lastColumn = clampBoxEnd(int64_t(std::max(px, ix)) + r, width);
    // Distances are compared squared, so pixels outside the radius are skipped without a square
    // root.
    const int64_t reach = int64_t(r) * r;
    for (int64_t row = firstRow; row <= lastRow; ++row) {
        uint8_t* line = mask + row * width;
        for (int64_t column = firstColumn; column <= lastColumn; ++column) {
            // The segment runs from (ix, iy) to (px, py); when both ends are the same point (a
            // dot) this is the plain distance to it.
            const int64_t squared = pDistance(int(column), int(row), ix, iy, px, py);
            if (squared > reach) continue;
            const int d = int(std::sqrt(double(squared)));
            // Worked example with r = 10: d = 3 gives v = int(255 - 76.5) = 178 and amount 255; d
            // = 6 gives v = 102 and amount 204; d = 10 gives v = 0, which is skipped.
            const int v = int(255.0f - float(int64_t(d) * 255) / float(r));
            if (v <= 0) continue;
            const int amount = std::min(2 * v, 255);
            uint8_t& m = line[column];
            // The sum or difference is clamped to 0..255 before narrowing, so repeated strokes
            // saturate rather than wrap.
            m = uint8_t(mode == BrushMode::Raise ? std::min(m + amount, 255) : std::max(m - amount, 0));
        }
    }
}

int64_t pDistance(int px, int py, int x1, int y1, int x2, int y2) {
    const int64_t dx = int64_t(x2) - x1;
    const int64_t dy = int64_t(y2) - y1;
    const int64_t length = dx * dx + dy * dy;
    int64_t nearestX = x1;
    int64_t nearestY = y1;
    if (length != 0) {
        // Position along the segment in 1/256 steps.
        const int64_t t = ((int64_t(px) - x1) * dx + (int64_t(py) - y1) * dy) * 256 / length;
        // A t above 256 lies past the far end, so the nearest point is (x2, y2), and a t below 0
        // keeps (x1, y1); for (0,0)-(10,0) and the point (5,3), t = 50 * 256 / 100 = 128, the
        // nearest point is (5,0) and the result is 9.
        if (t > 256) {
            nearestX = x2;
            nearestY = y2;
        } else if (t >= 0) {
            nearestX = x1 + dx * t / 256;
            nearestY = y1 + dy * t / 256;
        }
    }
    const int64_t ex = px - nearestX;
    const int64_t ey = py - nearestY;
    return ex * ex + ey * ey;
}

BrushMode BrushModeFor(int32_t tool, bool rightButtonDown) {
    if (rightButtonDown) return tool == kEraserTool ? BrushMode::Raise : BrushMode::Lower;
    if (tool == kBrushTool) return BrushMode::Raise;
    if (tool == kEraserTool) return BrushMode::Lower;
    return BrushMode::None;
}

// A function-local static, built on the first call and shared by every run in the process.
BrushMemory& TheBrushMemory() {
    static BrushMemory memory;
    return memory;
}

void FillBrushMask(PhotoEngine& run, uint8_t value) {
    // The exclusive lock keeps readers of the mask out for the whole memset.
    std::unique_lock<std::shared_mutex> guard(run.brushMaskLock);
    const int64_t bytes = maskBytes(run);
    if (bytes > 0) std::memset(run.brushMask, value, size_t(bytes));
}

void InvertBrushMask(PhotoEngine& run) {
    std::unique_lock<std::shared_mutex> guard(run.brushMaskLock);
    const int64_t bytes = maskBytes(run);
    for (int64_t i = 0; i < bytes; ++i) run.brushMask[i] = uint8_t(~run.brushMask[i]);
}

void PhotoEngine::UpdateBrush(int ix, int iy, bool continueStroke) {
    // With no ImGui context the right button counts as up.
    const bool rightDown = ImGui::GetCurrentContext() && ImGui::IsMouseDown(ImGuiMouseButton_Right);
    const BrushMode mode = BrushModeFor(tool, rightDown);
    if (mode != BrushMode::None) {
        BrushMemory& memory = TheBrushMemory();
        float* last = memory.lastPoint[int(mode)];
        // A move that lands on the last point of this mode paints nothing and also skips the
        // redraw below.
        if (last[0] == float(ix) && last[1] == float(iy)) return;
        // A stroke continues from where this mode last painted only when its
        // previous segment was in the same mode; a stroke that changes mode
        // (the right button pressed while painting) starts the new mode with
        // a dot instead of joining a point of some earlier stroke.
        const bool joins = continueStroke && memory.lastMode == mode;
        const int px = joins ? int(last[0]) : ix;
        const int py = joins ? int(last[1]) : iy;
        {
            // The size check runs inside the lock, together with the write it guards.
            std::unique_lock<std::shared_mutex> guard(brushMaskLock);
            const image_template<float>& source = imageHandler.mainImage;
            if (maskBytes(*this) > 0)
                PaintBrushSegment(brushMask, source.width, source.height, px, py, ix, iy, brushSize, mode);
        }
        // This end point becomes the start of this mode's next joined segment.
        last[0] = float(ix);
        last[1] = float(iy);
        memory.lastMode = mode;
    }
    // Even a tool that paints nothing, such as pan, marks the brush dirty and asks for a preview
    // update.
    brushDirty = true;
    UpdateImage(true, nullptr, false);
}
