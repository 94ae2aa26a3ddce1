#pragma once
// Scalar arguments the multi-kernel blur layers derive from their two
// parameters (p0: strength, sigma or radius; p1: threshold).

// Coefficient of the recursive blur: min(1.2, tan(pi / (2 (0.7 p0 + 0.5)))),
// the sum in single precision, the tangent in double, the result in single.
float recursiveBlurCoefficient(float p0);

// Bilateral filter: sigma = 0.5 p0 and invEdgeThreshold = 0.01 / (p1 p1).
float bilateralSigma(float p0);
float bilateralInvEdgeThreshold(float p1);

// Median filters: radius max(1, p0) and the threshold in levels, coef x p1.
float medianRadius(float p0);
float medianThreshold(int medianCoef, float p1);
