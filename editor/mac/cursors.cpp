/*
 * Builds the editor window's cursor pictures and passes cursor changes to the main window's
 * controller. PNG pictures are decoded to straight RGBA8, with a size in points taken from their
 * resolution, and can be resampled through premultiplied float pixels. The brush and eraser circle
 * is measured in points by CircleCursorFor, drawn as an antialiased ring by DrawCircleCursor, and
 * turned into screen pixels with a scaled hot spot by MakeCircleCursorImage. SetCursorMac is the
 * only function that touches a window; the others work only on their arguments.
 */
#include "cursors.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image_reduction.h"
#include "modal_session.h"
#include "window_controller.h"

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kMetresPerInch = 0.0254;

// Points of a picture side: pixels at the picture's resolution. pHYs holds
// whole pixels per metre, so 144 dpi is stored as 143.99: a result within a
// hundredth of a whole number is that number.
double pointsFor(unsigned pixels, const LodePNGInfo& info) {
    // Without a density in metres (no pHYs, unit 0, or a zero x density) a pixel counts as one
    // point, which is the 72 dpi case.
    if (!info.phys_defined || info.phys_unit != 1 || info.phys_x == 0) return pixels;
    // Example: a 64 pixel side at 144 dpi, stored as 5669 per metre, gives 4608 / 143.99 =
    // 32.0016, which rounds to 32 points.
    const double points = pixels * kPointsPerInch / (info.phys_x * kMetresPerInch);
    const double whole = std::round(points);
    return std::fabs(points - whole) < 0.01 ? whole : points;
}

}  // namespace

void SetCursorMac(int cursor, float size) {
    WindowController* w = app::MainWindow();
    if (!w) return;
    switch (cursor) {
        case 0: w->hideCursorMac(); break;
        case 1: w->unhideCursorMac(); break;
        case 2: w->setCursorMac(); break;
        case 3: w->setCursorHandOpenMac(); break;
        case 4: w->setCursorHandClosedMac(); break;
        // The circle is remade for this size before the cursor is switched to it; the eraser case
        // does the same.
        case 5:
            w->makeCircleCursor(WindowController::Circle::Brush, size);
            w->setCursorBrushMac();
            break;
        case 6:
            w->makeCircleCursor(WindowController::Circle::Eraser, size);
            w->setCursorEraserMac();
            break;
        default: break;
    }
}

bool DecodeCursorPicture(const std::vector<unsigned char>& png, CursorPicture& picture) {
    if (png.empty()) return false;
    LodePNGState state;
    lodepng_state_init(&state);
    // The raw output is forced to 8-bit RGBA whatever the file's colour type, so rgba holds width
    // x height x 4 bytes.
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    const unsigned error = lodepng_decode(&pixels, &width, &height, &state, png.data(), png.size());
    // A decode error or an empty picture leaves picture untouched and returns false.
    bool ok = error == 0 && pixels && width > 0 && height > 0;
    if (ok) {
        picture.width = static_cast<int>(width);
        picture.height = static_cast<int>(height);
        picture.pointsWidth = pointsFor(width, state.info_png);
        picture.pointsHeight = pointsFor(height, state.info_png);
        picture.rgba.assign(pixels, pixels + size_t(width) * height * 4);
    }
    std::free(pixels);
    lodepng_state_cleanup(&state);
    return ok;
}

CursorPicture ScaleCursorPicture(const CursorPicture& picture, int width, int height) {
    if (picture.empty() || width <= 0 || height <= 0) return CursorPicture{};
    if (width == picture.width && height == picture.height) return picture;
    const size_t sourcePixels = size_t(picture.width) * picture.height;
    std::vector<float> source(sourcePixels * 4), scaled(size_t(width) * height * 4);
    // Colour is premultiplied by alpha before averaging, so fully transparent pixels add no colour
    // to their neighbours.
    for (size_t p = 0; p < sourcePixels; ++p) {
        const float alpha = picture.rgba[p * 4 + 3] / 255.0f;
        for (int k = 0; k < 3; ++k) source[p * 4 + k] = picture.rgba[p * 4 + k] / 255.0f * alpha;
        source[p * 4 + 3] = alpha;
    }
    image_template<float> from{picture.width, picture.height, 4, source.data()};
    image_template<float> to{width, height, 4, scaled.data()};
    BoxAverage(from, to);

    CursorPicture out;
    out.width = width;
    out.height = height;
    out.pointsWidth = picture.pointsWidth;
    out.pointsHeight = picture.pointsHeight;
    out.rgba.resize(scaled.size());
    for (size_t p = 0; p < size_t(width) * height; ++p) {
        const float alpha = scaled[p * 4 + 3];
        for (int k = 0; k < 3; ++k) {
            // Back to straight colour, capped at 1 against rounding, and black where the pixel is
            // fully transparent. Example: premultiplied 0.5 at alpha 0.5 gives 1.0, or 255.
            const float colour = alpha > 0.0f ? std::min(scaled[p * 4 + k] / alpha, 1.0f) : 0.0f;
            out.rgba[p * 4 + k] = static_cast<uint8_t>(std::lround(colour * 255.0f));
        }
        out.rgba[p * 4 + 3] = static_cast<uint8_t>(std::lround(alpha * 255.0f));
    }
    return out;
}

HotSpot HandHotSpot(double widthPoints, double heightPoints) {
    // Truncates, then halves in integers, so 33.7 points gives 33 / 2 = 16. Zero, negative, NaN,
    // or 1e9 and above give 0.
    const auto half = [](double v) { return v > 0.0 && v < 1e9 ? static_cast<int>(v) / 2 : 0; };
    return HotSpot{half(widthPoints), half(heightPoints)};
}

CircleCursorShape CircleCursorFor(float size) {
    CircleCursorShape shape;
    double d = static_cast<double>(size) * 0.9;
    if (!(d > 0.0)) d = 0.0;
    // Capped at 251 so that side, d + 5, stays within kMaxCircleCursorSide; the check above also
    // turns NaN into 0.
    d = std::min(d, double(kMaxCircleCursorSide - 5));
    shape.diameter = d;
    // d + 5 computed from a float size can land a hair above a whole number.
    shape.side = static_cast<int>(std::ceil(d + 5.0 - 1e-6));
    // Truncated: size 15 gives d = 13.5, side 19 and hot spot (7, 10) from (7.75, 10.75).
    shape.hotSpot = HotSpot{static_cast<int>(1.0 + d / 2.0), static_cast<int>(4.0 + d / 2.0)};
    return shape;
}

CursorPicture DrawCircleCursor(const CircleCursorShape& shape, double scale) {
    // A zero, negative or NaN scale is drawn at 1 pixel per point.
    if (!(scale > 0.0)) scale = 1.0;
    CursorPicture picture;
    // Side 19 at scale 2 is 38 pixels; never less than 1.
    picture.width = picture.height = std::max(1, static_cast<int>(std::lround(shape.side * scale)));
    picture.pointsWidth = picture.pointsHeight = shape.side;
    picture.rgba.assign(size_t(picture.width) * picture.height * 4, 0);

    // A one-point stroke centred on the circle, sampled 4 x 4 per pixel.
    const double radius = shape.diameter / 2.0;
    const double cx = 1.0 + radius, cy = 4.0 + radius;
    // The inner radius is floored at 0, so d = 0 draws a filled dot of radius half a point.
    const double inner = std::max(0.0, radius - 0.5), outer = radius + 0.5;
    constexpr int kSamples = 4;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Sample positions are turned from pixels back into points by dividing by
                    // scale before they are measured from the centre.
                    const double px = (x + (sx + 0.5) / kSamples) / scale - cx;
                    const double py = (y + (sy + 0.5) / kSamples) / scale - cy;
                    const double r = std::sqrt(px * px + py * py);
                    covered += r >= inner && r <= outer;
                }
            if (!covered) continue;
            uint8_t* pixel = &picture.rgba[(size_t(y) * picture.width + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = 255;
            // Alpha is the covered share of the 16 samples, so 8 covered gives 127; the colour
            // stays white and is not premultiplied.
            pixel[3] = static_cast<uint8_t>(covered * 255 / (kSamples * kSamples));
        }
    return picture;
}

CircleCursorImage MakeCircleCursorImage(float size, const WindowScales& scales) {
    CircleCursorImage image;
    image.shape = CircleCursorFor(size);
    // Only the framebuffer scale sets the pixel size; a non-positive one falls back to 1.
    image.scale = scales.framebuffer > 0.0 ? scales.framebuffer : 1.0;
    image.picture = DrawCircleCursor(image.shape, image.scale);
    // The hot spot is moved to pixels and truncated: (7, 10) at scale 1.5 gives (10, 15).
    image.hotSpot = HotSpot{static_cast<int>(image.shape.hotSpot.x * image.scale),
                            static_cast<int>(image.shape.hotSpot.y * image.scale)};
    return image;
}
