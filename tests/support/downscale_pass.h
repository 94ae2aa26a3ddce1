#pragma once
// One network pass of a product at a downscale factor of 2, for the product
// test programs: the pass must hand the tiled prediction -k, so the tiles are
// cut for k and the detail the reduction removes comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fake_network.h"
#include "photo_engine.h"
#include "test_photos.h"

// The face-size answer 0.3 (a close-up), the automatic portrait scale and
// the largest scale factor (400) put the working size at 1000 x 200 / 400 =
// 500 pixels; a photo of 1100 x 900 (mean side 1000) then gives k = 2. The
// network is the identity: around it a pass at -k gives the source back,
// while one at +k gives the blurred reduction and one at +-1 other tiles.
inline void expectPassAtMinusTwo(PhotoEngine& run, int& automaticScale, int networkChannels, int tile, int step) {
    const int width = 1100, height = 900;
    FakeFacade main = makeFakeFacade(networkChannels, [networkChannels](const float* in, float* out) {
        for (int k = 0; k < networkChannels; ++k) out[k] = k < 3 ? in[k] : 1.0f;
    });
    FakeFacade face = makeFaceSizeFacade(0.3f);
    run.nets = {main.facade, face.facade};
    automaticScale = 0;
    run.SetResolution(automaticScale);
    run.scaleFactor = 400.0f;
    float* photo = makeTestPhoto(width, height);
    const std::vector<float> original(photo, photo + size_t(width) * height * 3);
    ASSERT_TRUE(run.LoadTexture(photo, width, height, 3));
    ASSERT_EQ(run.CalcNetDownscaleK(run.netBaseSize), 2);

    run.UpdateImage(false, nullptr, false);
    ASSERT_TRUE(run.netResultValid) << run.pendingError.Text();
    const int core = step * 2;
    const int tiles = ((width + core - 1) / core) * ((height + core - 1) / core);
    EXPECT_EQ(main.network->runs, tiles);
    for (auto size : main.network->runSizes) EXPECT_EQ(size, std::make_pair(unsigned(tile), unsigned(tile)));
    float largest = 0.0f;
    for (size_t p = 0; p < size_t(width) * height; ++p)
        for (int k = 0; k < 3; ++k)
            largest = std::max(largest, std::fabs(run.networkOutput[p * networkChannels + k] - original[p * 3 + k]));
    EXPECT_LT(largest, 1e-5f);
}
