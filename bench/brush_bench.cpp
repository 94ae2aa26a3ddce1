// brush-bench: the cost of one stroke segment of the mask brush on a
// 24-megapixel mask: a dot, a frame's movement of a slow and of a fast
// stroke, and a stroke across the whole photo (a fast drag zoomed out).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "brush.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Arguments: brush radius, segment length along the diagonal.
void BM_StrokeSegment(benchmark::State& state) {
    std::vector<uint8_t> mask(size_t(kWidth) * kHeight, 128);
    const int r = int(state.range(0));
    const int length = int(state.range(1));
    const int x0 = (kWidth - length) / 2, y0 = (kHeight - length * kHeight / kWidth) / 2;
    BrushMode mode = BrushMode::Raise;
    for (auto _ : state) {
        PaintBrushSegment(mask.data(), kWidth, kHeight, x0, y0, x0 + length, y0 + length * kHeight / kWidth, r, mode);
        mode = mode == BrushMode::Raise ? BrushMode::Lower : BrushMode::Raise;
        benchmark::DoNotOptimize(mask.data());
    }
    const int64_t boxWidth = length + 2 * r + 1, boxHeight = length * kHeight / kWidth + 2 * r + 1;
    state.counters["box_pixels/s"] =
        benchmark::Counter(double(boxWidth * boxHeight), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StrokeSegment)
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({10, 30})
    ->Args({100, 30})
    ->Args({10, 600})
    ->Args({100, 600})
    ->Args({10, 5999})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
