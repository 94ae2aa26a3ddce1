#pragma once
// Blemish healing: the marked pixels of a detection map are grouped into
// regions, regions in high-contrast surroundings are dropped, and every other
// region is refilled from its border (a membrane fill) with texture restored
// from the photo's detail layer.
#include <cstdint>
#include <functional>
#include <string>

// A region's bounding rectangle, inclusive; empty when minX > maxX.
struct RegionRect {
    int32_t minX, maxX, minY, maxY;
    bool empty() const { return minX > maxX || minY > maxY; }
};

enum class HealResult { Done, Cancelled, OutOfMemory };

// Texture restored into a filled region.
enum TextureMode : int {
    kTextureNone = 0,          // membrane fill only
    kTextureNeighbour = 1,     // the detail of the best-matching neighbouring patch
    kTextureOwnScaled = 2,     // the region's own detail, scaled to the neighbourhood's level
    kTextureOwnLimited = 3,    // as 2, each value limited to 1.5 x the neighbourhood's mean detail
};

// The stored "textureMode" text: its first character (an empty text counts
// as "1"); anything but "0" to "3" gives the default 1.
int TextureModeFromSetting(const std::string& stored);

// Heals `work` (a copy of `source`, both RGB, width x height) where `map` is
// not 0. On return the map holds the label (2, 3, ...) of every healed pixel
// and 0 elsewhere. t = 2 x strength sets how much contrast around a region is
// tolerated. `cancelled` is asked between regions and between sweeps of the
// fill; when it answers true the heal stops with `work` partly healed.
HealResult healMask(const float* source, float* work, uint32_t* map, int width, int height, float strength,
                    int textureMode, const std::function<bool()>& cancelled = {});

// Over the interior of a mask of (x1 - x0) x (y1 - y0) values: every pixel
// below `level` turns each of its eight neighbours that is exactly 1 into
// `level`. Run with 0.3 and then 0.6 it gives a region's outermost ring 0.3,
// the next ring 0.6 and the rest 1.
void imageMinBlur(float* mask, int x0, int x1, int y0, int y1, float level);

// Labels with `label` the 8-connected pixels holding 1 that are reachable from
// (x, y), walking whole runs of a row at a time with an explicit stack, and
// grows `rect` over them. Each run is one step deeper than the run it was
// reached from; beyond depth 1000 the walk stops there, so a very large region
// ends up under several labels.
void checkAround(uint32_t* map, int width, int height, uint32_t label, int x, int y, RegionRect& rect, int depth);
