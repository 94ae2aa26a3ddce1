#pragma once
// The mask brush: the soft circular stroke segment, the segment distance it
// is measured by, and filling, clearing and inverting the whole effect mask.
// Every write to the mask holds the run's brushMaskLock exclusively, so a
// preview pass blending on its own thread never reads a half-written mask.
#include <cstdint>

class PhotoEngine;

// The editor's tools (PhotoEngine::tool).
enum EditorTool : int32_t { kPanTool = 0, kBrushTool = 1, kEraserTool = 2 };

// Squared distance from (px, py) to the segment (x1, y1)-(x2, y2), the
// nearest point found in 1/256 steps along the segment. 64-bit throughout,
// so long segments on large photos do not overflow.
int64_t pDistance(int px, int py, int x1, int y1, int x2, int y2);

// What a stroke segment does to the mask.
enum class BrushMode : int8_t { None = -1, Raise = 0, Lower = 1 };

// Paints the segment from (px, py) to (ix, iy) with radius r (at least 1)
// into a mask of width x height bytes, visiting only the segment's bounding
// box widened by r and kept on the mask: a pixel at distance d gets
// a = min(2v, 255) with v = int(255 - d * 255 / r), added in Raise mode and
// taken away in Lower mode, so it is full within about half the radius and
// falls linearly to nothing at the radius.
void PaintBrushSegment(uint8_t* mask, int64_t width, int64_t height, int px, int py, int ix, int iy, int r,
                       BrushMode mode);

// The mode of a segment painted with this tool (0 pan, 1 brush, 2 eraser):
// the right button paints against the tool (it raises only with the eraser,
// and lowers with any other tool); without it the brush raises, the eraser
// lowers and the pan tool paints nothing.
BrushMode BrushModeFor(int32_t tool, bool rightButtonDown);

// What the brush remembers between segments, for the whole process (it
// carries over from stroke to stroke and from one editing run to the next).
struct BrushMemory {
    // Last point painted in each mode; (-1, -1) before the first.
    float lastPoint[2][2] = {{-1.0f, -1.0f}, {-1.0f, -1.0f}};
    // Mode of the last segment painted.
    BrushMode lastMode = BrushMode::None;
};
BrushMemory& TheBrushMemory();

// Sets every byte of the run's mask to value (255 fill, 0 clear).
void FillBrushMask(PhotoEngine& run, uint8_t value);
// Replaces every byte v of the run's mask by 255 - v.
void InvertBrushMask(PhotoEngine& run);
