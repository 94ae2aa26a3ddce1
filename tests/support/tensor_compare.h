#pragma once
// Seeded random tensors and a tolerance compare for numerical tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// n values drawn uniformly from [lo, hi); the same seed gives the same values.
std::vector<float> randomTensor(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f);

// Passes when every |actual - expected| <= relTol * max(|expected|, scale),
// scale being the largest |expected| of the tensor: a sum that cancels to
// near zero carries rounding of the size of its terms, not of its result.
// relTol 0 asks for identical floats (+0 and -0 count as equal).
::testing::AssertionResult tensorsNear(const std::vector<float>& actual, const std::vector<float>& expected,
                                       double relTol);
