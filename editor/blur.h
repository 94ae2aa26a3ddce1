#pragma once
// A recursive (first-order IIR) blur run forward and backward along each line,
// so its cost does not depend on the radius.
#include <cstddef>

// One forward and one backward recursive pass over `count` samples starting
// at `start`, `step` samples apart: e = e x keep + sample x take. The
// destination may be the source.
void blurLine(const float* source, float*& destination, size_t start, int step, int count, float keep, float take);

// Blurs every channel of an interleaved width x height image into the
// caller's destination buffer (which may be the source): rows first, then
// columns in place. take = tan(pi / radius / 2) within 0..1, keep = 1 - take.
void blurImage(const float* source, float*& destination, float radius, unsigned width, unsigned height,
               int channels);
