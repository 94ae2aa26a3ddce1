#pragma once
// Seeded test images and the settings folder the facade writes into.
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "paths.h"

inline std::vector<float> randomImage(int64_t width, int64_t height, int64_t channels, uint32_t seed,
                                      float low = 0.0f, float high = 1.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> image(static_cast<size_t>(width * height * channels));
    for (float& v : image) v = value(generator);
    return image;
}

// The settings folder exists once the product is installed; under a fresh
// temporary HOME it has to be made.
inline void makeSettingsFolder() {
    std::error_code ignored;
    std::filesystem::create_directories(platform::applicationSupportFolder() + "Marolventa", ignored);
}
