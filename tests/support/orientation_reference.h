#pragma once
// The picture a viewer shows of pixels stored under an EXIF orientation,
// written out case by case, independent of the loaders' own turns.

namespace orientation_reference {

struct StoredAt {
    int x;
    int y;
};

// Shown pixel (x, y) of a picture stored w x h under an orientation comes
// from this stored pixel.
inline StoredAt storedPixel(int x, int y, int w, int h, int orientation) {
    switch (orientation) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {y, h - 1 - x};
        case 7: return {w - 1 - y, h - 1 - x};
        case 8: return {w - 1 - y, x};
        default: return {x, y};
    }
}

}  // namespace orientation_reference
