#pragma once
// How the view shows a photo in its own colour profile on a display taken to
// be sRGB: the lookup that the image draw applies to the photo's pixels,
// built once per profile with Little CMS.
//
// A pixel's encoded value (0..1 a channel) first goes through the channel's
// shaper curve, which gives its coordinate in the grid; the grid, sampled
// with trilinear interpolation, gives linear-light sRGB (unclamped); the
// draw clamps that to 0..1 and encodes it with the sRGB curve. The shaper is
// the profile's own tone curve where it has one, so for the usual
// matrix-and-curves profile the grid holds a linear map and interpolating it
// loses nothing; the sRGB curve is applied after interpolation for the same
// reason.
#include <cstddef>
#include <vector>

struct ViewColourTable {
    static constexpr int kShaperSize = 4096;
    static constexpr int kGridSize = 33;

    // kShaperSize entries of three channels: entry i holds, for the encoded
    // value i / (kShaperSize - 1), each channel's grid coordinate (0..1).
    std::vector<float> shaper;
    // kGridSize^3 entries of linear-light sRGB R, G, B; red varies fastest,
    // blue slowest; entry (r, g, b) is the colour at grid coordinates
    // (r, g, b) / (kGridSize - 1).
    std::vector<float> grid;

    // No lookup: the photo is drawn as it is.
    bool empty() const { return grid.empty(); }
};

// The lookup for a photo with these ICC bytes. Empty without a profile, for
// a profile that draws as sRGB already (within an 8-bit level) and for
// one Little CMS cannot take from RGB pixels to sRGB (unparsable, cut
// short, grey, CMYK, a device link, no transform).
ViewColourTable MakeViewColourTable(const unsigned char* icc, size_t length);

// The sRGB encoding of a linear-light value, clamped to 0..1 first: what the
// draw applies after the grid.
float EncodeSrgb(float linear);

// The lookup applied to one encoded colour on the CPU, with the
// interpolation the draw uses. For diagnostics and tests of the table.
void ApplyViewColourTable(const ViewColourTable& table, const float encoded[3], float shown[3]);
