/*
 * Makes reproducible uniform random float vectors and compares two float vectors value by value,
 * reporting at most five mismatches plus their total count.
 */
#include "tensor_compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

std::vector<float> randomTensor(size_t n, uint32_t seed, float lo, float hi) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> values(n);
    for (float& v : values) v = dist(engine);
    return values;
}

::testing::AssertionResult tensorsNear(const std::vector<float>& actual, const std::vector<float>& expected,
                                       double relTol) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.size() << " != expected " << expected.size();
    // The bound uses max(|e|, scale); e.g. expected {100, 0.001} with relTol 1e-4 lets the 0.001
    // entry be off by up to 0.01.
    double scale = 0.0;
    for (float e : expected) scale = std::max(scale, static_cast<double>(std::fabs(e)));
    size_t failures = 0;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    for (size_t i = 0; i < actual.size(); ++i) {
        const double a = actual[i], e = expected[i];
        bool ok;
        if (relTol == 0.0) {
            // With relTol 0 the bit patterns must match, so two NaNs with the same bits pass; the
            // zero test lets +0 and -0 match.
            ok = std::memcmp(&actual[i], &expected[i], sizeof(float)) == 0 || (a == 0.0 && e == 0.0);
        } else {
            ok = std::fabs(a - e) <= relTol * std::max(std::fabs(e), scale);
        }
        // failures++ counts every miss, but only the first five are written into the message.
        if (!ok && failures++ < 5) result << "\n  [" << i << "] " << a << " expected " << e;
    }
    if (failures == 0) return ::testing::AssertionSuccess();
    return result << "\n  " << failures << " of " << actual.size() << " values differ (relative tolerance " << relTol
                  << ")";
}
