#include "filter_coefficients.h"

#include <algorithm>
#include <cmath>

float recursiveBlurCoefficient(float p0) {
    const float spread = 0.7f * p0 + 0.5f;
    const float twice = 2.0f * spread;
    const double tangent = std::tan(3.141592653589793 / static_cast<double>(twice));
    return static_cast<float>(std::min(tangent, static_cast<double>(1.2f)));
}

float bilateralSigma(float p0) { return 0.5f * p0; }

float bilateralInvEdgeThreshold(float p1) { return 0.01f / (p1 * p1); }

float medianRadius(float p0) { return std::max(1.0f, p0); }

float medianThreshold(int medianCoef, float p1) { return static_cast<float>(medianCoef) * p1; }
