#pragma once
// A small RGBA raster for drawing the editor's pictures from shapes: every
// shape is an inside test, each pixel is covered by 4 x 4 samples and painted
// over what is there. Plain float arithmetic in a fixed order, so the same
// build always writes the same bytes.
#include <functional>
#include <string>
#include <vector>

struct Colour {
    float r, g, b, a;
};

// True when the point (x, y) in pixel coordinates lies inside the shape.
using Shape = std::function<bool(float x, float y)>;

namespace shapes {

Shape disc(float cx, float cy, float radius);
Shape ellipse(float cx, float cy, float rx, float ry);
Shape ring(float cx, float cy, float radius, float thickness);
// A line of the given thickness with round ends.
Shape capsule(float x0, float y0, float x1, float y1, float thickness);
Shape box(float x0, float y0, float x1, float y1);
Shape roundedBox(float x0, float y0, float x1, float y1, float radius);
// Even-odd fill of a closed polygon given as x0, y0, x1, y1, ...
Shape polygon(std::vector<float> points);
Shape unite(std::vector<Shape> parts);
Shape subtract(Shape from, Shape cut);
Shape intersect(Shape a, Shape b);

}  // namespace shapes

class Canvas {
public:
    Canvas(int width, int height);

    // Paints the shape in a flat colour.
    void fill(const Shape& shape, Colour colour);
    // Paints every pixel with colour(y) (a vertical gradient) where the shape is.
    void fillVertical(const Shape& shape, const std::function<Colour(float y)>& colour);

    // Writes an 8-bit RGBA PNG; false on failure.
    bool writePng(const std::string& path) const;

    int width() const { return width_; }
    int height() const { return height_; }

private:
    float coverage(const Shape& shape, int x, int y) const;
    void paint(int x, int y, Colour colour, float coverage);

    int width_;
    int height_;
    std::vector<float> rgba_;  // straight alpha
};
