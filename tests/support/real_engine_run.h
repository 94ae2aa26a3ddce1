#pragma once
// A product's whole editing run through the real OpenCL engine and the
// product's stand-in network from the bundle resources, on a synthetic
// portrait, in the order the plug-in drives it. Skips when this build has no
// OpenCL engine or the bundle holds no networks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "photo_engine.h"
#include "test_photos.h"
#include "toasts.h"

// A light face on a darker background, two dark eyes with light whites.
inline float* makeSyntheticPortrait(int width, int height) {
    float* data = new float[size_t(width) * height * 3];
    const float cx = width * 0.5f, cy = height * 0.45f, rx = width * 0.3f, ry = height * 0.35f;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float r = 0.25f, g = 0.3f, b = 0.35f;
            const float fx = (x - cx) / rx, fy = (y - cy) / ry;
            if (fx * fx + fy * fy < 1.0f) {
                r = 0.85f, g = 0.65f, b = 0.55f;
                for (float ex : {cx - rx * 0.4f, cx + rx * 0.4f}) {
                    const float dx = (x - ex) / (rx * 0.18f), dy = (y - (cy - ry * 0.15f)) / (ry * 0.08f);
                    const float d = dx * dx + dy * dy;
                    if (d < 1.0f) r = g = b = 0.92f;
                    if (d < 0.25f) r = 0.2f, g = 0.15f, b = 0.1f;
                }
            }
            float* p = data + (size_t(y) * width + x) * 3;
            p[0] = r, p[1] = g, p[2] = b;
        }
    return data;
}

template <typename Run>
void checkRunThroughRealEngine() {
    ImGui::notifications.clear();
    auto run = std::make_unique<Run>(false);
    run->InitTessaron(ModelSystemOpenCL);
    ASSERT_EQ(run->nets.size(), 2u);
    if (!run->nets[0] || !run->nets[0]->modelLogic) GTEST_SKIP() << "this build has no OpenCL engine";
    if (run->LoadResourceToVector(run->modelNames[0], ModelSystemOpenCL).empty())
        GTEST_SKIP() << "the bundle holds no network " << run->modelNames[0];
    ImGui::notifications.clear();

    ASSERT_TRUE(run->LoadModelSystem(ModelSystemOpenCL));
    ASSERT_TRUE(run->LoadModel(ModelSystemOpenCL, false));
    const int width = 320, height = 400;
    ASSERT_TRUE(run->LoadTexture(makeSyntheticPortrait(width, height), width, height, 3));
    EXPECT_FALSE(run->pendingError.IsPending()) << run->pendingError.Text();
    EXPECT_GE(run->downscaleK, 1);

    // The preview pass on its worker, then the full-size result after Apply.
    run->PrepareImage();
    run->StopNetProcessing();
    ASSERT_TRUE(run->netResultValid) << run->pendingError.Text();
    run->runState = kRunApplied;
    bool mask = true;
    run->SetMask(mask);
    float* out = nullptr;
    ASSERT_TRUE(run->GetOutputImage(out, nullptr, false));
    ASSERT_NE(out, nullptr);
    for (int64_t p = 0; p < int64_t(width) * height; ++p) {
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(out[p * 4 + k] >= 0.0f && out[p * 4 + k] <= 1.0f) << p;
        const float a = out[p * 4 + 3];
        ASSERT_TRUE(a == 0.0f || a == 0.99f || a == 1.0f) << p;
    }
    delete[] out;
    EXPECT_TRUE(ImGui::notifications.empty());
}
