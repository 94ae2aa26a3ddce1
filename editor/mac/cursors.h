#pragma once
// The editor window's cursors: the cursor switch the image view calls, the
// hand cursors made from the bundle's pictures and the brush and eraser
// circles drawn for the brush size.
#include <cstdint>
#include <vector>

// The editor window's cursor switch: 0 hide, 1 show, 2 arrow, 3 open hand,
// 4 closed hand, 5 brush circle, 6 eraser circle (size: the brush in screen
// points); any other code does nothing. Acts only on the editor window while
// its modal session runs, and only while the pointer is inside it.
void SetCursorMac(int cursor, float size);

// An RGBA8 picture (rows top-down, not premultiplied) and its size in points.
struct CursorPicture {
    int width = 0;
    int height = 0;
    double pointsWidth = 0;
    double pointsHeight = 0;
    std::vector<uint8_t> rgba;
    bool empty() const { return width <= 0 || height <= 0; }
};

struct HotSpot {
    int x = 0;
    int y = 0;
};

// A PNG picture; its size in points follows its resolution (pHYs; 72 dpi
// when it has none). False for bytes that are no PNG.
bool DecodeCursorPicture(const std::vector<unsigned char>& png, CursorPicture& picture);
// The picture at width x height pixels: box averages of premultiplied colour
// when it is smaller, the nearest pixel when it is larger.
CursorPicture ScaleCursorPicture(const CursorPicture& picture, int width, int height);
// Hot spot of a hand cursor: the middle, (w div 2, h div 2), of the picture's
// size in points truncated to integers.
HotSpot HandHotSpot(double widthPoints, double heightPoints);

// The brush and eraser circle for a brush size in points: d = size x 0.9, a
// picture of (d + 5) x (d + 5) points with a white circle in the rectangle
// (1, 4, d, d) measured from the top left, the hot spot at its centre
// (1 + d / 2, 4 + d / 2). d is capped so the picture stays within
// kMaxCircleCursorSide; a size that is not a positive number gives d = 0.
struct CircleCursorShape {
    double diameter = 0;  // d
    int side = 0;         // picture side in points, d + 5 rounded up
    HotSpot hotSpot;
};
inline constexpr int kMaxCircleCursorSide = 256;
CircleCursorShape CircleCursorFor(float size);
// The circle's picture at scale pixels a point: a one-point white ring,
// antialiased, on a transparent ground.
CursorPicture DrawCircleCursor(const CircleCursorShape& shape, double scale);

// The editor window's scales: the desktop's content scale, and framebuffer
// pixels per point of the view (the points ImGui and the image view measure
// in; 1 under X11 at any content scale).
struct WindowScales {
    double content = 1.0;
    double framebuffer = 1.0;
};
// A circle cursor as the window system takes it: picture and hot spot in
// screen pixels.
struct CircleCursorImage {
    CircleCursorShape shape;
    double scale = 1.0;  // pixels per point of the picture
    CursorPicture picture;
    HotSpot hotSpot;
};
// The brush or eraser circle for a brush size in view points. The circle
// has to match the brush on the photo, so it takes the view's points (the
// framebuffer scale); the desktop's content scale does not enter it.
CircleCursorImage MakeCircleCursorImage(float size, const WindowScales& scales);
