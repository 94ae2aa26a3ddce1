// make-editor-art <folder>: draws the editor's header picture, tool icons,
// portrait-scale icons and hand cursor pictures into <folder> as PNG files.
// The committed files in resources/ are this tool's output.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "canvas.h"

using namespace shapes;

namespace {

// Figure coordinates below are written on this 48-pixel grid. Cursor pictures are 32 pixels
// square, so cursor() shrinks the hand by 32/48 to fit.
constexpr int kIcon = 48;  // icons are drawn at twice their 24-point size
constexpr int kCursor = 32;
const Colour kInk{0.9f, 0.9f, 0.9f, 1.0f};
const Colour kShadow{0.05f, 0.05f, 0.05f, 1.0f};

// ---- figures of the portrait-scale buttons ----

Shape closeUp() {
    // The head is a disc. The shoulders are the ellipse centred at y 50 with ry 16, so its top is
    // at y 34; the box removes everything above y 35, leaving a cap from y 35 down to the canvas
    // edge at 48.
    return unite({disc(24, 19, 12), subtract(ellipse(24, 50, 21, 16), box(0, 0, 48, 35))});
}

Shape halfLength() {
    // The torso box runs to y 52, past the 48-pixel canvas, so only its two top corners show
    // rounded.
    return unite({disc(24, 13, 8), roundedBox(11, 24, 37, 52, 9)});
}

Shape fullLength() {
    // The figure is built from strokes: the head, a thick trunk from y 15 to 29, two legs
    // spreading out to y 44 and two arms angling outward from the shoulders.
    return unite({
        disc(24, 7, 5),
        capsule(24, 15, 24, 29, 9),
        capsule(21, 30, 18, 44, 4.5f),
        capsule(27, 30, 30, 44, 4.5f),
        capsule(20, 16, 14, 28, 3.5f),
        capsule(28, 16, 34, 28, 3.5f),
    });
}

Shape noFace() {
    // A ring of radius 16 with a bar from lower left to upper right; the bar's ends at 13,35 and
    // 35,13 lie inside the ring.
    return unite({ring(24, 24, 16, 3.5f), capsule(13, 35, 35, 13, 3.5f)});
}

// Spots of the "dirt" variants, cut out of the figure.
Shape spots() {
    return unite({disc(18, 30, 2.5f), disc(29, 36, 2), disc(25, 27, 1.5f)});
}

// The "live" variants carry a small dot at the top right.
Shape liveBadge() { return disc(40, 8, 5); }

// ---- tool icons ----

Shape swapIcon() {
    // The ring outlines a circle of radius 17. The box keeps the disc only for x below 24, so the
    // left half is solid and the right half is open.
    return unite({ring(24, 24, 17, 3.5f), intersect(disc(24, 24, 17), box(0, 0, 24, 48))});
}

Shape zoomIcon() {
    // The lens is centred at 20,20. The handle starts at 29,29, about 12.7 from that centre, so it
    // joins the ring's band and runs down-right to 41,41.
    return unite({ring(20, 20, 12, 4), capsule(29, 29, 41, 41, 6)});
}

Shape brushIcon() {
    // A handle from the top right down to the middle, ending in a five-point tip that points
    // down-left.
    return unite({
        capsule(40, 8, 24, 24, 5),
        polygon({20, 22, 26, 28, 20, 38, 8, 42, 12, 30}),
    });
}

Shape eraserIcon() {
    const Shape body = polygon({10, 32, 28, 12, 42, 25, 24, 45});
    // Subtracting the inset copy of the body leaves only its outline. The second polygon then
    // fills the lower-left end of the body solid.
    return unite({subtract(body, polygon({13.5f, 32, 28, 16, 38.5f, 25.5f, 24, 41.5f})),
                  polygon({10, 32, 19, 22, 33, 35, 24, 45})});
}

Shape deleteCross() {
    // Two strokes cross at 24,24. The "delete" entry draws them over a red disc.
    return unite({capsule(16, 16, 32, 32, 4), capsule(32, 16, 16, 32, 4)});
}

Shape presetIcon() {
    // Three slider tracks at y 12, 24 and 36, each with its knob at a different x: 16, 31 and 22.
    return unite({
        capsule(8, 12, 40, 12, 3), disc(16, 12, 5),
        capsule(8, 24, 40, 24, 3), disc(31, 24, 5),
        capsule(8, 36, 40, 36, 3), disc(22, 36, 5),
    });
}

Shape openHand(float scale) {
    // Every coordinate and size goes through s. The same hand therefore serves the icon at scale 1
    // and the cursor at 32/48, where a coordinate of 36 lands on 24.
    auto s = [scale](float v) { return v * scale; };
    // A rounded palm, four finger capsules rising from its top edge, and a thumb angling out to
    // the lower left.
    return unite({
        roundedBox(s(13), s(21), s(37), s(44), s(7)),
        capsule(s(16), s(24), s(15), s(8), s(5)),
        capsule(s(22), s(24), s(22), s(5), s(5)),
        capsule(s(28), s(24), s(29), s(6), s(5)),
        capsule(s(34), s(26), s(36), s(11), s(5)),
        capsule(s(14), s(34), s(6), s(24), s(5)),
    });
}

Shape closedHand(float scale) {
    auto s = [scale](float v) { return v * scale; };
    // Here the palm is topped by four knuckle discs instead of fingers, with a short thumb.
    return unite({
        roundedBox(s(12), s(19), s(37), s(43), s(8)),
        disc(s(16), s(19), s(4)), disc(s(22.5f), s(17), s(4)),
        disc(s(29), s(17.5f), s(4)), disc(s(34.5f), s(20), s(4)),
        capsule(s(13), s(30), s(8), s(26), s(5)),
    });
}

// ---- header ----

void drawHeader(Canvas& canvas) {
    const float h = float(canvas.height());
    canvas.fillVertical(box(0, 0, float(canvas.width()), h), [h](float y) {
        // t runs from 0 at the top row to 1 at the bottom. The colour therefore goes from 0.06,
        // 0.08, 0.13 at the top to 0.11, 0.14, 0.22 at the bottom.
        const float t = y / h;
        return Colour{0.06f + 0.05f * t, 0.08f + 0.06f * t, 0.13f + 0.09f * t, 1.0f};
    });
    // A soft band of light across the picture.
    canvas.fill(polygon({0, 120, 758, 40, 758, 70, 0, 150}), Colour{0.35f, 0.55f, 0.9f, 0.08f});
    // This is a narrower strip inside the first band. Both strips have alpha 0.08, so each blends
    // over what is already painted and their overlap comes out brighter.
    canvas.fill(polygon({0, 135, 758, 60, 758, 72, 0, 147}), Colour{0.5f, 0.7f, 1.0f, 0.08f});
    // A stylised eye: the almond of two circle arcs, iris, pupil and a highlight.
    const Shape almond = intersect(disc(150, 172, 125), disc(150, 12, 125));
    // The two radius-125 discs, centred at y 172 and y 12, overlap between y 47 and y 137. The
    // almond is therefore centred on y 92, the iris's centre.
    canvas.fill(almond, Colour{0.92f, 0.93f, 0.95f, 1.0f});
    // Each fill paints over the earlier ones, so the order iris, rim, pupil, highlight keeps every
    // later part visible on top.
    canvas.fill(disc(150, 92, 38), Colour{0.15f, 0.42f, 0.78f, 1.0f});
    canvas.fill(ring(150, 92, 36, 4), Colour{0.08f, 0.22f, 0.45f, 1.0f});
    canvas.fill(disc(150, 92, 16), Colour{0.03f, 0.03f, 0.05f, 1.0f});
    canvas.fill(disc(162, 80, 7), Colour{1.0f, 1.0f, 1.0f, 0.9f});
    // Each lid line is one arc circle's ring, kept only inside the other circle widened to radius
    // 127. Only the stretch of ring that borders the almond is drawn.
    canvas.fill(intersect(ring(150, 172, 125, 4), disc(150, 12, 127)), kInk);
    canvas.fill(intersect(ring(150, 12, 125, 4), disc(150, 172, 127)), kInk);
    // Three dots leading away from the eye.
    for (int i = 0; i < 3; ++i) canvas.fill(disc(320.0f + 40.0f * i, 92, 6.0f - i), Colour{0.9f, 0.9f, 0.9f, 0.6f});
}

// One output file: a name without extension, a size in pixels, and the routine that draws on a
// fresh canvas of that size.
struct Picture {
    const char* name;
    int width, height;
    std::function<void(Canvas&)> draw;
};

// The shape is moved into the lambda, so the returned routine owns it.
std::function<void(Canvas&)> ink(Shape shape) {
    return [shape = std::move(shape)](Canvas& canvas) { canvas.fill(shape, kInk); };
}

// A cursor picture: the hand with a dark outline, so it shows on any photo.
std::function<void(Canvas&)> cursor(std::function<Shape(float)> hand) {
    return [hand = std::move(hand)](Canvas& canvas) {
        // 32 / 48 is about 0.667, so a hand point at 48 lands on 32.
        const float scale = float(kCursor) / kIcon;
        const Shape inner = hand(scale);
        // This grows the hand by one pixel. A point counts as inside when the hand holds any of
        // the nine points offset by -1, 0 or 1 in x and in y.
        const Shape outline = [inner](float x, float y) {
            for (float dy = -1.0f; dy <= 1.0f; dy += 1.0f)
                for (float dx = -1.0f; dx <= 1.0f; dx += 1.0f)
                    if (inner(x + dx, y + dy)) return true;
            return false;
        };
        // The dark grown shape goes first and the white hand over it, which leaves a one-pixel
        // dark border.
        canvas.fill(outline, kShadow);
        canvas.fill(inner, Colour{1.0f, 1.0f, 1.0f, 1.0f});
    };
}

std::vector<Picture> pictures() {
    // The order here picks the index-matched names in kFaceNames, kDirtNames and kLiveNames.
    const std::vector<std::function<Shape()>> figures = {closeUp, halfLength, fullLength};
    std::vector<Picture> list = {
        {"header", 758, 185, drawHeader},
        {"swap", kIcon, kIcon, ink(swapIcon())},
        {"zoom", kIcon, kIcon, ink(zoomIcon())},
        {"brush", kIcon, kIcon, ink(brushIcon())},
        {"eraser", kIcon, kIcon, ink(eraserIcon())},
        {"delete", kIcon, kIcon,
         [](Canvas& canvas) {
             canvas.fill(disc(24, 24, 21), Colour{0.75f, 0.18f, 0.18f, 1.0f});
             canvas.fill(deleteCross(), kInk);
         }},
        {"HandOpen", kIcon, kIcon, ink(openHand(1.0f))},
        {"HandClosed", kIcon, kIcon, ink(closedHand(1.0f))},
        {"HandOpen144", kCursor, kCursor, cursor(openHand)},
        {"HandClosed144", kCursor, kCursor, cursor(closedHand)},
        {"preset", kIcon, kIcon, ink(presetIcon())},
        {"noface", kIcon, kIcon, ink(noFace())},
    };
    // Each array holds exactly three names, indexed by the loop below with the same i as figures.
    static const char* const kFaceNames[] = {"face1", "face2", "face3"};
    static const char* const kDirtNames[] = {"dirt1", "dirt2", "dirt3"};
    static const char* const kLiveNames[] = {"live1", "live2", "live3"};
    for (size_t i = 0; i < figures.size(); ++i) {
        list.push_back({kFaceNames[i], kIcon, kIcon, ink(figures[i]())});
        // Each variant calls the figure builder again and gets a new shape. "dirt" cuts the spots
        // out of the figure; "live" adds the badge disc.
        list.push_back({kDirtNames[i], kIcon, kIcon, ink(subtract(figures[i](), spots()))});
        list.push_back({kLiveNames[i], kIcon, kIcon, ink(unite({figures[i](), liveBadge()}))});
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means a wrong argument count and 1 means a failed write. The run stops at the
    // first failure, and files already written stay.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-editor-art <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const Picture& picture : pictures()) {
        Canvas canvas(picture.width, picture.height);
        picture.draw(canvas);
        // The file name is the picture's name plus ".png" inside the given folder.
        const std::string path = folder + "/" + picture.name + ".png";
        if (!canvas.writePng(path)) {
            std::fprintf(stderr, "make-editor-art: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
