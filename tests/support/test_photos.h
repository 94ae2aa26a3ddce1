#pragma once
// Synthetic RGB float photos for editing-run tests, in new[] buffers as the
// run adopts them.
#include <cmath>
#include <cstdint>
#include <cstring>

// A smooth pattern with values in 0..1 that differs in every channel.
inline float* makeTestPhoto(int width, int height, uint32_t seed = 1) {
    float* data = new float[size_t(width) * height * 3];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) {
                const float v = 0.5f + 0.45f * std::sin(0.13f * x * (k + 1) + 0.07f * y + 0.5f * k + seed);
                data[(size_t(y) * width + x) * 3 + k] = v;
            }
    return data;
}

inline float* copyPhoto(const float* data, int width, int height) {
    float* copy = new float[size_t(width) * height * 3];
    std::memcpy(copy, data, sizeof(float) * size_t(width) * height * 3);
    return copy;
}
