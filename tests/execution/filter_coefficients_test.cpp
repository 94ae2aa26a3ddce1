// The scalars the blur layers derive from their parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "filter_coefficients.h"

TEST(FilterCoefficients, RecursiveBlurCoefficient) {
    struct Case { float p0; float k; };
    // 0.8 and 1.8 are expected to give the same coefficient.
    const Case cases[] = {{5.0f, 0.41421357f}, {10.0f, 0.21255656f}, {2.0f, 1.0862896f},
                          {0.8f, 1.2000000476837158f}, {1.8f, 1.2000000476837158f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(recursiveBlurCoefficient(c.p0), c.k) << "p0 " << c.p0;
    // Here the coefficient is negative and is checked to within 1e-3, not to float equality.
    EXPECT_NEAR(recursiveBlurCoefficient(0.4f), -2.107f, 1e-3f);
}

TEST(FilterCoefficients, BilateralAndMedianScalars) {
    EXPECT_FLOAT_EQ(bilateralSigma(8.0f), 4.0f);
    EXPECT_FLOAT_EQ(bilateralInvEdgeThreshold(0.5f), 0.04f);
    EXPECT_FLOAT_EQ(medianRadius(5.0f), 5.0f);
    EXPECT_FLOAT_EQ(medianRadius(0.4f), 1.0f);
    // The product 256 × 0.1 is expected.
    EXPECT_FLOAT_EQ(medianThreshold(256, 0.1f), 25.6f);
}
