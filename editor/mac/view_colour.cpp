#include "view_colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "icc_profile.h"

namespace {

using image_io::ProfilePtr;
using image_io::TransformPtr;

struct CurveFreer {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using CurvePtr = std::unique_ptr<cmsToneCurve, CurveFreer>;

// The same intent as the conversions of the loaded files.
constexpr cmsUInt32Number kIntent = image_io::kConversionIntent;
// Where a photo usually comes without a tone curve of its own to read.
constexpr double kUsualGamma = 2.2;

// Little CMS's own sRGB with straight tone curves: the grid's output, in
// exactly the primaries and white the loaded files are converted to.
ProfilePtr linearSrgb() {
    ProfilePtr srgb = image_io::srgbProfile();
    CurvePtr straight(cmsBuildGamma(nullptr, 1.0));
    if (!srgb || !straight) return nullptr;
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
        if (!cmsWriteTag(srgb.get(), tag, straight.get())) return nullptr;
    return srgb;
}

// Each channel's shaper curve (encoded value to linear light): the
// profile's tone curves when it has them, else the usual gamma.
bool shaperCurves(cmsHPROFILE profile, CurvePtr curves[3]) {
    const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    const bool ownCurves = cmsIsMatrixShaper(profile);
    for (int k = 0; k < 3; ++k) {
        const auto* own = ownCurves ? static_cast<const cmsToneCurve*>(cmsReadTag(profile, tags[k])) : nullptr;
        // A curve that falls somewhere cannot place the grid.
        curves[k].reset(own && cmsIsToneCurveMonotonic(own) ? cmsDupToneCurve(own)
                                                             : cmsBuildGamma(nullptr, kUsualGamma));
        if (!curves[k]) return false;
    }
    return true;
}

}  // namespace

float EncodeSrgb(float linear) {
    const float v = std::min(std::max(linear, 0.0f), 1.0f);  // also not-a-number: 0
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

ViewColourTable MakeViewColourTable(const unsigned char* icc, size_t length) {
    const image_io::ProfileClass found = image_io::classifyProfile(icc, length);
    if (found.kind != image_io::ProfileKind::Rgb) return {};
    const ProfilePtr& profile = found.opened;
    if (image_io::drawsAsSrgb(profile.get())) return {};
    ProfilePtr output = linearSrgb();
    if (!output) return {};
    // Floating point and unoptimised: the grid keeps values beyond 0..1, so
    // colours outside sRGB clip only after the interpolation.
    TransformPtr transform(cmsCreateTransform(profile.get(), TYPE_RGB_FLT, output.get(), TYPE_RGB_FLT, kIntent,
                                              cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE));
    if (!transform) return {};
    CurvePtr curves[3];
    if (!shaperCurves(profile.get(), curves)) return {};

    ViewColourTable table;
    constexpr int S = ViewColourTable::kShaperSize, N = ViewColourTable::kGridSize;
    table.shaper.resize(size_t(S) * 3);
    for (int i = 0; i < S; ++i)
        for (int k = 0; k < 3; ++k)
            table.shaper[size_t(i) * 3 + k] =
                std::min(std::max(cmsEvalToneCurveFloat(curves[k].get(), float(i) / float(S - 1)), 0.0f), 1.0f);

    // The grid's points in encoded values: each coordinate through the
    // inverse of its channel's shaper.
    float encodedAt[3][N];
    for (int k = 0; k < 3; ++k) {
        CurvePtr inverse(cmsReverseToneCurve(curves[k].get()));
        if (!inverse) return {};
        for (int j = 0; j < N; ++j) encodedAt[k][j] = cmsEvalToneCurveFloat(inverse.get(), float(j) / float(N - 1));
    }
    std::vector<float> points(size_t(N) * N * N * 3);
    size_t at = 0;
    for (int b = 0; b < N; ++b)
        for (int g = 0; g < N; ++g)
            for (int r = 0; r < N; ++r) {
                points[at++] = encodedAt[0][r];
                points[at++] = encodedAt[1][g];
                points[at++] = encodedAt[2][b];
            }
    table.grid.resize(points.size());
    cmsDoTransform(transform.get(), points.data(), table.grid.data(), cmsUInt32Number(N * N * N));
    return table;
}

void ApplyViewColourTable(const ViewColourTable& table, const float encoded[3], float shown[3]) {
    if (table.empty()) {
        std::copy(encoded, encoded + 3, shown);
        return;
    }
    constexpr int S = ViewColourTable::kShaperSize, N = ViewColourTable::kGridSize;
    // Linear interpolation between the two nearest entries, as a texture
    // sampled at texel centres gives it.
    const auto between = [](float position, int count, int& low, float& weight) {
        position = std::min(std::max(position, 0.0f), 1.0f) * float(count - 1);
        low = std::min(int(position), count - 2);
        weight = position - float(low);
    };
    int low[3];
    float weight[3];
    for (int k = 0; k < 3; ++k) {
        int i = 0;
        float t = 0.0f;
        between(encoded[k], S, i, t);
        const float coordinate = table.shaper[size_t(i) * 3 + k] * (1 - t) + table.shaper[size_t(i + 1) * 3 + k] * t;
        between(coordinate, N, low[k], weight[k]);
    }
    for (int k = 0; k < 3; ++k) {
        float sum = 0.0f;
        for (int corner = 0; corner < 8; ++corner) {
            const int dr = corner & 1, dg = (corner >> 1) & 1, db = corner >> 2;
            const float w = (dr ? weight[0] : 1 - weight[0]) * (dg ? weight[1] : 1 - weight[1]) *
                            (db ? weight[2] : 1 - weight[2]);
            const size_t entry = (size_t(low[2] + db) * N + size_t(low[1] + dg)) * N + size_t(low[0] + dr);
            sum += w * table.grid[entry * 3 + k];
        }
        shown[k] = EncodeSrgb(sum);
    }
}
