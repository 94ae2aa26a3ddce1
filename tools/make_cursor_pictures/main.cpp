// make-cursor-pictures DIR: draws the editor's hand cursor pictures,
// "HandOpen144.png" and "HandClosed144.png": 64 x 64 pixels at 144 dpi
// (32 x 32 points), a white hand with a black outline on a transparent ground.
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 64;
constexpr unsigned kPixelsPerMetre = 5669;  // 144 dpi
// Outline width in pixels: a sample less than 2 px inside a shape's edge is painted black.
constexpr float kOutline = 2.0f;
// 4 x 4 = 16 samples per pixel, so grey and alpha move in steps of 1/16.
constexpr int kSamples = 4;  // per pixel and axis

struct Vec {
    float x, y;
};

// A capsule (segment a-b, radius r) or a rounded box (centre a, half size b,
// corner radius r), by signed distance: negative inside.
struct Shape {
    bool box;
    Vec a, b;
    float r;
    float distance(Vec p) const {
        if (box) {
            // q measures how far p lies beyond the box shrunk by r on each side. Outside, the
            // length of q's positive part counts; inside, the larger negative component counts.
            // Subtracting r then rounds the corners.
            const float qx = std::fabs(p.x - a.x) - b.x + r, qy = std::fabs(p.y - a.y) - b.y + r;
            const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
            return outside + std::min(std::max(qx, qy), 0.0f) - r;
        }
        const float px = p.x - a.x, py = p.y - a.y, dx = b.x - a.x, dy = b.y - a.y;
        // t is p's projection onto a-b as a fraction of the segment, clamped so points past either
        // end measure to that end point.
        const float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
        return std::hypot(px - dx * t, py - dy * t) - r;
    }
};

Shape capsule(Vec a, Vec b, float r) { return Shape{false, a, b, r}; }
Shape roundedBox(Vec centre, Vec half, float r) { return Shape{true, centre, half, r}; }

// Shapes painted in order, each white inside a black outline.
std::vector<unsigned char> paint(const std::vector<Shape>& shapes) {
    std::vector<unsigned char> rgba(size_t(kSide) * kSide * 4, 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            float white = 0.0f, covered = 0.0f;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Vec p{x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples};
                    int colour = -1;  // -1 ground, 0 outline, 1 fill
                    // A sample takes the colour of the last shape that contains it, so later
                    // shapes paint over earlier ones. A finger's outline therefore shows across
                    // the palm where they overlap.
                    for (const Shape& s : shapes) {
                        const float d = s.distance(p);
                        if (d < -kOutline)
                            colour = 1;
                        else if (d < 0.0f)
                            colour = 0;
                    }
                    if (colour < 0) continue;
                    covered += 1.0f;
                    white += colour;
                }
            // A pixel that no sample lands in stays all zero, which is fully transparent.
            if (covered == 0.0f) continue;
            unsigned char* out = &rgba[(size_t(y) * kSide + x) * 4];
            // Grey is the share of covered samples that are fill, so transparent samples do not
            // darken it. Alpha is the covered share: 12 of 16 samples covered gives 191.
            out[0] = out[1] = out[2] = static_cast<unsigned char>(std::lround(255.0f * white / covered));
            out[3] = static_cast<unsigned char>(std::lround(255.0f * covered / (kSamples * kSamples)));
        }
    return rgba;
}

// Pixel coordinates with y down: a thumb at the lower left, the palm over its base, then four
// fingers reaching upward.
std::vector<Shape> openHand() {
    return {capsule({21, 45}, {11, 32}, 4.0f),        roundedBox({32, 43}, {12, 11}, 6.0f),
            capsule({24.5f, 38}, {24.5f, 15}, 3.6f), capsule({31.5f, 38}, {31.5f, 11}, 3.6f),
            capsule({38.5f, 38}, {38.5f, 13}, 3.6f), capsule({44.5f, 40}, {44.5f, 19}, 3.4f)};
}

// The same parts with the fingers cut to stubs over a slightly larger palm.
std::vector<Shape> closedHand() {
    return {capsule({21, 43}, {16, 36}, 4.0f),        roundedBox({32, 41}, {13, 12}, 7.0f),
            capsule({24.5f, 35}, {24.5f, 26}, 3.6f), capsule({31.5f, 35}, {31.5f, 24}, 3.6f),
            capsule({38.5f, 35}, {38.5f, 25}, 3.6f), capsule({44.5f, 36}, {44.5f, 28}, 3.4f)};
}

bool writePicture(const std::string& path, const std::vector<unsigned char>& rgba) {
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    state.info_png.phys_defined = 1;
    // pHYs with unit 1 (metre) at 5669 pixels per metre marks the 64-pixel picture as 144 dpi,
    // which is 32 points.
    state.info_png.phys_x = state.info_png.phys_y = kPixelsPerMetre;
    state.info_png.phys_unit = 1;
    // Without auto-conversion the file keeps 8-bit RGBA even where a smaller colour type would
    // fit.
    state.encoder.auto_convert = 0;
    unsigned char* png = nullptr;
    size_t size = 0;
    const unsigned error = lodepng_encode(&png, &size, rgba.data(), kSide, kSide, &state);
    lodepng_state_cleanup(&state);
    const bool ok = error == 0 && lodepng_save_file(png, size, path.c_str()) == 0;
    // lodepng allocated the encoded buffer, so it is released with free.
    free(png);
    if (!ok) std::fprintf(stderr, "make-cursor-pictures: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-cursor-pictures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // && skips the second picture once the first one fails.
    const bool ok = writePicture(dir + "/HandOpen144.png", paint(openHand())) &&
                    writePicture(dir + "/HandClosed144.png", paint(closedHand()));
    return ok ? 0 : 1;
}
