#pragma once
// Plain per-pixel references of the product pipelines' pixel work, written
// from the rules and shared by the product test programs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace reference {

// e = mask/255 x strength (x network channel 3 when there are 4 channels);
// each colour network x e + source x (1 - e), limited to 0..1.
inline std::vector<float> blend(const float* source, const float* network, int channels, const uint8_t* mask,
                                float strength, int64_t pixels) {
    std::vector<float> out(size_t(pixels) * 3);
    for (int64_t p = 0; p < pixels; ++p) {
        float e = mask[p] / 255.0f * strength;
        if (channels == 4) e *= network[p * 4 + 3];
        for (int k = 0; k < 3; ++k) {
            float v = network[p * channels + k] * e + source[p * 3 + k] * (1.0f - e);
            out[size_t(p) * 3 + k] = std::min(1.0f, std::max(0.0f, v));
        }
    }
    return out;
}

// The box rule for one axis.
inline std::pair<int64_t, int64_t> cell(int64_t N, int64_t n, int64_t i) {
    if (n == 1) return {0, N};
    auto end = [&](int64_t j) {
        int64_t e = std::min((N - 1) * (j + 1) / (n - 1), N);
        return e == 0 ? int64_t(1) : e;
    };
    int64_t s = i == 0 ? 0 : std::min(end(i - 1), N - 1);
    int64_t e = end(i);
    return {s, std::max(e, s + 1)};
}

// The mask view at display size.
inline std::vector<float> maskView(const float* source, const float* network, int channels, const uint8_t* mask,
                                   float strength, int sw, int sh, int dw, int dh) {
    std::vector<float> out(size_t(dw) * dh * 4);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            auto rows = cell(sh, dh, y), cols = cell(sw, dw, x);
            double s[3] = {0, 0, 0}, m[3] = {0, 0, 0};
            for (int64_t yy = rows.first; yy < rows.second; ++yy)
                for (int64_t xx = cols.first; xx < cols.second; ++xx)
                    for (int k = 0; k < 3; ++k) {
                        s[k] += source[(yy * sw + xx) * 3 + k];
                        m[k] += network[(yy * sw + xx) * channels + k];
                    }
            const double count = double((rows.second - rows.first) * (cols.second - cols.first));
            for (int k = 0; k < 3; ++k) {
                s[k] /= count;
                m[k] /= count;
            }
            const int64_t corner = rows.first * sw + cols.first;
            const double e = mask[corner] / 255.0;
            double f = 1, a = strength;
            if (channels == 4 && !(network[corner * 4 + 3] > 0.5f)) {
                f = 0.3;
                a = 0;
            }
            float* o = &out[(size_t(y) * dw + x) * 4];
            o[0] = float(s[0] * f);
            o[1] = float(std::clamp((std::fabs(m[0] - s[0]) + std::fabs(m[1] - s[1])) * 10 * a * e + s[1] * (1 - e), 0.0, 1.0));
            o[2] = float(std::clamp(std::fabs(m[2] - s[2]) * 10 * a * e + s[2] * (1 - e), 0.0, 1.0));
            o[3] = 1;
        }
    return out;
}

// The edge ring over an alpha map in linear order: a 0 beside a 1 becomes 0.99.
inline void edgeRing(std::vector<float>& alpha, int64_t width, int64_t height) {
    if (height < 3) return;
    const int64_t n = width * height;
    for (int64_t p = width + 1; p <= n - width - 2; ++p)
        if (alpha[p] == 0.0f &&
            (alpha[p - 1] == 1.0f || alpha[p + 1] == 1.0f || alpha[p - width] == 1.0f || alpha[p + width] == 1.0f))
            alpha[p] = 0.99f;
}

}  // namespace reference
