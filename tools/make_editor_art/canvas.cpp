/*
 * Builds 2D shapes as inside-tests over floating-point pixel coordinates, paints them with
 * antialiasing onto an RGBA float canvas, and writes the result as an 8-bit PNG. Shapes are
 * closures, and they combine by union, subtraction and intersection. Canvas::fill and fillVertical
 * sample each pixel 4 x 4 times through coverage, and paint blends the colour over what is already
 * there with straight-alpha source-over. The canvas starts fully transparent, so fills composite
 * in call order, and writePng clamps and rounds the floats to bytes.
 */
#include "canvas.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace shapes {

Shape disc(float cx, float cy, float radius) {
    return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; };
}

Shape ellipse(float cx, float cy, float rx, float ry) {
    return [=](float x, float y) {
        const float u = (x - cx) / rx, v = (y - cy) / ry;
        return u * u + v * v <= 1.0f;
    };
}

// Accepts points within half the thickness of the circle of the given radius, so the band is
// centred on that circle.
Shape ring(float cx, float cy, float radius, float thickness) {
    return [=](float x, float y) {
        const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        return std::fabs(d - radius) <= thickness * 0.5f;
    };
}

Shape capsule(float x0, float y0, float x1, float y1, float thickness) {
    return [=](float x, float y) {
        const float dx = x1 - x0, dy = y1 - y0;
        const float length2 = dx * dx + dy * dy;
        // A zero-length segment measures distance to its start point, which gives a disc whose
        // diameter is the thickness.
        float t = length2 > 0.0f ? ((x - x0) * dx + (y - y0) * dy) / length2 : 0.0f;
        t = std::clamp(t, 0.0f, 1.0f);
        const float px = x0 + t * dx - x, py = y0 + t * dy - y;
        return px * px + py * py <= thickness * thickness * 0.25f;
    };
}

Shape box(float x0, float y0, float x1, float y1) {
    return [=](float x, float y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
}

Shape roundedBox(float x0, float y0, float x1, float y1, float radius) {
    return [=](float x, float y) {
        if (x < x0 || x > x1 || y < y0 || y > y1) return false;
        // The nearest point of the box shrunk by radius. Along the straight edges this is the
        // point itself, so only the corners are cut.
        const float cx = std::clamp(x, x0 + radius, x1 - radius);
        const float cy = std::clamp(y, y0 + radius, y1 - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

Shape polygon(std::vector<float> points) {
    return [points = std::move(points)](float x, float y) {
        bool inside = false;
        const size_t n = points.size() / 2;
        // Even-odd crossing test over x, y pairs: each edge that a rightward ray from the point
        // crosses flips inside. j trails i, so the last vertex joins the first.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const float xi = points[2 * i], yi = points[2 * i + 1];
            const float xj = points[2 * j], yj = points[2 * j + 1];
            // The first test ensures yi and yj differ, so the division never has a zero divisor.
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
        }
        return inside;
    };
}

Shape unite(std::vector<Shape> parts) {
    return [parts = std::move(parts)](float x, float y) {
        for (const Shape& part : parts)
            if (part(x, y)) return true;
        return false;
    };
}

Shape subtract(Shape from, Shape cut) {
    return [from = std::move(from), cut = std::move(cut)](float x, float y) { return from(x, y) && !cut(x, y); };
}

Shape intersect(Shape a, Shape b) {
    return [a = std::move(a), b = std::move(b)](float x, float y) { return a(x, y) && b(x, y); };
}

}  // namespace shapes

namespace {

constexpr int kSamples = 4;

}  // namespace

Canvas::Canvas(int width, int height) : width_(width), height_(height), rgba_(size_t(width) * height * 4, 0.0f) {}

float Canvas::coverage(const Shape& shape, int x, int y) const {
    int inside = 0;
    for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
            if (shape(x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples)) ++inside;
    return float(inside) / float(kSamples * kSamples);
}

void Canvas::paint(int x, int y, Colour colour, float cover) {
    const float a = colour.a * cover;
    if (a <= 0.0f) return;
    float* p = &rgba_[(size_t(y) * width_ + x) * 4];
    // Straight-alpha source-over. For example, white at 0.5 over a transparent pixel gives outA
    // 0.5 and colour 1, because the old colour is weighted by its zero alpha. a > 0 keeps outA
    // positive.
    const float outA = a + p[3] * (1.0f - a);
    const float src[3] = {colour.r, colour.g, colour.b};
    for (int k = 0; k < 3; ++k) p[k] = (src[k] * a + p[k] * p[3] * (1.0f - a)) / outA;
    p[3] = outA;
}

void Canvas::fill(const Shape& shape, Colour colour) {
    fillVertical(shape, [colour](float) { return colour; });
}

void Canvas::fillVertical(const Shape& shape, const std::function<Colour(float y)>& colour) {
    for (int y = 0; y < height_; ++y) {
        // The colour is taken at the row's centre, y + 0.5, which matches the sample positions.
        const Colour rowColour = colour(y + 0.5f);
        for (int x = 0; x < width_; ++x) {
            const float cover = coverage(shape, x, y);
            if (cover > 0.0f) paint(x, y, rowColour, cover);
        }
    }
}

bool Canvas::writePng(const std::string& path) const {
    std::vector<unsigned char> bytes(rgba_.size());
    for (size_t i = 0; i < rgba_.size(); ++i)
        bytes[i] = static_cast<unsigned char>(std::lround(std::clamp(rgba_[i], 0.0f, 1.0f) * 255.0f));
    return lodepng_encode32_file(path.c_str(), bytes.data(), unsigned(width_), unsigned(height_)) == 0;
}
